// The WebSocket server: the handshake as the station reads it, the pass phrase, the
// inbound frame forms and every message's effect, the remote keys, the frames it
// refuses, and the listening thread's one client slot.
#include "remote/wsocket.h"

#include "alarms/alarms.h"
#include "core/settings.h"
#include "core/threads.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/persist.h"
#include "platform/shell.h"
#include "remote/client.h"
#include "remote/frames.h"
#include "remote/wshandshake.h"
#include "remote/wslogin.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// The phrase is twelve characters long, and the split-frame test relies on that when it passes 12
// as the length byte.
constexpr const char* kPass = "ham-shack-12";

struct Server {
    TempRoot root;
    ShellRecorder rec{0};
    LogCapture log;
    Kovasetup setup{};
    std::mutex wsMutex;
    std::unique_ptr<works> w = std::make_unique<works>();

    Server()
    {
        w->setup = &setup;
        InitGlobalVar(w.get());
        initSetup(w.get());
        initAlarmCatalogue(w.get());
        w->alarm.alarmsMuted.store(0);
        w->remote.wsMutex = &wsMutex;
        std::snprintf(w->remote.remotePassphrase, sizeof w->remote.remotePassphrase, "%s", kPass);
        w->cfg.tcpPort.store(0);
    }
};

// One client served straight through a socket pair, without the listening thread.
struct Session {
    // The server thread works on this object until finish() has joined it, so a test must declare
    // its Server before its Session.
    Server& s;
    RemoteClient c;
    std::thread server;

    // The client takes sv[1] and the thread serves sv[0]. The descriptor is captured by value
    // because sv is gone once the constructor returns, and the Session never closes that end
    // itself.
    explicit Session(Server& srv) : s(srv)
    {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        c.adopt(sv[1]);
        int fd = sv[0];
        server = std::thread([this, fd] { wsServeClient(s.w.get(), fd); });
    }
    // Tests often call finish() themselves before reading results. The joinable() check makes this
    // second call skip the join, which would otherwise throw.
    ~Session() { finish(); }

