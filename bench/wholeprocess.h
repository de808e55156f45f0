// What the benchmarks that run the whole station beside its simulators share: starting a
// program of the build, reading its files and its processor time, telling a simulator what
// to do, and a remote client that logs in and then only listens.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Starts a program of the build: its standard output and error into `out`, optionally in
// `cwd` and under the simulated root `root`.
// `stdinFd` >= 0 becomes the child's standard input (else /dev/null).
inline pid_t spawn(const std::vector<std::string>& args, const std::string& out, const char* cwd = nullptr,
            const char* root = nullptr, int stdinFd = -1)
{
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        int in = stdinFd >= 0 ? stdinFd : open("/dev/null", O_RDONLY);
        dup2(in, 0);
        if (cwd && chdir(cwd) != 0)
            _exit(126);
        if (root)
            setenv("HFAMP_ROOT", root, 1);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// The file from byte `from` on: a wait that reads only what came after its mark costs no
// more as the log grows.
inline std::string slurp(const std::string& p, std::streamoff from = 0)
{
    std::ifstream f(p);
    if (from > 0)
        f.seekg(from);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// User and system time of the whole process, in seconds.
inline double cpuSeconds(pid_t pid)
{
    const std::string s = slurp("/proc/" + std::to_string(pid) + "/stat");
    const size_t p = s.rfind(')');
    if (p == std::string::npos)
        return 0;
    std::istringstream in(s.substr(p + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> f; ++i) {
        if (i == 14)
            utime = std::stol(f);
        if (i == 15)
            stime = std::stol(f);
    }
    return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
}

// One line to a simulator's control socket; returns once the simulator has answered, that
// is once the command has been applied.
inline bool sendControl(const std::string& sock, const std::string& line)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return false;
    }
    const std::string l = line + "\n";
    const bool ok = write(fd, l.data(), l.size()) == static_cast<ssize_t>(l.size());
    char b[256];
    (void)!read(fd, b, sizeof b);
    close(fd);
    return ok;
}

// The remote-access pass phrase file of the root (its owner's alone), as the station and
// the benchmark's client read it; returns its path.
inline std::string writePassFile(const std::string& root)
{
    const std::string pass = root + "/etc/hfamp/remote-pass";
    std::filesystem::create_directories(root + "/etc/hfamp");
    std::ofstream(pass) << "bench-pass\n";
    ::chmod(pass.c_str(), 0600);
    return pass;
}

// The command-line remote client (`buildDir`/hfamp-remote) logged in to the station's
// remote port, its standard input a pipe the benchmark holds (`stdinWrite`) so that it
// sends nothing and stays. The server listens a moment after the station starts: the client
// tries again, up to `tries` times, until it is in, which it is once its log (`log`) shows
// the station's status frames. `pid` is -1 when it never got in.
struct ListeningClient {
    pid_t pid = -1;
    int stdinWrite = -1;
};
inline ListeningClient loginListeningClient(const std::string& buildDir, int port, const std::string& passFile,
                                            const std::string& log, int tries)
{
    for (int t = 0; t < tries; ++t) {
        int in[2];
        if (pipe(in) != 0)
            break;
        pid_t client = spawn({buildDir + "/hfamp-remote", "127.0.0.1:" + std::to_string(port), "--pass-file", passFile},
                             log, nullptr, nullptr, in[0]);
        ::close(in[0]);
        for (int i = 0; i < 50; ++i) {
            if (slurp(log).find("ST") != std::string::npos)
                return {client, in[1]};
            if (waitpid(client, nullptr, WNOHANG) == client) {
                client = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::close(in[1]);
        if (client > 0) {
            kill(client, SIGTERM);
            waitpid(client, nullptr, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return {};
}
