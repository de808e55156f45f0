// Replay logs: a byte stream between the station and one peer, with a header that says
// where it came from, and the expected dump beside it (NAME.chk for NAME.log).
//
//   # lines starting with '#' are the header (peer, source, scenario, how it was made)
//   # peer: amp
//   > ST;                    bytes the station sent, escaped (\r \n \t \\ \xHH)
//   < 6AST0000...;           bytes the peer sent, escaped
//   <h 00 07 07 40 01        the same as hex bytes (binary peers)
//   @ 1500                   the clock moves on so many milliseconds
//   = fwd 95.5               a value of the record set by hand (peers that answer from it)
//
// The tool replays the peer's bytes through the station's own parsers and apply steps and
// writes one line per frame of what the station made of it.
#pragma once
#include <string>
#include <vector>

struct ReplayLine {
    int lineNo = 0;
    char dir = 0;        // '>' station to peer, '<' peer to station, '@' clock, '=' a value
    std::string bytes;   // '>' and '<'
    long ms = 0;         // '@'
};

struct ReplayLog {
    std::string path;
    std::string peer;
    std::vector<std::string> header;
    std::vector<ReplayLine> lines;
};

// Reads a log; on a malformed line returns false with the reason in *error.
bool readReplayLog(const std::string& path, ReplayLog& out, std::string* error);

// Lays out the files a log's header names ("# file opt/set/setup.txt: LINE|LINE|") under
// the installation root, after removing what an earlier log left under /opt/set.
void layReplayFiles(const ReplayLog& log);

// Bytes as a log or dump shows them: printable ASCII as it is, the rest escaped.
std::string escapeBytes(const std::string& bytes);
std::string hexBytes(const std::string& bytes);

// Each peer's replay: the dump lines of a log.
std::vector<std::string> replayAmp(const ReplayLog& log);
std::vector<std::string> replayFt817(const ReplayLog& log);
std::vector<std::string> replayTrx(const ReplayLog& log);
std::vector<std::string> replayAmpctl(const ReplayLog& log);
std::vector<std::string> replayRemote(const ReplayLog& log);
