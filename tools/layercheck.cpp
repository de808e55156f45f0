// hfamp-layercheck ROOT [ORDER]: reads the quoted includes of every source file under ROOT (a
// tree of folders, one per subsystem) and fails on any cycle between folders or between
// files, printing each cycle with the includes that close it. A file's header and its
// sources are one file here (`x.h`, `x.cpp`, `x.inc`: `x`), so a file including its own
// header is no edge. The record headers (`core/works.h` and every folder's `state.h`) are
// the ground floor every folder reads: including one is no edge either. Without cycles it
// prints the floors, lowest first: each folder above every folder it includes.
//
// With ORDER (a text such as the README) the folders must also keep to the floor order its
// first line of the form `a < b, c < d` declares (names beside each other on one floor):
// every folder of ROOT on a floor, and every include going to a floor below.
//
// Exit status: 0 no cycles (and the order kept), 1 cycles or includes against the order
// (printed), 2 a root or order that cannot be read.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// An include of one file by another: the witness of an edge between two nodes.
struct Include {
    std::string from;  // the including file, relative to the root
    std::string to;    // the included file, relative to the root
    bool operator<(const Include& o) const { return from != o.from ? from < o.from : to < o.to; }
};

// A directed graph over names whose edges keep the includes that make them.
struct Graph {
    std::map<std::string, std::map<std::string, std::set<Include>>> out;  // node -> node -> includes
    std::set<std::string> nodes;

    void add(const std::string& a, const std::string& b, const Include& why)
    {
        nodes.insert(a);
        nodes.insert(b);
        if (a != b)
            out[a][b].insert(why);
    }
    const std::map<std::string, std::set<Include>>& next(const std::string& a) const
    {
        static const std::map<std::string, std::set<Include>> none;
        auto it = out.find(a);
        return it == out.end() ? none : it->second;
    }
};

bool isSource(const fs::path& p)
{
    static const std::set<std::string> kinds = {".h", ".hpp", ".cpp", ".cc", ".c", ".inc"};
    return kinds.count(p.extension().string()) != 0;
}

bool isRecordHeader(const std::string& rel)
{
    return rel == "core/works.h" || fs::path(rel).filename() == "state.h";
}

std::string folderOf(const std::string& rel)
{
    auto slash = rel.find('/');
    return slash == std::string::npos ? "." : rel.substr(0, slash);
}

std::string unitOf(const std::string& rel)
{
    return fs::path(rel).replace_extension().generic_string();
}

