// Test helpers: a temporary installation root that is also made the process's root for
// the test's lifetime, and small file and text helpers.
#pragma once
#include "platform/persist.h"
#include "platform/root.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TempRoot {
public:
    TempRoot()
    {
        char tmpl[] = "/tmp/hfamp-test-XXXXXX";
        char* d = mkdtemp(tmpl);
        path_ = d ? d : "/tmp/hfamp-test-fallback";
        for (const char* sub : {"opt/set", "dev", "bin", "var/log", "etc/network", "tmp"})
            std::filesystem::create_directories(path_ + "/" + sub);
        setInstallRoot(path_);
    }
    ~TempRoot()
    {
        persistDrain();  // what the test handed to the file writer is written in this root
        setInstallRoot("");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    const std::string& path() const { return path_; }
    std::string at(const std::string& abs) const { return path_ + abs; }

private:
    std::string path_;
};

inline std::string readFile(const std::string& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const std::string& p, const std::string& content)
{
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

inline bool fileExists(const std::string& p)
{
    return std::filesystem::exists(p);
}

// How often `what` stands in `text` (overlapping ones counted).
inline std::size_t countOf(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}
