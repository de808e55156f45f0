// The board's own network address: read from /etc/network/interfaces at start-up,
// edited octet by octet on the parameter pages, written back and the interfaces
// restarted. The globals below are the editor's working copy.
#pragma once
#include <atomic>
#include <string>
#include <string_view>

struct works;

inline constexpr const char* kInterfacesFile = "/etc/network/interfaces";
inline constexpr int kAddrTextLen = 32;   // dotted texts, NUL included

// Dotted texts as last read (MAC is cleared and never filled).
extern char IP[kAddrTextLen], NetMask[kAddrTextLen], Gateway[kAddrTextLen], DNS[kAddrTextLen],
    MAC[kAddrTextLen];
// The four numbers of each address. Read at start-up before any other thread runs, then
// edited and saved on the front-panel thread only, so they are plain bytes.
extern unsigned char IP_v[4], NetMask_v[4], Gateway_v[4], DNS_v[4];
// 1 when the file names no gateway or no name server.
extern unsigned char Gateway_none, DNS_none;
// Cursor (octet 0..3) of each address editor; 3 at start-up.
extern std::atomic<int> CntIP, CntDNS, CntNetMask, CntGateway;

// Reads the interfaces file into the globals; 0, or -1 when it cannot be opened.
int ReadLanParam();

// Writes the four addresses back into the interfaces file (atomically, with the root
// file system read-write only meanwhile), restarts the interfaces and starts the status
// thread when it is not running. Returns the restart command's status, or -1 when
// nothing was written.
int SaveLanParam(works* w);

// "a.b.c.d" -> four bytes (atoi of each part; a missing part is 0).
void SplitAddr(const char* text, unsigned char out[4]);
// Four bytes -> "%i.%i.%i.%i" (out holds at least 16 characters).
void SplitAddrInv(char* out, const unsigned char in[4]);

// The interfaces file's text as ReadLanParam reads it into the globals (no messages
// about a missing file; the found values are reported on standard error).
void parseLanText(std::string_view text);
// The text SaveLanParam writes for `text`: the unindented address, netmask, gateway and
// nameserver lines from the globals, every other line as it was.
std::string rewriteLanText(std::string_view text);