// The quoted includes of one file that name a file of the tree: first as a path from the
// root (the tree's own style), then from the including file's folder.
std::vector<std::string> includesOf(const fs::path& root, const std::string& rel)
{
    static const std::regex line(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::vector<std::string> found;
    std::ifstream in(root / rel);
    std::string text;
    std::smatch m;
    while (std::getline(in, text)) {
        if (!std::regex_search(text, m, line))
            continue;
        const std::string name = m[1].str();
        for (const fs::path& c : {fs::path(name), fs::path(rel).parent_path() / name}) {
            const fs::path n = c.lexically_normal();
            if (!n.empty() && *n.begin() != ".." && fs::is_regular_file(root / n)) {
                found.push_back(n.generic_string());
                break;
            }
        }
    }
    return found;
}

// The strongly connected parts of more than one node (Tarjan), each sorted, in name order.
std::vector<std::vector<std::string>> tangles(const Graph& g)
{
    std::map<std::string, int> index, low;
    std::vector<std::string> stack;
    std::set<std::string> onStack;
    std::vector<std::vector<std::string>> parts;
    int counter = 0;
    auto visit = [&](auto&& self, const std::string& v) -> void {
        index[v] = low[v] = counter++;
        stack.push_back(v);
        onStack.insert(v);
        for (const auto& [w, why] : g.next(v)) {
            if (!index.count(w)) {
                self(self, w);
                low[v] = std::min(low[v], low[w]);
            } else if (onStack.count(w)) {
                low[v] = std::min(low[v], index[w]);
            }
        }
        if (low[v] != index[v])
            return;
        std::vector<std::string> part;
        std::string w;
        do {
            w = stack.back();
            stack.pop_back();
            onStack.erase(w);
            part.push_back(w);
        } while (w != v);
        if (part.size() > 1) {
            std::sort(part.begin(), part.end());
            parts.push_back(part);
        }
    };
    for (const std::string& v : g.nodes)
        if (!index.count(v))
            visit(visit, v);
    std::sort(parts.begin(), parts.end());
    return parts;
}

// A shortest cycle through `start` within `part` (breadth first, names in order).
std::vector<std::string> shortestCycle(const Graph& g, const std::vector<std::string>& part, const std::string& start)
{
    const std::set<std::string> inPart(part.begin(), part.end());
    std::map<std::string, std::string> cameFrom;
    std::vector<std::string> frontier{start};
    while (!frontier.empty()) {
        std::vector<std::string> next;
        for (const std::string& v : frontier) {
            for (const auto& [w, why] : g.next(v)) {
                if (!inPart.count(w))
                    continue;
                if (w == start) {
                    std::vector<std::string> cycle{v};
                    while (cycle.back() != start)
                        cycle.push_back(cameFrom[cycle.back()]);
                    std::reverse(cycle.begin(), cycle.end());
                    return cycle;
                }
                if (!cameFrom.count(w) && w != start) {
                    cameFrom[w] = v;
                    next.push_back(w);
                }
            }
        }
        frontier = std::move(next);
    }
    return {};
}

// Prints every tangle of `g` as one of its shortest cycles and the includes that make each
// of its edges; returns the number of tangles.
int report(const Graph& g, const char* kind)
{
    const auto parts = tangles(g);
    for (const auto& part : parts) {
        const std::vector<std::string> cycle = shortestCycle(g, part, part.front());
        std::string line;
        for (const std::string& v : cycle)
            line += v + " -> ";
        std::printf("%s cycle: %s%s\n", kind, line.c_str(), cycle.front().c_str());
        for (std::size_t i = 0; i < cycle.size(); ++i) {
            // Every include of the edge: the cycle stays closed until all of them go.
            for (const Include& why : g.next(cycle[i]).at(cycle[(i + 1) % cycle.size()]))
                std::printf("  %s includes %s\n", why.from.c_str(), why.to.c_str());
        }
        if (part.size() > cycle.size()) {
            std::string all;
            for (const std::string& v : part)
                all += (all.empty() ? "" : " ") + v;
            std::printf("  (tangled together: %s)\n", all.c_str());
        }
    }
    return static_cast<int>(parts.size());
}

// The floor of each folder in the first order line of `text`, lowest 0; empty without one.
std::map<std::string, int> readOrder(std::istream& text)
{
    static const std::regex orderLine(R"(^\s*\w+(\s*,\s*\w+)*(\s*<\s*\w+(\s*,\s*\w+)*)+\s*$)");
    static const std::regex name(R"(\w+|<)");
    std::map<std::string, int> floorOf;
    std::string line;
    while (std::getline(text, line)) {
        if (!std::regex_match(line, orderLine))
            continue;
        int floor = 0;
        for (auto it = std::sregex_iterator(line.begin(), line.end(), name); it != std::sregex_iterator(); ++it) {
            if (it->str() == "<")
                ++floor;
            else
                floorOf[it->str()] = floor;
        }
        break;
    }
    return floorOf;
}

// Prints every folder that is on no floor of `order` and every include into a folder not
// below the including one; returns how many were found.
int reportOrder(const Graph& g, const std::map<std::string, int>& order)
{
    int found = 0;
    for (const std::string& v : g.nodes) {
        if (!order.count(v)) {
            std::printf("floor order: folder %s is on no floor\n", v.c_str());
            ++found;
        }
    }
    for (const auto& [a, targets] : g.out) {
        for (const auto& [b, why] : targets) {
            auto fa = order.find(a), fb = order.find(b);
            if (fa == order.end() || fb == order.end() || fb->second < fa->second)
                continue;
            std::printf("floor order: folder %s includes %s, which is not below it\n", a.c_str(), b.c_str());
            for (const Include& i : why)
                std::printf("  %s includes %s\n", i.from.c_str(), i.to.c_str());
            ++found;
        }
    }
    return found;
}

// Floors of an acyclic graph: 0 for a node that includes nothing, else one above the
// highest node it includes.
std::map<int, std::vector<std::string>> floors(const Graph& g)
{
    std::map<std::string, int> level;
    auto floorOf = [&](auto&& self, const std::string& v) -> int {
        if (auto it = level.find(v); it != level.end())
            return it->second;
        int f = 0;
        for (const auto& [w, why] : g.next(v))
            f = std::max(f, self(self, w) + 1);
        return level[v] = f;
    };
    std::map<int, std::vector<std::string>> byFloor;
    for (const std::string& v : g.nodes)
        byFloor[floorOf(floorOf, v)].push_back(v);
    return byFloor;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s ROOT [ORDER]\n", argv[0]);
        return 2;
    }
    std::map<std::string, int> order;
    if (argc == 3) {
        std::ifstream text(argv[2]);
        order = readOrder(text);
        if (order.empty()) {
            std::fprintf(stderr, "%s: no floor order (a line such as \"a < b, c < d\")\n", argv[2]);
            return 2;
        }
    }
    const fs::path root = argv[1];
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        std::fprintf(stderr, "%s: not a folder\n", argv[1]);
        return 2;
    }
    std::vector<std::string> files;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file() && isSource(it->path()))
            files.push_back(it->path().lexically_relative(root).generic_string());
    if (ec) {
        std::fprintf(stderr, "%s: %s\n", argv[1], ec.message().c_str());
        return 2;
    }
    std::sort(files.begin(), files.end());

    Graph folders, units;
    for (const std::string& f : files) {
        folders.nodes.insert(folderOf(f));
        for (const std::string& to : includesOf(root, f)) {
            if (isRecordHeader(to))
                continue;
            folders.add(folderOf(f), folderOf(to), {f, to});
            units.add(unitOf(f), unitOf(to), {f, to});
        }
    }

    const int tangled = report(folders, "folder") + report(units, "file");
    const int against = order.empty() ? 0 : reportOrder(folders, order);
    if (tangled || against)
        return 1;
    std::printf("no cycles among %zu folders and %zu files; floors, lowest first:\n", folders.nodes.size(),
                files.size());
    for (const auto& [f, names] : floors(folders)) {
        std::string line;
        for (const std::string& n : names)
            line += " " + n;
        std::printf("  %d:%s\n", f, line.c_str());
    }
    return 0;
}
