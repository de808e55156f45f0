// The spectra handed to the remote client are paced: never more than 25 in any second
// whatever the sources hand over, whole spectra dropped, none cut; slower sources pass
// untouched.
#include "app/starters.h"
#include "core/outlets.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {
int sent = 0;
int lastLength = 0;
std::vector<clk::TimePoint> sentAt;
void countSpectrum(works*, const void*, int length)
{
    ++sent;
    lastLength = length;
    sentAt.push_back(clk::now());
}

// The test's own outlets stand in for the station's only while it runs: later tests of the
// same process expect a link's frames and its audio-off report to reach the remote side.
struct StationOutletsBack {
    ~StationOutletsBack() { fillRemoteOutlets(); }
};
} // namespace

TEST(RemoteOutlets, SpectraArePacedToTwentyFiveASecondAndDroppedWhole)
{
    struct {
        int everyUs;    // a source handing over one spectrum this often
        int count;      // for this many spectra
        int sentMin, sentMax;
    } cases[] = {
        {10600, 283, 64, 66},    // 94 a second for 3 s: the burst, then 20 a second
        {40000, 75, 64, 66},     // 25 a second: the same
        {100000, 30, 30, 30},    // the data link's 10 a second: every one
        {1000, 3000, 64, 66},    // a runaway source: no more
    };
    const uint8_t line[1024] = {};
    StationOutletsBack back;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.everyUs);
        clk::ManualClock clock;
        // A second's quiet between cases: the pacer's last send lies far behind.
        clock.advance(1000);
        RemoteOutlets o;
        o.spectrum = countSpectrum;
        setRemoteOutlets(o);
        sent = 0;
        sentAt.clear();
        // Asking takes no slot.
        for (int i = 0; i < 10; ++i)
            EXPECT_TRUE(remoteSpectrumDue());
        long long us = 0;
        for (int i = 0; i < c.count; ++i) {
            toRemoteSpectrum(nullptr, line, 1024);
            us += c.everyUs;
            while (us >= 1000) {
                clock.advance(1);
                us -= 1000;
            }
        }
        EXPECT_GE(sent, c.sentMin);
        EXPECT_LE(sent, c.sentMax);
        EXPECT_EQ(lastLength, 1024);
        for (size_t i = 25; i < sentAt.size(); ++i)
            EXPECT_GE(sentAt[i] - sentAt[i - 25], std::chrono::milliseconds(1000)) << "26 spectra within a second at " << i;
    }
}
