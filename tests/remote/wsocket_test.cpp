// The WebSocket server: the handshake as the station reads it, the pass phrase, the
// inbound frame forms and every message's effect, the remote keys, the frames it
// refuses, and the listening thread's one client slot.
#include "remote/wsocket.h"

#include "alarms/alarms.h"
#include "core/settings.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "remote/client.h"
#include "remote/frames.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// The phrase is twelve characters long, and the split-frame test relies on that when it passes 12
// as the length byte.
constexpr const char* kPass = "ham-shack-12";

// Holds the station's state for one test, with pointers in w to its own setup block and mutex.
// Both are declared before w, so they outlive it.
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
        InitAlarmCatalogue(w.get());
        w->alarm.alarmsMuted.store(0);
        w->remote.wsMutex = &wsMutex;
        // The phrase is stored after the init calls, so nothing they write can replace it.
        std::snprintf(w->remote.remotePassphrase, sizeof w->remote.remotePassphrase, "%s", kPass);
        // Port 0 lets the system pick a free port; Listening then reads the real number from
        // wsListenPort.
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
    // A failed ASSERT leaves only this helper, not the test that called it. The flag is set on the
    // server thread, so it is polled first and then asserted, since waitUntil does not report a
    // timeout.
    void authorise()
    {
        open();
        ASSERT_TRUE(c.sendText(kPass));
        waitUntil([&] { return s.w->remote.wsAuthorized.load() == 1; });
        ASSERT_EQ(s.w->remote.wsAuthorized.load(), 1);
    }
    // True when the server has closed its end (the client reads the end of the stream).
    bool closedByServer(int ms = 2000)
    {
        RemoteFrame f;
        // A result of 0 is the end of the stream. A frame still queued would be returned first and
        // make this false.
        return c.readFrame(f, ms) == 0;
    }
    template <class Pred>
    static void waitUntil(Pred p, int ms = 2000)
    {
        // The default of 2000 ms gives 400 polls of 5 ms. The condition is tested before each
        // sleep, so one that already holds costs no time.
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

TEST(WsHandshake, ARequestMissingALineIsNeverAnsweredUntilTheLineComes)
{
    struct Case {
        const char* drop;   // the line left out of the request
        std::string sent;   // what the client sends instead
        const char* later;  // the line that completes the count
    };
    // The completing lines show what counts: a protocol line with the value "x" is enough, and so
    // is a later Host line, while "Connection: Upgrade" without "keep-alive" is not.
    const Case cases[] = {Case{"Sec-WebSocket-Protocol: chat\r\n", "", "Sec-WebSocket-Protocol: x\r\n"},
                          Case{"Connection: keep-alive, Upgrade\r\n", "Connection: Upgrade\r\n",
                               "Connection: keep-alive, Upgrade\r\n"},
                          // A line longer than 1,023 bytes is read in pieces, and neither counts.
                          Case{"Host: hfamp\r\n", "Host: " + std::string(1100, 'h') + "\r\n",
                               "Host: again\r\n"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.drop);
        Server s;
        Session x(s);
        std::string req = RemoteClient::request("abc");
        req.replace(req.find(k.drop), std::strlen(k.drop), k.sent);
        ASSERT_TRUE(x.c.sendRaw(req.data(), req.size()));
        // Silence for 300 ms shows that the request is still incomplete. The answer after the
        // later line then proves that the connection stayed open and kept its count.
        EXPECT_EQ(readFor(x.c.fd(), 300), "");
        ASSERT_TRUE(x.c.sendRaw(k.later, std::strlen(k.later)));
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and ignores the rest of the answer.
        EXPECT_EQ(readFor(x.c.fd(), 2000).rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
    }
}

TEST(WsPassphrase, WrongPhraseClosesTheConnectionAndLogsNoText)
{
    Server s;
    Session x(s);
    x.open();
    ASSERT_TRUE(x.c.sendText("ham-shack-13"));
    EXPECT_TRUE(x.closedByServer());
    // The client may see the close before the server thread has finished its clean-up, so the join
    // comes before the flags are read.
    x.finish();
    EXPECT_EQ(s.w->remote.wsAuthorized.load(), 0);
    EXPECT_EQ(s.w->remote.wsClientFD.load(), 0);
    EXPECT_TRUE(s.log.contains("remote pass phrase is wrong"));
    // Both the right and the wrong phrase begin with "ham-shack", so this one search shows that
    // neither reached the log.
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
    // The frame has 18 bytes: two of header, four of key and twelve of payload. Holding back the
    // last one leaves the server with 15 of the 16 it needs.
    ASSERT_TRUE(x.c.sendRaw(f.data(), f.size() - 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Still 1 after 200 ms, so the partial text was not taken as a phrase. Had it been, the
    // connection would have been closed as wrong.
    EXPECT_EQ(s.w->remote.isFirst.load(), 1);
    ASSERT_TRUE(x.c.sendRaw(f.data() + f.size() - 1, 1));
    Session::waitUntil([&] { return s.w->remote.wsAuthorized.load() == 1; });
    EXPECT_EQ(s.w->remote.wsAuthorized.load(), 1);
}

TEST(WsFrames, TheLongTextFormPassesTheLengthTestOnlyWith128)
{
    // The two sizes sit on either side of the test: 126 puts 128 in the length field and goes on
    // to the phrase check, while 125 puts 127 there and is refused for its length. Both end in a
    // close, so the log tells them apart.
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
        EXPECT_EQ(s.w->remote.wsClientFD.load(), 0);
    }
}

TEST(WsFrames, FramesTheBufferCannotHoldAreRefusedAndClosed)
{
    struct Case {
        const char* what;
        std::string frame;
    };
    // The length field 03 FD is 1021, one over the limit, and the tag plus 1019 filler bytes match
    // it exactly.
    std::string bigLong = std::string("\x82\x7e\x03\xfd", 4) + "SP";   // m = 1021
    bigLong += std::string(1019, 'z');
    // A length of 1 has no room for the two-letter tag.
    std::string shortOne("\x82\x01", 2);
    shortOne += "S";
    shortOne += std::string(3, 'x');
    // The frame's 10 bytes are the tag, a four-byte length and four bytes of audio, but the inner
    // length claims five.
    std::string soTooLong = std::string("\x82\x7e\x00\x0a", 4) + "SO" + std::string("\x00\x00\x00\x05", 4) + "abcd";
    // Only the six header bytes are sent, so the close must come from the count alone and not from
    // data that follows.
    std::string otherForm = std::string("\x82\xff\x00\x01\x00\x00", 6);
    for (const Case& k : {Case{"long binary over 1,020", bigLong}, Case{"short binary below 2", shortOne},
                          Case{"SO longer than its frame", soTooLong}, Case{"count form too long", otherForm}}) {
        SCOPED_TRACE(k.what);
        Server s;
        Session x(s);
        // The session is authorised first because binary messages are ignored before the phrase.
        // Each case needs a new one, since a refusal ends the connection.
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

TEST(WsMessages, APortThatIsNotOpenEndsTheConnection)
{
    struct Case {
        const char* tag;
        const char* logged;
    };
    // The 9 that ends each text is the Linux error number EBADF, given for a write to a descriptor
    // that is not open.
    for (const Case& k : {Case{"CA", "TCP read Error 7a 9"}, Case{"SC", "TCP read Error 7a 9"},
                          Case{"PA", "TCP read Error 8a 9"}}) {
        SCOPED_TRACE(k.tag);
        Server s;
        // The cell is set to '1' first so that its drop to '0' can be seen for CA, and its staying
        // at '1' for the other two.
        setSetupCell(&s.setup, CELL_CAT, '1');
        Session x(s);
        x.authorise();
        ASSERT_TRUE(x.c.sendShort(k.tag, "ID;", 3));
        EXPECT_TRUE(x.closedByServer());
        x.finish();
        EXPECT_TRUE(s.log.contains(k.logged));
        const bool cat = std::strcmp(k.tag, "CA") == 0;
        // A failed CAT write also ends the CAT bridge.
        EXPECT_EQ(setupCell(&s.setup, CELL_CAT), cat ? '0' : '1');
        EXPECT_EQ(ExistError(s.w.get(), ALARM_REMOTE_CAT), cat ? 1 : 0);
        EXPECT_EQ(s.w->remote.remoteError.load(), cat ? 1 : 0);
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

TEST(WsKeys, BankKeysStepTheBankByPrefix)
{
    Server s;
    s.w->cfg.maxBanks.store(3);
    s.w->cfg.bankIdx.store(1);
    // "ZARVPA1" steps the bank just as "ZARVBANK" does. Three steps through three banks end at the
    // starting index, so the "ChangeBanco" line is what shows that steps were taken.
    for (const char* key : {"ZARVBANK", "ZARVPA1", "ZARVBANK and more"}) {
        std::snprintf(s.w->remote.remoteKey, sizeof s.w->remote.remoteKey, "%s", key);
        dispStat(s.w.get());
    }
    EXPECT_EQ(s.w->cfg.bankIdx.load(), 1);  // 1 -> 2 -> 0 -> 1
    EXPECT_NE(s.log.stderrText().find("ChangeBanco\n"), std::string::npos);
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

    explicit Listening(int preAuthMs)
    {
        // The time limit is stored before the thread starts, so the first client already falls
        // under it.
        s.w->remote.preAuthTimeoutMs.store(preAuthMs);
        t = std::thread(Wsocket, s.w.get());
        // A port number other than 0 means that the listener is ready. A timeout leaves it at 0
        // without an error, so a test can check it before connecting.
        Session::waitUntil([&] { return s.w->remote.wsListenPort.load() != 0; }, 10000);
    }
    ~Listening() { stop(); }
    void stop()
    {
        s.w->running.store(0);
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
    // The silent client completes its handshake but never sends a phrase, so the time limit has to
    // cover the wait for the phrase too.
    ASSERT_TRUE(silent.handshake(err)) << err;
    ASSERT_TRUE(l.connect(next));  // waits in the backlog
    // The system completes a TCP connection before the server accepts it, so connecting succeeds
    // at once. The handshake is answered only when the slot is free, hence the 5000 ms against a
    // limit of 500.
    ASSERT_TRUE(next.handshake(err, 5000)) << err;
    RemoteFrame f;
    EXPECT_EQ(silent.readFrame(f, 1000), 0);
    ASSERT_TRUE(next.sendText(kPass));
    Session::waitUntil([&] { return l.s.w->remote.wsAuthorized.load() == 1; });
    EXPECT_EQ(l.s.w->remote.wsAuthorized.load(), 1);
    EXPECT_TRUE(l.s.log.contains("remote client sent no valid pass phrase"));
}

TEST(WsServer, AClientKilledMidStreamLeavesTheNextOneServed)
{
    Listening l(5000);
    std::atomic<bool> sending{true};
    // The sender runs through the whole test, also while no client is connected and while the
    // first one's socket is dying. The server thread must free the slot with these sends going on.
    std::thread sender([&] {
        std::vector<uint8_t> spectrum(1024, 100);
        while (sending.load())
            sendWebSockSerSpectrFrame(l.s.w.get(), spectrum.data(), 1024);
    });
    {
        RemoteClient first;
        ASSERT_TRUE(l.connect(first));
        std::string err;
        ASSERT_TRUE(first.handshake(err)) << err;
        ASSERT_TRUE(first.sendText(kPass));
        RemoteFrame f;
        // One received frame proves that the stream was running before the connection is reset.
        ASSERT_EQ(first.readFrame(f, 2000), 1);
        // Reset, not a polite close: the connection dies with frames in flight.
        linger lg{1, 0};
        ::setsockopt(first.fd(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    }
    RemoteClient second;
    ASSERT_TRUE(l.connect(second));
    std::string err;
    ASSERT_TRUE(second.handshake(err)) << err;
    ASSERT_TRUE(second.sendText(kPass));
    RemoteFrame f;
    ASSERT_EQ(second.readFrame(f, 2000), 1);
    EXPECT_EQ(f.tag, "SP");
    // The sender uses the station inside l, so it is stopped and joined before l is destroyed.
    sending.store(false);
    sender.join();
}

TEST(WsServer, TheThreadEndsSoonAfterTheRunFlagDrops)
{
    // The limit of 10000 ms is far above the 1500 ms allowed below, so ending in time can only be
    // due to the run flag.
    Listening l(10000);
    RemoteClient c;
    ASSERT_TRUE(l.connect(c));  // waiting in the handshake read
    auto t0 = std::chrono::steady_clock::now();
    l.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    RemoteFrame f;
    EXPECT_EQ(c.readFrame(f, 1000), 0);
}

TEST(WsServer, AnOccupiedPortEndsTheThreadWithItsMessage)
{
    Server s;
    int busy = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so the system picks one, and getsockname then tells
    // which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(busy, 1);
    socklen_t len = sizeof a;
    ::getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len);
    // Ports above 32767 become negative in the signed field but keep their 16 bits: 40000 is
    // stored as -25536.
    s.w->cfg.tcpPort.store(static_cast<int16_t>(ntohs(a.sin_port)));
    // The call runs on the test's own thread, so it would not come back if the bind succeeded.
    Wsocket(s.w.get());  // returns once the bind has failed
    ::close(busy);
    // 98 is the Linux error number EADDRINUSE.
    EXPECT_TRUE(s.log.contains("Binding error 98"));
}

} // namespace
