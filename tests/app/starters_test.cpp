// The starter table and the remote outlets: the station fills every entry, and a starter
// left empty is reported instead of passing for a restart.
#include "app/starters.h"
#include "core/outlets.h"
#include "core/starters.h"
#include "core/works.h"
#include "platform/log.h"

#include <gtest/gtest.h>

#include <memory>

TEST(Starters, TheStationFillsEveryStarterAndOutlet)
{
    fillStarters();
    fillRemoteOutlets();
    EXPECT_TRUE(allStartersSet());
    EXPECT_TRUE(allRemoteOutletsSet());
}

TEST(Starters, AnEmptyStarterIsLoggedAndFails)
{
    auto w = std::make_unique<works>();
    LogCapture log;
    setStarter(STARTER_REMOTE_GROUP, nullptr);
    EXPECT_FALSE(allStartersSet());
    EXPECT_EQ(runStarter(w.get(), STARTER_REMOTE_GROUP), -1);
    EXPECT_TRUE(log.contains("no starter"));
    setStarter(STARTER_REMOTE_GROUP, [](works*) { return 7; });
    EXPECT_EQ(runStarter(w.get(), STARTER_REMOTE_GROUP), 7);
    fillStarters();
}
