// Reading the opening request of the remote port and writing its answers.
#include "remote/wshandshake.h"

#include <glib.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace {

// The lines of the maker's request, each counted once, with case; with the empty line
// they are the eight the application always sends.
constexpr const char* kMakerLines[7] = {
    "GET ",
    "Host: ",
    "Sec-WebSocket-Version: ",
    "Sec-WebSocket-Protocol: ",
    "Sec-WebSocket-Key: ",
    "Connection: keep-alive, Upgrade",
    "Upgrade: websocket",
};
constexpr int kMakerKeyLine = 4;

// The head's lines, each without its line end.
std::vector<std::string_view> linesOf(std::string_view head)
{
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < head.size()) {
        std::size_t nl = head.find('\n', at);
        if (nl == std::string_view::npos)
            nl = head.size();
        std::string_view l = head.substr(at, nl - at);
        if (!l.empty() && l.back() == '\r')
            l.remove_suffix(1);
        out.push_back(l);
        at = nl + 1;
    }
    return out;
}

bool isMaker(const std::vector<std::string_view>& lines, std::string& key)
{
    bool caught[7] = {};
    int count = 0;
    bool empty = false;
    for (std::string_view l : lines) {
        bool matched = false;
        for (int i = 0; i < 7; ++i) {
            const std::size_t n = std::strlen(kMakerLines[i]);
            if (l.substr(0, n) != kMakerLines[i])
                continue;
            matched = true;
            if (!caught[i]) {
                caught[i] = true;
                ++count;
                if (i == kMakerKeyLine)
                    key = std::string(l.substr(n));
            }
            break;
        }
        if (!matched && l.empty())
            empty = true;
    }
    return count == 7 && empty;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool sameNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A comma-separated token list holds `token` (without case when `noCase`).
bool listHas(std::string_view list, std::string_view token, bool noCase)
{
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        std::string_view t = trim(list.substr(0, comma));
        if (noCase ? sameNoCase(t, token) : t == token)
            return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

bool isTokenChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c);
}

// A key is the Base64 text of 16 bytes: 22 characters of the alphabet and "==".
bool validKey(std::string_view k)
{
    if (k.size() != 24 || k.substr(22) != "==")
        return false;
    for (char c : k.substr(0, 22))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/')
            return false;
    return true;
}

WsRequest refuse(int status, std::string reason)
{
    WsRequest r;
    r.kind = WsRequestKind::Refused;
    r.status = status;
    r.reason = std::move(reason);
    return r;
}

} // namespace

std::string wsAcceptValue(const std::string& key)
{
    static constexpr const char* kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    const std::string text = key + kAcceptGuid;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    gchar* b64 = g_base64_encode(digest, sizeof digest);
    std::string out(b64);
    g_free(b64);
    return out;
}

std::size_t wsHeadEnd(std::string_view text)
{
    for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
        if (i + 1 < text.size() && text[i + 1] == '\n')
            return i + 2;
        if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n')
            return i + 3;
    }
    return std::string_view::npos;
}

