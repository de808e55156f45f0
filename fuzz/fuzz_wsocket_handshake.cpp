// The remote port's opening request as any peer might send it: the head is cut where the
// reader cuts it, read, and answered. An upgrade always carries a well-formed key and a
// 101 answer with its accept value; a refusal always has a status this port answers
// with; nothing is ever both.
#include "fuzz_support.h"
#include "remote/wshandshake.h"
#include "remote/wsocket.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view in(reinterpret_cast<const char*>(data), size);
    if (in.size() > kWsRequestMax)
        in = in.substr(0, kWsRequestMax);
    const std::size_t end = wsHeadEnd(in);
    if (end != std::string_view::npos && (end > in.size() || in[end - 1] != '\n'))
        __builtin_trap();
    const std::string_view head = end == std::string_view::npos ? in : in.substr(0, end);
    const WsRequest r = wsParseRequest(head);
    switch (r.kind) {
    case WsRequestKind::Upgrade: {
        if (r.key.size() != 24 || r.key.compare(22, 2, "==") != 0)
            __builtin_trap();
        const std::string a = wsUpgradeAnswer(r);
        if (a.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0) != 0 ||
            a.find("Sec-WebSocket-Accept: " + wsAcceptValue(r.key) + "\r\n") == std::string::npos ||
            (a.find("Sec-WebSocket-Protocol: chat\r\n") != std::string::npos) != r.offersChat)
            __builtin_trap();
        break;
    }
    case WsRequestKind::Maker: {
        std::string a;
        for (int i = 0; i < kWsMakerAnswerLines; ++i)
            a += wsMakerAnswerLine(i, r.key);
        if (a.size() < 4 || a.compare(a.size() - 4, 4, "\r\n\r\n") != 0)
            __builtin_trap();
        break;
    }
    case WsRequestKind::Page:
        if (r.path.empty() || r.path[0] != '/')
            __builtin_trap();
        break;
    case WsRequestKind::Refused: {
        if (std::strcmp(wsStatusText(r.status), "Error") == 0 || r.reason.empty())
            __builtin_trap();
        const std::string a = wsHttpAnswer(r.status, "text/plain", r.reason);
        if (a.find("\r\n\r\n") + 4 + r.reason.size() != a.size())
            __builtin_trap();
        break;
    }
    }
    return 0;
}
