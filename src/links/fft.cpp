// The receiver's spectrum line: window, twiddles by recurrence, the in-place radix-2
// decimation-in-frequency transform, levels, reorder and decimation.
//
// The arithmetic of every butterfly is fixed (the receiver's spectrum must look the same
// whatever machine computes it); only the bookkeeping around it is arranged for speed:
// each stage reads its twiddles from one contiguous row instead of striding through
// co/si, the bit reversal is a table that the level step reads through instead of a
// permutation of the arrays, and levels are computed only for the bins that are sent.
#include "links/fft.h"

#include "core/outlets.h"
#include "core/setupblock.h"
#include "core/works.h"
#include "platform/log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {
void sendLine(works* w, const uint8_t* line, int length)
{
    toRemoteSpectrum(w, line, length);
}

// Allocates `p` with `n` elements unless it is there already; a failure is logged as
// `failure`.
template <class T>
bool held(std::unique_ptr<T[]>& p, std::size_t n, const char* failure)
{
    if (!p)
        p.reset(new (std::nothrow) T[n]);
    if (!p)
        logSys(LOG_ERR, "%s", failure);
    return p != nullptr;
}

// Every buffer is allocated once, for the larger size, the first time it is needed.
bool allocate(works* w)
{
    FftState& f = w->trx.usb.fft;
    if (f.fftr && f.ffti && f.fftoutdec && f.co && f.si && f.coeff && f.stageCo && f.stageSi &&
        f.bitrev)
        return true;
    return held(f.fftr, kFftMaxPoints, "error allocating fftr buffer") &&
           held(f.ffti, kFftMaxPoints, "error allocating ffti buffer") &&
           held(f.fftoutdec, kFftMaxPoints, "error allocating fftout buffer") &&
           held(f.co, kFftMaxPoints / 2, "error allocating co buffer") &&
           held(f.si, kFftMaxPoints / 2, "error allocating si buffer") &&
           held(f.coeff, kFftMaxPoints, "error allocating coeff buffer") &&
           held(f.stageCo, kFftMaxPoints, "error allocating co buffer") &&
           held(f.stageSi, kFftMaxPoints, "error allocating si buffer") &&
           held(f.bitrev, kFftMaxPoints, "error allocating fftoutdec buffer");
}

// Window, twiddles and the tables derived from them, for `n` points.
void makeTables(FftState& f, int n)
{
    const double pi = M_PI;
    f.coeff[0] = 0.0;
    for (int i = 1; i < n; ++i)
        f.coeff[i] = 0.35875 - 0.48829 * std::cos(2.0 * pi * i / (n - 1)) +
                     0.14128 * std::cos(4.0 * pi * i / (n - 1)) -
                     0.01168 * std::cos(6.0 * pi * i / (n - 1));

    // By recurrence, as the receiver's spectrum has always been computed: the small
    // rounding drift of the recurrence is part of the result.
    const double theta = 2.0 * pi / n;
    const double ct = std::cos(theta), st = std::sin(theta);
    f.co[0] = 1.0;
    f.si[0] = 0.0;
    for (int k = 1; k < n / 2; ++k) {
        f.co[k] = f.co[k - 1] * ct + f.si[k - 1] * st;
        f.si[k] = -f.co[k - 1] * st + f.si[k - 1] * ct;
    }

    int off = 0;
    for (int h = n / 2, d = 1; h >= 1; h /= 2, d *= 2) {
        for (int l = 0; l < h; ++l) {
            f.stageCo[off + l] = f.co[l * d];
            f.stageSi[off + l] = f.si[l * d];
        }
        off += h;
    }

    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    for (int j = 0; j < n; ++j) {
        unsigned r = 0;
        for (int b = 0; b < bits; ++b)
            if (j & (1 << b))
                r |= 1u << (bits - 1 - b);
        f.bitrev[j] = static_cast<uint16_t>(r);
    }
}

// Not under ThreadSanitizer: the clones' resolver runs while the program is loaded,
// before the sanitizer's runtime is up, and crashes there.
#if defined(__x86_64__) && defined(__has_attribute) && !defined(__SANITIZE_THREAD__)
#if __has_attribute(target_clones)
// The wider vectors where the processor has them; no fused multiply-add is enabled, so
// every clone rounds exactly as the plain one does.
#define FFT_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef FFT_CLONES
#define FFT_CLONES
#endif

// The quarters of a group never overlap; said to the vectoriser, which cannot prove it.
#if defined(__clang__)
#define FFT_DISJOINT _Pragma("clang loop vectorize(assume_safety)")
#elif defined(__GNUC__)
#define FFT_DISJOINT _Pragma("GCC ivdep")
#else
#define FFT_DISJOINT
#endif

