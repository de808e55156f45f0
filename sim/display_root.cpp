// The display's share of the simulated root: the station's artwork in its program folder
// (/opt/VekOnx, the working directory the station runs in) and the fonts it loads, linked
// from the host's Debian font packages under the names the station asks for.
#include "sims.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {
// build/assets beside this program, or under HFAMP_BUILD_DIR.
fs::path assetDir()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && fs::is_directory(exe.parent_path() / "assets", ec))
        return exe.parent_path() / "assets";
    if (const char* b = std::getenv("HFAMP_BUILD_DIR"))
        return fs::path(b) / "assets";
    return {};
}

void link(const fs::path& target, const fs::path& at, int& missing)
{
    std::error_code ec;
    if (!fs::exists(target, ec)) {
        std::fprintf(stderr, "hfamp-sim root: %s is missing (install its Debian font package)\n", target.c_str());
        ++missing;
        return;
    }
    fs::create_directories(at.parent_path(), ec);
    if (fs::is_symlink(fs::symlink_status(at, ec)) && fs::read_symlink(at, ec) == target)
        return;
    fs::remove(at, ec);
    fs::create_symlink(target, at, ec);
}
} // namespace

int simRootDisplay(const fs::path& dir)
{
    std::error_code ec;
    int problems = 0;
    const fs::path prog = dir / "opt/VekOnx";
    fs::create_directories(prog, ec);
    const fs::path assets = assetDir();
    int copied = 0;
    for (const char* name : {"start", "start120", "statusB", "status", "img1", "img1b", "img3", "img3b", "m5a"}) {
        const fs::path from = assets / (std::string(name) + ".png");
        if (fs::copy_file(from, prog / from.filename(), fs::copy_options::overwrite_existing, ec))
            ++copied;
        else
            ++problems;
    }
    if (problems)
        std::fprintf(stderr, "hfamp-sim root: the station's artwork is missing from %s (build the 'artwork' target)\n",
                     assets.c_str());
    int missing = 0;
    link("/usr/share/fonts/truetype/dejavu", dir / "usr/share/fonts/truetype/dejavu", missing);
    link("/usr/share/fonts/truetype/paratype/PTS55F.ttf", dir / "opt/fonts/PTS55F_W.ttf", missing);
    link("/usr/share/fonts/truetype/paratype/PTS75F.ttf", dir / "opt/fonts/PTS75F_W.ttf", missing);
    return problems + missing ? 1 : 0;
}
