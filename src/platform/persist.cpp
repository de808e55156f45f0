// The persistent-file critical section and the atomic file replace.
#include "platform/persist.h"

#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>

#include "platform/log.h"
#include "platform/root.h"
#include "platform/shell.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <unistd.h>
#include <vector>

namespace {
// Recursive so that a writer already inside the section (a factory reset that deletes
// and rewrites several files) can call another writer without remounting in between.
std::recursive_mutex persistLock;
// Counts the sections this thread is inside. Above 0 means an outer call has already remounted
// read-write. persistHold does not raise it, so a section opened under a mere hold still remounts.
thread_local int persistDepth = 0;

// Loops because write may take only part: if 4096 of 10000 bytes are accepted, p moves on and 5904
// remain. Empty data succeeds without a write. On failure errno is still that of the write.
bool writeAll(int fd, std::string_view data)
{
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            // An interrupted write took nothing, so p and left are still right for the retry.
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Flushing a file does not flush its name: the rename lives in the folder and needs an fsync of
// its own. Nothing is reported from here, as the new file is already in place by then.
void syncFolderOf(const std::string& path)
{
    std::string dir = ".";
    size_t slash = path.rfind('/');
    // "/opt/set/setup.txt" gives "/opt/set", "/x" gives "/" (the part before the slash would be
    // empty), and a bare "x" keeps ".".
    if (slash == 0)
        dir = "/";
    else if (slash != std::string::npos)
        dir = path.substr(0, slash);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

constexpr const char* kPersistDir = "/opt/set";
// Must stay equal to the ending replaceFileAtomic gives its temporary file, or leftovers are no
// longer found.
constexpr std::string_view kTmpSuffix = ".tmp";

// The files the station itself keeps under /opt/set: settings, fan table and temperature
// log, calibration, station name, receive filters, bank files, tuner memories.
bool isStationFile(const std::string& name)
{
    // Compiled once, on first use. The whole name has to match: "antenna_b12.txt" does,
    // "atu_ant12.txt" does not, since only one digit may follow "atu_ant".
    static const std::regex own(
        "(setup|ventola|LOGtemp|config|name|filter|antenna(_b[0-9]+)?|atu_ant[0-9](_b[0-9]+)?)\\.txt");
    return std::regex_match(name, own);
}

std::vector<std::string> staleTemporaries(const std::string& dir)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        // The size test also drops a file called just ".tmp", which has no name in front.
        // "setup.txt.tmp" is cut by 4 characters and checked as "setup.txt".
        if (name.size() <= kTmpSuffix.size() || !name.ends_with(kTmpSuffix))
            continue;
        if (isStationFile(name.substr(0, name.size() - kTmpSuffix.size())) && !e.is_directory(ec))
            found.push_back(name);
    }
    return found;
}
} // namespace

// The caller must keep the returned lock in a variable: a discarded one releases the section at
// once.
std::unique_lock<std::recursive_mutex> persistHold()
{
    return std::unique_lock<std::recursive_mutex>(persistLock);
}

bool persistSection(const std::function<bool()>& body, PersistOptions opt)
{
    std::lock_guard<std::recursive_mutex> g(persistLock);
    // A nested call must not remount: its read-only remount at the end would make the remaining
    // writes of the outer body fail.
    if (persistDepth > 0)
        return body();
    if (shellRun(kMountRw) != 0) {
        int e = errno;
        logSys(LOG_ERR, "can't mount rw /opt/set/ error %d", e);
        if (opt.echoStderr)
            logErr("can't mount rw /opt/set/ error %d", e);
        return false;
    }
    // Raised only after the remount succeeded, so a failed one leaves 0 and the next call tries to
    // remount again.
    ++persistDepth;
    bool ok = body();
    --persistDepth;
    // A failure here does not change the result, which tells only how the body went.
    if (shellRun(kMountRo) != 0) {
        int e = errno;
        logSys(LOG_ERR, "can't mount ro /opt/set/ error %d", e);
        if (opt.echoStderr)
            logErr("can't mount ro /opt/set/ error %d", e);
    }
    return ok;
}

namespace {
// Separate from persistLock, so asking about or noting a path never waits for a writer's remount.
std::mutex unreadableLock;
std::vector<std::string> unreadablePaths;  // few entries: a vector is enough
} // namespace

namespace {
// True the first time a path is noted.
bool noteOnce(const std::string& path)
{
    // Search and insertion share one lock: of two threads noting the same path, exactly one gets
    // true and logs.
    std::lock_guard<std::mutex> g(unreadableLock);
    for (const std::string& p : unreadablePaths)
        if (p == path)
            return false;
    unreadablePaths.push_back(path);
    return true;
}
} // namespace

void noteUnreadable(const std::string& path, int err)
{
    if (!noteOnce(path))
        return;
    logErr("%s cannot be read (%s): left as it is, defaults used\n", path.c_str(), std::strerror(err));
    logSys(LOG_ERR, "%s cannot be read (%s): left as it is, defaults used", path.c_str(), std::strerror(err));
}