// The stages of the transform, each butterfly a = base + l, b = a + h:
// x[a] = x[a] + x[b], x[b] = (x[a] - x[b]) (co + i si). Two stages at a time where the
// groups are large (each quarter of a group meets its partners of both stages in one
// pass over memory), then the rest one by one; every butterfly is computed exactly as in
// a plain stage-by-stage pass.
FFT_CLONES
void difTransform(double* __restrict xr, double* __restrict xi, const double* __restrict wc,
                  const double* __restrict ws, int n)
{
    int h = n / 2;
    for (; h >= 8; wc += h + h / 2, ws += h + h / 2, h /= 4) {
        const int q = h / 2;
        const double* __restrict c1 = wc;
        const double* __restrict s1 = ws;
        const double* __restrict c2 = wc + h;
        const double* __restrict s2 = ws + h;
        for (int base = 0; base < n; base += 2 * h) {
            double* __restrict r0 = xr + base;
            double* __restrict i0 = xi + base;
            double* __restrict r1 = r0 + q;
            double* __restrict i1 = i0 + q;
            double* __restrict r2 = r0 + h;
            double* __restrict i2 = i0 + h;
            double* __restrict r3 = r2 + q;
            double* __restrict i3 = i2 + q;
            FFT_DISJOINT
            for (int l = 0; l < q; ++l) {
                // First stage: (0, 2) and (1, 3).
                const double tr02 = r0[l] - r2[l], ti02 = i0[l] - i2[l];
                const double tr13 = r1[l] - r3[l], ti13 = i1[l] - i3[l];
                const double a0r = r0[l] + r2[l], a0i = i0[l] + i2[l];
                const double a1r = r1[l] + r3[l], a1i = i1[l] + i3[l];
                const double a2r = tr02 * c1[l] - ti02 * s1[l], a2i = tr02 * s1[l] + ti02 * c1[l];
                const double a3r = tr13 * c1[l + q] - ti13 * s1[l + q];
                const double a3i = tr13 * s1[l + q] + ti13 * c1[l + q];
                // Second stage: (0, 1) and (2, 3).
                const double t01r = a0r - a1r, t01i = a0i - a1i;
                const double t23r = a2r - a3r, t23i = a2i - a3i;
                r0[l] = a0r + a1r;
                i0[l] = a0i + a1i;
                r1[l] = t01r * c2[l] - t01i * s2[l];
                i1[l] = t01r * s2[l] + t01i * c2[l];
                r2[l] = a2r + a3r;
                i2[l] = a2i + a3i;
                r3[l] = t23r * c2[l] - t23i * s2[l];
                i3[l] = t23r * s2[l] + t23i * c2[l];
            }
        }
    }
    for (; h >= 4; wc += h, ws += h, h /= 2) {
        for (int base = 0; base < n; base += 2 * h) {
            double* __restrict ar = xr + base;
            double* __restrict ai = xi + base;
            double* __restrict br = ar + h;
            double* __restrict bi = ai + h;
            for (int l = 0; l < h; ++l) {
                const double tr = ar[l] - br[l];
                const double ti = ai[l] - bi[l];
                ar[l] = ar[l] + br[l];
                ai[l] = ai[l] + bi[l];
                br[l] = tr * wc[l] - ti * ws[l];
                bi[l] = tr * ws[l] + ti * wc[l];
            }
        }
    }
    // The last two stages have groups of two and one butterflies: run along the whole
    // array instead, with the same arithmetic.
    if (h == 2) {
        const double c0 = wc[0], s0 = ws[0], c1 = wc[1], s1 = ws[1];
        for (int a = 0; a < n; a += 4) {
            const double tr0 = xr[a] - xr[a + 2], ti0 = xi[a] - xi[a + 2];
            const double tr1 = xr[a + 1] - xr[a + 3], ti1 = xi[a + 1] - xi[a + 3];
            xr[a] = xr[a] + xr[a + 2];
            xi[a] = xi[a] + xi[a + 2];
            xr[a + 1] = xr[a + 1] + xr[a + 3];
            xi[a + 1] = xi[a + 1] + xi[a + 3];
            xr[a + 2] = tr0 * c0 - ti0 * s0;
            xi[a + 2] = tr0 * s0 + ti0 * c0;
            xr[a + 3] = tr1 * c1 - ti1 * s1;
            xi[a + 3] = tr1 * s1 + ti1 * c1;
        }
        wc += 2;
        ws += 2;
        h = 1;
    }
    if (h == 1) {
        const double c0 = wc[0], s0 = ws[0];
        for (int a = 0; a < n; a += 2) {
            const double tr = xr[a] - xr[a + 1], ti = xi[a] - xi[a + 1];
            xr[a] = xr[a] + xr[a + 1];
            xi[a] = xi[a] + xi[a + 1];
            xr[a + 1] = tr * c0 - ti * s0;
            xi[a + 1] = tr * s0 + ti * c0;
        }
    }
}
} // namespace

