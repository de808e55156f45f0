// The station's display in a simulated root: the splash with the loading countdown is on
// the virtual screen while the controller starts, and a screenshot shows it.
#include "core/works.h"
#include "gfx/fonts.h"
#include "gfx/framebuffer.h"
#include "gfx/png.h"
#include "gfx/text.h"
#include "platform/log.h"
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {
// This is the raw status from std::system, so callers compare it only with 0: the shell ran and
// the command exited with 0.
int run(const std::string& cmd)
{
    return std::system(cmd.c_str());
}
} // namespace

TEST(Display, LoadingScreenShowsTheSplashAndTheCountdown)
{
    TempRoot root;
    setInstallRoot("");
    const std::string build = buildDir();
    ASSERT_EQ(run(build + "/hfamp-sim root " + root.path() + " 2>/dev/null"), 0);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir((root.path() + "/opt/VekOnx").c_str()) != 0)
            _exit(125);
        setenv("HFAMP_ROOT", root.path().c_str(), 1);
        if (!freopen((root.path() + "/var/log/station.log").c_str(), "w", stderr))
            _exit(126);
        execl((build + "/hfamp").c_str(), "hfamp", static_cast<char*>(nullptr));
        std::fprintf(stderr, "cannot start %s/hfamp: %s\n", build.c_str(), std::strerror(errno));
        _exit(127);
    }
    // The countdown draws its first number a second after the splash; wait for it.
    const std::string log = root.path() + "/var/log/station.log";
    for (int i = 0; i < 100 && readFile(log).find("Time Loading ...") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string shot = root.path() + "/tmp/loading";
    EXPECT_EQ(run(build + "/hfamp-sim screen " + root.path() + " " + shot + ".png"), 0);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << readFile(log);
    EXPECT_NE(readFile(log).find("Time Loading ...10..\n"), std::string::npos);
    // The closing screen stays on the display after the end.
    const std::string closing = root.path() + "/tmp/closing";
    EXPECT_EQ(run(build + "/hfamp-sim screen " + root.path() + " " + closing + ".png"), 0);

    // Compare the screenshot with the splash picture itself.
    Framebuffer* fb = fbCreate(800, 480, 32);
    works w{};
    w.ui.fb = fb;
    ASSERT_EQ(chdir(root.path().c_str()), 0);  // picture names are relative and short
    std::snprintf(w.ui.backImageName, sizeof w.ui.backImageName, "tmp/loading");
    ASSERT_EQ(getPng(&w, 1), 0);  // an 800 x 480 RGBA picture
    std::vector<uint8_t> screen(fb->background, fb->background + fb->size);
    std::snprintf(w.ui.backImageName, sizeof w.ui.backImageName, "opt/VekOnx/start");
    ASSERT_EQ(getPng(&w, 1), 0);
    int differ = 0, white = 0, outside = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 800; ++x) {
            const int o = y * fb->lineLength + x * 4;
            if (std::memcmp(&screen[o], &fb->background[o], 3) == 0)
                continue;
            ++differ;
            if (x < 300 || x > 520 || y < 365 || y > 412)
                ++outside;  // the countdown is the only thing drawn over the splash
            if (screen[o] == 255 && screen[o + 1] == 255 && screen[o + 2] == 255)
                ++white;
        }
    EXPECT_GT(differ, 300);
    EXPECT_GT(white, 100);
    EXPECT_EQ(outside, 0);

    // The closing line is whole: white letters on its row, none at the screen's right edge.
    std::snprintf(w.ui.backImageName, sizeof w.ui.backImageName, "tmp/closing");
    ASSERT_EQ(getPng(&w, 1), 0);
    int letters = 0, atEdge = 0;
    for (int y = 370; y < 410; ++y)
        for (int x = 0; x < 800; ++x) {
            const uint8_t* p = fb->background + y * fb->lineLength + x * 4;
            if (p[0] == 255 && p[1] == 255 && p[2] == 255)
                (x >= 792 ? atEdge : letters) += 1;
        }
    EXPECT_GT(letters, 100);
    EXPECT_EQ(atEdge, 0);
    fbFree(fb);
    ASSERT_EQ(chdir("/"), 0);
}

TEST(Display, SimulatedRootCarriesEveryFontAndPicture)
{
    TempRoot root;
    setInstallRoot("");
    ASSERT_EQ(run(buildDir() + "/hfamp-sim root " + root.path()), 0);
    setInstallRoot(root.path());
    {
        LogCapture log;
        loadStationFonts();
        for (const std::string& line : log.syslogLines())
            EXPECT_EQ(line.find("FreeType:"), std::string::npos) << line;
    }
    for (int slot : {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12})
        EXPECT_GT(getStringSpace(slot, "Band:20m"), 0) << slot;
    EXPECT_EQ(getStringSpace(3, "Band:20m"), 0);
    ttfUnloadAll();

    Framebuffer* fb = fbCreate(800, 480, 32);
    works w{};
    w.ui.fb = fb;
    ASSERT_EQ(chdir((root.path() + "/opt/VekOnx").c_str()), 0);
    for (const char* name : {"start", "start120", "statusB", "status", "img1", "img1b", "img3", "img3b", "m5a"}) {
        std::snprintf(w.ui.backImageName, sizeof w.ui.backImageName, "%s", name);
        LogCapture log;
        EXPECT_EQ(getPng(&w, 1), 0) << name;
        EXPECT_TRUE(log.syslogLines().empty()) << name;
    }
    ASSERT_EQ(chdir("/"), 0);
    fbFree(fb);
}
