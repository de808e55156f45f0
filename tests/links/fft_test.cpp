// The receiver's spectrum line: the transform against a plain DFT with the same window,
// bit for bit against the algorithm written out literally (so speed work cannot change a
// result), where each bin lands in the line, the level limits, and a size switch.
#include "core/setupblock.h"
#include "core/works.h"
#include "links/fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>

namespace {
using cd = std::complex<double>;

// One station's transform state.
struct Transform {
    std::unique_ptr<works> w = std::make_unique<works>();
    Kovasetup setup{};
    Transform() { w->setup = &setup; }
    void size(int n) { setSetupCell(&setup, CELL_1600, n == 2048 ? '0' : '1'); }
    std::vector<uint8_t> line(const std::vector<float>& v)
    {
        fftCalc(v.data(), static_cast<int>(v.size()), w.get());
        const int n = fftPoints(w.get());
        const uint8_t* out = w->trx.usb.fft.fftoutdec.get();
        return std::vector<uint8_t>(out, out + fftLineLength(n));
    }
    // Bin j of the last transform.
    cd bin(int j) const
    {
        const FftState& f = w->trx.usb.fft;
        const int at = f.bitrev[j];
        return {f.fftr[at], f.ffti[at]};
    }
};
struct FftFixture : ::testing::Test, Transform {};

// Noise with two carriers, within the receiver's full scale.
std::vector<float> busyBand(uint32_t seed)
{
    std::vector<float> v(kFftValues);
    for (int j = 0; j < kFftValues / 2; ++j) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(seed >> 8) / (1 << 24) - 0.5) * 1e-3;
        v[2 * j] = static_cast<float>(0.25 * std::cos(2 * M_PI * j * 0.0931) + noise);
        v[2 * j + 1] = static_cast<float>(0.25 * std::sin(2 * M_PI * j * 0.0931) + 0.01 * std::cos(j * 1.7) - noise);
    }
    return v;
}

// A complex tone exactly on bin k of an n-point transform.
std::vector<float> tone(int k, int n, double amplitude)
{
    std::vector<float> v(kFftValues);
    for (int j = 0; j < kFftValues / 2; ++j) {
        v[2 * j] = static_cast<float>(amplitude * std::cos(2 * M_PI * k * j / n));
        v[2 * j + 1] = static_cast<float>(amplitude * std::sin(2 * M_PI * k * j / n));
    }
    return v;
}

double window(int i, int n)
{
    if (i == 0)
        return 0.0;
    return 0.35875 - 0.48829 * std::cos(2.0 * M_PI * i / (n - 1)) + 0.14128 * std::cos(4.0 * M_PI * i / (n - 1)) -
           0.01168 * std::cos(6.0 * M_PI * i / (n - 1));
}

// The transform exactly as written for the station: twiddles by recurrence, strided stage
// loops, then the bit-reversal permutation of the arrays.
void literalTransform(const std::vector<float>& v, int n, std::vector<double>& re, std::vector<double>& im)
{
    std::vector<double> coeff(n), co(n / 2), si(n / 2);
    for (int i = 0; i < n; ++i)
        coeff[i] = window(i, n);
    const double th = 2.0 * M_PI / n;
    co[0] = 1.0;
    si[0] = 0.0;
    for (int k = 1; k < n / 2; ++k) {
        co[k] = co[k - 1] * std::cos(th) + si[k - 1] * std::sin(th);
        si[k] = -co[k - 1] * std::sin(th) + si[k - 1] * std::cos(th);
    }
    re.assign(n, 0);
    im.assign(n, 0);
    for (int j = 0; j < n; ++j) {
        re[j] = v[2 * j] * coeff[j];
        im[j] = v[2 * j + 1] * coeff[j];
    }
    for (int h = n / 2, d = 1; h >= 1; h /= 2, d *= 2)
        for (int g = 0; g < d; ++g)
            for (int l = 0; l < h; ++l) {
                const int a = g * 2 * h + l, b = a + h;
                const double tr = re[a] - re[b], ti = im[a] - im[b];
                re[a] = re[a] + re[b];
                im[a] = im[a] + im[b];
                re[b] = tr * co[l * d] - ti * si[l * d];
                im[b] = tr * si[l * d] + ti * co[l * d];
            }
    for (int j = 0, r = 0; j < n; ++j) {
        if (j < r) {
            std::swap(re[j], re[r]);
            std::swap(im[j], im[r]);
        }
        int bit = n >> 1;
        while (r & bit) {
            r ^= bit;
            bit >>= 1;
        }
        r |= bit;
    }
}

