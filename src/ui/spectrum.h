// The spectrum plot of view pages 4 and 5: a grid with a level axis in dBm and an
// offset axis in kHz, the white trace of the transceiver's spectrum over it, and the
// operating frequency above it (also drawn above the meters on the other views).
#pragma once
#include <atomic>

struct works;

// Plot geometry, set by InitGrid, partly changed by SetWorkImg when the view changes.
extern std::atomic<int> SchermoWidth, SchermoHeight;
extern std::atomic<int> divX, divY;
extern std::atomic<int> borderLeft, borderRight, borderTop, borderBottom;
extern std::atomic<int> xRangeStart, xRangeEnd;
extern std::atomic<int> r_x, r_y;
extern std::atomic<int> bound_left, bound_right, b_top, b_bottom;

// A pixel position of the plot, in single precision.
struct PlotPoint {
    float x, y;
};

// The geometry at start-up: 800 x 280 area, 16 x 10 divisions, 854 bins.
void InitGrid();
// Divisions across, span (Hz, kept in the record) and bins across for a view page
// (SetWorkImg).
void setPlotView(works* w, int divisionsX, int spanHz, int bins);
// Grid, labels, trace and frequency; nothing while a page is open.
void DrawGrid(works* w);
// Where bin x at `level` dBm lands on a plot from `low` to `high` dBm.
PlotPoint CalculatePoint(float low, float high, float x, float level);
// The operating frequency in Hz, kHz or MHz above the plot or the meters.
void DrawFreq(works* w);
// Its text: "%.00fHz" below 1 kHz, "%.03fkHz" below 1 MHz, else "%.03fMHz".
void formatFrequency(double hz, char (&out)[32]);
