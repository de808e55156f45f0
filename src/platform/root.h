// The installation root. Every absolute path the station touches (settings under
// /opt/set, /etc/network/interfaces, device nodes, fonts, command paths) goes through
// rootPath(), so the same program runs on the board (root empty, meaning "/") and on a
// host inside a simulated root named by HFAMP_ROOT.
#pragma once
#include <string>
#include <string_view>

// The root as given by HFAMP_ROOT at first use, without a trailing slash ("" on the board).
const std::string& installRoot();

// True when the station runs inside a simulated root (off the board).
bool rootIsSimulated();

// Replaces the root for this process (tests and simulators).
void setInstallRoot(std::string_view root);

// An absolute station path re-rooted under the installation root; a relative path is
// returned unchanged, and so is /dev/null. rootPath("/opt/set/setup.txt") ->
// "<root>/opt/set/setup.txt".
std::string rootPath(std::string_view absPath);

// True when the folder of `path` resolves (through links) to the installation root or
// below it. A device file the host backends create must not land on the host's own
// /dev through a link in the root.
bool folderInsideRoot(const std::string& path);
