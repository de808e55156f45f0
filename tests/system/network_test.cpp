// The interfaces file: what is read from it, what a save writes back (and what it never
// touches), the remounts of the root file system around the write, and the failures in
// between that must leave a whole file behind.
#include "core/threads.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "system/netstatus.h"
#include "system/network.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {

using Octets = std::array<int, 4>;

// Copies four bytes into a type that EXPECT_EQ compares as a whole, and as int so that a failure
// prints numbers and not characters. The parameter is really a pointer, so the caller must supply
// at least four bytes.
Octets octets(const unsigned char v[4])
{
    return {v[0], v[1], v[2], v[3]};
}

// The exact restart command expected after a save. Loopback stays up, and because of && the
// interfaces are brought up only if taking them down succeeded.
constexpr const char* kRestart = "sudo ifdown --exclude=lo -a && sudo ifup --exclude=lo -a";

// A record, the commands recorded and the log captured, and an interfaces file.
struct LanFixture : ::testing::Test {
    // Declared first and so destroyed last: the temporary directory outlives the recorder, the log
    // and the record.
    TempRoot root;
    ShellRecorder shell{0};
    LogCapture log;
    std::unique_ptr<works> w = std::make_unique<works>();

    // Replaces the whole file in the temporary root, so the machine's own network settings are not
    // touched.
    void writeInterfaces(const std::string& text) { writeFile(root.at("/etc/network/interfaces"), text); }
    std::string interfaces() const { return readFile(root.at("/etc/network/interfaces")); }
    // A save starts the status thread; it must be over before the recorder goes.
    void TearDown() override
    {
        waitFor([&] { return w->net.lanInfoBusy.load() == 0; }, 5000);
        joinThread(thDebug, nullptr);
    }
};

// Has neither a gateway nor a nameserver line, so a read of it sets both "none" flags.
const char* const kPartFile =
    "auto eth0\n"
    "iface eth0 inet static\n"
    "address 192.168.1.50\n"
    "netmask 255.255.255.0\n";

} // namespace

TEST(SplitAddr, DottedTextsToOctets)
{
    // Each part is reduced to its low byte: 300 gives 300 - 256 = 44, 256 gives 0 and -1 gives
    // 255. Text after the digits is ignored, and parts past the fourth are dropped.
    struct Case {
        const char* text;
        Octets want;
    } cases[] = {
        {"192.168.1.50", {192, 168, 1, 50}},
        {"10.0.0", {10, 0, 0, 0}},             // a missing part is 0
        {"", {0, 0, 0, 0}},
        {" 1. 2.3.4 ", {1, 2, 3, 4}},          // blanks before a number, as atoi
        {"300.256.-1.7", {44, 0, 255, 7}},     // the byte of the number
        {"1.2.3.4.5", {1, 2, 3, 4}},
        {"99999999999999999999.1.1.1", {255, 1, 1, 1}},  // saturates, no overflow
        {"a.b.c.d", {0, 0, 0, 0}},
        {"12abc.7", {12, 7, 0, 0}},
    };
    for (const Case& c : cases) {
        // Filled with 9 so that a part missing from the text must be written as 0 and not merely
        // left.
        unsigned char v[4] = {9, 9, 9, 9};
        SplitAddr(c.text, v);
        EXPECT_EQ(octets(v), c.want) << c.text;
    }
    const unsigned char top[4] = {255, 255, 255, 255};
    // Sixteen bytes hold the longest address, 15 characters, and its terminating zero.
    char text[16];
    SplitAddrInv(text, top);
    EXPECT_STREQ(text, "255.255.255.255");
}

TEST_F(LanFixture, ReadsTheAddressesAndSaysWhatItFound)
{
    writeInterfaces(kPartFile);
    ASSERT_EQ(ReadLanParam(), 0);
    EXPECT_EQ(octets(IP_v), (Octets{192, 168, 1, 50}));
    EXPECT_EQ(octets(NetMask_v), (Octets{255, 255, 255, 0}));
    EXPECT_EQ(Gateway_none, 1);
    EXPECT_EQ(DNS_none, 1);
    EXPECT_STREQ(IP, "192.168.1.50");
    // The whole text is compared, so the order is fixed too, and an address that is not in the
    // file gets no line of its own.
    EXPECT_EQ(log.stderrText(), "ip: 192.168.1.50\nNetMask: 255.255.255.0\nReadLanParam DNS_none=1 Gateway_none=1\n");

    log.clear();
    // The second file has all four keywords, so this read must also bring both flags back from 1
    // to 0.
    writeInterfaces("address 10.1.2.3\nnetmask 255.0.0.0\ngateway 10.0.0.1\nnameserver 10.0.0.2\n");
    ASSERT_EQ(ReadLanParam(), 0);
    EXPECT_EQ(octets(Gateway_v), (Octets{10, 0, 0, 1}));
    EXPECT_EQ(octets(DNS_v), (Octets{10, 0, 0, 2}));
    EXPECT_EQ(Gateway_none, 0);
    EXPECT_EQ(DNS_none, 0);
    EXPECT_EQ(log.stderrText(), "ip: 10.1.2.3\nNetMask: 255.0.0.0\ngateway: 10.0.0.1\nDNS: 10.0.0.2\n"
                                "ReadLanParam DNS_none=0 Gateway_none=0\n");
}

