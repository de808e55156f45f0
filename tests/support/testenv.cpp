// Makes HFAMP_SOURCE_DIR and HFAMP_BUILD_DIR known to every test, whether the test runs
// under ctest or by hand, before any test starts; and connects the starters and the
// remote outlets as the station does at start-up, so that an alarm reset or a use-mode
// change in a test starts what it starts in the station, and a link's frames reach the
// remote client.
#include "app/starters.h"

#include <cstdlib>

namespace {
struct TestEnv {
    TestEnv()
    {
        setenv("HFAMP_SOURCE_DIR", HFAMP_SOURCE_DIR_DEFAULT, 0);
        setenv("HFAMP_BUILD_DIR", HFAMP_BUILD_DIR_DEFAULT, 0);
        fillStarters();
        fillRemoteOutlets();
    }
} testEnv;
} // namespace
