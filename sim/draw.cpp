// hfamp-sim draw STATE OUT.png: one page of the display drawn from fixed sample values,
// without the station, its threads or its peers: the main screen, the SET list and its
// editor, the memory-table, filter and information pages, the spectrum plot and the
// main screen with alarms. It lays out the display's artwork and fonts in a scratch
// root, fills a record, runs the drawing functions once and writes the work buffer.
#include "sims.h"

#include "alarms/alarms.h"
#include "core/globals.h"
#include "core/settings.h"
#include "core/setupblock.h"
#include "core/works.h"
#include "gfx/fonts.h"
#include "gfx/framebuffer.h"
#include "gfx/png.h"
#include "gfx/text.h"
#include "links/trxparams.h"
#include "platform/log.h"
#include "platform/root.h"
#include "system/network.h"
#include "ui/mainscreen.h"
#include "ui/menu.h"
#include "ui/menustates.h"
#include "ui/meters.h"
#include "ui/redraw.h"
#include "ui/spectrum.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
// simDraw() refuses a name that is not listed here and does not look at what setState() returns. A
// new state therefore needs an entry here, a branch in setState() and a line in usage(); without
// the branch the page would be drawn as fill() left it.
const char* const kStates[] = {"main",     "param",  "param-edit", "memory",     "filters", "info",
                               "spectrum", "alarms", "link-error", "info-sn",    "name",    "radio-silent",
                               "spectrum-stale", "sensor-open", "info-sensor"};

// Hands rc straight back so that a caller can print and return in one statement: help goes to
// stdout with 0, a wrong call to stderr with 2.
int usage(FILE* to, int rc)
{
    std::fprintf(to, "usage: hfamp-sim draw STATE OUT.png\n"
                     "  draws one page from fixed sample values and writes it to OUT.png (800 x 480)\n"
                     "  STATE: main, param, param-edit, memory, filters, info, spectrum, alarms,\n"
                     "         link-error (two alarms and a link failure), info-sn (the longest serial\n"
                     "         number line), name (a station name file ending in a line feed),\n"
                     "         radio-silent (an FT-817 that has stopped answering), spectrum-stale\n"
                     "         (the plot of a set that stopped sending spectra), sensor-open (the\n"
                     "         heatsink sensor reads nothing), info-sensor (the information page with\n"
                     "         the board sensor reading nothing)\n");
    return rc;
}

// The objects the entry point owns, for one drawing.
struct Station {
    // fill() stores the addresses of setup, serMut and spectrum in the record. Members are
    // destroyed in reverse order, so w, declared last, goes before the objects it points to; keep
    // it last.
    Kovasetup setup{};
    std::mutex serMut;
    SpectrumBlock spectrum{};
    TrxParams params{};
    std::unique_ptr<works> w = std::make_unique<works>();
};

void bankRows(works* w)
{
    struct Row {
        const char* name;
        int32_t start, stop;
        uint8_t amp, ant, bypass, att;
        float power;
    };
    // The table is sized by kBankRows, not by its rows. If that constant grew, the added rows
    // would be zeroed and their null name would reach snprintf.
    static constexpr Row kRows[kBankRows] = {
        {"160m", 1810000, 2000000, 1, 1, 0, 0, 60.0f},   {"80m", 3500000, 3800000, 1, 1, 0, 0, 60.0f},
        {"60m", 5351500, 5366500, 0, 1, 1, 1, 15.0f},    {"40m", 7000000, 7200000, 1, 1, 0, 0, 60.0f},
        {"30m", 10100000, 10150000, 1, 2, 0, 2, 40.0f},  {"20m", 14000000, 14350000, 1, 2, 0, 0, 60.0f},
        {"17m", 18068000, 18168000, 1, 2, 0, 0, 60.0f},  {"15m", 21000000, 21450000, 1, 3, 0, 0, 60.0f},
        {"12m", 24890000, 24990000, 1, 3, 0, 0, 60.0f},  {"10m", 28000000, 29700000, 1, 3, 1, 3, 30.0f},
        {"6m", 50000000, 52000000, 0, 3, 1, 0, 10.0f},
    };
    std::lock_guard<std::mutex> g(w->station.bankLock);
    for (int r = 0; r < kBankRows; ++r) {
        BankRow& b = w->station.bankRows[r];
        std::snprintf(b.name, sizeof b.name, "%s", kRows[r].name);
        b.start = kRows[r].start;
        b.stop = kRows[r].stop;
        b.ampEnable = kRows[r].amp;
        b.antenna = kRows[r].ant;
        b.atuBypass = kRows[r].bypass;
        b.attenuator = kRows[r].att;
        b.power = kRows[r].power;
    }
    // Stored after the rows and still under bankLock, so whoever takes the lock finds the count
    // and the rows in agreement.
    w->station.bankRowCount.store(kBankRows);
}

