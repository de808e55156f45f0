// CRC-8/MAXIM over the text of a command or reply, from its first letter through ';'.
#include "linear/crc.h"

uint8_t Sys_Crc8Calculation(const char* bytes, int length)
{
    uint8_t crc = 0;
    for (int i = 0; i < length; ++i) {
        uint8_t b = static_cast<uint8_t>(bytes[i]);
        for (int bit = 0; bit < 8; ++bit) {
            uint8_t mix = (crc ^ b) & 0x01;
            crc >>= 1;
            if (mix)
                crc ^= 0x8C;
            b >>= 1;
        }
    }
    return crc;
}
