// Discovery: the CAT port search against pseudo-terminals standing in for the
// transceiver's ports, the check before remote operation on a scripted USB bus, and the
// sound-device queries through the shell runner.
#include "core/works.h"
#include "links/discovery.h"
#include "links/usbrx.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "support/tempdir.h"
#include "support/usbfake.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
// One port of the transceiver: a pseudo-terminal linked as <root>/dev/NAME whose far
// side answers "DT;" with `answer` (nothing when empty) and records what it was sent.
class FakePort {
public:
    // When no pseudo-terminal can be had, the object stays without link or thread and the search
    // finds nothing under that name. create_symlink throws if the name is already taken, so a test
    // that reuses a name removes the old link first.
    FakePort(const TempRoot& root, const std::string& name, std::string answer)
        : answer_(std::move(answer))
    {
        char slave[256];
        if (::openpty(&master_, &slave_, slave, nullptr, nullptr) != 0)
            return;
        slaveName_ = slave;
        std::filesystem::create_symlink(slaveName_, root.at("/dev/" + name));
        peer_ = std::thread([this] { serve(); });
    }
    ~FakePort()
    {
        // The flag must come before the join, which would otherwise wait forever, and the join
        // before the closes, so that the thread does not poll a descriptor already closed. The
        // link stays behind.
        done_ = true;
        if (peer_.joinable())
            peer_.join();
        ::close(master_);
        ::close(slave_);
    }
    std::string received() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return got_;
    }
    const std::string& slaveName() const { return slaveName_; }
    int slaveFd() const { return slave_; }

private:
    void serve()
    {
        while (!done_) {
            pollfd p{master_, POLLIN, 0};
            // The 5 ms timeout bounds how long the destructor waits, since done_ is looked at
            // again after each poll.
            if (::poll(&p, 1, 5) <= 0 || !(p.revents & POLLIN))
                continue;
            char b[64];
            ssize_t n = ::read(master_, b, sizeof b);
            if (n <= 0)
                continue;
            std::lock_guard<std::mutex> g(lock_);
            got_.append(b, static_cast<std::size_t>(n));
            // The whole of what has come so far is searched, because the request may arrive in
            // pieces. A port answers once in its life, so each further search that needs an answer
            // needs a new FakePort.
            if (got_.find("DT;") != std::string::npos && !answered_ && !answer_.empty()) {
                answered_ = true;
                (void)!::write(master_, answer_.data(), answer_.size());
            }
        }
    }
    // The slave end is held open too: the master then sees no hang-up when the search closes its
    // own descriptor, and the terminal's settings can still be read afterwards.
    int master_ = -1, slave_ = -1;
    mutable std::mutex lock_;
    std::string slaveName_, answer_, got_;
    bool answered_ = false;
    std::atomic<bool> done_{false};
    std::thread peer_;
};

// The count includes the descriptor that the directory walk itself holds, so it is one too high
// each time. Only differences between two counts mean anything.
int openDescriptors()
{
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        (void)e, ++n;
    return n;
}

// The terminal that the descriptor refers to.
std::string ttyOf(int fd)
{
    char buf[256];
    return ::ttyname_r(fd, buf, sizeof buf) == 0 ? buf : "";
}

struct DiscoveryFixture : ::testing::Test {
    TempRoot root;
    LogCapture log;
    std::unique_ptr<works> w = std::make_unique<works>();
    Kovasetup setup{};
    DiscoveryFixture()
    {
        w->setup = &setup;
        // The path carries no number. The ports the tests link are this name with 0 or 1 added,
        // while the bare name appears in the failure messages.
        std::strcpy(&setup.cell[100], "/dev/ZARVCAT");
    }
    ~DiscoveryFixture() override
    {
        // A successful search leaves its descriptor open in catFD, so the fixture closes it. Both
        // -1 and 0 count as no port.
        int fd = w->remote.catFD.exchange(-1);
        if (fd > 0)
            ::close(fd);
    }
    std::vector<std::string> sys() const { return log.syslogLines(); }
};
} // namespace