void filters(works* w)
{
    // The last entry is all zeros, an unused slot. The copy below takes the size of this table, so
    // the record's array must hold at least kRxFilters entries.
    static constexpr RxFilter kFilters[kRxFilters] = {
        {1800000, 2000000, 1},   {3500000, 3800000, 1},   {7000000, 7300000, 1},   {10100000, 14350000, 1},
        {18068000, 21450000, 1}, {24890000, 29700000, 0}, {50000000, 54000000, 0}, {0, 0, 0},
    };
    std::lock_guard<std::mutex> g(w->station.filterLock);
    std::memcpy(w->station.rxFilters, kFilters, sizeof kFilters);
}

// A receiver's view of 160 kHz round 14.070 MHz: a noise floor with a little ripple,
// a strong carrier in the middle and a few weaker signals, always the same.
void spectrum(SpectrumBlock& s)
{
    for (int i = 0; i < kSpectrumPoints; ++i) {
        // Three sines of unrelated periods stand in for noise, with no random source, so every run
        // gives the same picture. They swing the floor by at most 6.5 either side of -112.
        double level = -112 + 3 * std::sin(i * 0.37) + 2 * std::sin(i * 1.91 + 0.5) + 1.5 * std::sin(i * 5.3);
        auto peak = [&](double centre, double height, double width) {
            // A bell curve that replaces the floor where it is higher, instead of adding to it, so
            // the ripple still shows between signals. The carrier at point 427 reaches -112 + 62 =
            // -50, and one width (3 points) away it has fallen to about -74.
            level = std::max(level, -112 + height * std::exp(-(i - centre) * (i - centre) / (2 * width * width)));
        };
        peak(427, 62, 3);
        peak(300, 35, 2);
        peak(520, 44, 6);
        peak(600, 28, 2);
        peak(180, 22, 12);
        s.plot[i] = static_cast<float>(level);
    }
}

