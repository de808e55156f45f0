// The file writer kept busy by a job of the test's own until release(): jobs handed over
// meanwhile wait behind it. With `holdSection` the job holds the writers' section as a
// slow remount on the board does, and a writer that writes straight away waits as well.
#pragma once
#include "platform/persist.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

struct HeldWriter {
    std::shared_ptr<std::atomic<bool>> free = std::make_shared<std::atomic<bool>>(false);

    explicit HeldWriter(bool holdSection = true)
    {
        // Bounded, so that a test that fails before release() still ends.
        persistLater([f = free, holdSection] {
            std::unique_lock<std::recursive_mutex> section;
            if (holdSection)
                section = persistHold();
            for (int i = 0; i < 60000 && !f->load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
    HeldWriter(const HeldWriter&) = delete;
    HeldWriter& operator=(const HeldWriter&) = delete;
    ~HeldWriter()
    {
        release();
        persistDrain();
    }
    void release() { free->store(true); }
};