std::vector<uint8_t> literalLine(const std::vector<double>& re, const std::vector<double>& im, int n)
{
    std::vector<uint8_t> levels(n), reordered(n);
    for (int j = 0; j < n; ++j) {
        const double r = re[j] / (n / 2), i = im[j] / (n / 2);
        const double db = 20.0 * std::log10(std::sqrt(r * r + i * i));
        int level = db < -192.0 ? -192 : static_cast<int>(db);
        levels[j] = level >= 51 ? 242 : static_cast<uint8_t>(level + 192);
    }
    for (int j = 0; j < n; ++j)
        reordered[j < n / 2 ? j + n / 2 : j - n / 2] = levels[j];
    const int first = n == 2048 ? 170 : 341, count = n == 2048 ? 854 : 1706;
    std::vector<uint8_t> out;
    for (int m = 0; m < count; ++m)
        out.push_back(reordered[first + 2 * m]);
    return out;
}
} // namespace

TEST_F(FftFixture, EveryBinMatchesAPlainDftWithTheSameWindow)
{
    for (int n : {2048, 4096}) {
        size(n);
        const std::vector<float> v = busyBand(7u + n);
        line(v);
        // Direct DFT, O(N^2), with exact twiddles.
        std::vector<cd> x(n);
        for (int j = 0; j < n; ++j)
            x[j] = cd(v[2 * j] * window(j, n), v[2 * j + 1] * window(j, n));
        double worst = 0, peak = 0;
        for (int k = 0; k < n; ++k) {
            cd sum = 0;
            for (int j = 0; j < n; ++j)
                sum += x[j] * std::polar(1.0, -2.0 * M_PI * static_cast<double>((static_cast<long>(k) * j) % n) / n);
            worst = std::max(worst, std::abs(sum - bin(k)));
            peak = std::max(peak, std::abs(sum));
        }
        // The recurrence of the twiddles drifts by a few ulps per step: 1e-9 of the peak
        // is far above that drift and far below anything a level byte could show.
        EXPECT_LT(worst, 1e-9 * peak) << n;
    }
}

TEST_F(FftFixture, LinesAreBitForBitThoseOfTheLiteralAlgorithm)
{
    for (int n : {2048, 4096}) {
        size(n);
        for (uint32_t seed : {1u, 99u, 4242u}) {
            const std::vector<float> v = busyBand(seed);
            const std::vector<uint8_t> got = line(v);
            std::vector<double> re, im;
            literalTransform(v, n, re, im);
            for (int j = 0; j < n; ++j) {
                const cd b = bin(j);
                const double br = b.real(), bi = b.imag();
                ASSERT_EQ(std::memcmp(&re[j], &br, sizeof(double)), 0) << n << " re " << j;
                ASSERT_EQ(std::memcmp(&im[j], &bi, sizeof(double)), 0) << n << " im " << j;
            }
            EXPECT_EQ(got, literalLine(re, im, n)) << n << " seed " << seed;
        }
    }
}

