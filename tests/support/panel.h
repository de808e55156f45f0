// A stand-in for the front-panel thread in tests: runs as thrGPIO, takes every byte
// posted to the auxiliary-controller mailbox and keeps it with what standard error
// showed at that moment.
#pragma once
#include "input/mailbox.h"
#include "core/threads.h"
#include "core/works.h"

#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

struct TestPanel {
    struct Post {
        uint8_t code;
        std::string stderrBefore;
    };
    static inline std::mutex lock;
    static inline std::vector<Post> posts;
    static inline std::string (*stderrNow)() = nullptr;

    static void run(works* w)
    {
        while (w->running.load()) {
            if (uint8_t c = takeAuxCmd(w)) {
                std::lock_guard<std::mutex> g(lock);
                posts.push_back({c, stderrNow ? stderrNow() : std::string()});
            }
            usleep(500);
        }
    }
    static void start(works* w)
    {
        posts.clear();
        startThread(thrGPIO, run, w);
    }
    // Stops the panel (and everything else watching the run flag) and joins it, once it
    // has taken the byte still in the mailbox (waiting at most ten seconds for that).
    static void stop(works* w)
    {
        for (int i = 0; i < 10000 && w->auxCmdPending.load() != 0; ++i)
            usleep(1000);
        requestShutdown(w);
        joinThread(thrGPIO, nullptr);
    }
    static std::vector<uint8_t> codes()
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<uint8_t> v;
        for (const Post& p : posts)
            v.push_back(p.code);
        return v;
    }
};
