// CRC-8/MAXIM (Dallas 1-Wire): the check the amplifier controller puts in front of every
// command and reply, as two hex digits.
#pragma once
#include <cstdint>

// Polynomial x^8 + x^5 + x^4 + 1, reflected (0x8C), initial 0, no final XOR.
// "123456789" gives 0xA1.
uint8_t Sys_Crc8Calculation(const char* bytes, int length);