TEST_F(FftFixture, LinePositionsTakeTheirBins)
{
    size(2048);
    // Byte m is bin (170 + 2m + 1024) mod 2048: byte 427 is bin 0, byte 0 is bin 1194.
    struct Case {
        int bin, byte;
    };
    for (Case c : {Case{0, 427}, Case{1194, 0}, Case{852, 853}, Case{2046, 426}, Case{2, 428}}) {
        const std::vector<uint8_t> got = line(tone(c.bin, 2048, 0.5));
        const auto top = std::max_element(got.begin(), got.end()) - got.begin();
        EXPECT_EQ(top, c.byte) << "bin " << c.bin;
        // Amplitude 0.5 under a window of mean 0.35875, over N/2: -15 dB.
        EXPECT_EQ(got[c.byte], 192 + static_cast<int>(20 * std::log10(0.5 * 0.35875 * 2))) << c.bin;
    }
    size(4096);
    // For 4,096 points the line starts at an odd position: bin 1 is byte (2049 - 341) / 2.
    const std::vector<uint8_t> got = line(tone(1, 4096, 0.5));
    EXPECT_EQ(std::max_element(got.begin(), got.end()) - got.begin(), 854);
}

TEST_F(FftFixture, LevelsStopAtTheFloorAndAt242)
{
    size(2048);
    EXPECT_EQ(line(std::vector<float>(kFftValues, 0.0f)), std::vector<uint8_t>(854, 0));
    EXPECT_EQ(line(tone(0, 2048, 1e6))[427], 242);

    struct Case {
        double db;
        int byte;
    };
    // Levels are cut toward zero before the limits apply.
    for (Case c : {Case{-300, 0}, Case{-192.9, 0}, Case{-191.5, 1}, Case{0.5, 192}, Case{-0.5, 192},
                   Case{49.99, 241}, Case{50.5, 242}, Case{51.0, 242}, Case{80, 242}}) {
        const double mag = std::pow(10.0, c.db / 20.0) * 1024;
        EXPECT_EQ(fftLevelByte(mag, 0.0, 2048), c.byte) << c.db;
    }
    EXPECT_EQ(fftLevelByte(0.0, 0.0, 4096), 0);
    EXPECT_EQ(fftLevelByte(HUGE_VAL, 0.0, 4096), 242);
    EXPECT_EQ(fftLevelByte(std::nan(""), 0.0, 4096), 0);
}

TEST(FftLevels, ComparingPowersGivesTheBytesOfTheLogarithmEvenAtTheMarks)
{
    auto formula = [](double re, double im, int n) {
        const double r = re / (n / 2), i = im / (n / 2);
        const double db = 20.0 * std::log10(std::sqrt(r * r + i * i));
        if (!(db > -193.0))
            return 0;
        const int level = static_cast<int>(db);
        return level >= 51 ? 242 : std::max(level, -192) + 192;
    };
    // Right at every whole dB, a hair either side, and in between.
    for (int n : {2048, 4096})
        for (int k = -195; k <= 53; ++k)
            for (double nudge : {-1e-7, -1e-12, -1e-15, 0.0, 1e-15, 1e-12, 1e-7, 0.37, 0.5, 0.81}) {
                const double mag = std::pow(10.0, (k + nudge) / 20.0) * (n / 2);
                for (double angle : {0.0, 0.3, 1.1}) {
                    const double re = mag * std::cos(angle), im = mag * std::sin(angle);
                    ASSERT_EQ(fftLevelByte(re, im, n), formula(re, im, n)) << k << " " << nudge << " " << angle;
                }
            }
}

TEST_F(FftFixture, SwitchingTheSizeRemakesTheTablesBeforeTheNextTransform)
{
    const std::vector<float> v = busyBand(5);
    auto fresh = [&](int n) {
        Transform other;
        other.size(n);
        return other.line(v);
    };
    const std::vector<uint8_t> small = fresh(2048), large = fresh(4096);
    for (int n : {2048, 4096, 2048, 4096}) {
        size(n);
        EXPECT_EQ(line(v), n == 2048 ? small : large) << n;
    }
}

TEST_F(FftFixture, TheLineIsSentOnlyToAnAuthorisedClient)
{
    static std::vector<int> sent;
    sent.clear();
    auto* before = fftLineSink;
    fftLineSink = [](works*, const uint8_t*, int length) { sent.push_back(length); };
    size(2048);
    line(busyBand(1));
    w->remote.wsAuthorized.store(1);
    line(busyBand(1));
    size(4096);
    line(busyBand(1));
    fftLineSink = before;
    EXPECT_EQ(sent, (std::vector<int>{854, 1706}));
}
