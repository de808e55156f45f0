// Starts a program of the build beside a benchmark: its standard output and error into
// `out`, optionally in `cwd` and under the simulated root `root`.
#pragma once
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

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
