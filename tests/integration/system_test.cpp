// System services against the simulated root's own stand-ins: a network save rewrites
// the root's interfaces file (never the host's) and restarts the interfaces through the
// logging stand-ins; the whole station reads its address, asks for the network status
// and removes the update marker once it has run for 30 seconds.
#include "core/threads.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/root.h"
#include "support/stationrig.h"
#include "system/netstatus.h"
#include "system/network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// The process's installation root for the test's lifetime.
struct RootedIn {
    explicit RootedIn(const std::string& r) { setInstallRoot(r); }
    ~RootedIn() { setInstallRoot(""); }
};

} // namespace

TEST(SystemServices, ANetworkSaveGoesThroughTheStandIns)
{
    SimRoot root;
    ASSERT_TRUE(root.laidOut());
    RootedIn rooted(root.path());
    LogCapture log;
    auto w = std::make_unique<works>();
    const std::string before = readFile(root.at("/etc/network/interfaces"));
    ASSERT_EQ(ReadLanParam(), 0);
    IP_v[3] = 60;
    ASSERT_EQ(SaveLanParam(w.get()), 0);
    ASSERT_TRUE(waitFor([&] { return w->net.lanInfoBusy.load() == 0; }, 10000));
    joinThread(thDebug, nullptr);

    std::string want = before;
    want.replace(want.find("address 192.168.1.50"), 20, "address 192.168.1.60");
    EXPECT_EQ(readFile(root.at("/etc/network/interfaces")), want);
    EXPECT_EQ(commandLog(root), (std::vector<std::string>{"mount -o remount defaults,rw /",
                                                          "mount -v -n -o remount -r /",
                                                          "sudo ifdown --exclude=lo -a",
                                                          "ifdown --exclude=lo -a",
                                                          "sudo ifup --exclude=lo -a",
                                                          "ifup --exclude=lo -a",
                                                          "my_zarv"}));
    // The stand-in reports the root's new address as the connection.
    char text[kLanStatusLen];
    copyLanStatus(w.get(), text);
    EXPECT_STREQ(text, "LAN 192.168.1.60");

    // A stand-in failing after the write: the new file is there whole.
    writeFile(root.at("/var/fail-mount-ro"), "");
    writeFile(root.at("/var/fail-ifdown"), "");
    IP_v[3] = 61;
    EXPECT_NE(SaveLanParam(w.get()), 0);
    waitFor([&] { return w->net.lanInfoBusy.load() == 0; }, 10000);
    joinThread(thDebug, nullptr);
    want.replace(want.find("address 192.168.1.60"), 20, "address 192.168.1.61");
    EXPECT_EQ(readFile(root.at("/etc/network/interfaces")), want);
    EXPECT_TRUE(log.contains("can't mount ro / "));

    // No read-write remount: nothing written, nothing restarted.
    writeFile(root.at("/var/fail-mount-rw"), "");
    IP_v[3] = 62;
    const size_t logged = commandLog(root).size();
    EXPECT_EQ(SaveLanParam(w.get()), -1);
    EXPECT_EQ(readFile(root.at("/etc/network/interfaces")), want);
    EXPECT_EQ(commandLog(root).size(), logged + 1);
}

TEST(SystemServices, TheStationRemovesTheUpdateMarkerAfterThirtySeconds)
{
    StationRig rig;
    const SimRoot& root = rig.root;
    writeFile(root.at("/opt/good"), "");
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.says("Time Loading ... 0..\n", 30000));
    EXPECT_TRUE(fileExists(root.at("/opt/good")));
    ASSERT_TRUE(rig.says("--------- END THREAD AGG FW!!!\n", 40000));
    EXPECT_FALSE(fileExists(root.at("/opt/good")));
    EXPECT_TRUE(rig.stop(5000));

    const std::string err = rig.err();
    EXPECT_NE(err.find("ip: 192.168.1.50\nNetMask: 255.255.255.0\ngateway: 192.168.1.1\nDNS: 192.168.1.1\n"
                       "ReadLanParam DNS_none=0 Gateway_none=0\n"), std::string::npos);
    // Other threads run their own commands meanwhile (my_temp, ...); the order that counts
    // is the one of the remounts, the removal and the update check.
    std::vector<std::string> cmds;
    for (const std::string& c : commandLog(root))
        if (c.rfind("mount ", 0) == 0 || c.rfind("rm ", 0) == 0 || c == "my_zarv")
            cmds.push_back(c);
    auto at = [&](const std::string& c) { return std::find(cmds.begin(), cmds.end(), c) - cmds.begin(); };
    const long rm = at("rm -f /opt/good");
    ASSERT_LT(rm, static_cast<long>(cmds.size()));
    EXPECT_LT(at("my_zarv"), rm);
    ASSERT_GE(rm, 1);
    EXPECT_EQ(cmds[rm - 1], "mount -o remount defaults,rw /opt/set");
    ASSERT_LT(rm + 1, static_cast<long>(cmds.size()));
    EXPECT_EQ(cmds[rm + 1], "mount -v -n -o remount -r /opt/set");
}
