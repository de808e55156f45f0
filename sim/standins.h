// The installation's share of `hfamp-sim root DIR`: folders, network configuration
// and the stand-in commands. Safe to run again on an existing root: the station's
// files under opt/set and its network configuration are kept.
#pragma once
#include <filesystem>

// Returns 0 when everything was laid out, 1 after a message on standard error.
int simRootStandins(const std::filesystem::path& dir);
