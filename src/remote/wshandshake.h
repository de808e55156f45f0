// The opening request of a connection to the remote port, read as a whole: the maker's
// application's own layout (answered exactly as that application expects), a standard
// WebSocket upgrade from any browser or library, a plain page request, or something
// the port refuses with an HTTP status. Pure functions: no socket, no log.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The request's head (request line and headers through the empty line) may not be
// longer than this.
inline constexpr std::size_t kWsRequestMax = 8192;

enum class WsRequestKind {
    Maker,     // the maker's layout: every line it sends, matched with case
    Upgrade,   // a standard WebSocket upgrade
    Page,      // a plain GET of the remote page
    Refused,   // anything else: `status` and `reason` say why
};

struct WsRequest {
    WsRequestKind kind = WsRequestKind::Refused;
    int status = 400;            // HTTP status of a refused request
    std::string reason;          // why it was refused, one short line
    std::string key;             // Sec-WebSocket-Key
    std::string path;            // the request target
    bool offersChat = false;     // "chat" is among the offered subprotocols
};

// Where the head of a request ends in `text` (the index just past its empty line), or
// npos while it is incomplete. Lines may end in CRLF or a bare LF.
std::size_t wsHeadEnd(std::string_view text);

// Reads one complete head (as cut by wsHeadEnd).
WsRequest wsParseRequest(std::string_view head);

// The handshake's accept value for a client key: Base64 of the SHA-1 digest of the key
// followed by the protocol's fixed GUID.
std::string wsAcceptValue(const std::string& key);

// The answer lines of a maker's request, sent one by one as that application reads
// them; the last one carries the empty line.
std::string wsMakerAnswerLine(int i, const std::string& key);
inline constexpr int kWsMakerAnswerLines = 5;

// The 101 answer of a standard upgrade.
std::string wsUpgradeAnswer(const WsRequest& r);

// A whole HTTP answer with a body, closing the connection.
std::string wsHttpAnswer(int status, std::string_view contentType, std::string_view body,
                         std::string_view extraHeaders = {});

// The reason phrase of the statuses this port answers.
const char* wsStatusText(int status);
