// The whole station with a transceiver link that cannot open, worked from the simulated
// front panel: VIEW still changes the view while the data link's alarm is listed, SET
// leads to the retry page while the failure shows, Retry starts the link again at once
// and Cancel gives it up. The information page in the use modes without the set leaves the data
// link alone.
#include "core/works.h"
#include "gfx/framebuffer.h"
#include "gfx/png.h"
#include "support/display.h"
#include "support/stationrig.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kScreenBytes = Display::kBytes;

// The main screen, with the button captions and the failure's text.
struct Screen : Display {
    using Display::Display;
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
double shareOf(const Screen& d, const std::string& wanted, const std::string& other)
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

// The amplifier (logging what it gets) and the front panel simulated, and `bank` as
// bank 1.
::testing::AssertionResult startPeers(StationRig& rig, const std::string& bank)
{
    rig.bank(bank);
    if (auto r = rig.sim("amp"); !r)
        return r;
    if (auto r = rig.sim("panel"); !r)
        return r;
    if (rig.send("amp", "log all") != 0)
        return ::testing::AssertionFailure() << "the amplifier simulator took no \"log all\"";
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(LinkFailureStation, ViewWorksAndTheRetryPageIsReachedWithTheButtons)
{
    StationRig r;
    ASSERT_TRUE(startPeers(r, "!Vek\n20m 14000000 14350000 1 1 0 0 0.0\n"));
    const std::string img1 = picture(r.root, "img1"), img3 = picture(r.root, "img3");
    ASSERT_EQ(img1.size(), kScreenBytes);
    ASSERT_EQ(img3.size(), kScreenBytes);

    // No set on the data link's port: the link fails, its alarm is listed and its error
    // line shows on the main screen.
    ASSERT_TRUE(r.start());
    ASSERT_TRUE(r.says("err:25\n"));
    ASSERT_TRUE(waitFor([&] {
        const Screen d(r.root);
        return d.errorLine() > 0 && d.captionsLeft() > 0 && shareOf(d, img1, img3) > 0.8;
    }, 20000, 50)) << r.err();

    // VIEW: the next view's picture, whatever the alarm list holds.
    ASSERT_EQ(r.press("6"), 0);
    EXPECT_TRUE(waitFor([&] { return shareOf(Screen(r.root), img3, img1) > 0.8; }, 20000, 50))
        << shareOf(Screen(r.root), img3, img1);

    // SET while the failure shows: the retry page, Retry and Cancel alone.
    auto openRetryPage = [&] {
        EXPECT_EQ(r.press("5"), 0);
        return waitFor([&] {
            const Screen d(r.root);
            return d.whole() && d.captionsLeft() == 0 && d.captionsRight() > 0;
        }, 20000, 50);
    };
    ASSERT_TRUE(openRetryPage());
    EXPECT_GT(Screen(r.root).errorLine(), 0) << "the failure stays on screen beside its page";
    EXPECT_EQ(countOf(r.err(), "VEKread start\n"), 1u);

    // Retry: the link is started again at once and tries its port; with the set still away
    // its failure is back, on the main screen.
    ASSERT_EQ(r.press("5"), 0);
    EXPECT_TRUE(waitFor([&] { return countOf(r.err(), "VEKread start\n") == 2; }, 20000, 50))
        << r.err();
    EXPECT_TRUE(waitFor([&] {
        const Screen d(r.root);
        return d.errorLine() > 0 && d.captionsLeft() > 0;
    }, 20000, 50));

    // The page again, and Cancel: the link is given up, its failure leaves the screen and
    // SET is back.
    ASSERT_TRUE(openRetryPage());
    ASSERT_EQ(r.press("6"), 0);
    EXPECT_TRUE(waitFor([&] {
        const Screen d(r.root);
        return d.whole() && d.errorLine() == 0 && d.captionsLeft() > 0;
    }, 20000, 50));
    EXPECT_EQ(countOf(r.err(), "VEKread start\n"), 2u) << "Cancel starts nothing";

    EXPECT_TRUE(r.stop());
}

// The information page shows what the set's data link reports; in the use modes without
// the set it opens no port, so it raises neither the link's alarm nor its error.
TEST(LinkFailureStation, InformationPageLeavesTheDataLinkAloneWithoutTheSet)
{
    for (const char* bank : {"!Gen\n", "!817\n"}) {
        SCOPED_TRACE(bank);
        StationRig r;
        ASSERT_TRUE(startPeers(r, bank));
        const std::string status = picture(r.root, "status"), img1 = picture(r.root, "img1");
        ASSERT_TRUE(r.start());
        ASSERT_TRUE(waitFor([&] { return Screen(r.root).captionsLeft() > 0; }, 40000, 50)) << r.err();

        ASSERT_EQ(r.press("6", true), 0);
        ASSERT_TRUE(waitFor([&] { return shareOf(Screen(r.root), status, img1) > 0.8; }, 20000, 50))
            << shareOf(Screen(r.root), status, img1);
        // Several passes of the page; then the page is left again.
        ASSERT_EQ(r.press("1"), 0);
        ASSERT_TRUE(waitFor([&] { return shareOf(Screen(r.root), img1, status) > 0.8; }, 20000, 50));
        EXPECT_EQ(r.err().find("VEKread start"), std::string::npos) << r.err();
        EXPECT_EQ(r.err().find("err:25\n"), std::string::npos);

        EXPECT_TRUE(r.stop());
    }
}
