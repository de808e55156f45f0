// The whole station beside hfamp-sim panel (and the amplifier simulator, so the main
// screen shows its status strip): the auxiliary controller's commands and polls over the
// register page and its supply reading on the screen, the station's outputs, a button
// pressed through hfamp-sim press, the service combination held through the start-up
// screen, and the service keyboard's FIFO: Print Screen, F11 and F12.
#include "support/display.h"
#include "support/stationrig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The first service line, "PW .. FWD .. REFL ..  (PA byte)", drawn in (250, 0, 0) while the
// service display is on.
int serviceLinePixels(const Display& d)
{
    return d.count(10, 225, 340, 252, 250, 0, 0);
}

// "PA Voltage: %04.01fV" in the right-hand panel of the status strip.
std::string paVoltageText(const Display& d)
{
    return d.rect(410, 310, 560, 331);
}

// A root with the generic use mode (no transceiver link to fail) and the amplifier and
// panel simulators running in it.
::testing::AssertionResult startPeers(StationRig& rig)
{
    rig.bank("!Gen\n");
    if (auto r = rig.sim("amp"); !r)
        return r;
    return rig.sim("panel");
}

// Reads the station's standard error until `what` has shown `times` times.
bool waitForCount(StationProcess& st, const std::string& what, std::size_t times, int ms)
{
    return waitFor(
        [&] {
            st.waitFor(std::string(1, '\0'), 20);  // nothing to find: only reads what came
            return countOf(st.stderrText(), what) >= times;
        },
        ms, 1);
}

std::vector<std::string> auxCommands(const std::string& log)
{
    std::vector<std::string> v;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);)
        if (auto at = l.find(" aux rx 0x"); at != std::string::npos)
            v.push_back(l.substr(at + 8, 4));
    return v;
}

} // namespace

