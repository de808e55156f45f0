// The outbound frames byte for byte, and the guarantees of the shared write: nothing
// for a client that is not authorised, no frames mixed between threads, no signal or
// hang for a client that vanished or stalled.
#include "remote/frames.h"

#include "core/settings.h"
#include "platform/log.h"
#include "remote/wsclient.h"

#include <opus/opus.h>

#include <fcntl.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

// Copies by the string's own length, so zero bytes inside it are kept.
std::vector<uint8_t> bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Reads four bytes, most significant first. The casts come before the shifts because a byte of
// 0x80 or more, shifted by 24 as an int, would reach the sign bit. Nothing checks the range: at +
// 3 must lie inside the frame, so callers check the size first.
uint32_t be32(const std::vector<uint8_t>& f, std::size_t at)
{
    return (uint32_t(f[at]) << 24) | (uint32_t(f[at + 1]) << 16) | (uint32_t(f[at + 2]) << 8) | f[at + 3];
}

TEST(Frames, StatusFrameOf58BytesIs62OnTheWire)
{
    SenderFixture f;
    std::string snap(57, 'x');
    snap += ';';
    sendWebSockStatusFrame(f.w.get(), snap.data(), 58);
    // 0x82, then the payload length 60 (the tag and 58 data bytes).
    EXPECT_EQ(f.drain(), bytes("\x82\x3cST" + snap));
}

TEST(Frames, ShortFramesCarryTheirTagAndSplitLongData)
{
    SenderFixture f;
    sendWebSockSerParFrame(f.w.get(), "abc", 3);
    // Seven bytes: two of header, two of tag and three of data. The length byte 5 counts the tag
    // and the data but not the header.
    EXPECT_EQ(f.drain(), bytes(std::string("\x82\x05PAabc", 7)));

    // A CAT reply of 300 bytes cannot fit the seven-bit length: three whole frames.
    std::string reply(299, 'q');
    // A seven-bit length goes up to 125, and the tag takes two of those bytes. At most 123 data
    // bytes fit, so two frames could carry 246 of the 300 and a third is needed.
    reply += ';';
    sendWebSockCatFrame(f.w.get(), reply.data(), 300);
    std::vector<std::vector<uint8_t>> frames;
    ASSERT_TRUE(splitFrames(f.drain(), frames));
    ASSERT_EQ(frames.size(), 3u);
    std::string joined;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i][1], frames[i].size() - 2);
        EXPECT_EQ(std::string(frames[i].begin() + 2, frames[i].begin() + 4), "CA");
        // Every piece repeats the header and tag. With those four bytes taken off, the pieces must
        // give the reply back without loss or reordering.
        joined.append(frames[i].begin() + 4, frames[i].end());
    }
    EXPECT_EQ(frames[0].size(), 4u + kWsShortFrameMaxData);
    EXPECT_EQ(frames[2].size(), 4u + 300 - 2 * kWsShortFrameMaxData);
    EXPECT_EQ(joined, reply);
}

TEST(Frames, SpectrumIsCutInto526BytePiecesWithTotalAndOffset)
{
    struct Case {
        int total;
        std::vector<uint32_t> offsets;
    };
    // The number of pieces is the total divided by 512, rounded up. 854 is 512 + 342 and gives two
    // pieces; 1706 is 3 * 512 + 170 and gives four, the last at offset 1536.
    for (const Case& c : {Case{1024, {0, 512}}, Case{1000, {0, 512}}, Case{854, {0, 512}},
                          Case{1706, {0, 512, 1024, 1536}}, Case{1, {0}}}) {
        SCOPED_TRACE(c.total);
        SenderFixture f;
        std::vector<uint8_t> data(c.total);
        for (int i = 0; i < c.total; ++i)
            data[i] = static_cast<uint8_t>(i * 7 + 1);
        sendWebSockSerSpectrFrame(f.w.get(), data.data(), c.total);
        std::vector<std::vector<uint8_t>> frames;
        ASSERT_TRUE(splitFrames(f.drain(), frames));
        ASSERT_EQ(frames.size(), c.offsets.size());
        for (std::size_t k = 0; k < frames.size(); ++k) {
            const auto& fr = frames[k];
            // 526 is 4 bytes of header, 2 of tag, 4 of total, 4 of offset and 512 of data. The
            // header's length 0x020A is 522, the same without the header.
            ASSERT_EQ(fr.size(), 526u);
            EXPECT_EQ(std::vector<uint8_t>(fr.begin(), fr.begin() + 6),
                      (std::vector<uint8_t>{0x82, 126, 0x02, 0x0A, 'S', 'P'}));
            EXPECT_EQ(be32(fr, 6), uint32_t(c.total));
            EXPECT_EQ(be32(fr, 10), c.offsets[k]);
            for (int i = 0; i < 512; ++i) {
                int at = int(c.offsets[k]) + i;
                // The last piece keeps its full size and is filled up with zeros. For a total of
                // 1706 it carries 170 data bytes and 342 zeros, and the receiver can tell them
                // apart by the total.
                ASSERT_EQ(fr[14 + i], at < c.total ? data[at] : 0) << "byte " << at;
            }
        }
    }
}

