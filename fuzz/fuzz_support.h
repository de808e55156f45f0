// What every fuzz target shares: the station's log is silenced before the first input
// (a parser that logs each bad line would print millions of lines), and a scratch folder
// for targets that go through files.
#pragma once
#include "platform/log.h"

#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    logSilence(true);
    return 0;
}

// A fresh folder under TMPDIR (or /tmp), removed when the program ends. Put TMPDIR on a
// memory file system for long campaigns: the station's writers flush every file to disk.
inline const std::string& fuzzScratch()
{
    // Never destroyed: the clean-up at exit runs after the statics are gone and still
    // needs the name.
    static const std::string* dir = [] {
        const char* t = std::getenv("TMPDIR");
        auto* d = new std::string(std::string(t && *t ? t : "/tmp") + "/hfamp-fuzz-XXXXXX");
        if (!mkdtemp(d->data()))
            std::abort();  // never fall back to a shared or a real station path
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(fuzzScratch(), ec);
        });
        return d;
    }();
    return *dir;
}
