// The two analogue meters of the main screen: forward power on the left, reflected
// power, SWR or input power on the right by view page, each with a red needle, a black
// peak needle that holds the highest reading and then sinks, a caption and the value.
#pragma once
#include <cstddef>

struct works;

// Meter position of an SWR on the 60-step SWR scale: linear between the points of the
// scale's table; 0 below SWR 1, the scale's end (60) from SWR 100 up.
float CalcolaSWR(float swr);

// 10 x log10(watts x 1000).
double ConvertW_to_dBm(double watts);

// A power as the meters write it: "%02.01fW", or in dBm when the settings ask for it
// ("---dBm" when the dBm value is negative).
void formatPowerText(works* w, double watts, char* out, size_t size);

// Needle angle (radians) of value x on a scale of `steps`: 0 at the left end, `steps`
// at the right.
float needleAngle(float x, int steps);

// Peak of meter 1 and meter 2 for a new reading: a higher reading is held for
// TimerPeakSec; once the hold has run out the peak follows the reading, averaged with
// weight fattoremedia.
void CalcolaPwrPeak(works* w, float value);
void CalcolaPwrPeak2(works* w, float value);

// Advances both peak meters by `elapsedMs` of processor time: the hold counts down, and
// every PeakDecrementTime passes the peak sinks by PeakDecrement (not below 0).
void peakMetersTick(works* w, double elapsedMs);

// Both meters of view pages 1 to 3, then the frequency. `primePeaks` is true on the
// loop's first pass: the peaks take their first reading and no peak needle is drawn yet.
void drawMeters(works* w, bool primePeaks);
