// What a dump line says about the record: named values, and the ones that changed since
// the previous frame.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct works;

class Snapshot {
public:
    using Reader = std::function<std::string(works*)>;
    void add(const char* name, Reader r) { fields_.emplace_back(name, std::move(r)); }
    // "name=value" for every field that differs from the last call (all on the first).
    std::string changes(works* w)
    {
        std::string out;
        if (last_.size() != fields_.size())
            last_.assign(fields_.size(), std::string("\x01"));
        for (size_t i = 0; i < fields_.size(); ++i) {
            std::string v = fields_[i].second(w);
            if (v == last_[i])
                continue;
            if (!out.empty())
                out += ' ';
            out += fields_[i].first;
            out += '=';
            out += v;
            last_[i] = std::move(v);
        }
        return out;
    }

private:
    std::vector<std::pair<const char*, Reader>> fields_;
    std::vector<std::string> last_;
};

inline std::string fmt(const char* f, double v)
{
    char b[48];
    std::snprintf(b, sizeof b, f, v);
    return b;
}
inline std::string fmti(const char* f, long v)
{
    char b[48];
    std::snprintf(b, sizeof b, f, v);
    return b;
}