WsRequest wsParseRequest(std::string_view head)
{
    const std::vector<std::string_view> lines = linesOf(head);
    WsRequest r;
    if (isMaker(lines, r.key)) {
        r.kind = WsRequestKind::Maker;
        r.offersChat = true;
        return r;
    }
    if (lines.empty())
        return refuse(400, "empty request");

    // Request line: METHOD SP target SP HTTP/x.y
    std::string_view rl = lines[0];
    std::size_t sp1 = rl.find(' ');
    std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : rl.find(' ', sp1 + 1);
    if (sp1 == 0 || sp2 == std::string_view::npos || rl.find(' ', sp2 + 1) != std::string_view::npos)
        return refuse(400, "malformed request line");
    const std::string_view method = rl.substr(0, sp1);
    const std::string_view target = rl.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = rl.substr(sp2 + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return refuse(400, "not an HTTP/1.x request");
    if (target.empty() || target[0] != '/')
        return refuse(400, "malformed request target");
    for (char c : method)
        if (!isTokenChar(c))
            return refuse(400, "malformed request line");
    r.path = std::string(target);

    bool host = false, upgradeToken = false, wsUpgrade = false, anyUpgrade = false;
    std::string_view versionValue;
    bool haveVersion = false, haveKey = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view l = lines[i];
        if (l.empty())
            break;
        std::size_t colon = l.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return refuse(400, "malformed header line");
        const std::string_view name = l.substr(0, colon);
        for (char c : name)
            if (!isTokenChar(c))
                return refuse(400, "malformed header line");
        const std::string_view value = trim(l.substr(colon + 1));
        if (sameNoCase(name, "Host")) {
            host = true;
        } else if (sameNoCase(name, "Connection")) {
            upgradeToken = upgradeToken || listHas(value, "upgrade", true);
        } else if (sameNoCase(name, "Upgrade")) {
            anyUpgrade = true;
            wsUpgrade = wsUpgrade || listHas(value, "websocket", true);
        } else if (sameNoCase(name, "Sec-WebSocket-Version")) {
            haveVersion = true;
            versionValue = value;
        } else if (sameNoCase(name, "Sec-WebSocket-Key")) {
            if (haveKey)
                return refuse(400, "more than one Sec-WebSocket-Key");
            haveKey = true;
            r.key = std::string(value);
        } else if (sameNoCase(name, "Sec-WebSocket-Protocol")) {
            r.offersChat = r.offersChat || listHas(value, "chat", false);
        }
    }

    if (!anyUpgrade && !upgradeToken && !haveKey) {
        if (method != "GET")
            return refuse(405, "only GET is served here");
        const std::string_view path = target.substr(0, target.find('?'));
        if (path != "/" && path != "/index.html")
            return refuse(404, "no such page");
        r.kind = WsRequestKind::Page;
        return r;
    }
    if (method != "GET")
        return refuse(405, "a WebSocket upgrade is a GET");
    if (version != "HTTP/1.1")
        return refuse(400, "a WebSocket upgrade needs HTTP/1.1");
    if (!host)
        return refuse(400, "no Host header");
    if (!wsUpgrade)
        return refuse(400, "Upgrade is not websocket");
    if (!upgradeToken)
        return refuse(400, "Connection does not name upgrade");
    if (!haveVersion || versionValue != "13")
        return refuse(426, "only WebSocket version 13 is spoken");
    if (!haveKey || !validKey(r.key))
        return refuse(400, "no valid Sec-WebSocket-Key");
    r.kind = WsRequestKind::Upgrade;
    return r;
}

std::string wsMakerAnswerLine(int i, const std::string& key)
{
    switch (i) {
    case 0: return "HTTP/1.1 101 Switching Protocols\r\n";
    case 1: return "Upgrade: websocket\r\n";
    case 2: return "Connection: Upgrade\r\n";
    case 3: return "Sec-WebSocket-Accept: " + wsAcceptValue(key) + "\r\n";
    default: return "Sec-WebSocket-Protocol: chat\r\n\r\n";
    }
}

std::string wsUpgradeAnswer(const WsRequest& r)
{
    std::string a = "HTTP/1.1 101 Switching Protocols\r\n"
                    "Upgrade: websocket\r\n"
                    "Connection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: " + wsAcceptValue(r.key) + "\r\n";
    if (r.offersChat)
        a += "Sec-WebSocket-Protocol: chat\r\n";
    return a + "\r\n";
}

const char* wsStatusText(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 426: return "Upgrade Required";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

std::string wsHttpAnswer(int status, std::string_view contentType, std::string_view body,
                         std::string_view extraHeaders)
{
    std::string a = "HTTP/1.1 " + std::to_string(status) + " " + wsStatusText(status) + "\r\n";
    a += "Content-Type: ";
    a += contentType;
    a += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    a += "Cache-Control: no-store\r\nConnection: close\r\n";
    if (status == 426)
        a += "Sec-WebSocket-Version: 13\r\n";
    if (status == 405)
        a += "Allow: GET\r\n";
    a += extraHeaders;
    a += "\r\n";
    a += body;
    return a;
}
