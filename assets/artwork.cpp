// hfamp-artwork OUTDIR: draws the station's page backgrounds (800 x 480 RGBA PNG) into
// OUTDIR: the splash screens, the meter faces of the main screen, the spectrum page and
// the plain pages. The meter scales follow the needle the supervisory loop draws: a value
// x of n steps points at angle a = (0.24 - 0.48 x / n) pi from a pivot at (210, 260) or
// (590, 260), and the needle tip lies at (cx - 215 sin a, 260 - 185 cos a).
#include "gfx/framebuffer.h"
#include "gfx/png.h"
#include "gfx/text.h"
#include "platform/log.h"
#include "platform/root.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {
constexpr int W = 800, H = 480;
constexpr double kPi = 3.141692653;  // the needle's own value of pi, so marks and needle agree
constexpr int kPivotY = 260;

struct Rgb {
    double r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A canvas in the display's own pixel order, with proper alpha compositing.
struct Canvas {
    Framebuffer* fb = fbCreate(W, H, 32);
    ~Canvas() { fbFree(fb); }
    void blend(int x, int y, Rgb c, double a)
    {
        if (x < 0 || y < 0 || x >= W || y >= H || a <= 0)
            return;
        a = std::min(a, 1.0);
        uint8_t* p = fb->work + y * fb->lineLength + x * 4;
        p[0] = static_cast<uint8_t>(std::lround(p[0] + (c.b - p[0]) * a));
        p[1] = static_cast<uint8_t>(std::lround(p[1] + (c.g - p[1]) * a));
        p[2] = static_cast<uint8_t>(std::lround(p[2] + (c.r - p[2]) * a));
        p[3] = 0;
    }
    void gradient(int x0, int y0, int x1, int y1, Rgb top, Rgb bottom)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                blend(x, y, mix(top, bottom, (y - y0) / double(std::max(1, y1 - y0 - 1))), 1);
    }
    // Filled rounded rectangle with smooth edges, vertical colour gradient.
    void roundRect(double x0, double y0, double x1, double y1, double radius, Rgb top, Rgb bottom, double alpha = 1)
    {
        for (int y = int(y0) - 1; y <= int(y1) + 1; ++y)
            for (int x = int(x0) - 1; x <= int(x1) + 1; ++x) {
                double px = x + 0.5, py = y + 0.5;
                double qx = std::max({x0 + radius - px, px - (x1 - radius), 0.0});
                double qy = std::max({y0 + radius - py, py - (y1 - radius), 0.0});
                double d = std::hypot(qx, qy) - radius;  // signed distance to the outline
                double cover = std::clamp(0.5 - d, 0.0, 1.0);
                double t = std::clamp((py - y0) / std::max(1.0, y1 - y0), 0.0, 1.0);
                blend(x, y, mix(top, bottom, t), cover * alpha);
            }
    }
    void roundFrame(double x0, double y0, double x1, double y1, double radius, double width, Rgb c)
    {
        for (int y = int(y0) - 1; y <= int(y1) + 1; ++y)
            for (int x = int(x0) - 1; x <= int(x1) + 1; ++x) {
                double px = x + 0.5, py = y + 0.5;
                double qx = std::max({x0 + radius - px, px - (x1 - radius), 0.0});
                double qy = std::max({y0 + radius - py, py - (y1 - radius), 0.0});
                double d = std::fabs(std::hypot(qx, qy) - radius) - width / 2;
                blend(x, y, c, std::clamp(0.5 - d, 0.0, 1.0));
            }
    }
    // A segment of the given width with round ends, anti-aliased.
    void line(double ax, double ay, double bx, double by, double width, Rgb c)
    {
        const double r = width / 2;
        int xmin = int(std::floor(std::min(ax, bx) - r - 1)), xmax = int(std::ceil(std::max(ax, bx) + r + 1));
        int ymin = int(std::floor(std::min(ay, by) - r - 1)), ymax = int(std::ceil(std::max(ay, by) + r + 1));
        const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
        for (int y = ymin; y <= ymax; ++y)
            for (int x = xmin; x <= xmax; ++x) {
                double px = x + 0.5 - ax, py = y + 0.5 - ay;
                double t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0, 1.0) : 0;
                double d = std::hypot(px - t * dx, py - t * dy) - r;
                blend(x, y, c, std::clamp(0.5 - d, 0.0, 1.0));
            }
    }
    void disc(double cx, double cy, double radius, Rgb c)
    {
        for (int y = int(cy - radius) - 1; y <= int(cy + radius) + 1; ++y)
            for (int x = int(cx - radius) - 1; x <= int(cx + radius) + 1; ++x)
                blend(x, y, c, std::clamp(radius + 0.5 - std::hypot(x + 0.5 - cx, y + 0.5 - cy), 0.0, 1.0));
    }
    // Text in any colour: the station's renderer gives the coverage (white on black in a
    // scratch screen), composited here over the picture.
    void text(int slot, double x, double baseline, const std::string& s, Rgb c, double alpha = 1)
    {
        Framebuffer* mask = fbCreate(W, H, 32);
        putString(slot, int(std::lround(x)), int(std::lround(baseline)), s.c_str(), 255, 255, 255, mask);
        for (int i = 0; i < W * H; ++i)
            if (mask->work[i * 4])
                blend(i % W, i / W, c, alpha * mask->work[i * 4] / 255.0);
        fbFree(mask);
    }
    void textCentred(int slot, double cx, double baseline, const std::string& s, Rgb c, double alpha = 1)
    {
        text(slot, cx - getStringSpace(slot, s.c_str()) / 2.0, baseline, s, c, alpha);
    }
    int save(const std::string& dir, const char* name)
    {
        std::vector<uint8_t> rgba(W * H * 4);
        fbBufferToRGBA(fb, fb->work, rgba.data());
        std::string path = dir + "/" + name + ".png", error;
        if (writePngRGBA(path, W, H, rgba.data(), &error) != 0) {
            std::fprintf(stderr, "hfamp-artwork: %s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
        return 0;
    }
};

// Font slots of this program (the station's own slots are not touched here).
enum { kTitle = 12, kSubtitle = 13, kSmall = 14, kScale = 15, kScaleBold = 16, kBadge = 17, kUnit = 18 };

const Rgb kOrange{250, 150, 0};
const Rgb kWhite{255, 255, 255};
const Rgb kInk{30, 30, 34};
const Rgb kRed{200, 30, 20};

// Dark page with the status strip on top, where the station writes its name, the
// network state and the clock in white.
void page(Canvas& c)
{
    c.gradient(0, 0, W, H, {34, 37, 43}, {14, 15, 18});
    c.gradient(0, 0, W, 25, {8, 9, 11}, {16, 17, 20});
    c.line(0, 25, W, 25, 1, {70, 74, 82});
}

// The point of the needle sweep for value fraction f (0 = left end, 1 = right end) at
// k times the needle's length.
void sweep(int cx, double f, double k, double& x, double& y)
{
    const double a = (0.24 - f * 0.48) * kPi;
    x = cx - k * 215 * std::sin(a);
    y = kPivotY - k * 185 * std::cos(a);
}

struct Mark {
    double value;
    std::string label;  // empty: a minor tick
};

void arcBand(Canvas& c, int cx, double f0, double f1, double k, double width, Rgb col)
{
    const int steps = std::max(2, int((f1 - f0) * 160));
    double px, py;
    sweep(cx, f0, k, px, py);
    for (int i = 1; i <= steps; ++i) {
        double x, y;
        sweep(cx, f0 + (f1 - f0) * i / steps, k, x, y);
        c.line(px, py, x, y, width, col);
        px = x;
        py = y;
    }
}

// One dial: scale arc, ticks and labels for `marks` on a scale of `n` steps, a red zone
// from `redFrom` (in steps; beyond n means none) and the unit under the arc.
void dial(Canvas& c, int cx, double n, const std::vector<Mark>& marks, double redFrom, const char* unit)
{
    if (redFrom < n)
        arcBand(c, cx, redFrom / n, 1.0, 0.955, 6, {215, 40, 25});
    arcBand(c, cx, 0, 1, 0.985, 2, kInk);
    for (const Mark& m : marks) {
        const double f = m.value / n;
        double x0, y0, x1, y1;
        sweep(cx, f, 0.985, x0, y0);
        sweep(cx, f, m.label.empty() ? 1.035 : 1.075, x1, y1);
        c.line(x0, y0, x1, y1, m.label.empty() ? 1.3 : 2.2, kInk);
        if (!m.label.empty()) {
            double lx, ly;
            sweep(cx, f, 1.15, lx, ly);
            c.textCentred(kScale, lx, ly + 5, m.label, kInk);
        }
    }
    c.textCentred(kUnit, cx, kPivotY - 0.76 * 185, unit, {110, 104, 92});
    c.disc(cx, kPivotY, 9, {60, 60, 66});
    c.disc(cx, kPivotY, 4, {150, 150, 156});
}

std::vector<Mark> powerMarks(int full)
{
    std::vector<Mark> m;
    const int major = full > 60 ? 20 : 10, minor = full > 60 ? 5 : 2;
    for (int v = 0; v <= full; v += minor)
        m.push_back({double(v), v % major == 0 ? std::to_string(v) : std::string()});
    return m;
}

// Meter positions of the SWR scale: the same points the needle interpolates between.
std::vector<Mark> swrMarks()
{
    return {{0, "1"},   {11, "1.5"}, {20, "2"},  {30, "3"},  {36, "4"},  {40, "5"},
            {43, ""},   {45, ""},    {47, ""},   {48, ""},   {50, "10"}, {60, "\xE2\x88\x9E"},
            {2.2, ""},  {4.4, ""},   {6.6, ""},  {8.8, ""},  {14.6, ""}, {25, ""}};
}

// Main screen: the two meters on one panel, the frequency (drawn in black by the
// station at x 339, y 52) on the panel between them, the status area below.
void meters(Canvas& c, int forwardFull, bool swr)
{
    page(c);
    c.roundRect(6, 30, 794, 273, 10, {246, 241, 226}, {222, 214, 192});
    c.roundFrame(6, 30, 794, 273, 10, 1.5, {120, 112, 96});
    c.line(400, 150, 400, 262, 1, {190, 182, 162});
    dial(c, 210, forwardFull, powerMarks(forwardFull), forwardFull + 1, "W");
    if (swr)
        dial(c, 590, 60, swrMarks(), 30, "SWR");
    else
        dial(c, 590, 60, powerMarks(60), 61, "W");
    // The status strip, the message line and the alarm boxes sit on this darker band.
    c.gradient(0, 276, W, 420, {26, 28, 33}, {20, 21, 25});
}

void splash(Canvas& c, const char* power)
{
    c.gradient(0, 0, W, H, {18, 30, 52}, {3, 5, 9});
    for (int i = 0; i < 6; ++i)  // faint rings round the title, like a scale seen edge-on
        c.roundFrame(400 - 360 + i * 18, 90 + i * 6, 400 + 360 - i * 18, 300 - i * 6, 100, 1, {60, 90, 130});
    c.gradient(0, 0, W, 25, {5, 8, 14}, {10, 15, 26});
    c.textCentred(kTitle, 400, 200, "VEK ONX", kOrange);
    c.line(170, 222, 630, 222, 2, {250, 150, 0});
    c.textCentred(kSubtitle, 400, 262, "HF LINEAR AMPLIFIER", kWhite);
    c.textCentred(kSmall, 400, 292, "1.8 - 54 MHz   \xC2\xB7   AUTOMATIC ANTENNA TUNER", {170, 180, 196});
    const double bw = getStringSpace(kBadge, power) + 36;
    c.roundFrame(400 - bw / 2, 312, 400 + bw / 2, 346, 16, 2, kOrange);
    c.textCentred(kBadge, 400, 338, power, kOrange);
    // The loading countdown and the closing message are written here in white.
    c.roundRect(-20, 364, 820, 414, 0, {0, 0, 0}, {0, 0, 0}, 0.45);
}

// The plot's dark screen holds the grid (x 70..758, y 60..230) with its level labels
// at the left (x 35) and the offset labels below it (y 243), and the frequency above.
void spectrumPage(Canvas& c)
{
    page(c);
    c.roundRect(26, 29, 790, 252, 6, {8, 10, 14}, {12, 14, 20});
    c.roundFrame(26, 29, 790, 252, 6, 1, {60, 64, 72});
    c.gradient(0, 276, W, 420, {26, 28, 33}, {20, 21, 25});
}

void plainPage(Canvas& c, const char* title)
{
    page(c);
    c.roundRect(4, 30, 796, 416, 8, {30, 33, 39}, {22, 24, 28});
    c.roundFrame(4, 30, 796, 416, 8, 1, {64, 68, 76});
    if (title)
        c.text(kSmall, 20, 78, title, {120, 126, 136});
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: hfamp-artwork OUTDIR\n");
        return 2;
    }
    setInstallRoot("");  // the build machine's own fonts
    const std::string dir = argv[1];
    std::string mk = "mkdir -p '" + dir + "'";
    if (std::system(mk.c_str()) != 0)
        return 1;
    {
        LogCapture quiet;
        const char* sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        const char* bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
        TTFLoad(bold, 104, kTitle);
        TTFLoad(sans, 30, kSubtitle);
        TTFLoad(sans, 18, kSmall);
        TTFLoad(sans, 15, kScale);
        TTFLoad(bold, 15, kScaleBold);
        TTFLoad(bold, 22, kBadge);
        TTFLoad(sans, 16, kUnit);
        if (!fontSizeOf(kTitle) || !fontSizeOf(kScale)) {
            std::fprintf(stderr, "hfamp-artwork: the DejaVu fonts are missing (Debian package fonts-dejavu-core)\n");
            return 1;
        }
    }
    int failures = 0;
    struct Job {
        const char* name;
        void (*draw)(Canvas&);
    } jobs[] = {
        {"start", [](Canvas& c) { splash(c, "60 W"); }},
        {"start120", [](Canvas& c) { splash(c, "120 W"); }},
        {"img1", [](Canvas& c) { meters(c, 60, false); }},
        {"img1b", [](Canvas& c) { meters(c, 120, false); }},
        {"img3", [](Canvas& c) { meters(c, 60, true); }},
        {"img3b", [](Canvas& c) { meters(c, 120, true); }},
        {"m5a", spectrumPage},
        {"status", [](Canvas& c) { plainPage(c, "STATION INFORMATION"); }},
        {"statusB", [](Canvas& c) { plainPage(c, nullptr); }},
    };
    for (const Job& j : jobs) {
        Canvas c;
        j.draw(c);
        failures += c.save(dir, j.name);
    }
    return failures ? 1 : 0;
}