TEST_F(LanFixture, LinesAsTheyComeInRealFiles)
{
    struct Case {
        const char* file;
        const char* ip;
        // 1 when the file gives no gateway value; a keyword with nothing or only a blank after it
        // counts as none.
        int gatewayNone;
    } cases[] = {
        {"    address 172.16.0.9\n", "172.16.0.9", 1},          // indented: read all the same
        {"\taddress\t172.16.0.9\n", "172.16.0.9", 1},
        {"address 172.16.0.9", "172.16.0.9", 1},               // no line end: last digit kept
        {"address 172.16.0.9\r\ngateway 1.1.1.1\r\n", "172.16.0.9", 0},
        {"address\ngateway\n", "", 1},                          // keywords with no value
        {"address 1.1.1.1\ngateway \n", "1.1.1.1", 1},
        {"addresses 9.9.9.9\naddress 1.2.3.4\n", "1.2.3.4", 1},  // only the whole word counts
        {"address 1.1.1.1\naddress 2.2.2.2\n", "2.2.2.2", 1},    // the last one wins
        {"address 1.2.3.4 # a comment that runs far past thirty-one characters\n",
         "1.2.3.4 # a comment that runs f", 1},                   // cut to the text's size
    };
    for (const Case& c : cases) {
        writeInterfaces(c.file);
        ASSERT_EQ(ReadLanParam(), 0) << c.file;
        // IP is a global that outlives each case, so the empty text expected for a bare keyword
        // also shows that a read does not keep the address of the file before.
        EXPECT_STREQ(IP, c.ip) << c.file;
        EXPECT_EQ(Gateway_none, c.gatewayNone) << c.file;
    }
}

TEST_F(LanFixture, AMissingFileIsReportedAndLeavesTheAddressesEmpty)
{
    // The temporary root has the etc/network directory but no interfaces file, so the open fails
    // with code 2, ENOENT.
    ASSERT_EQ(ReadLanParam(), -1);
    EXPECT_EQ(log.stderrText(), "Error opening network connection configuration file. CODE: 2\n");
    EXPECT_STREQ(Gateway, "");
    EXPECT_STREQ(DNS, "");
    // With no file to copy from, a save fails and must not create one.
    EXPECT_EQ(SaveLanParam(w.get()), -1);
    EXPECT_FALSE(fileExists(root.at("/etc/network/interfaces")));
    // The root file system goes back to read-only and nothing is restarted.
    EXPECT_EQ(shell.commands(), (std::vector<std::string>{"mount -o remount defaults,rw /",
                                                          "mount -v -n -o remount -r /"}));
}

TEST_F(LanFixture, SaveRewritesOnlyTheFourAddressLines)
{
    const std::string before = std::string("# station network\nauto lo\niface lo inet loopback\n\n") + kPartFile +
                               "   address 1.1.1.1\n"     // indented: read, never rewritten
                               "post-up /bin/true\n";
    writeInterfaces(before);
    ASSERT_EQ(ReadLanParam(), 0);
    IP_v[3] = 77;
    log.clear();
    EXPECT_EQ(SaveLanParam(w.get()), 0);
    std::string want = before;
    want.replace(want.find("address 192.168.1.50"), 20, "address 1.1.1.77");
    EXPECT_EQ(interfaces(), want);
    EXPECT_TRUE(log.contains("--->new ip: 1.1.1.77 \n"));
    // The value read last came from the indented line; only the unindented one changed.
    const std::vector<std::string> cmds = shell.commands();
    // The status thread started by the save may already have added its own command, so only the
    // first three are compared. Their order matters: the root is read-only again before the
    // interfaces restart.
    ASSERT_GE(cmds.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(cmds.begin(), cmds.begin() + 3),
              (std::vector<std::string>{"mount -o remount defaults,rw /", "mount -v -n -o remount -r /", kRestart}));
}

TEST_F(LanFixture, SaveWritesEveryKeywordAndTheMissingOnesEmpty)
{
    writeInterfaces("address 10.0.0.2\nnetmask 255.0.0.0\ngateway 10.0.0.1\nnameserver 10.0.0.1\n");
    ASSERT_EQ(ReadLanParam(), 0);
    Gateway_none = 1;
    DNS_v[3] = 53;
    ASSERT_EQ(SaveLanParam(w.get()), 0);
    EXPECT_EQ(interfaces(), "address 10.0.0.2\nnetmask 255.0.0.0\ngateway \nnameserver 10.0.0.53\n");
    // Reading the saved file back shows that the empty gateway line is again understood as no
    // gateway.
    ASSERT_EQ(ReadLanParam(), 0);
    EXPECT_EQ(Gateway_none, 1);
    EXPECT_EQ(octets(DNS_v), (Octets{10, 0, 0, 53}));
}