// Shares the list with noteUnreadable, so whichever note comes first is the one logged, and
// replaceFileAtomic refuses the path for either.
void noteUnusable(const std::string& path, const char* why)
{
    if (!noteOnce(path))
        return;
    logErr("%s cannot be used as it is (%s): left as it is, defaults used\n", path.c_str(), why);
    logSys(LOG_ERR, "%s cannot be used as it is (%s): left as it is, defaults used", path.c_str(), why);
}

// Paths are compared as text, so callers must pass the same rooted spelling that was noted.
bool isUnreadable(const std::string& path)
{
    std::lock_guard<std::mutex> g(unreadableLock);
    for (const std::string& p : unreadablePaths)
        if (p == path)
            return true;
    return false;
}

int unreadableFiles()
{
    std::lock_guard<std::mutex> g(unreadableLock);
    return static_cast<int>(unreadablePaths.size());
}

void clearUnreadable()
{
    std::lock_guard<std::mutex> g(unreadableLock);
    unreadablePaths.clear();
}

namespace {
void forgetUnreadable(const std::string& path)
{
    std::lock_guard<std::mutex> g(unreadableLock);
    for (auto it = unreadablePaths.begin(); it != unreadablePaths.end(); ++it)
        if (*it == path) {
            // noteOnce keeps a path at most once, so the search can end here; the iterator is
            // invalid after the erase anyway.
            unreadablePaths.erase(it);
            return;
        }
}
} // namespace

bool replaceFileAtomic(const std::string& path, std::string_view data)
{
    if (isUnreadable(path)) {
        logErr("%s could not be read: not written over\n", path.c_str());
        // No system call failed here, so errno is set by hand for callers that log it, as
        // writeVersion does.
        errno = EACCES;
        return false;
    }
    std::string tmp = path + ".tmp";
    // O_TRUNC lets a leftover of an earlier interrupted write be reused. The file lies beside the
    // target because rename cannot cross file systems.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // The data must reach the disk before the rename, or a power cut could leave the final name on
    // incomplete content.
    bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
    // close stands first so that it runs even when writing failed; its own error counts as a
    // failed write too.
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        // Kept because unlink may overwrite the errno the caller is to see.
        int e = errno;
        ::unlink(tmp.c_str());
        errno = e;
        return false;
    }
    syncFolderOf(path);
    return true;
}

// Writes to the file itself, without a temporary, so a failure halfway can leave part of `data` at
// its end.
bool appendFileDurable(const std::string& path, std::string_view data)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
    return (::close(fd) == 0) && ok;
}

bool persistReplace(std::string_view absPath, std::string_view data, PersistOptions opt)
{
    std::string path = rootPath(absPath);
    return persistSection([&] { return replaceFileAtomic(path, data); }, opt);
}

bool persistAppend(std::string_view absPath, std::string_view data, PersistOptions opt)
{
    std::string path = rootPath(absPath);
    return persistSection([&] { return appendFileDurable(path, data); }, opt);
}

namespace {
struct Versions {
    uint64_t decided = 0;  // the newest version numbered
    uint64_t written = 0;  // the newest version on disk
};
// Held only for short looks at the numbers, never during a write, so persistNewVersion does not
// wait for a remount. Where both locks are needed, the writers' section is taken first.
std::mutex versionLock;
std::map<std::string, Versions, std::less<>> versions;

// Call with versionLock held. An unknown path gets an entry with both numbers 0; later insertions
// into the map do not invalidate the reference.
Versions& versionsOf(std::string_view absPath)
{
    auto it = versions.find(absPath);
    if (it == versions.end())
        it = versions.emplace(std::string(absPath), Versions{}).first;
    return it->second;
}

// `path` is `absPath` under the root of the moment the text was decided.
bool writeVersion(std::string_view absPath, const std::string& path, std::string_view data, uint64_t version,
                  PersistOptions opt, bool newestOnly)
{
    // Looked at and written under the writers' section: no other write of the file can
    // come between.
    auto hold = persistHold();
    {
        const std::lock_guard<std::mutex> g(versionLock);
        const Versions& v = versionsOf(absPath);
        // With decided 7 and written 5, version 6 is dropped if it came through the writer thread
        // (7 is coming) but written if called directly. Once 7 is written, 6 is skipped either
        // way, and skipping counts as success.
        if (version <= v.written || (newestOnly && version != v.decided))
            return true;
    }
    const bool ok = persistSection(
        [&] {
            if (replaceFileAtomic(path, data))
                return true;
            const int e = errno;
            logSys(LOG_ERR, "can't write %.*s error %d", static_cast<int>(absPath.size()), absPath.data(), e);
            return false;
        },
        opt);
    // After a failure `written` stays as it was, so the same version can be tried again.
    if (ok) {
        const std::lock_guard<std::mutex> g(versionLock);
        Versions& v = versionsOf(absPath);
        v.written = std::max(v.written, version);
    }
    return ok;
}
} // namespace