TEST(Frames, RawAudioChunkOf240FramesIs970Bytes)
{
    SenderFixture f;
    std::vector<int16_t> chunk(480);
    // Runs from -9000 to 8723, so both signs occur and nothing overflows 16 bits.
    for (int i = 0; i < 480; ++i)
        chunk[i] = static_cast<int16_t>(i * 37 - 9000);
    sendWebSockAudioFrame(f.w.get(), chunk.data());
    std::vector<uint8_t> got = f.drain();
    ASSERT_EQ(got.size(), 970u);
    // 240 stereo frames are 960 bytes, 0x03C0 in the length field after the tag. With the tag and
    // that field the payload is 966, 0x03C6, and the four header bytes make 970.
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 10),
              (std::vector<uint8_t>{0x82, 126, 0x03, 0xC6, 'S', 'O', 0, 0, 0x03, 0xC0}));
    // The samples go out as they lie in memory, with no change of byte order, unlike the
    // big-endian lengths before them.
    EXPECT_EQ(std::memcmp(got.data() + 10, chunk.data(), 960), 0);
}

TEST(Frames, OpusAudioChunkCarriesOnePacketThatDecodes)
{
    SenderFixture f;
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
    ASSERT_EQ(err, OPUS_OK);
    f.w->remote.opusEncoder = enc;
    f.w->cfg.opusBitrate.store(64000);
    std::vector<int16_t> chunk(480);
    // A square wave of 8000 that changes sign every 20 frames, 1200 Hz at 48 kHz, the same on both
    // sides.
    for (int i = 0; i < 240; ++i)
        chunk[2 * i] = chunk[2 * i + 1] = static_cast<int16_t>(8000 * ((i / 20) % 2 ? 1 : -1));
    sendWebSockAudioFrame(f.w.get(), chunk.data());
    std::vector<uint8_t> got = f.drain();
    opus_encoder_destroy(enc);
    ASSERT_GE(got.size(), 11u);
    uint32_t n = be32(got, 6);
    // Ten bytes precede the packet: four of header, two of tag and four of packet length. The
    // header's own length leaves out its four bytes, hence n + 6 below.
    EXPECT_EQ(got.size(), n + 10);
    EXPECT_EQ(((got[2] << 8) | got[3]), int(n + 6));
    OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
    ASSERT_EQ(err, OPUS_OK);
    std::vector<int16_t> pcm(480);
    // The decoder counts frames per channel, so 240 is the whole chunk although pcm holds 480
    // samples.
    EXPECT_EQ(opus_decode(dec, got.data() + 10, int(n), pcm.data(), 240, 0), 240);
    opus_decoder_destroy(dec);
}

TEST(Frames, AShortOpusPacketGoesInTheShortestLengthFormToAStandardClientOnly)
{
    // Silence codes into a few bytes: a frame well below 126.
    for (int standard : {0, 1}) {
        SCOPED_TRACE(standard);
        SenderFixture f;
        int err = 0;
        OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
        ASSERT_EQ(err, OPUS_OK);
        f.w->remote.opusEncoder = enc;
        f.w->cfg.opusBitrate.store(64000);
        f.w->remote.wsStandardClient.store(standard);
        std::vector<int16_t> silence(480);
        sendWebSockAudioFrame(f.w.get(), silence.data());
        std::vector<uint8_t> got = f.drain();
        opus_encoder_destroy(enc);
        // The standard client gets a header of two bytes, the other one the marker 126 with a
        // 16-bit length even for a small payload. The tag and packet length follow directly, so
        // their positions move with it.
        const std::size_t head = standard ? 2 : 4;
        ASSERT_GE(got.size(), head + 6);
        const uint32_t n = be32(got, head + 2);
        // The test depends on this: from 126 bytes on, both clients would need the long form and
        // no difference could show.
        ASSERT_LT(n + 6, 126u);
        EXPECT_EQ(got.size(), head + 6 + n);
        EXPECT_EQ(got[0], 0x82);
        EXPECT_EQ(got[1], standard ? n + 6 : 126u);
        EXPECT_EQ(got[head], 'S');
        EXPECT_EQ(got[head + 1], 'O');
        std::vector<std::vector<uint8_t>> frames;
        EXPECT_TRUE(splitFrames(got, frames));
    }
}