// The record of a 60 W station on 20 m with the maker's transceiver, as it would be a
// few minutes into a contact.
void fill(Station& st, Framebuffer* fb)
{
    // The order matters: the borrowed pointers go in first, then initSetup() and InitGrid() run,
    // and the sample values follow so that they stand over anything those calls set.
    works* w = st.w.get();
    w->setup = &st.setup;
    w->trx.serMut = &st.serMut;
    w->trx.spectrum = &st.spectrum;
    w->ui.fb = fb;
    initSetup(w);
    InitGrid();
    w->remote.factoryPassphrase.store(0);  // the sample station has a pass phrase of its own
    std::snprintf(w->id.swVersion, sizeof w->id.swVersion, "01.020");
    w->id.fwVersion.set("001.015");
    std::snprintf(w->id.serialNumber, sizeof w->id.serialNumber, "VX60-000123");
    std::snprintf(w->id.serialInfo, sizeof w->id.serialInfo, "2026-11");
    w->id.regionCode.store('0');
    w->id.hwVariant.store('0');
    w->station.modeWorkIdx.store(1);
    w->cfg.bankIdx.store(1);
    w->cfg.maxBanks.store(4);
    w->cfg.antennaIdx.store(1);
    w->cfg.attIdx.store(0);
    w->cfg.plotRefLevel.store(-20);
    w->cfg.plotRefPos.store(10);
    w->cfg.plotPointDiv.store(10);
    w->cfg.plotOffset.store(0.0);
    w->cfg.targetSwr.store(1.5f);
    w->cfg.pwrPeakEnable.store(1);
    w->frequency.store(14070000);
    // The frequency is kept twice: LoadButtons() gets the parameters beside the record, so both
    // copies must name the same frequency.
    st.params.curFreq = 14070000;
    w->meas.pwrFwd.store(45.3);
    w->meas.pwrRefl.store(0.8);
    w->meas.pwrIn.store(5.1);
    w->meas.swr.store(1.14);
    w->meas.rawIn.store(123);
    w->meas.rawFwd.store(2345);
    w->meas.rawRefl.store(12);
    w->meas.rawCurrent.store(2400);
    w->meas.tempBoard.store(31.5);
    w->meas.tempHeatsink.store(29.0);
    w->meas.ampStatus1.store(0x1);
    w->meas.ampStatus2.store(0x0);
    w->meas.measuredFreq.store(14070120);
    w->thermal.cpuTemp.store(48.2f);
    w->thermal.gpuTemp.store(47.6f);
    w->thermal.fanPercent.store(40);
    w->link.retryStops.store(0);
    w->link.retryTotal.store(3);
    w->input.auxReply[0].store(0x12);
    w->input.auxReply[1].store(192);
    w->input.auxReply[2].store(240);
    w->input.auxReply[3].store(160);
    w->tuner.indIdx.store(12);
    w->tuner.capIdx.store(130);
    w->tuner.networkMode.store(1);
    std::snprintf(w->link.genSettings, sizeof w->link.genSettings, "0000000000");
    std::snprintf(w->net.dateTimeText, sizeof w->net.dateTimeText, "2026-12-18 18:30:00");
    w->meas.pwrFwdPeak.store(52.0);
    // The addresses are globals, not part of the record, and each exists as text and as octets.
    // The loop writes the text first because SplitAddr() is given it together with the octets.
    struct Address {
        char* text;
        unsigned char* octets;
        const char* value;
    } addresses[] = {{IP, IP_v, "192.168.1.20"}, {NetMask, NetMask_v, "255.255.255.0"},
                     {Gateway, Gateway_v, "192.168.1.1"}, {DNS, DNS_v, "192.168.1.1"}};
    for (const Address& a : addresses) {
        // The length is passed as a constant because a.text is a pointer, whose sizeof would be
        // that of the pointer and not of the buffer.
        std::snprintf(a.text, kAddrTextLen, "%s", a.value);
        SplitAddr(a.text, a.octets);
    }
    bankRows(w);
    filters(w);
    spectrum(st.spectrum);
    // Follows the filling of the plot. The "spectrum-stale" state later moves the time kept in
    // spectrumAtMs back from here.
    markSpectrumStored(w);
    InitMenuKova(w);
}

