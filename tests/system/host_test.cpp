// Host utilities: the temperature command's two lines, how often it runs, the clock text
// once per second, and the update marker's removal inside the persistent-file section.
#include "core/works.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "system/host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int64_t kSecond = 1000000000LL;

// The recorder is built with status 0, so a command counts as successful unless a test sets
// another status. GoogleTest builds a new fixture for each test, so recorded commands, captured
// log and record are not carried over.
struct HostFixture : ::testing::Test {
    ShellRecorder shell{0};
    LogCapture log;
    std::unique_ptr<works> w = std::make_unique<works>();
};

} // namespace

TEST_F(HostFixture, TemperaturesFromTheTwoLines)
{
    struct Case {
        const char* output;
        float cpu, gpu;   // -1: the last reading stays
    } cases[] = {
        {"47.2\ntemp=46.7'C\n", 47.2f, 46.7f},
        {"39\ntemp=51.5'C\n", 39.0f, 51.5f},
        {"62.875\ntemp=101.2'C\n", 62.875f, 101.0f},   // characters 6 to 9 only
        {"50.5\n", 50.5f, -1},                          // no second line
        {"50.5\ntemp=\n", 50.5f, -1},
        {"n/a\ntemp=44.0'C\n", -1, 44.0f},              // no number on line 1
        {"", -1, -1},
        {"48.0\r\ntemp=45.0'C\r\n", 48.0f, 45.0f},
    };
    // The time advances by one full interval before each call, so every case is due for a run:
    // with a 5 s interval the eight calls fall at 5, 10 and so on up to 40 s. A smaller step would
    // leave a case's output unread.
    int64_t t = 0;
    for (const Case& c : cases) {
        // No case outputs -1, so finding it afterwards means the line held no usable number and
        // the stored value was left alone.
        w->thermal.cpuTemp.store(-1);
        w->thermal.gpuTemp.store(-1);
        shell.setOutput("my_temp", c.output);
        readCPUTempAt(w.get(), t += kTempReadIntervalNs);
        EXPECT_FLOAT_EQ(w->thermal.cpuTemp.load(), c.cpu) << c.output;
        EXPECT_FLOAT_EQ(w->thermal.gpuTemp.load(), c.gpu) << c.output;
    }
    // Output without a number is passed over silently; only a command that cannot run is logged,
    // as a later test checks.
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(HostFixture, TheTemperatureCommandRunsAtMostEveryFiveSeconds)
{
    // The times below are written for a 5 s interval, so the test stops here if the constant
    // changes.
    ASSERT_EQ(kTempReadIntervalNs, 5 * kSecond);
    shell.setOutput("my_temp", "47.2\ntemp=46.7'C\n");
    const int64_t t0 = 5 * kSecond;
    // The calls fall at 5, 5.04, 6 and 9.999999999 s. Only the first runs the command; the last is
    // 1 ns short of the interval.
    for (int64_t dt : std::initializer_list<int64_t>{0, 40000000, kSecond, 4 * kSecond + 999999999})
        readCPUTempAt(w.get(), t0 + dt);
    EXPECT_EQ(shell.commands().size(), 1u);
    shell.setOutput("my_temp", "60.0\ntemp=59.0'C\n");
    readCPUTempAt(w.get(), t0 + 2 * kSecond);
    EXPECT_FLOAT_EQ(w->thermal.cpuTemp.load(), 47.2f);   // the last reading in between
    // Exactly 5 s after the run the next one is due, so the limit itself counts as elapsed.
    readCPUTempAt(w.get(), t0 + 5 * kSecond);
    EXPECT_EQ(shell.commands().size(), 2u);
    EXPECT_FLOAT_EQ(w->thermal.cpuTemp.load(), 60.0f);
    EXPECT_FLOAT_EQ(w->thermal.gpuTemp.load(), 59.0f);
}

TEST_F(HostFixture, ATemperatureCommandThatCannotRunKeepsTheLastReading)
{
    w->thermal.cpuTemp.store(55);
    w->thermal.gpuTemp.store(54);
    // -1 means the command could not be started; 127 << 8 is the wait status of a shell that exits
    // with 127, command not found.
    for (int failed : {-1, 127 << 8}) {
        shell.setStatus(failed);
        log.clear();
        // The two tries are at 1 s and 7 s, 6 s apart, so the second is due as well and logs its
        // own line.
        readCPUTempAt(w.get(), (failed == -1 ? 1 : 7) * kSecond);
        EXPECT_FLOAT_EQ(w->thermal.cpuTemp.load(), 55);
        EXPECT_FLOAT_EQ(w->thermal.gpuTemp.load(), 54);
        ASSERT_EQ(log.syslogLines().size(), 1u);
        // rfind with position 0 equals 0 only when the text starts with the prefix; what follows
        // "error " is left open.
        EXPECT_EQ(log.syslogLines()[0].rfind("can't run my_temp error ", 0), 0u);
    }
}

TEST_F(HostFixture, TheClockTextIsMadeOncePerSecond)
{
    const char* oldTz = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer getenv returned; after that
    // oldTz only tells whether TZ was set.
    std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "UTC0", 1);
    tzset();
    readDataOraAt(w.get(), 1700000000);
    EXPECT_STREQ(w->net.dateTimeText, "2023-11-14 22:13:20");
    // The marker text shows whether a call writes: the same second must leave it, the next second
    // must replace it.
    std::strcpy(w->net.dateTimeText, "unchanged");
    readDataOraAt(w.get(), 1700000000);
    EXPECT_STREQ(w->net.dateTimeText, "unchanged");
    readDataOraAt(w.get(), 1700000001);
    EXPECT_STREQ(w->net.dateTimeText, "2023-11-14 22:13:21");
    // TZ belongs to the whole process, so it is put back for later tests, and unset if it was
    // unset. The checks above are EXPECTs, which carry on after a failure and so still reach this.
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(HostFixture, TheMarkerIsRemovedBetweenTheRemounts)
{
    const std::vector<std::string> all{"mount -o remount defaults,rw /opt/set", "rm -f /opt/good >/dev/null 2>&1",
                                       "mount -v -n -o remount -r /opt/set"};
    DeleteLastGoodLink();
    // The whole list is compared, so an extra, missing or reordered command fails.
    EXPECT_EQ(shell.commands(), all);
    EXPECT_TRUE(log.entries().empty());

    // A failed removal still leaves /opt/set read-only.
    shell.clear();
    // 256 is the wait status of a command that exits with 1.
    shell.setStatusFor("rm -f", 256);
    DeleteLastGoodLink();
    EXPECT_EQ(shell.commands(), all);
    ASSERT_EQ(log.syslogLines().size(), 1u);
    EXPECT_EQ(log.syslogLines()[0].rfind("can't :rm -f /opt/good >/dev/null 2>&1  ->error ", 0), 0u);
    EXPECT_EQ(log.stderrText().rfind("can't :rm -f /opt/good >/dev/null 2>&1  ->error ", 0), 0u);

    // No read-write remount: nothing is removed.
    shell.clear();
    log.clear();
    shell.setStatusFor("mount -o remount defaults,rw", 256);
    DeleteLastGoodLink();
    // Only the first command is recorded: a failed read-write remount ends the sequence, without
    // even the read-only remount.
    EXPECT_EQ(shell.commands(), std::vector<std::string>{all[0]});
    ASSERT_EQ(log.syslogLines().size(), 1u);
    EXPECT_EQ(log.syslogLines()[0].rfind("can't mount rw /opt/set/ error ", 0), 0u);
    EXPECT_EQ(log.stderrText().rfind("can't mount rw /opt/set/ error ", 0), 0u);
}
