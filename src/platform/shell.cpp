// Shell command runner with re-rooting and test recording.
#include "platform/shell.h"

#include "platform/root.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {
struct Recording {
    int status = 0;
    std::vector<std::pair<std::string, int>> statusFor;
    std::vector<std::pair<std::string, std::string>> outputs;
    std::vector<std::string> commands;
};
std::mutex recLock;
Recording* rec = nullptr;

// Looks up the recorded answer; false when commands really run.
bool recordCommand(std::string_view command, int& status, std::string* out)
{
    std::lock_guard<std::mutex> g(recLock);
    if (!rec)
        return false;
    rec->commands.emplace_back(command);
    status = rec->status;
    for (const auto& [prefix, st] : rec->statusFor)
        if (command.substr(0, prefix.size()) == prefix) {
            status = st;
            break;
        }
    if (out) {
        out->clear();
        for (const auto& [prefix, text] : rec->outputs)
            if (command.substr(0, prefix.size()) == prefix) {
                *out = text;
                break;
            }
    }
    return true;
}

// The root's bin/ goes first on PATH. Redone when the root changes (a test process moves
// from one root to the next), always from the PATH the process started with.
void preparePath()
{
    static std::mutex lock;
    static bool saved = false;
    static std::string original;
    static std::string preparedFor;
    std::lock_guard<std::mutex> g(lock);
    if (!saved) {
        const char* old = std::getenv("PATH");
        original = old ? old : "";
        saved = true;
    }
    const std::string& r = installRoot();
    if (r == preparedFor)
        return;
    preparedFor = r;
    std::string path = r.empty() ? original : r + "/bin";
    if (!r.empty() && !original.empty())
        path += ":" + original;
    setenv("PATH", path.c_str(), 1);
}
} // namespace

std::string shellRooted(std::string_view command)
{
    if (installRoot().empty())
        return std::string(command);
    std::string out;
    out.reserve(command.size() + 64);
    for (size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        bool tokenStart = i == 0 || command[i - 1] == ' ' || command[i - 1] == '\t' ||
                          command[i - 1] == '"' || command[i - 1] == '\'' || command[i - 1] == '=' ||
                          command[i - 1] == '>' || command[i - 1] == '<';
        if (c == '/' && tokenStart) {
            size_t end = command.find_first_of(" \t\"'<>;|&", i);
            if (end == std::string_view::npos)
                end = command.size();
            out += rootPath(command.substr(i, end - i));
            i = end - 1;
            continue;
        }
        out += c;
    }
    return out;
}

int shellRun(std::string_view command)
{
    int status;
    if (recordCommand(command, status, nullptr))
        return status;
    preparePath();
    std::string cmd = shellRooted(command);
    return std::system(cmd.c_str());
}

int shellRead(std::string_view command, std::string& out)
{
    int status;
    if (recordCommand(command, status, &out))
        return status;
    out.clear();
    preparePath();
    std::string cmd = shellRooted(command);
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    return pclose(p);
}

ShellRecorder::ShellRecorder(int status)
{
    std::lock_guard<std::mutex> g(recLock);
    rec = new Recording();
    rec->status = status;
}

ShellRecorder::~ShellRecorder()
{
    std::lock_guard<std::mutex> g(recLock);
    delete rec;
    rec = nullptr;
}

void ShellRecorder::setStatus(int status)
{
    std::lock_guard<std::mutex> g(recLock);
    rec->status = status;
}

void ShellRecorder::setStatusFor(std::string_view prefix, int status)
{
    std::lock_guard<std::mutex> g(recLock);
    rec->statusFor.emplace_back(std::string(prefix), status);
}

void ShellRecorder::setOutput(std::string_view prefix, std::string_view output)
{
    std::lock_guard<std::mutex> g(recLock);
    for (auto& [p, text] : rec->outputs)
        if (p == prefix) {
            text = output;
            return;
        }
    rec->outputs.emplace_back(std::string(prefix), std::string(output));
}

std::vector<std::string> ShellRecorder::commands() const
{
    std::lock_guard<std::mutex> g(recLock);
    return rec->commands;
}

void ShellRecorder::clear()
{
    std::lock_guard<std::mutex> g(recLock);
    rec->commands.clear();
}