TEST(PanelStation, AuxiliaryLinkOutputsButtonsAndKeyboard)
{
    StationRig r;
    ASSERT_TRUE(startPeers(r));
    SimRoot& root = r.root;
    const std::string panelLog = r.log("panel");

    ASSERT_TRUE(r.start());
    StationProcess& st = r.station();
    ASSERT_TRUE(st.waitFor("Continuous keyboard loop started, please end using Control C\n", 40000))
        << st.stderrText();
    EXPECT_NE(st.stderrText().find("Keyboard " + root.at("/dev/input/by-id/hfamp-sim-event-kbd") +
                                   " is not an input device, not grabbed\n"),
              std::string::npos);
    EXPECT_EQ(st.stderrText().find("Cannot grab"), std::string::npos);

    // The posted commands (panel up, the loading screen's two) take their slots, and they
    // and the polls cross the wire to the controller. The order of the exchanges is the
    // unit tests' business: on a loaded machine the simulator can miss a step of one, and
    // the waits for what crosses the wire leave room for several lost ones in a row.
    EXPECT_TRUE(waitForCount(st, "CMD TINY b5\n", 2, 5000)) << st.stderrText();
    EXPECT_EQ(countOf(st.stderrText(), "CMD TINY c5\n"), 1u);
    ASSERT_TRUE(waitFor(
        [&] {
            const std::vector<std::string> cmds = auxCommands(readFile(panelLog));
            for (const char* seen : {"0xd0", "0xd1", "0xd2", "0xd3"})
                if (std::find(cmds.begin(), cmds.end(), seen) == cmds.end())
                    return false;
            return std::find(cmds.begin(), cmds.end(), "0xc5") != cmds.end() ||
                   std::find(cmds.begin(), cmds.end(), "0xb5") != cmds.end();
        },
        20000))
        << readFile(panelLog);
    EXPECT_NE(r.ask("panel", "status").find("pin13 high pin16 high"), std::string::npos) << r.ask("panel", "status");

    // The main screen's status strip, without the service lines; a new PA supply reading
    // at the controller reaches the screen with the next poll.
    ASSERT_TRUE(waitFor([&] { return Display(root).whole() && Display(root).count(405, 307, 799, 307, 100, 100, 100) > 0; },
                        10000, 100));
    EXPECT_EQ(serviceLinePixels(Display(root)), 0);
    const std::string before = paVoltageText(Display(root));
    EXPECT_EQ(r.ask("panel", "aux vamp 12.5").rfind("aux version", 0), 0u);
    EXPECT_TRUE(waitFor([&] { return paVoltageText(Display(root)) != before; }, 30000, 100));

    // hfamp-sim press is a client of the running panel.
    const std::string pressOut = root.at("/var/log/press.txt");
    EXPECT_EQ(runTo({simProgram(), "press", root.path(), "3"}, pressOut, OutMode::Truncate), 0) << readFile(pressOut);
    EXPECT_EQ(readFile(pressOut), "press 3\n");
    EXPECT_NE(readFile(panelLog).find(" buttons up 3\n"), std::string::npos);

    // Print Screen and F11 through the keyboard FIFO: the screenshot and the settings
    // rewrite show in the stand-ins' log.
    ASSERT_EQ(r.ask("panel", "key PRINT"), "key PRINT\n");
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(root.at("/tmp/screen.png")); }, 10000));
    // The settings file is replaced whole (a new file renamed over it); the button press
    // above may still have its bank file's remounts on the way, so the count is a floor.
    auto setupInode = [&] {
        struct stat sb{};
        return ::stat(root.at("/opt/set/setup.txt").c_str(), &sb) == 0 ? sb.st_ino : ino_t{0};
    };
    const ino_t setupBefore = setupInode();
    const std::size_t mountsBefore = countOf(readFile(root.at("/var/log/commands.log")), "mount -o remount defaults,rw");
    ASSERT_EQ(r.ask("panel", "key F11"), "key F11\n");
    EXPECT_TRUE(waitFor(
        [&] {
            return setupInode() != setupBefore &&
                   countOf(readFile(root.at("/var/log/commands.log")), "mount -o remount defaults,rw") >= mountsBefore + 1;
        },
        5000));

    // F12 ends the station the way SIGTERM does, within 5 s.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(r.ask("panel", "key F12"), "key F12\n");
    EXPECT_EQ(st.waitExit(5000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    const std::string& err = st.stderrText();
    ASSERT_GE(err.size(), 8u);
    EXPECT_EQ(err.substr(err.size() - 8), "Closed!\n");
    const std::string commands = readFile(root.at("/var/log/commands.log"));
    EXPECT_NE(commands.find("stty sane"), std::string::npos);
    EXPECT_NE(commands.find("tput clear"), std::string::npos);
}

TEST(PanelStation, ButtonsFourFiveAndSixThroughTheStartUpScreenTurnTheServiceDisplayOn)
{
    // The buttons are let go between two numbers of the countdown: a quarter of its real
    // pace leaves more than a second for that.
    StationRig r(0.25);
    ASSERT_TRUE(startPeers(r));
    ASSERT_EQ(r.ask("panel", "down 4 5 6"), "buttons down 4 5 6\n");
    ASSERT_TRUE(r.start());
    // Let go before the countdown ends, so the main screen takes no press from them.
    ASSERT_TRUE(r.says("Time Loading ... 5..\n", 30000));
    ASSERT_EQ(r.ask("panel", "up all"), "buttons down -\n");
    ASSERT_TRUE(r.says("Time Loading ... 0..\n", 15000));
    EXPECT_TRUE(waitFor([&] { return Display(r.root).whole() && serviceLinePixels(Display(r.root)) > 100; }, 10000, 100));
    EXPECT_TRUE(r.stop(5000));
}

TEST(PanelSim, ControlCommandsAndTheirErrors)
{
    SimRoot root;
    ASSERT_TRUE(root.laidOut());
    const std::string panelLog = root.at("/var/log/sim-panel.log");
    SimProcess panel;
    panel.start("panel", root.path(), {"--model", "120"}, panelLog, OutMode::Truncate);
    ASSERT_TRUE(panel.ready("/dev/gpiomem", 5000));
    const std::string out = root.at("/var/log/answer.txt");
    struct Case {
        const char* cmd;
        const char* answer;
    } cases[] = {
        {"down 4 5 6", "buttons down 4 5 6\n"},
        {"up 5", "buttons down 4 6\n"},
        {"up all", "buttons down -\n"},
        {"hold 1 5", "hold 1 5\n"},
        {"press 7", "error: press N (N 1-6)\n"},
        {"hold 2", "error: hold N MS (N 1-6)\n"},
        {"aux vamp 50", "aux version 0x12 v12 48 v15 60 vamp 200\n"},
        {"aux raw 0 0x21", "aux version 0x21 v12 48 v15 60 vamp 200\n"},
        {"aux raw 4 1", "error: aux raw 0-3 BYTE\n"},
        {"key F12", "error: the station has no keyboard open\n"},
        {"key NOSUCH", "error: unknown key NOSUCH\n"},
        {"frobnicate", "error: unknown command (see hfamp-sim panel --help)\n"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(panel.send(c.cmd, out, OutMode::Truncate), 0) << c.cmd;
        EXPECT_EQ(readFile(out), c.answer) << c.cmd;
    }
    // Without a station the outputs are not driven; the page holds every button up.
    ASSERT_EQ(panel.send("status", out, OutMode::Truncate), 0);
    EXPECT_EQ(readFile(out).rfind("buttons - pin13 - pin16 - version 0x21 v12 12.0V v15 15.0V vamp 50.0V", 0), 0u)
        << readFile(out);

    // A script is checked whole before the first press.
    const std::string script = root.at("/var/log/keys.txt");
    writeFile(script, "# tune menu\n4\n1 long wait 10\n9\n");
    EXPECT_NE(runTo({simProgram(), "press", root.path(), "--script", script}, out, OutMode::Truncate), 0);
    EXPECT_NE(readFile(out).find("line 4"), std::string::npos) << readFile(out);
    EXPECT_EQ(readFile(panelLog).find("hold 1 800"), std::string::npos);
    writeFile(script, "# tune menu\n4\n2 wait 10\n");
    EXPECT_EQ(runTo({simProgram(), "press", root.path(), "--script", script}, out, OutMode::Truncate), 0);
    EXPECT_EQ(readFile(out), "press 4\npress 2\n");
    panel.stop();
    EXPECT_FALSE(std::filesystem::exists(root.at("/dev/input/by-id/hfamp-sim-event-kbd"))) << "unplugged at the end";
}

// A kernel hands a 32-bit reader records with a 32-bit time: with --event-time 32 the
// keyboard's records are those, 16 bytes each, the event after the two time fields.
TEST(PanelSim, KeyboardRecordsForA32BitReader)
{
    SimRoot root;
    ASSERT_TRUE(root.laidOut());
    const std::string panelLog = root.at("/var/log/sim-panel.log");
    SimProcess panel;
    panel.start("panel", root.path(), {"--event-time", "32"}, panelLog, OutMode::Truncate);
    ASSERT_TRUE(panel.ready("/dev/input/by-id/hfamp-sim-event-kbd", 5000));
    const int fd = open(root.at("/dev/input/by-id/hfamp-sim-event-kbd").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(waitFor([&] { return readFile(panelLog).find("keyboard: the station opened it") != std::string::npos; },
                        5000));
    const std::string out = root.at("/var/log/answer.txt");
    ASSERT_EQ(panel.send("key F1", out, OutMode::Truncate), 0);
    ASSERT_EQ(readFile(out), "key F1\n");
    unsigned char buf[128];
    ssize_t n = -1;
    ASSERT_TRUE(waitFor([&] { return (n = read(fd, buf, sizeof buf)) > 0; }, 5000));
    close(fd);
    ASSERT_EQ(n, 4 * 16);  // press, report, release, report
    struct Event {
        uint16_t type, code;
        int32_t value;
    };
    const Event want[] = {{1, 59, 1}, {0, 0, 0}, {1, 59, 0}, {0, 0, 0}};  // EV_KEY KEY_F1, EV_SYN
    for (int i = 0; i < 4; ++i) {
        Event e;
        std::memcpy(&e.type, buf + 16 * i + 8, 2);
        std::memcpy(&e.code, buf + 16 * i + 10, 2);
        std::memcpy(&e.value, buf + 16 * i + 12, 4);
        EXPECT_EQ(e.type, want[i].type) << i;
        EXPECT_EQ(e.code, want[i].code) << i;
        EXPECT_EQ(e.value, want[i].value) << i;
    }
}
