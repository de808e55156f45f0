// The one runner of shell commands (what system and popen would do). The station passes
// its own command texts; under an installation root every absolute path inside the
// command is re-rooted and <root>/bin comes first on PATH, so the root's stand-ins answer
// instead of the host's mount, reboot or ifup. Tests can record commands instead of
// running them.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// Runs the command through /bin/sh -c and returns its wait status as system(3) does
// (0 on success, non-zero otherwise, 127 << 8 when no shell ran, -1 if no process could
// be started). The shell shares the station's standard input, output and error.
int shellRun(std::string_view command);

// Runs the command and collects its standard output into `out`, like popen(3) for
// reading: the output is read to its end, then the wait status returned (0 when the
// command exited 0, non-zero otherwise; -1 when no pipe or process could be had, `out`
// then empty).
int shellRead(std::string_view command, std::string& out);

// The command text as it will be run: absolute paths re-rooted under the root.
std::string shellRooted(std::string_view command);

// Runs `hook` as each ShellRecorder ends, before it stops recording: the file writer
// finishes there, so that a write handed over during a recording runs its remounts into
// it and not past its end into the real commands.
void setRecorderEndHook(void (*hook)());

// While alive, commands are recorded and not run. shellRun returns `status`; shellRead
// returns `status` with the output set by setOutput (matched by command prefix).
class ShellRecorder {
public:
    explicit ShellRecorder(int status = 0);
    ~ShellRecorder();
    ShellRecorder(const ShellRecorder&) = delete;
    ShellRecorder& operator=(const ShellRecorder&) = delete;

    void setStatus(int status);
    // Status for commands that start with `prefix` (checked before the default).
    void setStatusFor(std::string_view prefix, int status);
    void setOutput(std::string_view prefix, std::string_view output);  // replaces an earlier one for prefix
    std::vector<std::string> commands() const;  // as the station passed them, unrooted
    void clear();
};
