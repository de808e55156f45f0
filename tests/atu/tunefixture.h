// A small bench for the tuning search: a fresh record in a temporary root with the shell
// recorded, and a driver that plays the amplifier by answering every tune word with the
// SWR that a given function assigns to it.
#pragma once
#include "atu/search.h"
#include "atu/tunectl.h"
#include "atu/tuneword.h"
#include "core/globals.h"
#include "core/setupblock.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

struct TuneBench : ::testing::Test {
    TempRoot root;
    ShellRecorder shell;
    LogCapture log;
    std::unique_ptr<works> w = std::make_unique<works>();
    Kovasetup setup{};

    void SetUp() override
    {
        w = std::make_unique<works>();
        for (char& c : setup.cell)
            c = '0';
        w->setup = &setup;
        w->link.tsBand.store(-1);
        StepTune1.store(8);
        Clr_vTuneParam(w.get());
        cnttune.store(0);
        cnttunefine = 0;
        w->cfg.autoTuneEnable.store(AT_ENABLED);
        w->tuner.txFromTransceiver.store(1);
        log.clear();
    }

    // Codes waiting in the amplifier command ring, oldest first.
    std::vector<int> queued() const
    {
        std::vector<int> out;
        for (int i = w->link.cmdQueueRd.load(); i != w->link.cmdQueueWr.load(); i = (i + 1) % kCmdQueueSlots)
            out.push_back(w->link.cmdQueue[i].load());
        return out;
    }
    void clearQueue() { w->link.cmdQueueRd.store(w->link.cmdQueueWr.load()); }

    // Stored slots of all tables.
    int storedSlots() const
    {
        int n = 0;
        for (auto& table : w->tuner.tuneMem)
            for (auto& slot : table)
                n += slot.valid != 0;
        return n;
    }

    // One status reply measuring `swr`, then one search step, as the link runs them.
    void step(float swr, float fwd = 50.0f)
    {
        w->link.cmdFlush.store(0);
        if (w->tuner.autoTuneRunning.load() == 2)  // the decoder clears the protection first
            w->tuner.autoTuneRunning.store(1);
        w->meas.swr.store(swr);
        w->meas.pwrFwd.store(fwd);
        autoTuneStep(w.get());
    }

    // Runs the search until it ends, answering each tune word with swrOf(word). Returns
    // the number of steps.
    int drive(const std::function<float(uint32_t)>& swrOf, int maxSteps = 5000)
    {
        int n = 0;
        while (w->tuner.autoTuneRunning.load() && n < maxSteps) {
            step(swrOf(w->tuner.tuneWord.load()));
            ++n;
        }
        return n;
    }

    // Sets the procedure's first state as StartAutotune would, without its commands.
    void begin(int state)
    {
        w->tuner.autoTuneState.store(state);
        w->tuner.autoTuneRunning.store(1);
    }

    uint32_t word(int mode, int l, int c)
    {
        uint32_t net = mode == TUNE_MODE_CL ? TUNE_BIT_CL : mode == TUNE_MODE_LC ? TUNE_BIT_LC : TUNE_BIT_BYPASS;
        return net | EncodeInduttanza(l) | EncodeCapacita(c);
    }
};

// A bowl with its bottom (SWR `floor`) at one setting; the other network is worse.
inline std::function<float(uint32_t)> bowl(int mode, int l0, int c0, float floor = 1.05f, float slope = 0.02f)
{
    return [=](uint32_t word) {
        int m = DecodeModoFromTuneval(word);
        int l = DecodeInduttanzaFromTuneval(word), c = DecodeCapacitaFromTuneval(word);
        float d = static_cast<float>(std::abs(l - l0) + std::abs(c - c0));
        float s = floor + slope * d + (m == mode ? 0.0f : 2.0f);
        return s > 99.0f ? 99.0f : s;
    };
}