    // Closes the client's end and waits until the server has acted on everything sent.
    void finish()
    {
        c.close();
        if (server.joinable())
            server.join();
    }
    void open()
    {
        std::string err;
        ASSERT_TRUE(c.handshake(err)) << err;
    }
    void authorise()
    {
        open();
        ASSERT_TRUE(c.sendText(kPass));
        waitUntil([&] { return s.w->remote.wsAuthorized.load() == 1; });
        ASSERT_EQ(s.w->remote.wsAuthorized.load(), 1);
    }
    // True when the server has closed its end (the client reads the end of the stream).
    bool closedByServer(int ms = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd pfd{c.fd(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char b[4096];
            ssize_t r = ::read(c.fd(), b, sizeof b);
            if (r == 0)
                return true;
            if (r < 0)
                return errno == ECONNRESET;
        }
    }
    template <class Pred>
    static void waitUntil(Pred p, int ms = 10000)
    {
        for (int i = 0; i < ms / 5 && !p(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

// Bytes that arrive on `fd` within `ms`.
std::string readFor(int fd, int ms)
{
    std::string out;
    pollfd pfd{fd, POLLIN, 0};
    while (::poll(&pfd, 1, ms) > 0) {
        char b[4096];
        ssize_t r = ::read(fd, b, sizeof b);
        if (r <= 0)
            break;
        out.append(b, static_cast<std::size_t>(r));
        // The full wait applies only to the first bytes; after that a gap of 100 ms ends the
        // reading. Expecting an empty string therefore costs the whole of `ms`.
        ms = 100;
    }
    return out;
}

// Builds a text frame by hand so that tests can send lengths a normal client would not. The
// indicator becomes the second byte unchanged, without the mask bit, and is not checked against
// the payload size.
std::string textFrame(int indicator, const std::string& payload)
{
    std::string f;
    f += '\x81';
    f += static_cast<char>(indicator);
    if (indicator == 126) {
        // A payload of 126 bytes gives 128, sent as 00 80; one of 125 gives 127, sent as 00 7F.
        std::size_t m = payload.size() + 6 - 4;  // key and payload after the length field
        f += static_cast<char>(m >> 8);
        f += static_cast<char>(m);
    }
    // The explicit count of 4 is needed because a string built from the bare literal would end at
    // its first zero byte and be empty.
    f += std::string("\x00\x00\x00\x00", 4);  // a zero key leaves the payload as it is
    return f + payload;
}

// A frame as a standard client sends it: masked, in the length form asked for (7, 16 or
// 64 bits).
std::string maskedFrame(uint8_t b0, const std::string& payload, int lengthBits = 7)
{
    std::string f(1, static_cast<char>(b0));
    const std::size_t n = payload.size();
    if (lengthBits == 7) {
        f += static_cast<char>(0x80 | n);
    } else if (lengthBits == 16) {
        f += '\xfe';
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n);
    } else {
        f += '\xff';
        for (int i = 7; i >= 0; --i)
            f += static_cast<char>(static_cast<uint64_t>(n) >> (8 * i));
    }
    const char key[4] = {'\x37', '\xfa', '\x21', '\x3d'};
    f.append(key, 4);
    for (std::size_t i = 0; i < n; ++i)
        f += static_cast<char>(payload[i] ^ key[i % 4]);
    return f;
}

// The standard request of a browser (no subprotocol).
std::string browserRequest()
{
    return "GET / HTTP/1.1\r\nHost: station\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// Sends a browser's request and reads its whole answer.
void openAsBrowser(RemoteClient& c)
{
    const std::string req = browserRequest();
    ASSERT_TRUE(c.sendRaw(req.data(), req.size()));
    std::string answer;
    while (answer.find("\r\n\r\n") == std::string::npos) {
        pollfd pfd{c.fd(), POLLIN, 0};
        ASSERT_GT(::poll(&pfd, 1, 2000), 0) << answer;
        char ch;
        ASSERT_EQ(::read(c.fd(), &ch, 1), 1);
        answer += ch;
    }
    ASSERT_EQ(answer.rfind("HTTP/1.1 101 ", 0), 0u) << answer;
}

// The close frame the station sends a standard client: its code and reason.
std::string closeFrame(int code, const std::string& reason)
{
    std::string f = "\x88";
    f += static_cast<char>(2 + reason.size());
    f += static_cast<char>(code >> 8);
    f += static_cast<char>(code);
    return f + reason;
}

TEST(WsHandshake, AcceptValueOfTheProtocolsSampleKey)
{
    // The accept value is the Base64 text of a SHA-1 hash over the key and the protocol's fixed
    // GUID, so 20 hash bytes become 28 characters.
    EXPECT_EQ(wsAcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WsHandshake, AnswerIsTheFiveLinesInOrder)
{
    Server s;
    Session x(s);
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    std::string req = RemoteClient::request(key);
    // The request is sent raw because handshake() would read the answer itself. The comparison
    // then covers the whole reply, including line order and the closing blank line.
    ASSERT_TRUE(x.c.sendRaw(req.data(), req.size()));
    EXPECT_EQ(readFor(x.c.fd(), 2000),
              "HTTP/1.1 101 Switching Protocols\r\n"
              "Upgrade: websocket\r\n"
              "Connection: Upgrade\r\n"
              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
              "Sec-WebSocket-Protocol: chat\r\n\r\n");
    EXPECT_TRUE(s.log.contains("Caught key dGhlIHNhbXBsZSBub25jZQ=="));
}

TEST(WsHandshake, StandardClientsGetTheStandardAnswerAndOthersAnHttpStatus)
{
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    const std::string accept = "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";
    struct Case {
        std::string request;
        std::string answer;  // the whole answer, or the beginning of a refusal
    };
    const Case cases[] = {
        // A browser's request: another order, no subprotocol, so none is named back.
        {"GET /remote HTTP/1.1\r\nHost: station:6666\r\nConnection: Upgrade\r\nPragma: no-cache\r\n"
         "Upgrade: websocket\r\nOrigin: http://station:6666\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Extensions: permessage-deflate\r\n\r\n",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + accept + "\r\n"},
        // Names without case, token lists, "chat" among the offered subprotocols.
        {"GET / HTTP/1.1\nhost: x\nsec-websocket-key: " + key + "\nUPGRADE: WebSocket\n"
         "connection: keep-alive,upgrade\nsec-websocket-protocol: superchat, chat\nsec-websocket-version: 13\n\n",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + accept +
             "Sec-WebSocket-Protocol: chat\r\n\r\n"},
        {"GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: 8\r\n\r\n",
         "HTTP/1.1 426 Upgrade Required\r\n"},
        {"GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: abc\r\nSec-WebSocket-Version: 13\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n"},
        // The maker's lines with one missing are no longer waited on: they are refused.
        {RemoteClient::request(key).replace(RemoteClient::request(key).find("Connection: keep-alive, Upgrade"),
                                            std::strlen("Connection: keep-alive, Upgrade"), "Connection: close"),
         "HTTP/1.1 400 Bad Request\r\n"},
        {"POST / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 Method Not Allowed\r\n"},
        {"GET /etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"},
        {"hello\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.request);
        Server s;
        Session x(s);
        ASSERT_TRUE(x.c.sendRaw(k.request.data(), k.request.size()));
        const std::string got = readFor(x.c.fd(), 2000);
        if (k.answer.find(" 101 ") != std::string::npos)
            EXPECT_EQ(got, k.answer);
        else
            EXPECT_EQ(got.substr(0, k.answer.size()), k.answer);
    }
}

TEST(WsHandshake, ThePageIsServedWholeWithTheStationsFactsAndNoPassPhrase)
{
    Server s;
    s.w->cfg.opusBitrate.store(64000);
    s.w->remote.audioChunkSamples.store(480);
    Session x(s);
    const std::string req = "GET /?x=1 HTTP/1.1\r\nHost: station\r\n\r\n";
    ASSERT_TRUE(x.c.sendRaw(req.data(), req.size()));
    const std::string got = readFor(x.c.fd(), 2000);
    const std::size_t body = got.find("\r\n\r\n") + 4;
    const std::string lengthLine = "Content-Length: " + std::to_string(got.size() - body) + "\r\n";
    EXPECT_NE(got.find(lengthLine), std::string::npos);
    EXPECT_NE(got.find("const STATION = { opus: true, chunkSamples: 480, alarms: [\"1-High temperature\", \"HI SWR error\""),
              std::string::npos);
    EXPECT_EQ(got.find("/*STATION*/"), std::string::npos);
    EXPECT_EQ(got.find(kPass), std::string::npos);
    EXPECT_TRUE(x.closedByServer());
}

TEST(WsHandshake, ASilentOrEndlessRequestIsDropped)
{
    Server s;
    s.w->remote.preAuthTimeoutMs.store(1500);
    {
        // Nothing at all: dropped, without an answer.
        Session x(s);
        EXPECT_TRUE(x.closedByServer(5000));
    }
    EXPECT_TRUE(s.log.contains("sent nothing within"));
    {
        // Header lines without an end: refused once the head is over its bound.
        Session x(s);
        std::string lines;
        for (int i = 0; i < 400; ++i)
            lines += "X-Filler-" + std::to_string(i) + ": aaaaaaaaaaaaaaaaaaaa\r\n";
        ASSERT_TRUE(x.c.sendRaw("GET / HTTP/1.1\r\n", 16));
        x.c.sendRaw(lines.data(), lines.size());
        EXPECT_EQ(readFor(x.c.fd(), 2000).rfind("HTTP/1.1 431 ", 0), 0u);
    }
    {
        // A request that never ends in time.
        Session x(s);
        ASSERT_TRUE(x.c.sendRaw("GET / HTTP/1.1\r\n", 16));
        EXPECT_EQ(readFor(x.c.fd(), 3000).rfind("HTTP/1.1 408 ", 0), 0u);
    }
    // Every refusal is said on standard error too.
    EXPECT_NE(s.log.stderrText().find("refused: 431"), std::string::npos);
}

TEST(WsPassphrase, WrongPhraseClosesTheConnectionAndLogsNoText)
{
    Server s;
    Session x(s);
    x.open();
    ASSERT_TRUE(x.c.sendText("ham-shack-13"));
    EXPECT_TRUE(x.closedByServer());
    x.finish();
    EXPECT_EQ(s.w->remote.wsAuthorized.load(), 0);
    EXPECT_EQ(s.w->remote.wsClientFD.load(), -1);  // it never held the slot
    EXPECT_TRUE(s.log.contains("remote pass phrase is wrong"));
    EXPECT_FALSE(s.log.contains("ham-shack"));
}

TEST(WsPassphrase, RightPhraseAuthorisesAndASecondOneChangesNothing)
{
    Server s;
    s.w->remote.audioBufferChunks.store(20);
    Session x(s);
    x.authorise();
    // The prebuffer becomes the negative of the chunk count, here 20 to -20. It has its own wait
    // because it may be stored after the authorised flag that authorise() waits for.
    Session::waitUntil([&] { return s.w->remote.playPrebuffer.load() == -20; });
    EXPECT_EQ(s.w->remote.playPrebuffer.load(), -20);
    ASSERT_TRUE(x.c.sendText(kPass));
    // This text has twelve characters like the phrase, so a second check of the phrase would have
    // to reject it and close the connection.
    ASSERT_TRUE(x.c.sendText("XY0000100002"));
    ASSERT_TRUE(x.c.sendText("anything"));
    RemoteFrame f;
    EXPECT_EQ(x.c.readFrame(f, 200), -2);  // still open, nothing sent
    EXPECT_EQ(s.w->remote.wsAuthorized.load(), 1);
    // The value is 1 after the handshake and 2 once the phrase has been handled; the three later
    // texts leave it there.
    EXPECT_EQ(s.w->remote.isFirst.load(), 2);
    x.finish();
    // Authorisation ends with the connection, so the next client must send the phrase itself.
    EXPECT_EQ(s.w->remote.wsAuthorized.load(), 0);
    EXPECT_TRUE(s.log.contains("remote pass phrase matched"));
    EXPECT_TRUE(s.log.contains("Receiving data"));
    EXPECT_FALSE(s.log.contains(kPass));
}

TEST(WsFrames, ATextFrameIsCompleteOnlyWithItsKeyAndPayload)
{
    Server s;
    Session x(s);
    x.open();
    // Byte 1 = 12: sixteen more bytes, the key and twelve payload bytes.
    std::string f = textFrame(12, kPass);
    ASSERT_TRUE(x.c.sendRaw(f.data(), f.size() - 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(s.w->remote.wsAuthorized.load(), 0);
    ASSERT_TRUE(x.c.sendRaw(f.data() + f.size() - 1, 1));
    Session::waitUntil([&] { return s.w->remote.wsAuthorized.load() == 1; });
    EXPECT_EQ(s.w->remote.wsAuthorized.load(), 1);
}

TEST(WsFrames, TheLongTextFormPassesTheLengthTestOnlyWith128)
{
    for (std::size_t payload : {126u, 125u}) {
        SCOPED_TRACE(payload);
        Server s;
        Session x(s);
        x.open();
        std::string f = textFrame(126, std::string(payload, 'p'));
        ASSERT_TRUE(x.c.sendRaw(f.data(), f.size()));
        EXPECT_TRUE(x.closedByServer());
        x.finish();
        // 128 bytes after the length field pass the length test and then fail as a phrase.
        EXPECT_EQ(s.log.contains("wrong message length"), payload != 126);
        EXPECT_EQ(s.log.contains("remote pass phrase is wrong"), payload == 126);
    }
}

TEST(WsFrames, FramesTheBufferCannotHoldAreRefusedAndClosed)
{
    struct Case {
        const char* what;
        std::string frame;
    };
    std::string bigLong = std::string("\x82\x7e\x03\xfd", 4) + "SP";   // m = 1021
    bigLong += std::string(1019, 'z');
    std::string shortOne("\x82\x01", 2);
    shortOne += "S";
    shortOne += std::string(3, 'x');
    std::string soTooLong = std::string("\x82\x7e\x00\x0a", 4) + "SO" + std::string("\x00\x00\x00\x05", 4) + "abcd";
    std::string otherForm = std::string("\x82\x7f\x00\x01\x00\x00", 6);
    std::string masked64 = std::string("\x82\xff\x00\x00\x00\x00\x00\x01\x00\x00", 10) + "keyk";
    for (const Case& k : {Case{"long binary over 1,020", bigLong}, Case{"short binary below 2", shortOne},
                          Case{"SO longer than its frame", soTooLong}, Case{"count form too long", otherForm},
                          Case{"masked 64-bit length over the buffer", masked64}}) {
        SCOPED_TRACE(k.what);
        Server s;
        Session x(s);
        x.authorise();
        ASSERT_TRUE(x.c.sendRaw(k.frame.data(), k.frame.size()));
        EXPECT_TRUE(x.closedByServer());
    }
}

TEST(WsFrames, MessagesThatMatchNothingAreSkipped)
{
    Server s;
    Session x(s);
    x.authorise();
    // All five frames go out in one write, so the server must consume each to its exact end. A
    // skip that took a byte too many or too few would lose the frame boundary, and the key sent
    // afterwards would not be recognised.
    std::string frames = std::string("\x82\x04XXab", 6)                       // unknown short tag
                         + std::string("\x82\x7e\x00\x04SPzz", 8)             // "SP" from the client
                         + std::string("\x82\x7e\x00\x08SO\x00\x00\x00\x02hi", 12)  // audio
                         + std::string("\x88\x02\x00\x00", 4)                 // another frame type
                         + std::string("\x82\x80\x00\x00\x00\x02", 6);        // count form, empty
    ASSERT_TRUE(x.c.sendRaw(frames.data(), frames.size()));
    std::string key = "ZARVFD9";
    ASSERT_TRUE(x.c.sendShort("ST", key.data(), key.size()));
    Session::waitUntil([&] { return s.w->cfg.fftDivide.load() == 9; });
    EXPECT_EQ(s.w->cfg.fftDivide.load(), 9);
    EXPECT_EQ(s.w->remote.wsAuthorized.load(), 1);
    EXPECT_TRUE(s.log.contains("wrong message type: 88"));
    EXPECT_TRUE(s.log.contains("wrong message type: 82"));
}

TEST(WsFrames, MaskedFramesInEveryLengthFormReachTheirMessages)
{
    Server s;
    Session x(s);
    openAsBrowser(x.c);
    const std::string pass = maskedFrame(0x81, kPass);
    ASSERT_TRUE(x.c.sendRaw(pass.data(), pass.size()));
    Session::waitUntil([&] { return s.w->remote.wsAuthorized.load() == 1; });
    ASSERT_EQ(s.w->remote.wsAuthorized.load(), 1);
    for (int bits : {7, 16, 64}) {
        SCOPED_TRACE(bits);
        const std::string digits = std::to_string(bits);
        const std::string f = maskedFrame(0x82, "STZARVFD" + digits, bits);
        ASSERT_TRUE(x.c.sendRaw(f.data(), f.size()));
        Session::waitUntil([&] { return s.w->cfg.fftDivide.load() == bits; });
        EXPECT_EQ(s.w->cfg.fftDivide.load(), bits);
    }
    // Port data in the long form, unmasked by the reader before it is written.
    int ser[2];
    ASSERT_EQ(::pipe2(ser, O_NONBLOCK), 0);
    s.w->trx.serFD.store(ser[1]);
    const std::string pa = "PA" + std::string(300, 'q');
    const std::string f = maskedFrame(0x82, pa, 16);
    ASSERT_TRUE(x.c.sendRaw(f.data(), f.size()));
    EXPECT_EQ(readFor(ser[0], 1000), std::string(300, 'q'));
    x.finish();
    ::close(ser[0]);
    ::close(ser[1]);
}

TEST(WsFrames, PingIsAnsweredWithPongAndCloseWithClose)
{
    Server s;
    Session x(s);
    openAsBrowser(x.c);
    const std::string frames = maskedFrame(0x81, kPass) + maskedFrame(0x89, "are you there");
    ASSERT_TRUE(x.c.sendRaw(frames.data(), frames.size()));
    EXPECT_EQ(readFor(x.c.fd(), 5000), std::string("\x8a\x0d", 2) + "are you there");
    const std::string bye = maskedFrame(0x88, std::string("\x03\xe8", 2) + "bye");
    ASSERT_TRUE(x.c.sendRaw(bye.data(), bye.size()));
    EXPECT_EQ(readFor(x.c.fd(), 5000), std::string("\x88\x02\x03\xe8", 4));
    EXPECT_TRUE(x.closedByServer());
    x.finish();
    EXPECT_EQ(s.w->remote.wsAuthorized.load(), 0);
    EXPECT_EQ(s.w->remote.operatorSlot.load(), 0);
}

TEST(WsFrames, FramesAStandardReaderCannotTakeCloseWithOneLine)
{
    const std::string cases[] = {
        maskedFrame(0x02, "STZARVBANK"),             // a first fragment
        maskedFrame(0x80, "STZARVBANK"),             // a continuation
        maskedFrame(0xC2, "STZARVBANK"),             // an extension bit
        maskedFrame(0x83, "xx"),                     // a reserved opcode
        maskedFrame(0x82, std::string(1100, 'z'), 16),  // over the buffer
    };
    for (const std::string& f : cases) {
        SCOPED_TRACE(static_cast<int>(static_cast<uint8_t>(f[0])));
        Server s;
        const int bank = s.w->cfg.bankIdx.load();
        Session x(s);
        openAsBrowser(x.c);
        const std::string pass = maskedFrame(0x81, kPass);
        ASSERT_TRUE(x.c.sendRaw(pass.data(), pass.size()));
        x.c.sendRaw(f.data(), f.size());
        EXPECT_EQ(static_cast<uint8_t>(readFor(x.c.fd(), 5000)[0]), 0x88);  // told, then closed
        EXPECT_TRUE(x.closedByServer());
        x.finish();
        EXPECT_EQ(s.w->cfg.bankIdx.load(), bank);
    }
}

TEST(WsLogin, TheWaitGrowsAfterThreeWrongPhrases)
{
    const int want[][2] = {{0, 0}, {2, 0}, {3, 1000}, {4, 2000}, {5, 4000}, {9, 64000}, {40, 64000}};
    for (const auto& k : want)
        EXPECT_EQ(wsLoginDelayMs(k[0]), k[1]) << k[0];
}

TEST(WsLogin, WrongPhrasesFromOneAddressAreSpacedOutUntilARightOne)
{
    Server s;
    auto tryPhrase = [&](const std::string& phrase) {
        Session x(s);
        openAsBrowser(x.c);
        const std::string f = maskedFrame(0x81, phrase);
        x.c.sendRaw(f.data(), f.size());
        std::string got = readFor(x.c.fd(), 1000);
        x.finish();
        return got;
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(tryPhrase("guess"), closeFrame(1008, "wrong pass phrase"));
    // Even the right phrase is not looked at before the wait is over.
    EXPECT_EQ(tryPhrase(kPass), closeFrame(1013, "too many wrong pass phrases, wait 1 s"));
    EXPECT_EQ(tryPhrase("guess"), closeFrame(1013, "too many wrong pass phrases, wait 1 s"));
    EXPECT_EQ(s.w->remote.wsAuthorized.load(), 0);
    // A flood of early tries costs one line per wait.
    const std::string err = s.log.stderrText();
    const std::size_t once = err.find("not examined: too many wrong ones");
    EXPECT_NE(once, std::string::npos);
    EXPECT_EQ(err.find("not examined", once + 1), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(tryPhrase(kPass), "");  // accepted: nothing to say, the frames follow
    // The right phrase forgot the failures.
    EXPECT_EQ(wsLoginWaitMs(s.w.get(), "local", std::chrono::steady_clock::now()), 0);
    EXPECT_EQ(tryPhrase("guess"), closeFrame(1008, "wrong pass phrase"));
    EXPECT_FALSE(s.log.contains(kPass));
}

TEST(WsMessages, BinaryMessagesBeforeThePassPhraseAreIgnored)
{
    Server s;
    // Starting from 3 makes an early effect visible, as the key asks for 7. The phrase follows it
    // to show that the ignored key is not replayed after authorisation.
    s.w->cfg.fftDivide.store(3);
    Session x(s);
    x.open();
    std::string key = "ZARVFD7";
    ASSERT_TRUE(x.c.sendShort("ST", key.data(), key.size()));
    ASSERT_TRUE(x.c.sendText(kPass));
    x.finish();
    EXPECT_EQ(s.w->cfg.fftDivide.load(), 3);
}

TEST(WsMessages, PortDataIsWrittenUnchanged)
{
    Server s;
    int cat[2], ser[2];
    // Pipes stand in for the CAT and serial ports: the server writes to one end and the test reads
    // the other.
    ASSERT_EQ(::pipe2(cat, O_NONBLOCK), 0);
    ASSERT_EQ(::pipe2(ser, O_NONBLOCK), 0);
    s.w->remote.catFD.store(cat[1]);
    s.w->trx.serFD.store(ser[1]);
    Session x(s);
    x.authorise();
    ASSERT_TRUE(x.c.sendShort("CA", "FA;", 3));
    // The zero byte in the middle would cut the data short if it were handled as a C string, so
    // all four bytes must arrive by count.
    ASSERT_TRUE(x.c.sendShort("SC", "\x01\x02\x00\xff", 4));
    ASSERT_TRUE(x.c.sendShort("PA", "TU120;", 6));
    // The join guarantees that all three messages have been written before the pipes are read, and
    // that no thread still uses the descriptors when they are closed.
    x.finish();
    EXPECT_EQ(readFor(cat[0], 100), "FA;");
    // The SC and PA messages share the serial port, so their bytes arrive one after the other in
    // the order sent.
    EXPECT_EQ(readFor(ser[0], 100), std::string("\x01\x02\x00\xff", 4) + "TU120;");
    const std::string err = s.log.stderrText();
    EXPECT_NE(err.find("EIK, CA\nEIK, SC\nEIK, PA\nS BUFFER WEB SERVER : TU120;\n"), std::string::npos);
    for (int fd : {cat[0], cat[1], ser[0], ser[1]})
        ::close(fd);
}

// Data for a port that is not open (local mode, another use mode) is dropped with one line
// per port and connection; the operator stays connected and nothing about the bridge changes.
TEST(WsMessages, DataForAPortThatIsNotOpenIsDroppedAndTheOperatorStays)
{
    Server s;
    s.w->cfg.fftDivide.store(0);
    Session x(s);
    x.authorise();
    for (const char* tag : {"CA", "SC", "PA", "CA", "SC", "PA"})
        ASSERT_TRUE(x.c.sendShort(tag, "ID;", 3));
    // Still served: a remote key after the dropped data takes effect.
    ASSERT_TRUE(x.c.sendShort("ST", "ZARVFD4", 7));
    Session::waitUntil([&] { return s.w->cfg.fftDivide.load() == 4; });
    EXPECT_EQ(s.w->cfg.fftDivide.load(), 4);
    EXPECT_FALSE(x.closedByServer(300));
    EXPECT_EQ(s.w->remote.wsAuthorized.load(), 1);
    x.finish();
    auto count = [&](const std::string& fragment) {
        int n = 0;
        for (const std::string& l : s.log.syslogLines())
            n += l.find(fragment) != std::string::npos;
        return n;
    };
    EXPECT_EQ(count("TCP read Error 7a") + count("TCP read Error 8a"), 0);
    EXPECT_EQ(count("remote CAT data dropped: the transceiver's CAT port is not open (the CAT bridge runs in "
                    "remote mode only)"),
              1);
    EXPECT_EQ(count("remote data-link data dropped: the transceiver's data link is not open"), 1);
    EXPECT_EQ(setupCell(&s.setup, CELL_CAT), '0');
    EXPECT_EQ(ExistError(s.w.get(), ALARM_REMOTE_CAT), 0);
    EXPECT_EQ(s.w->remote.remoteError.load(), 0);

    // The next connection is told again.
    Session y(s);
    y.authorise();
    ASSERT_TRUE(y.c.sendShort("CA", "ID;", 3));
    y.finish();
    EXPECT_EQ(count("remote CAT data dropped"), 2);
}

// A write that fails on an open port ends the connection; for the CAT port it also ends the
// bridge. The read end of a pipe takes no writes.
TEST(WsMessages, AFailedWriteOnAnOpenPortEndsTheConnection)
{
    struct Case {
        const char* tag;
        const char* logged;
    };
    for (const Case& k : {Case{"CA", "TCP read Error 7a 9"}, Case{"SC", "TCP read Error 7a 9"},
                          Case{"PA", "TCP read Error 8a 9"}}) {
        SCOPED_TRACE(k.tag);
        Server s;
        int cat[2], ser[2];
        ASSERT_EQ(::pipe2(cat, O_NONBLOCK), 0);
        ASSERT_EQ(::pipe2(ser, O_NONBLOCK), 0);
        s.w->remote.catFD.store(cat[0]);
        s.w->trx.serFD.store(ser[0]);
        setSetupCell(&s.setup, CELL_CAT, '1');
        Session x(s);
        x.authorise();
        ASSERT_TRUE(x.c.sendShort(k.tag, "ID;", 3));
        EXPECT_TRUE(x.closedByServer());
        x.finish();
        EXPECT_TRUE(s.log.contains(k.logged));
        const bool isCat = std::strcmp(k.tag, "CA") == 0;
        EXPECT_EQ(setupCell(&s.setup, CELL_CAT), isCat ? '0' : '1');
        EXPECT_EQ(ExistError(s.w.get(), ALARM_REMOTE_CAT), isCat ? 1 : 0);
        EXPECT_EQ(s.w->remote.remoteError.load(), isCat ? 1 : 0);
        EXPECT_EQ(s.w->remote.catFD.load(), isCat ? 0 : cat[0]) << "ExitCAT closed the port";
        for (int fd : {cat[1], ser[0], ser[1]})
            ::close(fd);
        if (!isCat)
            ::close(cat[0]);
    }
}

TEST(WsKeys, RemoteKeysByTable)
{
    struct Step {
        const char* key;
        int fftDivide;
        char source, variant;  // cells 47 and 48 afterwards
    };
    Server s;
    setSetupCell(&s.setup, CELL_FFTSRC, '0');
    setSetupCell(&s.setup, CELL_1600, '1');
    s.w->cfg.fftDivide.store(0);
    // The rows run in order on one station, so each expects what earlier rows left. "ZARVFD"
    // without a number changes nothing, "12x" is read as 12, and lower case does not match.
    // "ZARVFT02" selects source 1 and variant 1 and also moves the divide from 1 to 2, while
    // trailing text after "ZARVFT01" is ignored.
    const Step steps[] = {
        {"ZARVFD5", 5, '0', '1'},     {"ZARVFT01", 5, '1', '0'}, {"ZARVFD1", 1, '1', '0'},
        {"ZARVFT02", 2, '1', '1'},    {"ZARVFT00", 2, '0', '1'}, {"ZARVFD", 2, '0', '1'},
        {"ZARVFD12x", 12, '0', '1'},  {"ZARVTU2", 12, '0', '1'}, {"zarvfd3", 12, '0', '1'},
        {"ZARVFT01junk", 12, '1', '0'},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.key);
        // The key is placed straight in the station's buffer and dispStat is called directly, so
        // no socket or authorisation is involved.
        std::snprintf(s.w->remote.remoteKey, sizeof s.w->remote.remoteKey, "%s", st.key);
        dispStat(s.w.get());
        EXPECT_EQ(s.w->cfg.fftDivide.load(), st.fftDivide);
        EXPECT_EQ(setupCell(&s.setup, CELL_FFTSRC), st.source);
        EXPECT_EQ(setupCell(&s.setup, CELL_1600), st.variant);
        EXPECT_NE(s.log.stderrText().find(std::string("BUFFER Wsocket : ") + st.key + "\n"), std::string::npos);
    }
    // None of these keys runs a shell command, which also rules out the remount pair that goes
    // with saving the settings.
    EXPECT_TRUE(s.rec.commands().empty());
}

TEST(WsKeys, PanelKeysPressTheFrontPanelsButtons)
{
    struct Case {
        const char* key;
        int button;  // what the front-panel thread is handed
    };
    const Case cases[] = {{"ZARVKEY3", 3}, {"ZARVKEY6L", 6 | kRemoteButtonLong}, {"ZARVKEY1x", 1},
                          {"ZARVKEY7", 0},  {"ZARVKEY0", 0},  {"ZARVKEY", 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        Server s;
        std::snprintf(s.w->remote.remoteKey, sizeof s.w->remote.remoteKey, "%s", k.key);
        dispStat(s.w.get());
        EXPECT_EQ(s.w->input.remoteButton.load(), k.button);
    }
}

TEST(WsKeys, BankKeysStepTheBankByPrefix)
{
    Server s;
    s.w->cfg.maxBanks.store(3);
    s.w->cfg.bankIdx.store(1);
    for (const char* key : {"ZARVBANK", "ZARVPA1", "ZARVBANK and more"}) {
        std::snprintf(s.w->remote.remoteKey, sizeof s.w->remote.remoteKey, "%s", key);
        dispStat(s.w.get());
    }
    EXPECT_EQ(s.w->cfg.bankIdx.load(), 1);  // 1 -> 2 -> 0 -> 1
    EXPECT_NE(s.log.stderrText().find("ChangeBanco\n"), std::string::npos);
    persistDrain();  // the key handed the settings to the file writer
    EXPECT_NE(readFile(s.root.at("/opt/set/setup.txt")).find("NumBanco: 1\n"), std::string::npos);
}

TEST(WsKeys, RebootKeyRunsRebootThroughTheShellRunner)
{
    Server s;
    Session x(s);
    x.authorise();
    // The recorder takes the command in place of a real shell, so the machine running the test is
    // not restarted.
    ASSERT_TRUE(x.c.sendShort("ST", "ZARVRB", 6));
    x.finish();
    EXPECT_EQ(s.rec.commands(), std::vector<std::string>{"reboot"});
}

// The listening thread on a free port, with a short pre-authorisation time.
struct Listening {
    // Runs Wsocket on its own thread over this station. The destructor stops and joins that thread
    // before s is destroyed.
    Server s;
    std::thread t;

    explicit Listening(int preAuthMs, bool factoryPhrase = false)
    {
        s.w->remote.preAuthTimeoutMs.store(preAuthMs);
        s.w->remote.factoryPassphrase.store(factoryPhrase ? 1 : 0);
        t = std::thread(Wsocket, s.w.get());
        Session::waitUntil([&] { return s.w->remote.wsListenPort.load() != 0; }, 10000);
    }
    ~Listening() { stop(); }
    void stop()
    {
        requestShutdown(s.w.get());
        if (t.joinable())
            t.join();
    }
    bool connect(RemoteClient& c)
    {
        std::string err;
        return c.connectTo("127.0.0.1", s.w->remote.wsListenPort.load(), err);
    }
};

TEST(WsServer, ASilentClientLosesTheSlotAfterThePreAuthorisationTime)
{
    Listening l(500);
    ASSERT_NE(l.s.w->remote.wsListenPort.load(), 0);
    RemoteClient silent, next;
    ASSERT_TRUE(l.connect(silent));
    std::string err;
    ASSERT_TRUE(silent.handshake(err)) << err;
    // The next connection is served beside the silent one and logs in at once: its own
    // pre-authorisation time runs from its own connect, so it cannot wait for the silent
    // one's end first without racing its own.
    ASSERT_TRUE(l.connect(next));
    ASSERT_TRUE(next.handshake(err, 5000)) << err;
    ASSERT_TRUE(next.sendText(kPass));
    Session::waitUntil([&] { return l.s.w->remote.wsAuthorized.load() == 1; });
    EXPECT_EQ(l.s.w->remote.wsAuthorized.load(), 1);
    RemoteFrame f;
    EXPECT_EQ(silent.readFrame(f, 10000), 0);
    EXPECT_EQ(l.s.w->remote.wsAuthorized.load(), 1);
    EXPECT_TRUE(l.s.log.contains("remote client sent no valid pass phrase"));
}

TEST(WsServer, WaitingConnectionsNeverHoldTheSlotAndASecondOperatorIsToldBusy)
{
    Listening l(8000);
    // Connections that are slow to log in wait beside the slot; they keep nobody out.
    RemoteClient idle[3];
    for (RemoteClient& c : idle) {
        ASSERT_TRUE(l.connect(c));
        ASSERT_TRUE(c.sendRaw("GET / HTTP/1.1\r\n", 16));
    }
    RemoteClient first;
    ASSERT_TRUE(l.connect(first));
    openAsBrowser(first);
    const std::string pass = maskedFrame(0x81, kPass);
    ASSERT_TRUE(first.sendRaw(pass.data(), pass.size()));
    Session::waitUntil([&] { return l.s.w->remote.wsAuthorized.load() == 1; });
    ASSERT_EQ(l.s.w->remote.wsAuthorized.load(), 1);

    // The right phrase while an operator is connected: told, and the operator stays.
    RemoteClient second;
    ASSERT_TRUE(l.connect(second));
    openAsBrowser(second);
    ASSERT_TRUE(second.sendRaw(pass.data(), pass.size()));
    EXPECT_EQ(readFor(second.fd(), 5000), closeFrame(1013, "the station is busy: another operator is connected"));
    EXPECT_EQ(l.s.w->remote.wsAuthorized.load(), 1);

    // A fifth connection from the same address while four wait is turned away (either
    // of the two last ones: each takes its place on a thread of its own).
    RemoteClient more[2];
    for (RemoteClient& c : more)
        ASSERT_TRUE(l.connect(c));
    int refused = 0;
    for (RemoteClient& c : more)
        refused += readFor(c.fd(), 1000).rfind("HTTP/1.1 503 ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(refused, 1) << l.s.log.stderrText();

    first.close();
    Session::waitUntil([&] { return l.s.w->remote.operatorSlot.load() == 0; });
    EXPECT_EQ(l.s.w->remote.operatorSlot.load(), 0);
    EXPECT_EQ(l.s.w->remote.wsAuthorized.load(), 0);
}

TEST(WsServer, AClientKilledMidStreamLeavesTheNextOneServed)
{
    Listening l(5000);
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        std::vector<uint8_t> spectrum(1024, 100);
        while (sending.load())
            sendWebSockSerSpectrFrame(l.s.w.get(), spectrum.data(), 1024);
    });
    // The sender ends however the test does.
    struct Stop {
        std::atomic<bool>& flag;
        std::thread& t;
        ~Stop()
        {
            flag.store(false);
            t.join();
        }
    } stop{sending, sender};
    {
        RemoteClient first;
        ASSERT_TRUE(l.connect(first));
        std::string err;
        ASSERT_TRUE(first.handshake(err)) << err;
        ASSERT_TRUE(first.sendText(kPass));
        RemoteFrame f;
        ASSERT_EQ(first.readFrame(f, 10000), 1);
        // Reset, not a polite close: the connection dies with frames in flight.
        linger lg{1, 0};
        ::setsockopt(first.fd(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    }
    // The server learns of the reset from its next write to the dead connection; until
    // then the killed client holds the operator slot and a new one is told it is busy.
    Session::waitUntil([&] { return l.s.w->remote.operatorSlot.load() == 0; });
    EXPECT_EQ(l.s.w->remote.operatorSlot.load(), 0) << "the killed client keeps the operator slot";
    RemoteClient second;
    ASSERT_TRUE(l.connect(second));
    std::string err;
    ASSERT_TRUE(second.handshake(err)) << err;
    ASSERT_TRUE(second.sendText(kPass));
    RemoteFrame f;
    ASSERT_EQ(second.readFrame(f, 10000), 1);
    EXPECT_EQ(f.tag, "SP");
}

TEST(WsServer, TheFactoryPhraseIsSaidWhenTheServerStarts)
{
    for (bool factory : {true, false}) {
        Listening l(1000, factory);
        ASSERT_NE(l.s.w->remote.wsListenPort.load(), 0);
        EXPECT_EQ(l.s.log.stderrText().find("the factory pass phrase applies") != std::string::npos, factory);
        EXPECT_FALSE(l.s.log.contains(kPass));
    }
}

TEST(WsServer, TheThreadEndsSoonAfterTheRunFlagDrops)
{
    Listening l(10000);
    RemoteClient c;
    ASSERT_TRUE(l.connect(c));
    // Taken by the server and waiting in the handshake read: a connection still in the
    // listen queue would be reset with the listening socket instead of closed.
    Session::waitUntil([&] { return l.s.log.contains("Connected by 127.0.0.1"); });
    ASSERT_TRUE(l.s.log.contains("Connected by 127.0.0.1"));
    auto t0 = std::chrono::steady_clock::now();
    l.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    RemoteFrame f;
    EXPECT_EQ(c.readFrame(f, 1000), 0);
}

// A port another program holds: a listening socket on a free port of every address (-1
// when it cannot be had); the port number in *port.
int takeFreePort(int* port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

TEST(WsServer, AnOccupiedPortIsNamedOnceAndServedOnceItIsFree)
{
    Server s;
    int port = 0;
    const int busy = takeFreePort(&port);
    ASSERT_GE(busy, 0);
    s.w->cfg.tcpPort.store(port);
    std::thread t(Wsocket, s.w.get());
    const std::string taken = "Binding error 98: remote port " + std::to_string(port) + ": address in use";
    Session::waitUntil([&] { return s.log.contains(taken); }, 20000);
    EXPECT_TRUE(s.log.contains(taken));
    // Several tries go by while the port stays taken, each one quiet.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(s.w->remote.wsListenPort.load(), 0);
    ::close(busy);
    Session::waitUntil([&] { return s.w->remote.wsListenPort.load() == port; }, 20000);
    EXPECT_EQ(s.w->remote.wsListenPort.load(), port);
    RemoteClient c;
    std::string err;
    EXPECT_TRUE(c.connectTo("127.0.0.1", port, err)) << err;
    Session::waitUntil([&] { return s.log.contains("Connected by 127.0.0.1"); }, 20000);
    EXPECT_TRUE(s.log.contains("Connected by 127.0.0.1"));
    int reports = 0;
    for (const std::string& line : s.log.syslogLines())
        reports += line.find("Binding error") != std::string::npos;
    EXPECT_EQ(reports, 1);
    requestShutdown(s.w.get());
    t.join();
}

TEST(WsServer, AStationStoppedWhileItsPortIsTakenEndsTheServer)
{
    Server s;
    int port = 0;
    const int busy = takeFreePort(&port);
    ASSERT_GE(busy, 0);
    s.w->cfg.tcpPort.store(port);
    std::thread t(Wsocket, s.w.get());
    Session::waitUntil([&] { return s.log.contains("Binding error 98"); }, 20000);
    EXPECT_TRUE(s.log.contains("Binding error 98"));
    requestShutdown(s.w.get());
    t.join();
    ::close(busy);
    EXPECT_EQ(s.w->remote.wsListenPort.load(), 0);
}

} // namespace