uint64_t persistNewVersion(std::string_view absPath)
{
    const std::lock_guard<std::mutex> g(versionLock);
    // The first number is 1, because 0 stands for nothing written yet.
    return ++versionsOf(absPath).decided;
}

bool persistReplaceVersion(std::string_view absPath, std::string_view data, uint64_t version, PersistOptions opt)
{
    return writeVersion(absPath, rootPath(absPath), data, version, opt, false);
}

void persistReplaceVersionLater(std::string absPath, std::string data, uint64_t version, PersistOptions opt)
{
    // Resolved now, not in the job, so a root changed meanwhile does not redirect the write. It
    // must also come before absPath is moved away.
    std::string path = rootPath(absPath);
    persistLater([absPath = std::move(absPath), path = std::move(path), data = std::move(data), version, opt] {
        writeVersion(absPath, path, data, version, opt, true);
    });
}

bool readFileLine(std::FILE* f, std::string& line, std::size_t keep)
{
    line.clear();
    int c;
    // Tells an empty line (true, `line` empty) from the end of the file (false). A last line
    // without a line feed still counts.
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        // With keep 4, "abcdef" gives "abcd", and reading still goes on to the line feed.
        if (line.size() < keep)
            line += static_cast<char>(c);
    }
    return any;
}

bool readWholeFile(const std::string& path, std::string& out)
{
    out.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        // A file that is gone (removed by the operator or a reset) may be written anew.
        if (errno == ENOENT)
            forgetUnreadable(path);
        else
            noteUnreadable(path, errno);
        return false;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    const int err = errno;
    // fread returns 0 both at the end and on an error; only ferror tells them apart. A folder can
    // pass fopen and fail here.
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) {
        out.clear();
        noteUnreadable(path, err ? err : EIO);
        return false;
    }
    forgetUnreadable(path);
    return true;
}

int removeStaleTemporaries()
{
    const std::string dir = rootPath(kPersistDir);
    // A first look without the section avoids a needless remount; the list is made again inside
    // it, where no other writer can be at work.
    if (staleTemporaries(dir).empty())
        return 0;
    int removed = 0;
    persistSection([&] {
        for (const std::string& name : staleTemporaries(dir)) {
            if (::unlink((dir + "/" + name).c_str()) == 0) {
                ++removed;
                logSys(LOG_INFO, "removed %s/%s left by an interrupted write", kPersistDir, name.c_str());
            } else {
                logSys(LOG_ERR, "can't remove %s/%s error %d", kPersistDir, name.c_str(), errno);
            }
        }
        return true;
    });
    return removed;
}

// ---------------------------------------------------------------------------------------
// The file writer: one thread, jobs in the order they were handed over.

namespace {
struct Writer {
    std::mutex lock;
    std::condition_variable work, idle;
    std::deque<std::function<void()>> jobs;
    // True while a job already taken off the queue is running, which an empty queue alone would
    // not show.
    bool busy = false;
    bool started = false;
};

// Never destroyed: the writer thread may still wait on it while the process ends.
Writer& writer()
{
    static Writer* w = new Writer;
    return *w;
}

void writerLoop()
{
    pthread_setname_np(pthread_self(), "persist");
    Writer& wr = writer();
    std::unique_lock<std::mutex> lk(wr.lock);
    for (;;) {
        wr.work.wait(lk, [&] { return !wr.jobs.empty(); });
        std::function<void()> job = std::move(wr.jobs.front());
        wr.jobs.pop_front();
        wr.busy = true;
        // Released while the job runs, so other threads can hand over work meanwhile and the job
        // itself may call persistLater.
        lk.unlock();
        job();
        lk.lock();
        wr.busy = false;
        if (wr.jobs.empty())
            wr.idle.notify_all();
    }
}
} // namespace

void persistLater(std::function<void()> job)
{
    Writer& wr = writer();
    {
        std::lock_guard<std::mutex> g(wr.lock);
        if (!wr.started) {
            // If no thread can be started, `started` stays false and the next call tries again.
            try {
                std::thread(writerLoop).detach();
                wr.started = true;
            } catch (const std::system_error&) {
            }
        }
        if (wr.started) {
            wr.jobs.push_back(std::move(job));
            wr.work.notify_one();
            return;
        }
    }
    // Reached only when no writer thread exists, so no earlier job can be waiting in the queue.
    // The lock is already released here.
    job();
}

namespace {
// Registered before main runs. A ShellRecorder being destroyed then drains the queue first, so
// remounts of pending jobs are recorded rather than really run.
const bool drainsBeforeARecordingEnds = (setRecorderEndHook(persistDrain), true);
} // namespace

void persistDrain()
{
    Writer& wr = writer();
    std::unique_lock<std::mutex> lk(wr.lock);
    // Jobs added during the wait are waited for too. Must not be called from a job on the writer
    // thread: busy would stay true.
    wr.idle.wait(lk, [&] { return wr.jobs.empty() && !wr.busy; });
}