TEST(Frames, ABatchOfChunksGoesOutAsTheFramesOfOneChunkAtATime)
{
    // Tone, silence (a short Opus packet), tone: three chunks one after the other.
    std::vector<int16_t> chunks(3 * 480);
    for (int i = 0; i < 240; ++i) {
        // Chunk 0 is the square wave and chunk 2, from sample 960 on, a ramp from -6000 to 5950.
        // Samples 480 to 959 are not written and stay zero, which is the silence.
        chunks[2 * i] = chunks[2 * i + 1] = static_cast<int16_t>(8000 * ((i / 20) % 2 ? 1 : -1));
        chunks[960 + 2 * i] = chunks[960 + 2 * i + 1] = static_cast<int16_t>(i * 50 - 6000);
    }
    for (int opus : {0, 1}) {
        for (int standard : {0, 1}) {
            SCOPED_TRACE("opus " + std::to_string(opus) + ", standard client " + std::to_string(standard));
            SenderFixture one, batch;
            std::vector<OpusEncoder*> encoders;
            for (SenderFixture* f : {&one, &batch}) {
                f->w->remote.wsStandardClient.store(standard);
                if (!opus)
                    continue;
                int err = 0;
                // One encoder for each sender. An Opus encoder carries state from packet to
                // packet, so a shared one would code the second run differently and the byte
                // comparison could not hold.
                encoders.push_back(opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err));
                ASSERT_EQ(err, OPUS_OK);
                opus_encoder_ctl(encoders.back(), OPUS_SET_BITRATE(64000));
                f->w->remote.opusEncoder = encoders.back();
                f->w->cfg.opusBitrate.store(64000);
            }
            for (int c = 0; c < 3; ++c)
                sendWebSockAudioFrame(one.w.get(), chunks.data() + c * 480);
            // The last argument counts chunks, not samples or bytes.
            sendWebSockAudioFrames(batch.w.get(), chunks.data(), 3);
            const std::vector<uint8_t> expected = one.drain(), got = batch.drain();
            for (OpusEncoder* e : encoders)
                opus_encoder_destroy(e);
            std::vector<std::vector<uint8_t>> frames;
            ASSERT_TRUE(splitFrames(expected, frames));
            ASSERT_EQ(frames.size(), 3u);
            if (opus && standard) {
                EXPECT_LT(frames[1].size(), 126u);  // the silence in the short form
            }
            // Equal bytes mean that the batch neither joins chunks into one frame nor changes
            // their order or length form.
            EXPECT_EQ(got, expected);
        }
    }
}

TEST(Frames, NothingIsWrittenWhileTheClientIsNotAuthorised)
{
    SenderFixture f;
    // The fixture's client is authorised to begin with, so this flag is the one thing that keeps
    // the five senders below silent.
    f.w->remote.wsAuthorized.store(0);
    std::vector<uint8_t> data(1024, 1);
    std::vector<int16_t> chunk(480);
    sendWebSockStatusFrame(f.w.get(), data.data(), 58);
    sendWebSockSerParFrame(f.w.get(), data.data(), 20);
    sendWebSockCatFrame(f.w.get(), data.data(), 5);
    sendWebSockSerSpectrFrame(f.w.get(), data.data(), 1024);
    sendWebSockAudioFrame(f.w.get(), chunk.data());
    EXPECT_TRUE(f.drain(50).empty());
}

