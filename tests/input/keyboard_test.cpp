// The service keyboard thread against a FIFO keyboard in a temporary root: the four keys,
// the keys that do nothing, a shutdown noticed without a key, an unplugged keyboard, and
// the GPIO register page's host backend.
#include "core/settings.h"
#include "core/setupblock.h"
#include "core/threads.h"
#include "core/works.h"
#include "input/keyboard.h"
#include "platform/gpiopage.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "ui/state.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs the real keyboard thread against a named pipe placed where a keyboard's device node would
// be, inside a temporary root. Tests write input events into the pipe and judge the thread by its
// log, the recorded shell commands and the run flag. The thread works on its own time, so results
// are awaited with a time limit. start() must succeed before key() is used, and the destructor
// stops and joins the thread before the members it uses go away.
struct KeyboardRig {
    TempRoot root;
    LogCapture log;
    ShellRecorder shell;
    Kovasetup setup{};
    std::unique_ptr<works> w = std::make_unique<works>();
    std::string path;
    int writer = -1;

    KeyboardRig()
    {
        w->setup = &setup;
        // initSetup() is handed only the works, so the pointer to the settings block has to be in
        // place first.
        initSetup(w.get());
        w->running.store(1);
        path = root.at("/dev/input/by-id/usb-Test_Keyboard-event-kbd");
        std::filesystem::create_directories(root.at("/dev/input/by-id"));
        mkfifo(path.c_str(), 0644);
    }
    ~KeyboardRig()
    {
        // The writer is closed after the join; closing it while the thread still reads would look
        // like an unplugged keyboard.
        requestShutdown(w.get());
        joinThread(thrKey, nullptr);
        if (writer >= 0)
            close(writer);
    }
    // Starts the thread and plugs the keyboard in once the thread has it open.
    bool start()
    {
        startThread(thrKey, keyb, w.get());
        if (!waitFor([&] { return log.contains("Continuous keyboard loop started"); }, 5000))
            return false;
        // Opening a pipe for writing without blocking fails while nobody has it open for reading,
        // hence the wait for the thread's loop message first.
        writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return writer >= 0;
    }
    // Sends the event and its SYN_REPORT in one write, as small pipe writes are not split. The
    // value is 1 for a press, 0 for a release and 2 for auto-repeat. A failed assertion here
    // leaves this method but does not end the calling test.
    void key(int code, int value)
    {
        input_event ev[2]{};
        ev[0].type = EV_KEY;
        ev[0].code = static_cast<uint16_t>(code);
        ev[0].value = value;
        ev[1].type = EV_SYN;
        ev[1].code = SYN_REPORT;
        ASSERT_EQ(write(writer, ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
    }
    bool ended(int ms)
    {
        return waitFor([&] { return !threadAlive(thrKey); }, ms);
    }
};

} // namespace

TEST(Keyboard, OpensTheKeyboardInsideTheRootAndLeavesAStandInUngrabbed)
{
    KeyboardRig r;
    ASSERT_TRUE(r.start()) << r.log.stderrText();
    const std::string err = r.log.stderrText();
    // rfind() with position 0 matches only at the very start, so these must be the first lines
    // logged.
    EXPECT_EQ(err.rfind("keyb open..\n" + std::string(113, '*') + "\n", 0), 0u) << err;
    EXPECT_TRUE(r.log.contains("Keyboard opened"));
    EXPECT_TRUE(r.log.contains("Keyboard " + r.path + " is not an input device, not grabbed\n")) << err;
    EXPECT_FALSE(r.log.contains("Cannot grab")) << err;
    EXPECT_EQ(r.shell.commands(), std::vector<std::string>{"stty -echo"});
}

TEST(Keyboard, ADeviceThatRefusesTheGrabIsReportedAndStillRead)
{
    // A character device that is no input device refuses the grab as a busy or odd
    // keyboard would; it is only ever opened for reading.
    TempRoot root;
    LogCapture log;
    ShellRecorder shell;
    Kovasetup setup{};
    auto w = std::make_unique<works>();
    w->setup = &setup;
    initSetup(w.get());
    w->running.store(1);
    const std::string path = root.at("/dev/input/by-id/usb-Busy_Keyboard-event-kbd");
    std::filesystem::create_directories(root.at("/dev/input/by-id"));
    // KeyboardRig is not used because it would put its pipe into the same folder; this link has to
    // be the one keyboard there.
    std::filesystem::create_symlink("/dev/null", path);
    startThread(thrKey, keyb, w.get());
    const bool seen = waitFor([&] { return log.contains("Continuous keyboard loop started"); }, 20000);
    // Stopped and joined before the result is asserted: a failed ASSERT returns at once, and the
    // thread would go on using locals that are gone.
    requestShutdown(w.get());
    joinThread(thrKey, nullptr);
    ASSERT_TRUE(seen) << log.stderrText();
    EXPECT_TRUE(log.contains("Cannot grab " + path + ", error ")) << log.stderrText();
    EXPECT_FALSE(log.contains("not an input device")) << log.stderrText();
}

TEST(Keyboard, ReleasesRepeatsLettersAndOtherFunctionKeysDoNothing)
{
    KeyboardRig r;
    ASSERT_TRUE(r.start());
    // Forgets the echo command issued at start, so the later comparison covers the keys alone.
    r.shell.clear();
    r.key(KEY_F12, 0);
    r.key(KEY_F12, 2);
    r.key(KEY_SYSRQ, 0);
    for (int code : {KEY_F1, KEY_F5, KEY_F9, KEY_A, KEY_Q, KEY_ENTER})
        r.key(code, 1);
    r.key(KEY_F11, 2);
    // A screenshot after them shows that they were all read.
    r.key(KEY_SYSRQ, 1);
    // The pipe keeps its order, so once the screenshot is reported the earlier events have been
    // read too. Without this the test could pass before the thread saw them.
    ASSERT_TRUE(waitFor([&] { return r.log.contains("launched screenshot"); }, 5000));
    // Exactly one command: the release of the same key sent earlier launched no second screenshot.
    EXPECT_EQ(r.shell.commands(),
              std::vector<std::string>{"/usr/bin/fbgrab /tmp/screen.png >/dev/null 2>&1 </dev/null"});
    EXPECT_EQ(r.w->running.load(), 1);
    EXPECT_TRUE(r.log.contains("launching screenshot\n"));
}

TEST(Keyboard, F11SavesTheSettingsAndF10RemovesTheUpdateMarkerAndLaunchesTheServiceShell)
{
    KeyboardRig r;
    ASSERT_TRUE(r.start());
    r.shell.clear();
    r.key(KEY_F11, 1);
    r.key(KEY_F10, 1);
    // F10 is sent last and this message ends its work, so by then the commands of both keys are
    // recorded in order.
    ASSERT_TRUE(waitFor([&] { return r.log.contains("launched ssh"); }, 5000));
    // F11: the settings rewrite; F10: the update marker removed, then the shell.
    EXPECT_EQ(r.shell.commands(),
              (std::vector<std::string>{"mount -o remount defaults,rw /opt/set", "mount -v -n -o remount -r /opt/set",
                                        "mount -o remount defaults,rw /opt/set", "rm -f /opt/good >/dev/null 2>&1",
                                        "mount -v -n -o remount -r /opt/set", "/opt/sshshell"}));
    EXPECT_TRUE(r.log.contains("Save setup"));
    // The commands name plain paths, while the settings file itself lands inside the temporary
    // root.
    EXPECT_TRUE(std::filesystem::exists(r.root.at("/opt/set/setup.txt")));
    EXPECT_TRUE(r.w->ui.serviceFlags.load() & SERVICE_REMOTE);
    EXPECT_TRUE(r.log.contains("launching ssh\n"));
}

TEST(Keyboard, F12StopsTheStationAndEndsTheThread)
{
    KeyboardRig r;
    ASSERT_TRUE(r.start());
    r.shell.clear();
    r.key(KEY_F12, 1);
    // Nobody calls requestShutdown() before this point, so the thread ends through the key alone.
    ASSERT_TRUE(r.ended(5000));
    EXPECT_EQ(r.w->running.load(), 0);
    EXPECT_TRUE(r.log.contains("Exited by KEY_F12"));
    EXPECT_EQ(r.shell.commands(), (std::vector<std::string>{"/bin/stty sane", "/usr/bin/tput clear"}));
}

TEST(Keyboard, ADroppedRunFlagEndsTheThreadWithoutAKey)
{
    for (bool attached : {true, false}) {
        KeyboardRig r;
        // The rig has already made the pipe, so it is removed before the thread can find it.
        if (!attached)
            unlink(r.path.c_str());  // no keyboard: the thread waits in its 20 s steps
        if (attached)
            ASSERT_TRUE(r.start());
        else
            startThread(thrKey, keyb, r.w.get());
        ASSERT_TRUE(waitFor([&] { return r.log.contains("Keyboard function entered"); }, 5000));
        requestShutdown(r.w.get());
        // Two seconds is far less than one 20 s waiting step, so the wait has to notice the
        // dropped flag partway through.
        EXPECT_TRUE(r.ended(2000)) << (attached ? "attached" : "waiting");
        // Whichever way the thread was waiting, its last command gives the terminal its normal
        // settings back.
        EXPECT_EQ(r.shell.commands().back(), "stty sane");
    }
}

TEST(Keyboard, AnUnpluggedKeyboardIsClosedAndLookedForAgain)
{
    KeyboardRig r;
    ASSERT_TRUE(r.start());
    close(r.writer);
    // Keeps the destructor from closing the descriptor a second time, when its number may belong
    // to another file.
    r.writer = -1;
    ASSERT_TRUE(waitFor([&] { return r.log.contains("Keyboard " + r.path + " gone"); }, 5000));
    // Closed, not read again and again: no read error on every turn.
    EXPECT_FALSE(r.log.contains("error reading"));
    requestShutdown(r.w.get());
    EXPECT_TRUE(r.ended(2000));
}

TEST(GpioPageFile, MadeInsideTheRootAsAPageWithEveryLineHigh)
{
    TempRoot root;
    LogCapture log;
    GpioPage p;
    ASSERT_EQ(gpioOpenPage(p), GpioOpen::Ok);
    struct stat st {};
    ASSERT_EQ(stat(root.at("/dev/gpiomem").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, static_cast<off_t>(kGpioPageBytes));
    // The lines have pull-ups, so all ones means that no button is pressed.
    EXPECT_EQ(gpioRead(p, GPLEV0), 0xFFFFFFFFu);
    // Shared: another mapping of the file (the panel simulator's) sees every write.
    GpioPage other;
    ASSERT_EQ(gpioOpenPageFile(root.at("/dev/gpiomem"), other), GpioOpen::Ok);
    gpioWrite(p, GPSET0, 0x12345678u);
    // Pins 12 and 13 share a function-select register with three bits each, so setting one must
    // leave the other's bits alone; pin 12 is checked below for that reason.
    gpioSetOutput(p, 13);
    EXPECT_EQ(gpioRead(other, GPSET0), 0x12345678u);
    EXPECT_EQ(gpioFunction(other, 13), GPIO_FSEL_OUTPUT);
    EXPECT_EQ(gpioFunction(other, 12), GPIO_FSEL_INPUT);
    gpioClosePage(other);
    gpioClosePage(p);
    // Kept as it is when opened again.
    ASSERT_EQ(gpioOpenPage(p), GpioOpen::Ok);
    // Opening fills in the starting levels only when the file is new; a page already in use keeps
    // its contents.
    EXPECT_EQ(gpioRead(p, GPSET0), 0x12345678u);
    gpioClosePage(p);
}

TEST(GpioPageFile, RefusesALinkOrAFolderOutsideTheRoot)
{
    TempRoot root;
    LogCapture log;
    TempRoot elsewhere;  // now the process's root; put the first one back
    setInstallRoot(root.path());
    GpioPage p;
    // The link's target does not exist, so an open that followed it while creating the file would
    // leave one behind. That is why the target is checked as well as the result.
    symlink(elsewhere.at("/dev/page").c_str(), root.at("/dev/gpiomem").c_str());
    EXPECT_EQ(gpioOpenPage(p), GpioOpen::OpenFailed);
    EXPECT_FALSE(std::filesystem::exists(elsewhere.at("/dev/page")));
    unlink(root.at("/dev/gpiomem").c_str());
    // Second case: the last part of the path is no link, but the folder above it is. The old
    // folder has to go first to free its name.
    std::filesystem::remove_all(root.at("/dev"));
    symlink(elsewhere.at("/dev").c_str(), root.at("/dev").c_str());
    EXPECT_EQ(gpioOpenPage(p), GpioOpen::OpenFailed);
    EXPECT_FALSE(std::filesystem::exists(elsewhere.at("/dev/gpiomem")));
    EXPECT_TRUE(log.contains("can't open " + root.at("/dev/gpiomem")));
}

#if !defined(__arm__) && !defined(__aarch64__)
// Built only off ARM, because on the board the same call could open the real registers. After the
// failure regs must still be null.
TEST(GpioPageFile, WithoutARootAndOffTheBoardThereIsNoPage)
{
    LogCapture log;
    setInstallRoot("");
    GpioPage p;
    EXPECT_EQ(gpioOpenPage(p), GpioOpen::OpenFailed);
    EXPECT_EQ(p.regs, nullptr);
    EXPECT_TRUE(log.contains("can't open /dev/mem"));
}
#endif
