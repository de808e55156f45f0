// The screens' shared drawing steps, over the framebuffer's lines and the lettering.
#include "ui/paint.h"

#include "core/works.h"
#include "gfx/framebuffer.h"
#include "gfx/text.h"

void drawText(works* w, int slot, int x, int y, const char* s, Rgb c)
{
    putString(slot, x, y, s, c.r, c.g, c.b, w->ui.fb);
}

void drawTextRight(works* w, int slot, int right, int y, const char* s, Rgb c)
{
    drawText(w, slot, right - getStringSpace(slot, s), y, s, c);
}

void fillRows(works* w, int x0, int y0, int x1, int y1, Rgb c)
{
    for (int y = y0; y <= y1; ++y)
        DrawHorizontalLine(x0, y, x1, c.r, c.g, c.b, w->ui.fb);
}
