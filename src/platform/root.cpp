// Installation root resolution.
#include "platform/root.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace {
std::mutex rootLock;
std::string rootValue;
// An empty rootValue is a valid root (the board), so this flag tells it from one not looked up
// yet.
bool rootKnown = false;

// "/srv/r//" becomes "/srv/r", and "/" becomes "", so that root + "/opt" never gets a double
// slash.
std::string normalise(std::string_view r)
{
    std::string s(r);
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    if (s == "/")
        s.clear();
    return s;
}
} // namespace

const std::string& installRoot()
{
    std::lock_guard<std::mutex> g(rootLock);
    // The environment is read once; a root set earlier by setInstallRoot wins.
    if (!rootKnown) {
        const char* env = std::getenv("HFAMP_ROOT");
        rootValue = normalise(env ? env : "");
        rootKnown = true;
    }
    return rootValue;
}

bool rootIsSimulated()
{
    // Called for its lookup, and before locking, because it takes the same non-recursive mutex.
    installRoot();
    std::lock_guard<std::mutex> g(rootLock);  // a test may put its root in place meanwhile
    return !rootValue.empty();
}

void setInstallRoot(std::string_view root)
{
    std::lock_guard<std::mutex> g(rootLock);
    rootValue = normalise(root);
    rootKnown = true;
}

std::string rootPath(std::string_view absPath)
{
    const std::string& r = installRoot();
    if (absPath.empty() || absPath[0] != '/' || r.empty())
        return std::string(absPath);
    // The shell's sink is no device of the station ("... >/dev/null 2>&1 </dev/null").
    if (absPath == "/dev/null")
        return std::string(absPath);
    // Already inside the root: resolving twice must not nest it.
    if (absPath.substr(0, r.size()) == r && (absPath.size() == r.size() || absPath[r.size()] == '/'))
        return std::string(absPath);
    // With root "/tmp/r", "/opt/set" becomes "/tmp/r/opt/set". "/tmp/r/opt" was returned unchanged
    // above, but "/tmp/rx" is prefixed, as no slash follows the root.
    return r + std::string(absPath);
}

bool folderInsideRoot(const std::string& path)
{
    std::error_code ec;
    auto root = std::filesystem::canonical(installRoot(), ec);
    if (ec)
        return false;
    // Only the folder has to exist, not the file itself; a missing folder gives false.
    auto dir = std::filesystem::canonical(std::filesystem::path(path).parent_path(), ec);
    if (ec)
        return false;
    auto rs = root.string(), ds = dir.string();
    return ds.compare(0, rs.size(), rs) == 0 && (ds.size() == rs.size() || ds[rs.size()] == '/');
}
