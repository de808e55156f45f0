// The network status run: the connection text and the update state from the status
// command's lines, what a command that cannot run leaves, and one run at a time.
#include "core/threads.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "support/process.h"
#include "system/netstatus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

struct StatusFixture : ::testing::Test {
    ShellRecorder shell{0};
    LogCapture log;
    std::unique_ptr<works> w = std::make_unique<works>();

    // These are the local versions each case is compared with: software 1.0 and firmware 1.0.
    void SetUp() override
    {
        std::strcpy(w->id.swVersion, "01.000");
        w->id.fwVersion.set("001.000");
    }
    // The status thread uses the recorder, the log and the record, so it is waited for and joined
    // here, before the fixture's members are destroyed. This also runs after a failed ASSERT.
    void TearDown() override
    {
        waitFor([&] { return w->net.lanInfoBusy.load() == 0; }, 5000);
        joinThread(thDebug, nullptr);
    }
    // Returns a std::string so that EXPECT_EQ compares the characters and not two addresses.
    std::string status()
    {
        char text[kLanStatusLen];
        copyLanStatus(w.get(), text);
        return text;
    }
};

} // namespace

TEST_F(StatusFixture, UpdateStateAndConnectionTextFromTheOutput)
{
    // State 1 means newer software, 2 newer software and newer firmware, 0 no update. Firmware
    // counts only when the software is newer: 01.000 002.000 gives 0. A connection text whose
    // second letter is o, in either case, also gives 0. The long line has 44 characters and is cut
    // to 31. A single line that is no version pair becomes the connection text itself.
    struct Case {
        const char* output;
        int state;
        const char* text;
    } cases[] = {
        {"01.001 001.000\nLAN 192.168.1.50\n", 1, "LAN 192.168.1.50"},   // newer software
        {"01.001 002.000\nLAN 192.168.1.50\n", 2, "LAN 192.168.1.50"},   // and newer firmware
        {"01.001 001.001\nLAN\n", 2, "LAN"},
        {"02.000    001.000\nLAN\n", 1, "LAN"},                           // several blanks
        {"01.000 002.000\nLAN\n", 0, "LAN"},                              // same software
        {"00.999 002.000\nLAN\n", 0, "LAN"},                              // older software
        {"10.001 001.000\nLAN\n", 1, "LAN"},                              // major 10 counts as 1
        {"01.001 001.000\nNo Conn\n", 0, "No Conn"},
        {"01.001 001.000\nNONE\n", 0, "NONE"},
        {"01.001 001.000\nConnection lost\n", 0, "Connection lost"},      // second letter o
        {"01.001 001.000\nLAN\tup\n", 1, "LAN"},                           // a tab ends the text
        {"01.001 001.000\nLAN " "1234567890123456789012345678901234567890\n", 1, "LAN 123456789012345678901234567"},
        {"01.0\nLAN\n", 0, "LAN"},                                        // short first line
        {"1.001 001.000\nLAN\n", 0, "LAN"},
        {"xx.yyy 001.000\nLAN\n", 0, "LAN"},
        {"01.001001.000\nLAN\n", 0, "LAN"},                               // no blank between
        {"01.001 001\nLAN\n", 0, "LAN"},                                  // firmware cut short
        {"", 0, "No Conn"},
        {"LAN only\n", 0, "LAN only"},
    };
    for (const Case& c : cases) {
        // 7 is no state the table expects, so a run that stores nothing is noticed.
        w->net.uiUpdateState.store(7);
        shell.setOutput("my_zarv", c.output);
        ReadLANconnection(w.get());
        EXPECT_EQ(w->net.uiUpdateState.load(), c.state) << c.output;
        EXPECT_EQ(status(), c.text) << c.output;
        // The flag must be down after every outcome, or the next threaded run would be turned away
        // with EBUSY.
        EXPECT_EQ(w->net.lanInfoBusy.load(), 0);
    }
}

TEST_F(StatusFixture, ReportsTheVersionsItCompared)
{
    shell.setOutput("my_zarv", "01.001 002.000\nLAN\n");
    ReadLANconnection(w.get());
    // The command's 01.001 002.000 is reported as software 1.1 and firmware 2.0 against the local
    // 1.0 and 1.0; both are newer, hence update 2.
    EXPECT_EQ(log.stderrText(), "FW on WEB: 2.0 (local:1.0  001.000)\n!!!update: 2 web:1.1  loc:1.0\n");
    EXPECT_EQ(w->net.webFwMajor.load(), 2);
    EXPECT_EQ(w->net.webFwMinor.load(), 0);
    EXPECT_NE(w->net.lanInfoTime.load(), 0);
    EXPECT_EQ(shell.commands(), (std::vector<std::string>{"my_zarv"}));
}

TEST_F(StatusFixture, ACommandThatCannotRunLeavesTheLastStatus)
{
    shell.setOutput("my_zarv", "01.001 001.000\nLAN 10.0.0.1\n");
    ReadLANconnection(w.get());
    // The good run must leave state 1 first, otherwise finding 1 after the failures would prove
    // nothing.
    ASSERT_EQ(w->net.uiUpdateState.load(), 1);
    for (int failed : {-1, 127 << 8}) {   // no pipe; the shell found no such command
        shell.setStatus(failed);
        // Empty output from a command that ran gives state 0 and "No Conn", so the kept status
        // shows that the failure is told from the wait status and not from the output.
        shell.setOutput("my_zarv", "");
        // Zeroed so that a non-zero time below can only come from the failed run.
        w->net.lanInfoTime.store(0);
        log.clear();
        ReadLANconnection(w.get());
        EXPECT_EQ(w->net.uiUpdateState.load(), 1);
        EXPECT_EQ(status(), "LAN 10.0.0.1");
        EXPECT_NE(w->net.lanInfoTime.load(), 0);   // checked again in two minutes, not at once
        EXPECT_EQ(w->net.lanInfoBusy.load(), 0);
        ASSERT_EQ(log.syslogLines().size(), 1u);
        EXPECT_EQ(log.syslogLines()[0].rfind("can't run my_zarv error ", 0), 0u);
    }
}

TEST_F(StatusFixture, OneStatusRunAtATime)
{
    // Raising the flag by hand stands for a run in progress: the start is refused with EBUSY and
    // no command is issued.
    w->net.lanInfoBusy.store(1);
    EXPECT_EQ(StartThreadLANinfo(w.get()), EBUSY);
    EXPECT_TRUE(shell.commands().empty());
    w->net.lanInfoBusy.store(0);

    shell.setOutput("my_zarv", "01.000 001.000\nLAN\n");
    // Each start after a finished run must be accepted again and add exactly one command.
    for (int run = 1; run <= 3; ++run) {
        ASSERT_EQ(StartThreadLANinfo(w.get()), 0);
        // The wait relies on the flag being up by the time the start returns; if the thread raised
        // it later, the wait could pass before the run began and the count would be short.
        ASSERT_TRUE(waitFor([&] { return w->net.lanInfoBusy.load() == 0; }, 5000));
        EXPECT_EQ(shell.commands().size(), static_cast<size_t>(run));
    }
    EXPECT_EQ(status(), "LAN");
}