TEST_F(DiscoveryFixture, TheLastPortIsAskedFirstAndTheOneThatAnswersIsKept)
{
    FakePort zero(root, "ZARVCAT0", "DT001;");
    FakePort one(root, "ZARVCAT1", "FA00014070000;");
    // Taken before the search touches the port, to compare with the settings found after its
    // rejection.
    termios before{};
    ASSERT_EQ(::tcgetattr(one.slaveFd(), &before), 0);

    ASSERT_EQ(VerifyCAT(w.get()), 0);
    const int fd = w->remote.catFD.load();
    ASSERT_GT(fd, 0);
    // The search opens the link, but ttyname_r reports the terminal behind it, hence the
    // comparison with the slave's own name.
    EXPECT_EQ(ttyOf(fd), zero.slaveName());
    // Port 1 sends 14 characters, yet the log stops at the fifth: "FA000" is enough to reject it,
    // and port 0 is tried next.
    const std::vector<std::string> expected = {
        "Opened  /dev/ZARVCAT1", "Set /dev/ZARVCAT1", "Send \"DT;\" /dev/ZARVCAT1", "Sent \"DT;\" /dev/ZARVCAT1",
        "Received 1 \"F\" /dev/ZARVCAT1", "Received 2 \"FA\" /dev/ZARVCAT1", "Received 3 \"FA0\" /dev/ZARVCAT1",
        "Received 4 \"FA00\" /dev/ZARVCAT1", "Received 5 \"FA000\" /dev/ZARVCAT1", "Received \"FA000\" /dev/ZARVCAT1",
        "Cannot connect VEK using /dev/ZARVCAT1",
        "Opened  /dev/ZARVCAT0", "Set /dev/ZARVCAT0", "Send \"DT;\" /dev/ZARVCAT0", "Sent \"DT;\" /dev/ZARVCAT0",
        "Received 1 \"D\" /dev/ZARVCAT0", "Received 2 \"DT\" /dev/ZARVCAT0", "Received 3 \"DT0\" /dev/ZARVCAT0",
        "Received 4 \"DT00\" /dev/ZARVCAT0", "Received 5 \"DT001\" /dev/ZARVCAT0", "Received \"DT001\" /dev/ZARVCAT0"};
    EXPECT_EQ(sys(), expected);
    EXPECT_EQ(log.stderrText(),
              "CAT serial search...\n"
              "Opened /dev/ZARVCAT1---------------------------------------------\n"
              "set /dev/ZARVCAT1---------------------------------------------\n"
              "sent /dev/ZARVCAT1---------------------------------------------\n"
              "Opened /dev/ZARVCAT0---------------------------------------------\n"
              "set /dev/ZARVCAT0---------------------------------------------\n"
              "sent /dev/ZARVCAT0---------------------------------------------\n"
              "received DT001; /dev/ZARVCAT0---------------------------------------------\n"
              "CAT serial found:  /dev/ZARVCAT0---------------------------------------------\n");
    EXPECT_EQ(zero.received(), "DT;");
    EXPECT_EQ(one.received(), "DT;");

    // The kept port: 115200 8N1 raw, reads return what came within a second.
    termios kept{};
    ASSERT_EQ(::tcgetattr(fd, &kept), 0);
    EXPECT_EQ(cfgetispeed(&kept), B115200);
    EXPECT_EQ(kept.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(kept.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(kept.c_cc[VMIN], 0);
    // VTIME counts tenths of a second. With VMIN at 0, a read on a silent port returns empty after
    // that time and does not block for good.
    EXPECT_EQ(kept.c_cc[VTIME], 10);
    // The port it did not keep has its own settings back.
    termios after{};
    // Settings belong to the terminal and not to one descriptor, so the fake's own slave end shows
    // what the search left behind.
    ASSERT_EQ(::tcgetattr(one.slaveFd(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
}

TEST_F(DiscoveryFixture, AnswersAreJudgedByTheirFirstFiveCharacters)
{
    struct Case {
        const char* answer;
        int result;
    };
    // "DT0015;" passes because its first five characters are DT001, and "DT001" passes without the
    // semicolon. "DT00" is one character short, and the empty answer stands for a port that stays
    // silent.
    for (Case c : {Case{"DT001;", 0}, Case{"DT001", 0}, Case{"DT0015;", 0}, Case{"DT002;", -1},
                   Case{"XT001;", -1}, Case{"dt001;", -1}, Case{"DT00", -1}, Case{"", -1}}) {
        SCOPED_TRACE(c.answer);
        std::filesystem::remove(root.at("/dev/ZARVCAT0"));
        FakePort port(root, "ZARVCAT0", c.answer);
        log.clear();
        EXPECT_EQ(VerifyCAT(w.get()), c.result);
        // The fourth case follows three successes, so this also shows that a failed search does
        // not leave the earlier descriptor in catFD.
        EXPECT_EQ(w->remote.catFD.load() > 0, c.result == 0);
        if (c.result != 0) {
            EXPECT_EQ(sys().back(), "Unable to open device /dev/ZARVCAT");
            EXPECT_NE(log.stderrText().find("CAT: Unable to open device /dev/ZARVCAT\n"), std::string::npos);
        }
    }
}

TEST_F(DiscoveryFixture, RepeatedSearchesKeepOneDescriptorAndNoPortMeansNothingOpened)
{
    const int start = openDescriptors();
    ASSERT_EQ(VerifyCAT(w.get()), -1);
    EXPECT_EQ(log.stderrText(), "CAT serial search...\nNo CAT serial port found");
    EXPECT_TRUE(sys().empty());
    EXPECT_EQ(openDescriptors(), start);

    FakePort wrong(root, "ZARVCAT1", "DT002;");
    FakePort zero(root, "ZARVCAT0", "DT001;");
    // Counted with both fakes already open, so their four descriptors are part of the base.
    const int withPorts = openDescriptors();
    for (int i = 0; i < 3; ++i) {
        std::filesystem::remove(root.at("/dev/ZARVCAT0"));
        FakePort again(root, "ZARVCAT0", "DT001;");
        ASSERT_EQ(VerifyCAT(w.get()), 0) << i;
        // Its own port pair and helper thread aside, only the kept port is open.
        EXPECT_EQ(openDescriptors(), withPorts + 2 + 1) << i;
    }
}

TEST_F(DiscoveryFixture, RemoteOperationNeedsTransceiverCatPortAndSoundDevice)
{
    struct Case {
        const char* name;
        bool transceiver, catPort, sound, descriptorFails;
        int result;
    };
    for (Case c : {Case{"all there", true, true, true, false, 0},
                   Case{"no sound device", true, true, false, false, 3},
                   Case{"no CAT port", true, false, true, false, 2},
                   Case{"nothing", false, false, false, false, 1},
                   Case{"unreadable descriptor", true, true, true, true, 1}}) {
        SCOPED_TRACE(c.name);
        FakeUsb usb;
        usb.devices.push_back(FakeUsbDevice{0x0424, 0xec00});
        if (c.descriptorFails)
            usb.devices[0].descriptorFails = true;
        if (c.transceiver)
            usb.addReceiver(kHxrVekProductId);
        std::filesystem::remove(root.at("/dev/ZARVCAT0"));
        std::unique_ptr<FakePort> port;
        if (c.catPort)
            port = std::make_unique<FakePort>(root, "ZARVCAT0", "DT001;");
        ShellRecorder shell;
        shell.setOutput("lsusb|grep", c.sound ? "1\n" : "0\n");
        verifyAudioVEKForget();
        log.clear();
        EXPECT_EQ(Find_Remote_Settings(w.get()), c.result);
        if (c.result == 2) {
            EXPECT_NE(log.stderrText().find("---CAT: Unable to open device /dev/ZARVCAT\n"), std::string::npos);
        }
        std::lock_guard<std::mutex> g(usb.lock);
        EXPECT_EQ(usb.listsOut, 0);
        EXPECT_EQ(std::count(usb.calls.begin(), usb.calls.end(), "exit"), 1);
    }
}

TEST(AudioDevice, TheCountComesFromTheStationsPipelineAtMostOnceASecond)
{
    LogCapture log;
    works w{};
    {
        ShellRecorder shell;
        shell.setOutput("lsusb|grep 0d8c:01af |wc -l", "2\n");
        verifyAudioVEKForget();
        EXPECT_EQ(VerifyAudioVEK(&w), 2);
        shell.setOutput("lsusb", "0\n");
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(VerifyAudioVEK(&w), 2);
        EXPECT_EQ(shell.commands(), std::vector<std::string>{"lsusb|grep 0d8c:01af |wc -l"});
    }
    verifyAudioVEKForget();
    ShellRecorder failing(-1);
    EXPECT_EQ(VerifyAudioVEK(&w), 0);
    EXPECT_EQ(log.stderrText(), "Error opening pipe.\n");
    verifyAudioVEKForget();
}

TEST(AudioDevice, TheMakersDevicesAreListedAndCounted)
{
    LogCapture log;
    works w{};
    {
        ShellRecorder shell;
        // This pipeline matches the vendor number alone, so the 0014 adapter counts as well, and
        // the result is the number of lines printed. The counting query above takes 0d8c:01af
        // only.
        shell.setOutput("lsusb | grep 0d8c",
                        "Bus 001 Device 004: ID 0d8c:01af C-Media Electronics, Inc. USB Audio Device\n"
                        "Bus 001 Device 007: ID 0d8c:0014 C-Media Electronics, Inc. Audio Adapter\n");
        EXPECT_EQ(Get_AudioVEK(&w), 2);
        EXPECT_EQ(shell.commands(), std::vector<std::string>{"lsusb | grep 0d8c"});
    }
    EXPECT_EQ(log.stderrText(),
              "----------------- Bus 001 Device 004: ID 0d8c:01af C-Media Electronics, Inc. USB Audio Device\n"
              "----------------- Bus 001 Device 007: ID 0d8c:0014 C-Media Electronics, Inc. Audio Adapter\n");
    log.clear();
    ShellRecorder broken(-1);
    // Nothing is forgotten in between, yet the result drops from 2 to 0 at once: this query asks
    // the shell on each of the two calls.
    EXPECT_EQ(Get_AudioVEK(&w), 0);
    EXPECT_EQ(log.stderrText(), "Error opening pipe.\n");
}
