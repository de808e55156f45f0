// The whole station with a transceiver link that cannot open, worked from the simulated
// front panel: VIEW still changes the view while the data link's alarm is listed, SET
// leads to the retry page while the failure shows, Retry starts the link again at once
// and Cancel gives it up. The information page in the use modes without the set leaves the data
// link alone.
#include "core/works.h"
#include "gfx/framebuffer.h"
#include "gfx/png.h"
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kScreenBytes = 800u * 480u * 4u;

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The virtual display as the station last showed it (800 x 480, 32-bit BGRA).
struct Display {
    std::string raw;
    explicit Display(const SimRoot& root) : raw(readFile(root.at("/dev/fb0"))) {}
    bool whole() const { return raw.size() >= kScreenBytes; }
    // Pixels of exactly this colour in the rectangle (0 for a screen not there yet).
    int count(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) const
    {
        if (!whole())
            return 0;
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const std::size_t o = (static_cast<std::size_t>(y) * 800 + x) * 4;
                n += static_cast<uint8_t>(raw[o + 2]) == r && static_cast<uint8_t>(raw[o + 1]) == g &&
                     static_cast<uint8_t>(raw[o]) == b;
            }
        return n;
    }
    // Caption text (drawn in orange) on buttons 1 to 4, and on buttons 5 and 6.
    int captionsLeft() const { return count(0, 421, 529, 476, 250, 150, 0); }
    int captionsRight() const { return count(532, 421, 799, 476, 250, 150, 0); }
    // The white "Error! ..." lines over the status strip's place, above the alarm boxes.
    int errorLine() const { return count(5, 276, 795, 366, 250, 250, 250); }
};

// A background picture of the root, as the station loads it.
std::string picture(const SimRoot& root, const char* name)
{
    Framebuffer* fb = fbCreate(800, 480, 32);
    works w{};
    w.ui.fb = fb;
    std::string out;
    char here[4096];
    if (getcwd(here, sizeof here) && chdir(root.at("/opt/VekOnx").c_str()) == 0) {
        std::snprintf(w.ui.backImageName, sizeof w.ui.backImageName, "%s", name);
        if (getPng(&w, 1) == 0)
            out.assign(reinterpret_cast<const char*>(fb->background), kScreenBytes);
        if (chdir(here) != 0)
            out.clear();
    }
    fbFree(fb);
    return out;
}

// Of the pixels of the meter area where the two pictures differ, the share that the screen
// shows as in `wanted`: near 1 while that view's picture is up (meters, needles and texts
// cover only a little of it).
double shareOf(const Display& d, const std::string& wanted, const std::string& other)
{
    if (!d.whole() || wanted.size() != kScreenBytes || other.size() != kScreenBytes)
        return 0;
    int differ = 0, same = 0;
    for (int y = 30; y < 270; ++y)
        for (int x = 10; x < 790; ++x) {
            const std::size_t o = (static_cast<std::size_t>(y) * 800 + x) * 4;
            if (wanted.compare(o, 3, other, o, 3) == 0)
                continue;
            ++differ;
            same += d.raw.compare(o, 3, wanted, o, 3) == 0;
        }
    return differ ? static_cast<double>(same) / differ : 0;
}

struct Rig {
    SimRoot root;
    SimProcess amp, panel;
    std::string sends;
    bool start(const std::string& bank)
    {
        if (!root.laidOut())
            return false;
        root.setTimeScale(kQuickTimeScale);
        writeFile(root.at("/opt/set/antenna_b1.txt"), bank);
        sends = root.at("/var/log/send.log");
        amp.start("amp", root.path(), {}, root.at("/var/log/amp.log"), OutMode::Truncate);
        panel.start("panel", root.path(), {}, root.at("/var/log/panel.log"), OutMode::Truncate);
        return amp.ready("/dev/ttyAMA0", 5000) && panel.ready("/dev/input/by-id/hfamp-sim-event-kbd", 5000) &&
               amp.send("log all", sends, OutMode::Append) == 0;
    }
    int press(const std::string& key, bool longPress = false) const
    {
        std::vector<std::string> args{simProgram(), "press", root.path(), key};
        if (longPress)
            args.push_back("--long");
        return runTo(args, sends, OutMode::Append);
    }
};

} // namespace

