// The station's font table: which face at which pixel size sits in each slot.
#include "gfx/fonts.h"

#include "gfx/text.h"

namespace {
// Fills the numbered font slots from a fixed table, one face at one pixel size per slot, so a face
// needed at several sizes takes several rows. The slot is written out because the numbering has a
// gap: the fourth row fills slot 4.
struct FontSlot {
    int slot;
    const char* file;
    int pixels;
};

constexpr FontSlot kStationFonts[] = {
    {0, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 24},
    {1, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 22},
    {2, "/opt/fonts/PTS55F_W.ttf", 22},
    {4, "/opt/fonts/PTS75F_W.ttf", 24},
    {5, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 8},
    {6, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14},
    {7, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf", 24},
    {8, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 20},
    {9, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 30},
    {10, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 18},
    {11, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 21},
    // Small letters for a long station name, two lines of it in the status strip.
    {12, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 10},
};
} // namespace

// stationMain runs this before it starts the countdown thread, which already draws text.
void loadStationFonts()
{
    for (const FontSlot& f : kStationFonts)
        TTFLoad(f.file, f.pixels, f.slot);
}
