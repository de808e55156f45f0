// The board's build of the station (32-bit ARM) run by the user-mode emulator in a
// simulated root, beside this host's build in a root of its own, both against the host's
// simulators of the amplifier, the FT-817 and the front panel: start-up, an FT-817 band
// change followed on the amplifier wire, the main screen pixel for pixel the same as the
// host build's, a key of the service keyboard, and a clean stop on SIGTERM. Runs when HFAMP_BOARD_BUILD_DIR names the
// board build's folder (make cross-test); skipped otherwise.
#include "support/stationrig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// FT-817 use mode. 40 m: amplifier in line on antenna 3 (start-up selects antenna 1);
// 20 m: standby on antenna 2, tuner bypassed.
const char* kBank = "!817\n"
                    "40m 7000000 7300000 1 3 0 0 0.0\n"
                    "20m 14000000 14350000 0 2 1 2 0.0\n";

constexpr std::size_t kScreenBytes = 800u * 480u * 4u;

// One station with its own root and simulators, at the station's own pace.
struct Rig : StationRig {
    Rig() : StationRig(std::nullopt) {}

    // `panelArgs`: the service keyboard's records as the station's kind of reader gets them.
    ::testing::AssertionResult startAll(const std::vector<std::string>& command, const std::vector<std::string>& panelArgs)
    {
        bank(kBank);
        for (auto r : {sim("amp"), sim("ft817", {"--freq", "7100000"}), sim("panel", panelArgs)})
            if (!r)
                return r;
        if (send("amp", "log all") != 0)
            return ::testing::AssertionFailure() << "the amplifier simulator took no \"log all\"";
        return start(command);
    }
    std::string screen() const { return readFile(root.at("/dev/fb0")).substr(0, kScreenBytes); }
    std::string report() const { return err() + "\n--- amplifier log\n" + readFile(log("amp")); }
};

// Where the two screens differ: the count of pixels and their bounding box.
std::string difference(const std::string& a, const std::string& b)
{
    if (a.size() != kScreenBytes || b.size() != kScreenBytes)
        return "screen sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    int n = 0, x0 = 800, y0 = 480, x1 = -1, y1 = -1;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 800; ++x) {
            const std::size_t o = (static_cast<std::size_t>(y) * 800 + x) * 4;
            if (a.compare(o, 3, b, o, 3) == 0)
                continue;
            ++n;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    if (n == 0)
        return "";
    return std::to_string(n) + " pixels differ in x " + std::to_string(x0) + ".." + std::to_string(x1) + ", y " +
           std::to_string(y0) + ".." + std::to_string(y1);
}

} // namespace

TEST(BoardStation, FollowsTheFt817AndDrawsTheHostsScreen)
{
    const char* boardDir = std::getenv("HFAMP_BOARD_BUILD_DIR");
    if (!boardDir || !*boardDir)
        GTEST_SKIP() << "HFAMP_BOARD_BUILD_DIR names no board build";
    const std::string emulator = programPath("qemu-arm-static");
    ASSERT_FALSE(emulator.empty()) << "qemu-arm-static is not installed";
    const std::string boardStation = std::string(boardDir) + "/hfamp";
    ASSERT_TRUE(fileExists(boardStation)) << boardStation;

    // Side by side, so the emulated station's slower start costs the test only once.
    Rig host, board;
    ASSERT_TRUE(host.startAll({}, {}));
    ASSERT_TRUE(board.startAll({emulator, boardStation}, {"--event-time", "32"}));
    Rig* const rigs[] = {&host, &board};
    const char* names[] = {"host", "board"};

    // Start-up reaches the main screen; its first loop pass applies the 40 m row.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(rigs[i]->station().waitFor("Continuous keyboard loop started", 90000))
            << names[i] << "\n" << rigs[i]->report();
        ASSERT_TRUE(waitFor([&] { return rigs[i]->ampSentSince(0, "SA3;"); }, 60000, 50))
            << names[i] << "\n" << rigs[i]->report();
    }

    // The FT-817 goes to 20 m: the frequency, antenna and standby commands follow.
    std::size_t mark[2];
    for (int i = 0; i < 2; ++i) {
        mark[i] = rigs[i]->ampSent().size();
        ASSERT_EQ(rigs[i]->send("ft817", "freq 14200000"), 0);
    }
    for (int i = 0; i < 2; ++i)
        for (const char* cmd : {"FA00014200000;", "SA2;", "AB1;"})
            EXPECT_TRUE(waitFor([&] { return rigs[i]->ampSentSince(mark[i], cmd); }, 30000, 50))
                << names[i] << " " << cmd << "\n" << rigs[i]->report();

    // Both main screens settle on the same pixels.
    std::string shown[2];
    const bool same = waitFor(
        [&] {
            shown[0] = host.screen();
            shown[1] = board.screen();
            return shown[0].size() == kScreenBytes && shown[0] == shown[1];
        },
        30000, 200);
    // Pictures of both for a look, kept in the build folder.
    for (int i = 0; i < 2; ++i) {
        const std::string png = buildDir() + "/board-station-" + names[i] + ".png";
        runTo({simProgram(), "screen", rigs[i]->root.path(), png}, "/dev/null", OutMode::Append);
    }
    EXPECT_TRUE(same) << difference(shown[0], shown[1]) << " (pictures: " << buildDir() << "/board-station-*.png)";

    // Print Screen on the service keyboard: a picture through the root's fbgrab.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(rigs[i]->ask("panel", "key PRINT"), "key PRINT\n") << names[i];
        EXPECT_TRUE(waitFor([&] { return fileExists(rigs[i]->root.at("/tmp/screen.png")); }, 20000, 50))
            << names[i] << "\n" << rigs[i]->report();
    }

    for (Rig* r : rigs)
        r->station().signal(SIGTERM);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(rigs[i]->station().waitExit(30000), 0) << names[i] << "\n" << rigs[i]->report();
        const std::string err = rigs[i]->err();
        EXPECT_TRUE(err.size() >= 8 && err.compare(err.size() - 8, 8, "Closed!\n") == 0) << names[i] << "\n" << err;
    }
}
