// The coarse-to-fine search: how the tuner finds a match where no calibration row gives
// the table-guided search candidates (a fresh installation, a frequency outside the table).
//
// A pure planner, apart from the record and the wire: it names the setting to measure next
// and takes the SWR measured for it. It first measures a coarse grid of L and C on both
// networks, scaled to the frequency (an L network needs reactances of the same order on
// every band, so the steps it needs fall as the frequency rises). From each network's best
// grid point it then descends: the four neighbours at a step, the best of them taken when it
// is lower, the step halved when none is. Both networks descend to a middle step, so a
// narrow valley on the network whose grid missed it still has its chance; the better one
// goes on down to single steps. A setting already measured is never sent again: each
// sample is one relay setting under the carrier.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

// One setting of the tuner: network (TUNE_MODE_CL or TUNE_MODE_LC) and the two steps.
struct TunerSetting {
    int network;
    int L;
    int C;
    bool operator==(const TunerSetting&) const = default;
};

class CoarseSearch {
public:
    // Starts a search for the frequency (0 or unknown: scaled as the lowest band).
    void start(uint32_t freqHz);
    // The setting to measure next; empty once the search has ended.
    std::optional<TunerSetting> pending() const;
    // The SWR measured for pending() (100 for a tripped sample, 0 or less without power).
    void measured(float swr);
    // The lowest setting measured so far and its SWR (999 before any sample).
    TunerSetting best() const;
    float bestSwr() const;
    // Settings measured since start().
    int samples() const { return static_cast<int>(seen_.size()); }

private:
    enum class Phase { Grid, Descend, Done };
    struct Seen {
        TunerSetting s;
        float swr;
    };
    struct Walk {  // one network's descent
        TunerSetting centre;
        float swr;
        int step;
    };

    const Seen* find(const TunerSetting& s) const;
    TunerSetting neighbour(const Walk& w, int dir) const;
    // Moves on to the next setting that needs a sample, using what is already measured.
    void advance();
    // After the last neighbour of a round: move the centre or halve the step.
    void endRound(Walk& w);
    void nextWalk();

    std::vector<int> grid_;
    std::vector<Seen> seen_;
    Phase phase_ = Phase::Done;
    size_t gridIdx_ = 0;
    Walk walks_[2]{};       // CL, LC
    int walkNet_ = 0;       // index into walks_ of the descent under way
    int stage_ = 0;         // 0: both networks to the middle step, 1: the better one to 1
    int stopStep_ = 1;
    int dir_ = 0;           // neighbour under measurement in this round
    TunerSetting roundBest_{};
    float roundSwr_ = 0;
    TunerSetting pending_{};
};