void (*fftLineSink)(works* w, const uint8_t* line, int length) = sendLine;

int fftPoints(const works* w)
{
    return w->setup && setupCell(w->setup, CELL_1600) == '0' ? 2048 : 4096;
}

int fftLineLength(int points)
{
    return points == 2048 ? kFftLine2048 : kFftLine4096;
}

namespace {
// The level byte by its definition: 20 log10 of the magnitude over N/2, cut toward zero,
// -192 and below 0, 51 and above 242. A silent bin is -inf dB; anything that cannot be a
// level (NaN from a receiver that sent nonsense calibration) counts as the floor.
uint8_t levelByFormula(double re, double im, double half)
{
    re = re / half;
    im = im / half;
    const double db = 20.0 * std::log10(std::sqrt(re * re + im * im));
    if (!(db > -193.0))
        return 0;
    if (db >= 51.0)
        return 242;
    const int level = static_cast<int>(db);
    if (level < -192)
        return 0;
    return static_cast<uint8_t>(level + 192);
}

// The byte is the number of whole dB marks the level has passed: -192 ... -1 (passed when
// above) and 1 ... 50 (passed when reached). As powers (re^2 + im^2 over (N/2)^2) the
// marks are 10^(k/10); counting the marks below a power gives the byte without a
// logarithm. Near a mark, where the rounding of the logarithm could decide, the
// definition itself is used, so every byte is exactly what the formula gives.
constexpr int kMarks = 242;
constexpr double kNearMark = 1e-9;  // relative distance of a power to a mark

struct Marks {
    double power[kMarks];
    Marks()
    {
        int i = 0;
        for (int k = -192; k <= 50; ++k)
            if (k != 0)
                power[i++] = std::pow(10.0, k / 10.0);
    }
};
const Marks kMarkTable;
} // namespace

uint8_t fftLevelByte(double re, double im, int points)
{
    // N/2 is a power of two: multiplying by its inverse is the division, exactly.
    const double inv = 2.0 / points;
    const double r = re * inv, i = im * inv;
    const double p = r * r + i * i;
    if (!(p >= 0.0) || p > 1e300)
        return levelByFormula(re, im, points / 2);
    // A first guess from the power's binary exponent (read linearly, at most 0.26 dB
    // low), then the few marks between it and the power.
    uint64_t bits;
    std::memcpy(&bits, &p, sizeof bits);
    const double guessDb = (static_cast<double>(bits) * (1.0 / 4503599627370496.0) - 1023.0) * 3.0102999566398121;
    const int below = static_cast<int>(guessDb + 1024.0) - 1024 - 1;  // floor, the guess being above -1024
    int passed = below < -192 ? 0 : below <= -1 ? below + 193 : below <= 0 ? 192 : below <= 50 ? below + 192 : kMarks;
    const double* m = kMarkTable.power;
    while (passed < kMarks && m[passed] <= p)
        ++passed;
    if ((passed > 0 && p - m[passed - 1] <= m[passed - 1] * kNearMark) ||
        (passed < kMarks && m[passed] - p <= m[passed] * kNearMark))
        return levelByFormula(re, im, points / 2);
    return static_cast<uint8_t>(passed);
}

bool fftCalc(const float* values, int count, works* w)
{
    const int n = fftPoints(w);
    FftState& f = w->trx.usb.fft;
    if (!allocate(w))
        return false;
    const char flag = n == 2048 ? '0' : '1';
    if (f.oldEnable1600 != flag) {
        makeTables(f, n);
        f.oldEnable1600 = flag;
    }

    double* re = f.fftr.get();
    double* im = f.ffti.get();
    const double* coeff = f.coeff.get();
    const int pairs = count < 0 ? 0 : count / 2;
    for (int j = 0; j < n; ++j) {
        if (j < pairs) {
            re[j] = values[2 * j] * coeff[j];
            im[j] = values[2 * j + 1] * coeff[j];
        } else {
            re[j] = 0.0 * coeff[j];
            im[j] = 0.0 * coeff[j];
        }
    }

    difTransform(re, im, f.stageCo.get(), f.stageSi.get(), n);

    // Reordered position p holds bin p + N/2 (p < N/2) or p - N/2; every second position
    // from the first one sent. The transform leaves bin j at the bit reversal of j.
    const int length = fftLineLength(n);
    const int first = n == 2048 ? kFftFirst2048 : kFftFirst4096;
    const uint16_t* rev = f.bitrev.get();
    uint8_t* out = f.fftoutdec.get();
    for (int m = 0; m < length; ++m) {
        const int p = first + 2 * m;
        const int bin = p < n / 2 ? p + n / 2 : p - n / 2;
        const int at = rev[bin];
        out[m] = fftLevelByte(re[at], im[at], n);
    }

    if (w->remote.wsAuthorized.load())
        fftLineSink(w, out, length);
    return true;
}
