// Decoding of the amplifier controller's replies into the record: identity, status,
// powers, SWR and temperatures, and the choice of the link's next command.
#pragma once
#include <cstdint>

struct works;

// Decodes one reply. `frame` is the reply text without its two CRC characters,
// `length` the length of the whole frame including them. Sets linearProcessStatus.
void DecodeCatCmd(works* w, const char* frame, int length);

// 0-9 for '0'..'9', 10-15 for 'A'..'F' and 'a'..'f', -1 otherwise.
int charToInt(char c);

// Power coefficient for the present frequency: kind 0 forward, 1 reflected, 2 input,
// 3 directivity correction.
double SearchK(works* w, int kind);

// Degrees Celsius from a raw 12-bit NTC reading, clamped to -10..80.
double CalcolaTemp(int raw);

// PA supply voltage in volts from the auxiliary controller's ADC byte.
double CalvTensVadcAmp(works* w, uint8_t adc);

// Default power coefficients, used while no calibration rows are loaded.
inline constexpr double kDefaultKFwd = 5.156579e-6;
inline constexpr double kDefaultKRefl = 3.3262754e-6;
inline constexpr double kDefaultKIn = 5.5078103e-6;
inline constexpr double kDefaultKDir = -0.007;