// Each page as the key dispatch leaves the record when the operator opens it.
bool setState(works* w, const std::string& state)
{
    // Page 1 is the starting point, and only the states that need another page store their own.
    // The function expects a record fresh from fill(), since it changes just what differs from it.
    w->ui.viewPage.store(1);
    if (state == "main") {
        w->ui.menuState.store(MENU_MAIN);
    } else if (state == "param") {
        w->ui.menuState.store(MENU_PARAM_LIST);
        w->ui.paramItem.store(0);  // the list wraps: item 29 shows above
    } else if (state == "param-edit") {
        w->ui.menuState.store(MENU_PARAM_EDIT);
        w->ui.paramItem.store(18);  // IP, cursor on the second octet
        CntIP.store(1);
    } else if (state == "memory") {
        w->ui.menuState.store(MENU_MEMORY_EDIT);
        // The menu state alone is not enough: draw() goes by screenFlags to choose the background
        // and to leave out the meters and the grid.
        w->ui.screenFlags.store(SCREEN_MEMORY);
        w->ui.memRowSel.store(5);
        w->ui.memColSel.store(1);
    } else if (state == "filters") {
        w->ui.menuState.store(MENU_FILTERS);
        w->ui.screenFlags.store(SCREEN_FILTERS);
        w->station.filterRowSel.store(3);
    } else if (state == "info") {
        w->ui.menuState.store(MENU_INFO);
        w->ui.screenFlags.store(SCREEN_INFO);
    } else if (state == "spectrum") {
        w->ui.menuState.store(MENU_MAIN);
        // From page 4 up draw() puts the spectrum grid where the meters would be.
        w->ui.viewPage.store(4);
    } else if (state == "alarms") {
        w->ui.menuState.store(MENU_MAIN);
        w->ui.viewPage.store(2);
        w->meas.ampStatus2.store(0x1);  // transmitting
        w->alarm.alarmsMuted.store(0);
        // Seven: the first one raised is not shown.
        for (int code : {ALARM_TEMP2_HIGH, ALARM_HI_SWR, ALARM_TUNE_SWR, ALARM_COMM, ALARM_TUNE_TIMEOUT,
                         ALARM_VEK_EXTIO, ALARM_BAND_STBY})
            AddErrore(w, code);
    } else if (state == "link-error") {
        w->ui.menuState.store(MENU_MAIN);
        w->alarm.alarmsMuted.store(0);
        AddErrore(w, ALARM_COMM);
        AddErrore(w, ALARM_DATALINK_OPEN);
        setLinkError(w, ERROR_STATE_CAT, "%s",
                     "CAT: Unable to open device /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    } else if (state == "info-sn") {
        // Both memory pages full, the American 120 W model, and the factory pass phrase line.
        w->ui.menuState.store(MENU_INFO);
        w->ui.screenFlags.store(SCREEN_INFO);
        std::snprintf(w->id.serialNumber, sizeof w->id.serialNumber, "%s", "VX120-US-2026-000123-REV-C-LOT44");
        std::snprintf(w->id.serialInfo, sizeof w->id.serialInfo, "%s", "ASSEMBLED 2026-11-04 LINE3 BENCH");
        w->id.regionCode.store('1');
        w->id.hwVariant.store('1');
        w->remote.factoryPassphrase.store(1);
    } else if (state == "name") {
        // The name file's last line keeps its line feed; the status line beside it.
        w->ui.menuState.store(MENU_MAIN);
        // fill() gives no station name, and draw() adds the status line only when there is one, so
        // this state shows both.
        std::snprintf(w->station.stationName, sizeof w->station.stationName, "%s", "IU2XYZ  Contest Station\n");
        w->remote.remoteMode.store(1);
    } else if (state == "spectrum-stale") {
        w->ui.menuState.store(MENU_MAIN);
        w->ui.viewPage.store(4);
        // Takes 5000 ms off the stored time instead of setting a fixed one, so the age does not
        // depend on the clock at the time of the run.
        w->trx.spectrumAtMs.fetch_sub(5000);
    } else if (state == "sensor-open") {
        w->ui.menuState.store(MENU_MAIN);
        w->alarm.alarmsMuted.store(0);
        w->thermal.sensorFault.store(kSensorHeatsink);
        AddErrore(w, ALARM_TEMP2_SENSOR);
    } else if (state == "info-sensor") {
        w->ui.menuState.store(MENU_INFO);
        w->ui.screenFlags.store(SCREEN_INFO);
        w->thermal.sensorFault.store(kSensorBoard);
    } else if (state == "radio-silent") {
        w->ui.menuState.store(MENU_MAIN);
        w->station.modeWorkIdx.store(USE_MODE_FT817);
        w->trx.catNoAnswer.store(1);
    } else {
        return false;
    }
    return true;
}

// The pass of the supervisory loop, as far as the screens go.
void draw(works* w, const TrxParams& params)
{
    // Paints from back to front: the background first, then the failure text, the status line and
    // the buttons, and the meters or the grid last. A changed order would let the background cover
    // what was drawn before it.
    const int screen = w->ui.screenFlags.load();
    // The information bit is tested first, so it decides the background if a memory or filter bit
    // is set as well.
    if (screen & SCREEN_INFO)
        loadBackground(w, "status");
    else if (screen & (SCREEN_MEMORY | SCREEN_FILTERS))
        loadBackground(w, "statusB");
    else
        SetWorkImg(w);
    fbSetBack(w->ui.fb);
    if (w->errorState.load() > 0)
        drawLinkFailure(w, w->errorText.str().c_str());
    // The text is fixed, clock time included, so that the same state gives the same picture on any
    // day.
    if (w->station.stationName[0])
        drawStatusLine(w, "No Conn 2026-12-18 18:30:00");
    LoadButtons(w, params);
    const int view = w->ui.viewPage.load();
    // A page with a screen flag gets neither grid nor meters; without one, views 4 and up get the
    // grid and the lower ones the meters.
    if (screen == 0 && view >= 4)
        DrawGrid(w);
    else if (screen == 0)
        drawMeters(w, false);
}

// The scratch root: the artwork and the fonts, under a fresh temporary folder.
struct ScratchRoot {
    fs::path dir;
    ScratchRoot()
    {
        std::string t = (fs::temp_directory_path() / "hfamp-draw-XXXXXX").string();
        // mkdtemp() writes the final name over the X's in place, hence the writable string. On
        // failure dir stays empty, which simDraw() checks and the destructor respects.
        if (mkdtemp(t.data()))
            dir = t;
    }
    ~ScratchRoot()
    {
        // The install root is reset before the folder goes, so it does not keep naming a deleted
        // tree. The error_code form of remove_all does not throw file system errors out of the
        // destructor, and it removes the font links without following them into the host's
        // folders.
        setInstallRoot("");
        std::error_code ec;
        if (!dir.empty())
            fs::remove_all(dir, ec);
    }
};
} // namespace

