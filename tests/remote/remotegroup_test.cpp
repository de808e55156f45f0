// Start and stop of the remote group: which cells go to '1', what is written, what the
// auxiliary controller is told, and that nothing blocks without a front panel.
#include "alarms/alarms.h"
#include "remote/remotegroup.h"
#include "core/settings.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/persist.h"
#include "platform/shell.h"
#include "support/panel.h"
#include "support/tempdir.h"
#include "support/usbfake.h"
#include "core/threads.h"
#include "links/usbrx.h"

#include <gtest/gtest.h>

#include <memory>

namespace {
// Starts and stops the remote group's threads on a bare works record, then checks the setup cells,
// the settings file, the alarms and the codes sent to the front panel. The fixture gives each test
// its own file root, a recording shell and a fake receiver, and loads a setup file with CAT on and
// FFT off. Threads keep using the record and its cells, so the fixture stops and joins them before
// its members go.
struct RemoteGroupFixture : ::testing::Test {
    TempRoot root;
    ShellRecorder shell{0};
    LogCapture log;
    std::unique_ptr<works> w = std::make_unique<works>();
    Kovasetup block{};
    FakeUsb usb;  // a receiver that streams nothing: its thread runs until its cell goes '0'

    RemoteGroupFixture()
    {
        usb.addReceiver(kHxrVekProductId);
        w->setup = &block;
        writeFile(root.at("/opt/set/setup.txt"), "EnableCAT: 1\nEnableFFT: 0\n");
        readSetup(w.get());
        // Whatever loading the setup ran is dropped, so the recorder holds only the group's own
        // commands.
        shell.clear();
    }
    ~RemoteGroupFixture() override
    {
        // The cells go to '0' first because that is what ends the threads; a join made earlier
        // could wait for ever.
        for (int cell : {CELL_FFT, CELL_CAT, CELL_READ, CELL_WRITE})
            setSetupCell(&block, static_cast<std::size_t>(cell), '0');
        joinThread(thrFFT, nullptr);
        joinThread(thrCat, nullptr);
        joinThread(thrLeggi, nullptr);
        joinThread(thrScrivi, nullptr);
    }
    std::string cells() const
    {
        // The order is write, read, CAT, FFT: "1000" would mean that only the write cell is set.
        return {setupCell(&block, CELL_WRITE), setupCell(&block, CELL_READ), setupCell(&block, CELL_CAT),
                setupCell(&block, CELL_FFT)};
    }
    bool fileHas(const std::string& line) const
    {
        persistDrain();  // the group hands its settings to the file writer
        return readFile(root.at("/opt/set/setup.txt")).find(line + "\n") != std::string::npos;
    }
};
} // namespace

TEST_F(RemoteGroupFixture, StartSetsEveryCellOfTheGroupWritesAndTellsThePanel)
{
    TestPanel::start(w.get());
    w->remote.remoteError.store(3);
    StartThreadCommRemote(w.get());
    EXPECT_EQ(cells(), "1111");
    EXPECT_EQ(w->remote.remoteError.load(), 0);
    EXPECT_TRUE(fileHas("EnableWrite: 1") && fileHas("EnableRead: 1") && fileHas("EnableCAT: 1") &&
                fileHas("EnableFFT: 1"));
    // A single read-write and read-only pair shows the four settings saved together, not one by
    // one.
    EXPECT_EQ(shell.commands(), (std::vector<std::string>{kMountRw, kMountRo}));
    TestPanel::stop(w.get());
    EXPECT_EQ(TestPanel::codes(), std::vector<uint8_t>{0x95});
}

TEST_F(RemoteGroupFixture, StopClearsTheCellsAndItsAlarmsWritesAndTellsThePanel)
{
    TestPanel::start(w.get());
    w->alarm.alarmsMuted.store(0);
    for (int code : {5, 9, 10, 20, 3})
        AddErrore(w.get(), code);
    StartThreadCommRemote(w.get());
    ExitThreadRemote(w.get());
    EXPECT_EQ(cells(), "0000");
    EXPECT_TRUE(fileHas("EnableWrite: 0") && fileHas("EnableRead: 0") && fileHas("EnableCAT: 0") &&
                fileHas("EnableFFT: 0"));
    for (int code : {5, 9, 10, 20})
        EXPECT_EQ(ExistError(w.get(), code), 0) << code;
    // An alarm outside the four codes checked above must outlive the stop.
    EXPECT_EQ(ExistError(w.get(), ALARM_PWR_IN), 1);
    EXPECT_NE(log.stderrText().find(">>>>>>>>>>>>>>>>>>>>>>>>> REMOTE STOP \n"), std::string::npos);
    TestPanel::stop(w.get());
    EXPECT_EQ(TestPanel::codes(), (std::vector<uint8_t>{0x95, 0xA5}));
}

TEST_F(RemoteGroupFixture, WithoutAFrontPanelNothingBlocks)
{
    StartThreadCommRemote(w.get());
    ExitThreadRemote(w.get());
    StartThreadCommRemote(w.get());
    EXPECT_EQ(cells(), "1111");
    // No panel takes commands here, so three calls in a row must still leave none pending.
    EXPECT_EQ(w->auxCmdPending.load(), 0);
}
