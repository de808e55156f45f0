// The text console kept off the display: its stand-in under a root says graphics while
// the station draws and text once it ends, also when it dies of a fatal signal, and a link
// in the root never leads to a terminal outside it.
#include "platform/console.h"
#include "platform/log.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

TEST(Console, GraphicsWhileDrawingTextAfterwards)
{
    TempRoot root;
    LogCapture log;
    ASSERT_TRUE(consoleToGraphics());
    EXPECT_EQ(readFile(root.at("/dev/tty0")), "KD_GRAPHICS\n");
    EXPECT_TRUE(consoleToGraphics()) << "a second call keeps the mode";
    consoleRestore();
    EXPECT_EQ(readFile(root.at("/dev/tty0")), "KD_TEXT\n");
    writeFile(root.at("/dev/tty0"), "something else\n");
    consoleRestore();  // nothing to restore any more
    EXPECT_EQ(readFile(root.at("/dev/tty0")), "something else\n");
    EXPECT_TRUE(log.syslogLines().empty());
}

TEST(Console, ALinkInTheRootIsRefused)
{
    TempRoot root;
    TempRoot outside;  // stands for a terminal of the host
    setInstallRoot(root.path());
    writeFile(outside.at("/tty"), "untouched\n");
    std::filesystem::create_symlink(outside.at("/tty"), root.at("/dev/tty0"));
    LogCapture log;
    EXPECT_FALSE(consoleToGraphics());
    EXPECT_EQ(readFile(outside.at("/tty")), "untouched\n");
    EXPECT_EQ(log.syslogLines(), (std::vector<std::string>{"Unable to open the console: /dev/tty0"}));
    consoleRestore();
    EXPECT_EQ(readFile(outside.at("/tty")), "untouched\n");
}

// A station that aborts, faults or hangs up still gives the console back, and still dies of
// its signal.
TEST(Console, AFatalSignalRestoresTextMode)
{
    for (int sig : {SIGABRT, SIGSEGV, SIGHUP}) {
        TempRoot root;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(sig, SIG_DFL);  // what a plain process has, under any sanitizer
            LogCapture quiet;
            if (!consoleToGraphics())
                _exit(3);
            if (sig == SIGABRT)
                std::abort();
            raise(sig);
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status)) << "signal " << sig << ", status " << status;
        if (WIFSIGNALED(status))
            EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(readFile(root.at("/dev/tty0")), "KD_TEXT\n") << "signal " << sig;
    }
    // An ignored hang-up does not end the station, nor its console's graphics.
    TempRoot root;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGHUP, SIG_IGN);
        LogCapture quiet;
        if (!consoleToGraphics())
            _exit(3);
        raise(SIGHUP);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readFile(root.at("/dev/tty0")), "KD_GRAPHICS\n");
}