TEST_F(LanFixture, ALongFileIsCopiedWhole)
{
    std::string before;
    // These lines come to 6430 bytes, and ten more follow the address, so a copy that stops at a
    // small buffer's size or at the changed line would be seen.
    for (int i = 0; i < 40; ++i)
        before += "# line " + std::to_string(i) + " " + std::string(150, 'x') + "\n";
    before += "address 10.9.8.7\n";
    for (int i = 0; i < 10; ++i)
        before += "up route add -net 10." + std::to_string(i) + ".0.0/16 dev eth0\n";
    writeInterfaces(before);
    ASSERT_EQ(ReadLanParam(), 0);
    IP_v[0] = 11;
    ASSERT_EQ(SaveLanParam(w.get()), 0);
    std::string want = before;
    want.replace(want.find("address 10.9.8.7"), 16, "address 11.9.8.7");
    EXPECT_EQ(interfaces(), want);
}

TEST_F(LanFixture, ARemountFailureWritesNothing)
{
    writeInterfaces(kPartFile);
    ASSERT_EQ(ReadLanParam(), 0);
    IP_v[3] = 1;
    // 256 is the wait status of a command that exits with 1.
    shell.setStatusFor("mount -o remount defaults,rw /", 256);
    // Drops what the read printed, since the standard error text is expected to begin with the
    // remount message.
    log.clear();
    EXPECT_EQ(SaveLanParam(w.get()), -1);
    EXPECT_EQ(interfaces(), kPartFile);
    // The save stops at the failed remount: no read-only remount and no restart follow.
    EXPECT_EQ(shell.commands(), (std::vector<std::string>{"mount -o remount defaults,rw /"}));
    const std::vector<std::string> sys = log.syslogLines();
    ASSERT_EQ(sys.size(), 1u);
    EXPECT_EQ(sys[0].rfind("can't mount rw / ", 0), 0u);
    EXPECT_EQ(log.stderrText().rfind("can't mount rw / ", 0), 0u);
}

TEST_F(LanFixture, AFailureAfterTheWriteLeavesTheWholeNewFile)
{
    writeInterfaces(kPartFile);
    ASSERT_EQ(ReadLanParam(), 0);
    IP_v[3] = 2;
    // Both commands that follow the write fail. The read-only remount's failure is logged but does
    // not hold back the restart, whose status becomes the result.
    shell.setStatusFor("mount -v -n -o remount -r /", 256);
    shell.setStatusFor("sudo ifdown", 256);
    EXPECT_EQ(SaveLanParam(w.get()), 256);   // the restart's status
    std::string want = kPartFile;
    want.replace(want.find("192.168.1.50"), 12, "192.168.1.2");
    EXPECT_EQ(interfaces(), want);
    EXPECT_TRUE(log.contains("can't mount ro / "));
}

// The temporary file's name is taken by a directory that has another inside it, so it can neither
// be opened for writing nor be removed by a plain unlink or rmdir.
TEST_F(LanFixture, AReplaceThatCannotCompleteLeavesTheOldFile)
{
    writeInterfaces(kPartFile);
    ASSERT_EQ(ReadLanParam(), 0);
    IP_v[3] = 3;
    // The temporary file cannot be made: the rename never happens.
    std::filesystem::create_directories(root.at("/etc/network/interfaces.tmp/x"));
    // After the failed write the root still goes back to read-only, and the interfaces are not
    // restarted because their settings did not change.
    EXPECT_EQ(SaveLanParam(w.get()), -1);
    EXPECT_EQ(interfaces(), kPartFile);
    EXPECT_TRUE(log.contains("can't write /etc/network/interfaces error "));
    EXPECT_EQ(shell.commands(), (std::vector<std::string>{"mount -o remount defaults,rw /",
                                                          "mount -v -n -o remount -r /"}));
}

TEST_F(LanFixture, ASaveStartsOneStatusRun)
{
    writeInterfaces(kPartFile);
    ASSERT_EQ(ReadLanParam(), 0);
    shell.setOutput("my_zarv", "01.000 001.000\nLAN 192.168.1.50\n");
    ASSERT_EQ(SaveLanParam(w.get()), 0);
    // The flag alone could be down before the run has done anything; the time, set by a run, shows
    // that one has taken place.
    ASSERT_TRUE(waitFor([&] { return w->net.lanInfoBusy.load() == 0 && w->net.lanInfoTime.load() != 0; }, 5000));
    char text[kLanStatusLen];
    copyLanStatus(w.get(), text);
    EXPECT_STREQ(text, "LAN 192.168.1.50");
    // The status command comes last, so the connection is looked up after the interfaces were
    // restarted.
    EXPECT_EQ(shell.commands().back(), "my_zarv");
}
