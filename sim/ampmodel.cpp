// The antenna tuner model: impedance transformation of the L network and the grid
// yardstick.
#include "ampmodel.h"

#include <array>
#include <cmath>

namespace ampmodel {

namespace {
constexpr double kTwoPi = 6.283185307179586;
using cd = std::complex<double>;

// Product over sum. When a and b cancel exactly the quotient is not finite, and reflectedShare()
// later counts that as full reflection.
cd parallel(cd a, cd b)
{
    return a * b / (a + b);
}

// The stray inductance remains at step 0, so the coil is never a plain wire. Step 12 at 14.07 MHz
// is 12 x 25 + 40 = 340 nH, about 30 ohms of reactance with 0.2 ohms of loss in series.
cd coil(int l, double w)
{
    double x = w * (l * kLStepH + kLStrayH);
    return cd(x / kCoilQ, x);
}

// Lossless, hence no real part. The stray capacitance keeps the divisor above zero at step 0; step
// 130 is 130 x 6 + 8 = 788 pF, about -j14.4 ohms at 14.07 MHz.
cd shunt(int c, double w)
{
    return cd(0.0, -1.0 / (w * (c * kCStepF + kCStrayF)));
}

// The controller's relay map of the tune word, read from the word's bit layout as the
// controller's firmware reads it: the word bit of each step weight 1, 2, 4, ..., 256 of
// the capacitor and of the coil, and the three network bits.
constexpr std::array<int, 9> kCapacitorBits = {15, 2, 4, 6, 14, 12, 10, 8, 20};
constexpr std::array<int, 9> kCoilBits = {1, 3, 5, 7, 13, 11, 9, 19, 21};
constexpr uint32_t kWordBypass = 1u << 16;
constexpr uint32_t kWordLC = 1u << 18;
constexpr uint32_t kWordCL = 1u << 23;

// The place in the table is the power of two and the entry is the word bit. With kCoilBits, word
// bits 1 and 5 sit at places 0 and 2 and give 1 + 4 = 5. Nine entries keep the result within
// 0..511.
int stepsOf(uint32_t word, const std::array<int, 9>& bits)
{
    int steps = 0;
    for (std::size_t weight = 0; weight < bits.size(); ++weight)
        if (word & (1u << bits[weight]))
            steps |= 1 << weight;
    return steps;
}
} // namespace

Setting settingFromWord(uint32_t word)
{
    int net = NET_BYPASS;
    // The three bits are compared as a group, so a network is chosen only when its bit stands
    // alone; the bypass bit beside it wins.
    const uint32_t m = word & (kWordBypass | kWordLC | kWordCL);
    if (m == kWordCL)
        net = NET_CL;
    else if (m == kWordLC)
        net = NET_LC;
    // The steps are decoded for a bypassed word too, where inputImpedance() ignores them.
    return Setting{net, stepsOf(word, kCoilBits), stepsOf(word, kCapacitorBits)};
}

cd inputImpedance(const Setting& s, double freqHz, cd load)
{
    const double w = kTwoPi * freqHz;
    switch (s.network) {
    case NET_CL:
        // Worked from the antenna back: a 25 ohm load with +j25 of coil and -j50 of capacitor
        // comes out at 50 ohms, coil loss aside.
        return parallel(shunt(s.C, w), load + coil(s.L, w));
    case NET_LC:
        // Here 100 ohms across -j100 becomes 50 - j50, and +j50 of coil cancels the rest.
        return coil(s.L, w) + parallel(shunt(s.C, w), load);
    default:
        return load;
    }
}

double reflectedShare(cd z)
{
    cd g = (z - kZ0) / (z + kZ0);
    double a = std::norm(g);
    // A non-finite result counts as everything reflected, and the cap keeps the share from passing
    // 1.
    return std::isfinite(a) ? std::min(a, 1.0) : 1.0;
}

double swrOf(cd z)
{
    // The root turns the power share back into |gamma|: 100 ohms gives a share of 1/9, rho 1/3 and
    // an SWR of 2.
    double rho = std::sqrt(reflectedShare(z));
    if (rho >= 1.0)
        return kSwrMax;
    return std::min((1.0 + rho) / (1.0 - rho), kSwrMax);
}

double swrFor(const Setting& s, double freqHz, cd load)
{
    return swrOf(inputImpedance(s, freqHz, load));
}

// Tries every setting, 2 x 512 x 512 of them after bypass. The strict comparison keeps the first
// of equals, so bypass wins a tie, then CL, then the lower L.
Best bestReachable(double freqHz, cd load)
{
    Best best{Setting{NET_BYPASS, 0, 0}, swrFor(Setting{NET_BYPASS, 0, 0}, freqHz, load)};
    // Compare reflected shares (monotonic in SWR) to stay clear of the cap.
    double bestShare = reflectedShare(inputImpedance(best.setting, freqHz, load));
    for (int net : {NET_CL, NET_LC})
        for (int l = 0; l < 512; ++l)
            for (int c = 0; c < 512; ++c) {
                Setting s{net, l, c};
                double share = reflectedShare(inputImpedance(s, freqHz, load));
                if (share < bestShare) {
                    bestShare = share;
                    best.setting = s;
                }
            }
    best.swr = swrFor(best.setting, freqHz, load);
    return best;
}

const std::vector<Load>& tuneLoads()
{
    static const std::vector<Load> loads = {
        {"160m low R", 1850000, 12.5, 0.0},     {"160m short", 1850000, 25.0, -80.0},
        {"80m high R", 3650000, 150.0, 0.0},    {"80m inductive", 3650000, 35.0, 60.0},
        {"60m high RC", 5360000, 300.0, -100.0}, {"40m low R", 7100000, 25.0, 0.0},
        {"40m RL", 7100000, 100.0, 100.0},      {"30m high R", 10120000, 200.0, 0.0},
        {"30m RC", 10120000, 20.0, -40.0},      {"20m 150 ohm", 14100000, 150.0, 0.0},
        {"20m RL", 14100000, 50.0, 50.0},       {"20m 16.7 ohm", 14100000, 16.7, 0.0},
        {"17m RC", 18100000, 75.0, -75.0},      {"17m 400 ohm", 18100000, 400.0, 0.0},
        {"15m RL", 21200000, 30.0, 30.0},       {"15m RC", 21200000, 100.0, -50.0},
        {"12m high RL", 24940000, 250.0, 100.0}, {"12m low RC", 24940000, 12.5, -25.0},
        {"10m 150 ohm", 28500000, 150.0, 0.0},  {"10m RC", 28500000, 60.0, -90.0},
        {"6m 100 ohm", 50150000, 100.0, 0.0},   {"6m RL", 50150000, 35.0, 20.0},
    };
    return loads;
}

const std::vector<Load>& checkLoads()
{
    static const std::vector<Load> loads = {
        {"160m short vertical", 1830000, 15.0, -150.0}, {"160m inverted L", 1900000, 40.0, 120.0},
        {"160m 600 ohm wire", 1850000, 600.0, -300.0},  {"80m dipole low", 3550000, 65.0, -40.0},
        {"80m end-fed", 3750000, 600.0, 200.0},         {"60m 5 ohm", 5350000, 5.0, 0.0},
        {"40m quarter vertical", 7050000, 36.0, 21.0},  {"40m mobile whip", 7150000, 12.0, -300.0},
        {"30m 600 ohm", 10130000, 600.0, 0.0},          {"30m +j300", 10130000, 100.0, 300.0},
        {"20m dipole", 14200000, 73.0, 42.0},           {"20m folded dipole", 14150000, 300.0, 0.0},
        {"17m multiband wire", 18120000, 90.0, -200.0}, {"15m Yagi", 21300000, 25.0, -10.0},
        {"15m -j300", 21100000, 50.0, -300.0},          {"12m full-wave loop", 24930000, 120.0, 60.0},
        {"10m 5 ohm", 28400000, 5.0, 5.0},              {"10m 450 ohm line", 29000000, 450.0, -150.0},
        {"10m off-centre fed", 28300000, 220.0, 80.0},  {"6m ground plane", 50200000, 36.0, -15.0},
        {"6m 600 ohm", 52000000, 600.0, 0.0},           {"6m -j300", 50100000, 20.0, -300.0},
    };
    return loads;
}

} // namespace ampmodel