// Returns 0 when the picture is written, 2 for a wrong call and 1 when the scratch root or the
// output fails. The arguments are checked before anything is created on disk.
int simDraw(int argc, char** argv)
{
    if (argc >= 2 && !std::strcmp(argv[1], "--help"))
        return usage(stdout, 0);
    if (argc != 3)
        return usage(stderr, 2);
    const std::string state = argv[1];
    bool known = false;
    for (const char* s : kStates)
        known |= state == s;
    if (!known) {
        std::fprintf(stderr, "hfamp-sim draw: unknown state '%s'\n", state.c_str());
        return usage(stderr, 2);
    }
    // Made absolute before the working directory changes. A relative OUT.png would otherwise land
    // in the scratch root and be deleted with it.
    const fs::path out = fs::absolute(argv[2]);

    // Declared ahead of the steps that can fail, so its destructor clears the folder on every
    // return below.
    ScratchRoot root;
    if (root.dir.empty()) {
        std::fprintf(stderr, "hfamp-sim draw: cannot make a scratch folder\n");
        return 1;
    }
    // One missing picture or font is enough to stop here; simRootDisplay() has already said on
    // stderr which it was.
    if (simRootDisplay(root.dir) != 0)
        return 1;
    setInstallRoot(root.dir.string());
    std::error_code ec;
    // Remembered so that the process can go back before the scratch folder is removed.
    const fs::path before = fs::current_path(ec);
    fs::current_path(root.dir / "opt/VekOnx", ec);

    int rc = 0;
    // Created outside the block below because its work buffer is read after the Station is gone.
    Framebuffer* fb = fbCreate(800, 480, 32);
    {
        // Declared first in the block and so destroyed last: it spans the font loading, the
        // drawing and the end of the Station, and is gone before the error message further down.
        LogCapture quiet;
        loadStationFonts();
        Station st;
        fill(st, fb);
        setState(st.w.get(), state);
        draw(st.w.get(), st.params);
    }
    // The cast comes first so that the whole product is computed in size_t. At four bytes a pixel,
    // 800 x 480 needs 1,536,000 bytes.
    std::vector<uint8_t> rgba(static_cast<size_t>(fb->width) * fb->height * 4);
    fbBufferToRGBA(fb, fb->work, rgba.data());
    std::string error;
    if (writePngRGBA(out.string(), fb->width, fb->height, rgba.data(), &error) != 0) {
        std::fprintf(stderr, "hfamp-sim draw: cannot write %s: %s\n", out.c_str(), error.c_str());
        // Sets rc instead of returning, so that the buffer, the fonts and the working directory
        // are still put back.
        rc = 1;
    }
    fbFree(fb);
    ttfUnloadAll();
    fs::current_path(before, ec);
    return rc;
}
