// The coarse-to-fine search's planner (see coarse.h for the method).
#include "atu/coarse.h"

#include "atu/tuneword.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kStepMax = 511;
constexpr float kNothing = 999.0f;  // a setting without a usable sample

// The grid and the first descent step at the lowest band; higher bands scale them down in
// proportion to the frequency. The three grid values a factor of four apart span the
// steps a match can need there; 48 is about half the gap between the lower two.
constexpr double kGridAtLowest[] = {32.0, 128.0, 480.0};
constexpr double kFirstStepAtLowest = 48.0;
constexpr double kLowestHz = 1800000.0;

// The four neighbours of a round, in the order they are measured.
constexpr int kDirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};

double scaleFor(uint32_t freqHz)
{
    if (freqHz <= kLowestHz)
        return 1.0;
    return kLowestHz / freqHz;
}

int stepOf(double v)
{
    return std::clamp(static_cast<int>(std::lround(v)), 0, kStepMax);
}

} // namespace

void CoarseSearch::start(uint32_t freqHz)
{
    const double scale = scaleFor(freqHz);
    grid_.clear();
    for (double g : kGridAtLowest)
        grid_.push_back(stepOf(g * scale));
    grid_.erase(std::unique(grid_.begin(), grid_.end()), grid_.end());
    const int first = std::max(1, stepOf(kFirstStepAtLowest * scale));
    walks_[0] = Walk{TunerSetting{TUNE_MODE_CL, grid_[0], grid_[0]}, kNothing, first};
    walks_[1] = Walk{TunerSetting{TUNE_MODE_LC, grid_[0], grid_[0]}, kNothing, first};
    stopStep_ = std::max(1, first / 2);
    seen_.clear();
    phase_ = Phase::Grid;
    gridIdx_ = 0;
    stage_ = 0;
    walkNet_ = 0;
    dir_ = 0;
    pending_ = walks_[0].centre;
}

std::optional<TunerSetting> CoarseSearch::pending() const
{
    if (phase_ == Phase::Done)
        return std::nullopt;
    return pending_;
}

const CoarseSearch::Seen* CoarseSearch::find(const TunerSetting& s) const
{
    for (const Seen& e : seen_)
        if (e.s == s)
            return &e;
    return nullptr;
}

TunerSetting CoarseSearch::neighbour(const Walk& w, int dir) const
{
    return TunerSetting{w.centre.network, std::clamp(w.centre.L + kDirs[dir][0] * w.step, 0, kStepMax),
                        std::clamp(w.centre.C + kDirs[dir][1] * w.step, 0, kStepMax)};
}

void CoarseSearch::measured(float swr)
{
    if (phase_ == Phase::Done)
        return;
    // A sample without power says nothing about the match.
    const float v = swr > 0.01f ? swr : kNothing;
    seen_.push_back(Seen{pending_, v});

    if (phase_ == Phase::Grid) {
        Walk& w = walks_[pending_.network == TUNE_MODE_CL ? 0 : 1];
        if (v < w.swr) {
            w.centre = pending_;
            w.swr = v;
        }
        const size_t n = grid_.size();
        if (++gridIdx_ < 2 * n * n) {
            const size_t inNet = gridIdx_ % (n * n);
            pending_ = TunerSetting{gridIdx_ < n * n ? TUNE_MODE_CL : TUNE_MODE_LC, grid_[inNet / n], grid_[inNet % n]};
            return;
        }
        // Grid done: both networks descend to the middle step, CL first.
        phase_ = Phase::Descend;
        walkNet_ = 0;
        dir_ = 0;
        roundBest_ = walks_[0].centre;
        roundSwr_ = walks_[0].swr;
        advance();
        return;
    }

    if (v < roundSwr_) {
        roundBest_ = pending_;
        roundSwr_ = v;
    }
    ++dir_;
    advance();
}

void CoarseSearch::endRound(Walk& w)
{
    if (roundSwr_ < w.swr) {
        w.centre = roundBest_;
        w.swr = roundSwr_;
    } else {
        w.step /= 2;
    }
    dir_ = 0;
    roundBest_ = w.centre;
    roundSwr_ = w.swr;
}

void CoarseSearch::nextWalk()
{
    if (stage_ == 0 && walkNet_ == 0) {
        walkNet_ = 1;
    } else if (stage_ == 0) {
        // The better network goes on to single steps from where its descent stopped.
        stage_ = 1;
        stopStep_ = 1;
        walkNet_ = walks_[0].swr <= walks_[1].swr ? 0 : 1;
    } else {
        phase_ = Phase::Done;
        return;
    }
    dir_ = 0;
    roundBest_ = walks_[walkNet_].centre;
    roundSwr_ = walks_[walkNet_].swr;
}

void CoarseSearch::advance()
{
    while (phase_ == Phase::Descend) {
        Walk& w = walks_[walkNet_];
        if (w.step < stopStep_) {
            nextWalk();
            continue;
        }
        if (dir_ == 4) {
            endRound(w);
            continue;
        }
        const TunerSetting s = neighbour(w, dir_);
        if (const Seen* e = find(s)) {
            if (e->swr < roundSwr_) {
                roundBest_ = s;
                roundSwr_ = e->swr;
            }
            ++dir_;
            continue;
        }
        pending_ = s;
        return;
    }
}

TunerSetting CoarseSearch::best() const
{
    const Seen* b = nullptr;
    for (const Seen& e : seen_)
        if (!b || e.swr < b->swr)
            b = &e;
    return b ? b->s : TunerSetting{TUNE_MODE_CL, 0, 0};
}

float CoarseSearch::bestSwr() const
{
    float b = kNothing;
    for (const Seen& e : seen_)
        b = std::min(b, e.swr);
    return b;
}