TEST(LinkFailureStation, ViewWorksAndTheRetryPageIsReachedWithTheButtons)
{
    Rig r;
    ASSERT_TRUE(r.start("!Vek\n20m 14000000 14350000 1 1 0 0 0.0\n"));
    const std::string img1 = picture(r.root, "img1"), img3 = picture(r.root, "img3");
    ASSERT_EQ(img1.size(), kScreenBytes);
    ASSERT_EQ(img3.size(), kScreenBytes);

    // No set on the data link's port: the link fails, its alarm is listed and its error
    // line shows on the main screen.
    StationProcess st(r.root.path());
    ASSERT_TRUE(st.started());
    ASSERT_TRUE(st.waitFor("err:25\n", 40000)) << st.stderrText();
    ASSERT_TRUE(waitFor([&] {
        const Display d(r.root);
        return d.errorLine() > 0 && d.captionsLeft() > 0 && shareOf(d, img1, img3) > 0.8;
    }, 20000, 50)) << st.stderrText();

    // VIEW: the next view's picture, whatever the alarm list holds.
    ASSERT_EQ(r.press("6"), 0);
    EXPECT_TRUE(waitFor([&] { return shareOf(Display(r.root), img3, img1) > 0.8; }, 20000, 50))
        << shareOf(Display(r.root), img3, img1);

    // SET while the failure shows: the retry page, Retry and Cancel alone.
    auto openRetryPage = [&] {
        EXPECT_EQ(r.press("5"), 0);
        return waitFor([&] {
            const Display d(r.root);
            return d.whole() && d.captionsLeft() == 0 && d.captionsRight() > 0;
        }, 20000, 50);
    };
    ASSERT_TRUE(openRetryPage());
    EXPECT_GT(Display(r.root).errorLine(), 0) << "the failure stays on screen beside its page";
    EXPECT_EQ(count(st.stderrText(), "VEKread start\n"), 1u);

    // Retry: the link is started again at once and tries its port; with the set still away
    // its failure is back, on the main screen.
    ASSERT_EQ(r.press("5"), 0);
    EXPECT_TRUE(waitFor([&] { return count(st.stderrText(), "VEKread start\n") == 2; }, 20000, 50))
        << st.stderrText();
    EXPECT_TRUE(waitFor([&] {
        const Display d(r.root);
        return d.errorLine() > 0 && d.captionsLeft() > 0;
    }, 20000, 50));

    // The page again, and Cancel: the link is given up, its failure leaves the screen and
    // SET is back.
    ASSERT_TRUE(openRetryPage());
    ASSERT_EQ(r.press("6"), 0);
    EXPECT_TRUE(waitFor([&] {
        const Display d(r.root);
        return d.whole() && d.errorLine() == 0 && d.captionsLeft() > 0;
    }, 20000, 50));
    EXPECT_EQ(count(st.stderrText(), "VEKread start\n"), 2u) << "Cancel starts nothing";

    st.signal(SIGTERM);
    EXPECT_EQ(st.waitExit(20000), 0) << st.stderrText();
}

// The information page shows what the set's data link reports; in the use modes without
// the set it opens no port, so it raises neither the link's alarm nor its error.
TEST(LinkFailureStation, InformationPageLeavesTheDataLinkAloneWithoutTheSet)
{
    for (const char* bank : {"!Gen\n", "!817\n"}) {
        SCOPED_TRACE(bank);
        Rig r;
        ASSERT_TRUE(r.start(bank));
        const std::string status = picture(r.root, "status"), img1 = picture(r.root, "img1");
        StationProcess st(r.root.path());
        ASSERT_TRUE(st.started());
        ASSERT_TRUE(waitFor([&] { return Display(r.root).captionsLeft() > 0; }, 40000, 50)) << st.stderrText();

        ASSERT_EQ(r.press("6", true), 0);
        ASSERT_TRUE(waitFor([&] { return shareOf(Display(r.root), status, img1) > 0.8; }, 20000, 50))
            << shareOf(Display(r.root), status, img1);
        // Several passes of the page; then the page is left again.
        ASSERT_EQ(r.press("1"), 0);
        ASSERT_TRUE(waitFor([&] { return shareOf(Display(r.root), img1, status) > 0.8; }, 20000, 50));
        EXPECT_EQ(st.stderrText().find("VEKread start"), std::string::npos) << st.stderrText();
        EXPECT_EQ(st.stderrText().find("err:25\n"), std::string::npos);

        st.signal(SIGTERM);
        EXPECT_EQ(st.waitExit(20000), 0) << st.stderrText();
    }
}