TEST(Frames, FramesOfTwoThreadsNeverInterleave)
{
    SenderFixture f;
    std::atomic<bool> done{false};
    std::vector<uint8_t> stream;
    // The reader has to run beside the writers. Together they send about 700 KB, and with nobody
    // reading, the socket could fill and the client be cut off as stalled.
    std::thread reader([&] {
        for (;;) {
            std::vector<uint8_t> part = f.drain(100);
            stream.insert(stream.end(), part.begin(), part.end());
            // An empty drain may be just a pause between two writes, so the reader also needs
            // done, which is set after both writers have been joined.
            if (part.empty() && done.load())
                break;
        }
    });
    std::vector<uint8_t> spectrum(1706, 0x55);
    std::string snap(58, 's');
    std::thread a([&] {
        for (int i = 0; i < 300; ++i)
            sendWebSockSerSpectrFrame(f.w.get(), spectrum.data(), 1706);
    });
    std::thread b([&] {
        for (int i = 0; i < 1200; ++i)
            sendWebSockStatusFrame(f.w.get(), snap.data(), 58);
    });
    a.join();
    b.join();
    done.store(true);
    reader.join();
    std::vector<std::vector<uint8_t>> frames;
    // Mixed bytes would show in one of two ways: the stream no longer splits into frames, or a
    // frame fails the checks of size, tag and content below.
    ASSERT_TRUE(splitFrames(stream, frames));
    int sp = 0, st = 0;
    for (const auto& fr : frames) {
        // Index 20 lies in the spectrum data, which begin at 14. Index 61 is the last byte of a
        // status frame.
        if (fr.size() == 526 && fr[4] == 'S' && fr[5] == 'P' && fr[20] == 0x55)
            ++sp;
        else if (fr.size() == 62 && fr[2] == 'S' && fr[3] == 'T' && fr[61] == 's')
            ++st;
        else
            ADD_FAILURE() << "unexpected frame of " << fr.size() << " bytes";
    }
    // 1706 bytes make four pieces, so 300 calls give 1200 spectrum frames.
    EXPECT_EQ(sp, 300 * 4);
    EXPECT_EQ(st, 1200);
}

// At namespace scope because a signal handler is a plain function and cannot capture a local
// counter.
std::atomic<int> sigpipes{0};

void countSigpipe(int)
{
    sigpipes.fetch_add(1);
}

TEST(Frames, AVanishedClientCostsAFailedWriteOnly)
{
    SenderFixture f;
    LogCapture log;
    ::close(f.peer);
    // The number is no longer ours after the close and may be given out again, so it must not stay
    // behind as an open peer.
    f.peer = -1;
    // Counted instead of left to the default action, which would end the whole test run.
    struct sigaction counting{};
    struct sigaction previous{};
    counting.sa_handler = countSigpipe;
    sigemptyset(&counting.sa_mask);
    // Installed before the first write to the closed connection, as that write could already raise
    // the signal. The previous action is kept and put back after the sends, so other tests are not
    // affected.
    ASSERT_EQ(::sigaction(SIGPIPE, &counting, &previous), 0);
    sigpipes.store(0);
    std::string snap(58, 'x');
    std::vector<uint8_t> spectrum(1024, 3);
    sendWebSockStatusFrame(f.w.get(), snap.data(), 58);
    sendWebSockSerSpectrFrame(f.w.get(), spectrum.data(), 1024);
    sendWebSockCatFrame(f.w.get(), snap.data(), 58);
    ::sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_EQ(sigpipes.load(), 0);
    // Ending the connection is the server reader's business: the senders neither cut the
    // client off as stalled nor close its descriptor.
    EXPECT_EQ(f.w->remote.wsAuthorized.load(), 1);
    EXPECT_FALSE(log.contains("remote client takes no data"));
    // F_GETFD gives -1 for a closed descriptor, so any other result shows that the senders left it
    // open.
    EXPECT_NE(::fcntl(f.w->remote.wsClientFD.load(), F_GETFD), -1);
}

TEST(Frames, AStalledClientIsCutOffInsteadOfBlockingTheSender)
{
    SenderFixture f;
    LogCapture log;
    std::vector<uint8_t> spectrum(1706, 9);
    // The client reads nothing: the socket fills, the sender gives up after its bound.
    for (int i = 0; i < 2000 && f.w->remote.wsAuthorized.load(); ++i)
        sendWebSockSerSpectrFrame(f.w.get(), spectrum.data(), 1706);
    // The loop has two ways out: the flag was cleared, or 2000 calls, about 4 MB, went through.
    // This check accepts only the first.
    EXPECT_EQ(f.w->remote.wsAuthorized.load(), 0);
    EXPECT_TRUE(log.contains("remote client takes no data"));
    // The socket is shut down: the client sees the end of the stream.
    std::vector<uint8_t> rest = f.drain();
    char c;
    // What was buffered before the shutdown can still be read and had to be drained first. Then a
    // read of 0 is the end of the stream, while -1 would be an error or a connection still open
    // without data.
    EXPECT_EQ(::read(f.peer, &c, 1), 0);
}

} // namespace
