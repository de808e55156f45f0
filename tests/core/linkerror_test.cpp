// The link failure on screen: a link sets its text and state, and withdraws only its own.
#include "core/common.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

TEST(LinkError, ALinkWithdrawsOnlyItsOwnFailure)
{
    struct Case {
        int shown;     // the error state before the link works again
        int link;      // the link that works again
        int after;
    } cases[] = {
        {ERROR_STATE_CAT, ERROR_STATE_CAT, ERROR_STATE_CLEARED},
        {ERROR_STATE_DATALINK, ERROR_STATE_DATALINK, ERROR_STATE_CLEARED},
        {ERROR_STATE_LINEAR, ERROR_STATE_CAT, ERROR_STATE_LINEAR},  // another link's failure stays
        {ERROR_STATE_DATALINK, ERROR_STATE_CAT, ERROR_STATE_DATALINK},
        {ERROR_STATE_NONE, ERROR_STATE_CAT, ERROR_STATE_NONE},      // nothing shown: nothing to do
        {ERROR_STATE_CLEARED, ERROR_STATE_CAT, ERROR_STATE_CLEARED},
    };
    for (const Case& c : cases) {
        CommonGroup g;
        g.errorState.store(c.shown);
        EXPECT_EQ(clearLinkError(&g, c.link), c.after != c.shown) << c.shown << " " << c.link;
        EXPECT_EQ(g.errorState.load(), c.after) << c.shown << " " << c.link;
    }
}

TEST(LinkError, TheTextIsSetBeforeItsStateAndCutToFit)
{
    CommonGroup g;
    setLinkError(&g, ERROR_STATE_CAT, "CAT: Unable to open device %s", "/dev/ZARV817");
    EXPECT_EQ(g.errorState.load(), ERROR_STATE_CAT);
    EXPECT_EQ(g.errorText.str(), "CAT: Unable to open device /dev/ZARV817");
    char small[8];
    g.errorText.copy(small, sizeof small);
    EXPECT_STREQ(small, "CAT: Un");
    setLinkError(&g, ERROR_STATE_DATALINK, "%s", std::string(200, 'x').c_str());
    EXPECT_EQ(g.errorText.str(), std::string(99, 'x'));
}

// A reader never sees a text half written: each copy is one of the two whole texts.
TEST(LinkError, TheTextChangesHandsWhole)
{
    CommonGroup g;
    const std::string a(60, 'a'), b(90, 'b');
    g.errorText.set(a.c_str());
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i)
            g.errorText.set((i % 2 ? a : b).c_str());
    });
    bool whole = true;
    for (int i = 0; i < 20000 && whole; ++i) {
        char out[100];
        g.errorText.copy(out, sizeof out);
        whole = out == a || out == b;
    }
    writer.join();
    EXPECT_TRUE(whole);
}

} // namespace
