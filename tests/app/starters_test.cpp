// The starter table: the station fills every entry, and an entry left empty is reported
// instead of passing for a restart.
#include "app/starters.h"
#include "core/starters.h"
#include "core/works.h"
#include "platform/log.h"

#include <gtest/gtest.h>

#include <memory>

TEST(Starters, TheStationFillsEveryStarter)
{
    FillStarters();
    EXPECT_TRUE(AllStartersSet());
}

TEST(Starters, AnEmptyStarterIsLoggedAndFails)
{
    auto w = std::make_unique<works>();
    LogCapture log;
    SetStarter(STARTER_REMOTE_GROUP, nullptr);
    EXPECT_FALSE(AllStartersSet());
    EXPECT_EQ(RunStarter(w.get(), STARTER_REMOTE_GROUP), -1);
    EXPECT_TRUE(log.contains("no starter"));
    SetStarter(STARTER_REMOTE_GROUP, [](works*) { return 7; });
    EXPECT_EQ(RunStarter(w.get(), STARTER_REMOTE_GROUP), 7);
    FillStarters();
}
