// The remote sound card is found in the kernel's list of USB devices where the system has
// one, without starting a process; lsusb answers only where there is no such list.
#include "links/discovery.h"

#include "core/works.h"
#include "platform/shell.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace {
void device(const TempRoot& root, const std::string& name, const char* vendor, const char* product)
{
    const std::string dir = root.at("/sys/bus/usb/devices/" + name);
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/idVendor") << vendor << "\n";
    std::ofstream(dir + "/idProduct") << product << "\n";
}
} // namespace

TEST(AudioDevice, TheKernelsUsbListIsReadInsteadOfStartingLsusb)
{
    TempRoot root;
    ShellRecorder shell;
    shell.setOutput("lsusb|grep 0d8c:01af |wc -l", "1\n");
    auto w = std::make_unique<works>();

    // No list under the root: lsusb is asked.
    verifyAudioVEKForget();
    EXPECT_EQ(VerifyAudioVEK(w.get()), 1);
    EXPECT_EQ(shell.commands().size(), 1u);

    // A list: the card's vendor and product, another device, a hub without the files.
    device(root, "1-1", "0d8c", "01af");
    device(root, "1-2", "0d8c", "0012");
    std::filesystem::create_directories(root.at("/sys/bus/usb/devices/usb1"));
    verifyAudioVEKForget();
    EXPECT_EQ(VerifyAudioVEK(w.get()), 1);
    device(root, "1-3", "0d8c", "01af");
    verifyAudioVEKForget();
    EXPECT_EQ(VerifyAudioVEK(w.get()), 2);
    EXPECT_EQ(shell.commands().size(), 1u);  // no process since the list is there
}
