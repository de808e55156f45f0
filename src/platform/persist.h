// Persistent files under /opt/set. That file system is mounted read-only; every writer
// remounts it read-write, writes, and remounts it read-only, and all writers share one
// critical section around that so two writers never interleave their remounts.
// A rewrite replaces the file atomically (temporary file in the same folder, flushed to
// disk, renamed over the old one): the amplifier is switched off at the mains, and a
// truncate-then-write would lose the whole file to a power cut in the middle.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

// The station's remount commands.
inline constexpr const char* kMountRw = "mount -o remount defaults,rw /opt/set";
inline constexpr const char* kMountRo = "mount -v -n -o remount -r /opt/set";

struct PersistOptions {
    // Also write the remount failure texts to standard error (some writers do).
    bool echoStderr = false;
};

// Runs `body` inside the critical section between the two remounts (a nested call from
// inside a body runs straight away, without remounting again). When the read-write
// remount fails, "can't mount rw /opt/set/ error %d" (errno) is logged and `body` is not
// run; a failed read-only remount logs "can't mount ro /opt/set/ error %d".
// Returns false when the body did not run or returned false.
bool persistSection(const std::function<bool()>& body, PersistOptions opt = {});

// Holds the critical section without remounting, for work that must not interleave
// with another writer before persistSection runs (regenerating a file's text from
// shared state). The section is re-entrant: persistSection may be called while held.
std::unique_lock<std::recursive_mutex> persistHold();

// Writes `data` as the whole new content of the file at the real path `path` (already
// rooted): temporary file beside it, fsync, rename, fsync of the folder. On any failure
// the old file is left as it was. Does not remount; call inside persistSection.
// A file that exists but could not be read (noteUnreadable) is never written over: the
// station runs on defaults for it, and the operator's file stays as it was.
bool replaceFileAtomic(const std::string& path, std::string_view data);

// A station file that exists but cannot be read (no permission, a read error of a failing
// card, a folder in its place). Noted once per (rooted) path with one standard error line
// and a system log line; writers then leave it alone until a later read succeeds.
void noteUnreadable(const std::string& path, int err);
// A station file that could be read but holds what the station cannot use as it is, so
// that defaults stand in for part of it (`why` says what): left alone in the same way,
// so that the operator's file is not replaced by the defaults.
void noteUnusable(const std::string& path, const char* why);
bool isUnreadable(const std::string& path);
// How many station files are unreadable now (the screen says so while any is).
int unreadableFiles();
// Forgets every note (tests).
void clearUnreadable();

// Appends `data` to the real path `path` (created when missing) and flushes it to disk.
bool appendFileDurable(const std::string& path, std::string_view data);

// persistSection + replaceFileAtomic for a station path such as "/opt/set/setup.txt".
bool persistReplace(std::string_view absPath, std::string_view data, PersistOptions opt = {});

// persistSection + appendFileDurable for a station path.
bool persistAppend(std::string_view absPath, std::string_view data, PersistOptions opt = {});

// Versions of a station file's text (a path such as "/opt/set/setup.txt"), numbered in the
// order they are decided: take the number while holding whatever the text is made from.
// A version is written only when nothing newer is on disk, so a text handed to the file
// writer never replaces one decided after it.
uint64_t persistNewVersion(std::string_view absPath);

// persistReplace of version `version`, unless a newer version is on disk (then nothing is
// remounted and true is returned). A failed write is logged as "can't write %s error %d"
// with the station path and errno.
bool persistReplaceVersion(std::string_view absPath, std::string_view data, uint64_t version, PersistOptions opt = {});

// The same on the file writer thread; there it is dropped as well when a newer version was
// decided meanwhile (that one is on its way), so of a burst of changes only the last is
// written.
void persistReplaceVersionLater(std::string absPath, std::string data, uint64_t version, PersistOptions opt = {});

// Runs `job` on the file writer thread, after every job handed over before it, and
// returns at once. A thread that must not wait for a remount (the amplifier link, which
// would miss its replies meanwhile) hands its writes over this way; everything a job
// writes is decided before it is handed over. Without a writer thread the job runs here.
void persistLater(std::function<void()> job);
// Waits until every job handed over so far has run.
void persistDrain();

// Reads a whole (rooted) file; false when it cannot be opened or read. A file that is there
// but cannot be read is noted (noteUnreadable); a successful read forgets the note.
bool readWholeFile(const std::string& path, std::string& out);

// Reads one line of `f` into `line` without its line feed, keeping at most `keep`
// characters: the rest of a longer line is skipped, not read as lines of its own.
// False at the end of the file.
bool readFileLine(std::FILE* f, std::string& line, std::size_t keep);

// A power cut in the middle of a rewrite leaves the temporary file beside the station's
// file ("setup.txt.tmp", "atu_ant2_b3.txt.tmp", ...). Removes every such leftover of the
// station's own files under /opt/set, inside the critical section, logging each; other
// files are left alone, and nothing is remounted when there is nothing to remove.
// Returns the number of files removed. Called once at start-up, before any writer runs.
int removeStaleTemporaries();
