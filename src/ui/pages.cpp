// The configuration list of the SET menu, the memory-table and filter pages, the
// firmware-update notice and the information page.
#include "ui/pages.h"

#include "alarms/alarms.h"
#include "core/globals.h"
#include "core/setupblock.h"
#include "core/works.h"
#include "gfx/framebuffer.h"
#include "gfx/text.h"
#include "linear/decode.h"
#include "links/datalink.h"
#include "platform/persist.h"
#include "platform/root.h"
#include "station/banks.h"
#include "system/network.h"
#include "ui/menu.h"
#include "ui/paint.h"
#include "ui/paramitems.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
constexpr auto relaxed = std::memory_order_relaxed;

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kLight{250, 250, 250};
constexpr Rgb kEditCell{255, 0, 0};

constexpr int kFontTitle = 0;
constexpr int kFontRow = 1;
constexpr int kFontValue = 11;
constexpr int kFontSelected = 7;
constexpr int kFontLine = 8;

// Items of the four network addresses, in the order IP, net mask, gateway, DNS.
constexpr int kItemAddressFirst = 18;
constexpr int kItemAddressLast = 21;

constexpr int kValueRight = 790;  // values of the list end here

// The information page's rows: captions and values, from the first baseline down to
// the last one that keeps clear of the date line at y 400.
constexpr int kInfoCaptionX = 5, kInfoValueX = 180, kInfoValueRight = 792;
constexpr int kInfoLastY = 378;
constexpr int kFontInfoSmall = 10, kFontInfoSmaller = 6;

// One of the four network addresses as the editor sees it: its octets and the octet
// the cursor is on.
struct Address {
    uint8_t octets[4];
    int cursor;
};

// Returns a copy, so the pieces of one drawing all come from the same octets. An item other than
// 18 to 20 yields the DNS address.
Address addressOf(int item)
{
    Address a{};
    switch (item) {
    case 18: a.cursor = CntIP.load(relaxed); std::memcpy(a.octets, IP_v, 4); break;
    case 19: a.cursor = CntNetMask.load(relaxed); std::memcpy(a.octets, NetMask_v, 4); break;
    case 20: a.cursor = CntGateway.load(relaxed); std::memcpy(a.octets, Gateway_v, 4); break;
    default: a.cursor = CntDNS.load(relaxed); std::memcpy(a.octets, DNS_v, 4); break;
    }
    // The cursor indexes octets[4] in addressPieces, so it is held within 0..3 here.
    a.cursor = std::clamp(a.cursor, 0, 3);
    return a;
}

// An address text of the network settings, as they were read or last saved.
std::string addressText(const char (&text)[kAddrTextLen])
{
    // One byte longer than the source and zeroed, so a text that fills its whole array still ends
    // in a NUL.
    char copy[kAddrTextLen + 1]{};
    std::memcpy(copy, text, sizeof text);
    return copy;
}

void infoTemperature(char (&out)[16], float value, bool noReading)
{
    if (noReading)
        std::snprintf(out, sizeof out, "--.--");
    else
        std::snprintf(out, sizeof out, "%04.02f", value);
}

// Converts only for tempMode 1 (25 becomes 77); with other modes the Celsius value passes through.
// The stored value is not touched.
float fahrenheitIf(works* w, float celsius)
{
    return w->cfg.tempMode.load(relaxed) == 1 ? ConversionCelsius_to_Fahrenheit(celsius) : celsius;
}

// One row of the list: the item's number, title and label, and its value at the right.
void listRow(works* w, int item, int y)
{
    // value starts empty because LoadParameterMenu writes nothing for an item it does not know.
    char s[32], value[kParamValueLen] = "";
    std::snprintf(s, sizeof s, "%d -", menuPar[item].id);
    drawText(w, kFontRow, 20, y, s, kOrange);
    drawText(w, kFontRow, 70, y, menuPar[item].title, kOrange);
    drawText(w, kFontRow, 350, y, menuPar[item].sub[0].label, kOrange);
    // The neighbouring rows show subfield 0 in both label and value; only the selected row follows
    // paramSubField.
    LoadParameterMenu(w, value, item, 0);
    drawTextRight(w, kFontValue, kValueRight, y, value, kOrange);
}

// The edited address in three pieces: the octets before the cursor, the cursor octet
// in white, the octets after it, ending at the value column.
void addressPieces(works* w, int item, int y)
{
    // Octets 10, 20, 30 and 40 with the cursor at 2 give the lead "10.20.", the middle "30" and
    // the trail ".40". The dots belong to the outer pieces, so only the digits being edited turn
    // white.
    const Address a = addressOf(item);
    std::string lead, mid = std::to_string(a.octets[a.cursor]), trail;
    for (int i = 0; i < a.cursor; ++i)
        lead += std::to_string(a.octets[i]) + ".";
    for (int i = a.cursor + 1; i < 4; ++i)
        trail += "." + std::to_string(a.octets[i]);
    // The lead is empty with the cursor on the first octet and the trail with it on the last; a
    // space then takes the place of the missing piece.
    if (lead.empty())
        lead = " ";
    if (trail.empty())
        trail = " ";
    // Placed from right to left: each piece starts its own width before the next one, so the
    // address ends at the value column whatever its length.
    const int trailX = kValueRight - getStringSpace(kFontSelected, trail.c_str());
    const int midX = trailX - getStringSpace(kFontSelected, mid.c_str());
    const int leadX = midX - getStringSpace(kFontSelected, lead.c_str());
    drawText(w, kFontSelected, leadX, y, lead.c_str(), kOrange);
    drawText(w, kFontSelected, midX, y, mid.c_str(), kLight);
    drawText(w, kFontSelected, trailX, y, trail.c_str(), kOrange);
}

void drawUpdateLine(works* w)
{
    if (!(w->ui.uiMessages.load(relaxed) & UIMSG_UI_UPDATE))
        return;
    char s[96];
    switch (w->net.uiUpdateState.load(relaxed)) {
    case UPDATE_SOFTWARE:
        std::snprintf(s, sizeof s, "Update UI in progress: Wait for reset (max 5 min)");
        break;
    case UPDATE_SOFTWARE_FIRMWARE:
        std::snprintf(s, sizeof s, "UI update: please first update the FW version at %d.%d",
                      w->net.webFwMajor.load(relaxed), w->net.webFwMinor.load(relaxed));
        break;
    default:
        std::snprintf(s, sizeof s, "UI is running last version");
        break;
    }
    // Under the list while the alarm boxes leave it room; where they would cover it, in
    // the list's lower row instead.
    if (5 + getStringSpace(kFontLine, s) < alarmBoxesLeft(copyAlarmList(w).count) - 3) {
        drawText(w, kFontLine, 5, 400, s, kLight);
        return;
    }
    for (int y = 341; y <= 364; ++y)
        DrawHorizontalLine(1, y, 799, 40, 40, 40, w->ui.fb);
    drawLines(w, fitBlock(s, 5, 790, 341, 364, {kFontLine, 10, 6}), kLight);
}

// The codes are the characters '0' and '1', not the numbers; any other value gives dashes.
const char* regionText(int c)
{
    return c == '0' ? "EU" : c == '1' ? "USA" : "---";
}

// Takes the same character code by which DrawMeters chooses the 120 W scale for meter 1.
const char* powerClassText(int c)
{
    return c == '0' ? "60W" : c == '1' ? "120W" : "---";
}
} // namespace

float ConversionCelsius_to_Fahrenheit(float celsius)
{
    return celsius * 9 / 5 + 32;
}

void drawParamList(works* w)
{
    const int state = w->ui.menuState.load(relaxed);
    // At least 1, so that the upper limit count - 1 in the next line cannot fall below 0, which
    // std::clamp requires. The limited item and sub then index menuPar without running past it.
    const int count = std::clamp(w->ui.paramItemCount.load(relaxed), 1, kParamItems);
    const int item = std::clamp(w->ui.paramItem.load(relaxed), 0, count - 1);
    const int sub = std::clamp(w->ui.paramSubField.load(relaxed), 0, kParamSubFields - 1);
    for (int y = 285; y <= 364; ++y) {
        const uint8_t v = y > 310 && y < 340 ? 80 : 40;
        DrawHorizontalLine(1, y, 799, v, v, v, w->ui.fb);
    }
    // The list wraps around: with 30 items and item 0 selected, index 29 stands above and index 1
    // below.
    listRow(w, item == 0 ? count - 1 : item - 1, 305);
    listRow(w, item + 1 >= count ? 0 : item + 1, 360);

    char s[32], value[kParamValueLen] = "";
    std::snprintf(s, sizeof s, "%d -", menuPar[item].id);
    drawText(w, kFontSelected, 20, 335, s, kWhite);
    drawText(w, kFontSelected, 70, 335, menuPar[item].title, kWhite);
    drawText(w, kFontSelected, 350, 335, menuPar[item].sub[sub].label, kWhite);
    // Only an address being edited is drawn in pieces. In the plain list it goes through
    // LoadParameterMenu like other values.
    if (state == MENU_PARAM_EDIT && item >= kItemAddressFirst && item <= kItemAddressLast) {
        addressPieces(w, item, 335);
    } else {
        LoadParameterMenu(w, value, item, sub);
        if (state == MENU_PARAM_EDIT)
            drawTextRight(w, kFontSelected, kValueRight, 335, value, kLight);
        else
            drawTextRight(w, kFontTitle, kValueRight, 335, value, kWhite);
    }
    drawUpdateLine(w);
}

void drawMemoryPage(works* w)
{
    char s[96], iface[16] = "";
    GetLblInterface(w->station.modeWorkIdx.load(relaxed), iface);
    std::snprintf(s, sizeof s, " Memory Table Bank %i - Interface: %s", w->cfg.bankIdx.load(relaxed), iface);
    drawText(w, kFontTitle, 100, 50, s, kOrange);
    drawText(w, kFontLine, 50, 100, "N     Band     Pwr    Att(dB)  AmpEnable    Ant       Atu", kLight);

    BankRow rows[kBankRows];
    int count;
    {
        std::lock_guard<std::mutex> g(w->station.bankLock);
        std::memcpy(rows, w->station.bankRows, sizeof rows);
        count = std::clamp(w->station.bankRowCount.load(relaxed), 0, kBankRows);
    }
    const int selected = w->ui.memRowSel.load(relaxed);
    const int column = w->ui.memColSel.load(relaxed);
    const bool editing = w->ui.menuState.load(relaxed) == MENU_MEMORY_EDIT;
    static constexpr int kColumnX[] = {170, 250, 350, 470, 540};  // Pwr, Att, AmpEnable, Ant, Atu
    for (int r = 0; r < count; ++r) {
        const BankRow& row = rows[r];
        const int y = 130 + 22 * r;
        const Rgb c = r == selected ? kOrange : kLight;
        char name[sizeof row.name + 1];
        std::memcpy(name, row.name, sizeof row.name);
        name[sizeof row.name] = '\0';
        char cells[5][16];
        std::snprintf(cells[0], sizeof cells[0], "%2.1f", row.power);
        std::snprintf(cells[1], sizeof cells[1], "%s", row.attenuator < kAttTexts ? AttVectStr[row.attenuator] : "?");
        std::snprintf(cells[2], sizeof cells[2], "%s", row.ampEnable == 1 ? "On" : "Off");
        std::snprintf(cells[3], sizeof cells[3], "%x", row.antenna);
        std::snprintf(cells[4], sizeof cells[4], "%s", row.atuBypass == 1 ? "Off" : "On");
        std::snprintf(s, sizeof s, "%i", r + 1);
        drawText(w, kFontLine, 50, y, s, c);
        // A band name of wide letters, or a power value of many digits from the file,
        // takes smaller letters rather than run into the next column.
        const TextLine band = fitInBox(displayText(name), 87, kColumnX[0] - 2, 90, y, {kFontLine, 10, 6, 12});
        drawText(w, band.slot, band.x, band.y, band.text.c_str(), c);
        for (int k = 0; k < 5; ++k) {
            const bool edited = editing && r == selected && k == column;
            const int right = k + 1 < 5 ? kColumnX[k + 1] - 2 : 799;
            const TextLine cell = fitInBox(cells[k], kColumnX[k] - 3, right, kColumnX[k], y,
                                           edited ? std::initializer_list<int>{kFontSelected, kFontLine, 10, 6, 12}
                                                  : std::initializer_list<int>{kFontLine, 10, 6, 12});
            drawText(w, cell.slot, cell.x, cell.y, cell.text.c_str(), edited ? kEditCell : c);
        }
    }
    // The station leaves a bank file it could not use as it was: what is edited here
    // stays in memory until the bank is reset or its file mended.
    if (isUnreadable(rootPath(bankFilePath(w->cfg.bankIdx.load(relaxed)))))
        drawText(w, kFontLine, 50, 385, "Bank file unreadable: changes not saved until RESET", kOrange);
}

void drawFilterPage(works* w)
{
    drawText(w, kFontTitle, 250, 50, "FILTER SETTINGS", kOrange);
    drawText(w, kFontLine, 50, 100, "N    Start (Hz)                 Stop(Hz)                   Enabled", kLight);
    RxFilter filters[kRxFilters];
    {
        // Copied under the lock, like the bank rows, so that no filter is drawn half changed and
        // the lock is free again before drawing starts.
        std::lock_guard<std::mutex> g(w->station.filterLock);
        std::memcpy(filters, w->station.rxFilters, sizeof filters);
    }
    const int selected = w->station.filterRowSel.load(relaxed);
    char s[32];
    // Every slot is listed, disabled filters included, so the row number always equals the slot
    // index plus 1.
    for (int r = 0; r < kRxFilters; ++r) {
        const int y = 130 + 22 * r;
        const Rgb c = r == selected ? kOrange : kLight;
        std::snprintf(s, sizeof s, "%i", r + 1);
        drawText(w, kFontLine, 50, y, s, c);
        std::snprintf(s, sizeof s, "%d", filters[r].start);
        drawText(w, kFontLine, 90, y, s, c);
        std::snprintf(s, sizeof s, "%d", filters[r].stop);
        drawText(w, kFontLine, 290, y, s, c);
        drawText(w, kFontLine, 490, y, filters[r].enabled ? "On" : "Off", c);
    }
}

void drawFirmwareNotice(works* w)
{
    // In the status strip's place, which it takes, clear of the alarm boxes.
    drawLines(w, statusBandLines("FW UPDATE: please update firmware with FlashMagic and then reset hardware"), kLight);
}

void LoadParameterMenu(works* w, char* out, int item, int subField)
{
    const auto rows = paramRows();
    if (!out || item < 0 || item >= static_cast<int>(rows.size()))
        return;
    const ParamRow& row = rows[static_cast<std::size_t>(item)];
    if (row.textOnFirstSubField && subField != 0)
        return;
    row.text(w, out, kParamValueLen);
}

std::vector<TextLine> infoPageLines(const std::vector<InfoRow>& rows)
{
    // The rows keep their letters and pitch while they fit above the date; more lines (a
    // long serial number) close up, and then take smaller letters.
    struct Fit {
        int slot, firstY, pitch;
    };
    static constexpr Fit kFits[] = {{kFontLine, 110, 22}, {kFontLine, 100, 21}, {kFontInfoSmall, 98, 20},
                                     {kFontInfoSmaller, 96, 16}};
    std::vector<TextLine> out;
    for (const Fit& f : kFits) {
        std::vector<std::vector<std::string>> values;
        int lines = 0;
        for (const InfoRow& r : rows) {
            values.push_back(wrapText(f.slot, displayText(r.value), kInfoValueRight - kInfoValueX, ", "));
            lines += std::max<int>(1, static_cast<int>(values.back().size()));
        }
        if (f.firstY + (lines - 1) * f.pitch > kInfoLastY && &f != &kFits[std::size(kFits) - 1])
            continue;
        int y = f.firstY;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].caption)
                out.push_back({f.slot, kInfoCaptionX, y, rows[i].caption});
            if (values[i].empty())
                y += f.pitch;
            for (const std::string& v : values[i]) {
                out.push_back({f.slot, kInfoValueX, y, v});
                y += f.pitch;
            }
        }
        break;
    }
    return out;
}

void ViewStatusInfo(works* w, TrxParams params)
{
    if (!(w->ui.screenFlags.load(relaxed) & SCREEN_INFO))
        return;
    // The page shows what the transceiver's data link reports, so it starts the link,
    // but only where the use mode has the transceiver: elsewhere there is no set on the
    // port, and opening it would only raise its open failure.
    if (w->station.modeWorkIdx.load(relaxed) == USE_MODE_VEK && w->setup && setupCell(w->setup, CELL_SERIAL) == '0') {
        setSetupCell(w->setup, CELL_SERIAL, '1');
        StartThreadVEK(w);
    }
    const bool f = w->cfg.tempMode.load(relaxed) == 1;
    char s[160];
    std::vector<InfoRow> rows;
    auto line = [&](const char* caption, const char* value) { rows.push_back({caption, value}); };

    std::snprintf(s, sizeof s, "SW ver. %s, FW ver. %s", w->id.swVersion, w->id.fwVersion.get().c_str());
    line("VERSION", s);
    std::snprintf(s, sizeof s, "%s (%s), TYPE: %s, MAXPOWER: %s", w->id.serialNumber, w->id.serialInfo,
                  regionText(w->id.regionCode.load(relaxed)), powerClassText(w->id.hwVariant.load(relaxed)));
    line("SN", s);
    std::snprintf(s, sizeof s, "FWD:%02.01f, RFL:%02.01f , PW:%02.01f, SWR:%02.01f", w->meas.pwrFwd.load(relaxed),
                  w->meas.pwrRefl.load(relaxed), w->meas.pwrIn.load(relaxed), w->meas.swr.load(relaxed));
    line("POWER", s);
    std::snprintf(s, sizeof s, "%ldHz(%ld)", static_cast<long>(w->frequency.load(relaxed)),
                  static_cast<long>(params.curFreq));
    line("FREQUENCY", s);

    const int raw = w->meas.rawCurrent.load(relaxed);
    const double amps = raw / 4096.0 * 14.05;
    // An open or shorted sensor has no reading: its last good one is not shown.
    const uint32_t faults = w->thermal.sensorFault.load(relaxed);
    char t1[16], t2[16];
    infoTemperature(t1, fahrenheitIf(w, static_cast<float>(w->meas.tempBoard.load(relaxed))), faults & kSensorBoard);
    infoTemperature(t2, fahrenheitIf(w, static_cast<float>(w->meas.tempHeatsink.load(relaxed))),
                    faults & kSensorHeatsink);
    const float cpu = fahrenheitIf(w, w->thermal.cpuTemp.load(relaxed));
    const float gpu = fahrenheitIf(w, w->thermal.gpuTemp.load(relaxed));
    const float set = fahrenheitIf(w, w->cfg.alarmSetP1.load(relaxed));
    const int fan = w->thermal.fanPercent.load(relaxed);
    if (f) {
        std::snprintf(s, sizeof s, "Current:%05.01fA (%05.01f), Tbrd:%s\xC2\xB0" "F, Thsk:%s\xC2\xB0" "F", amps,
                      static_cast<double>(raw), t1, t2);
        line("TEMPERATURE", s);
        std::snprintf(s, sizeof s, "CPU:%4.01f\xC2\xB0" "F, GPU:%4.01f\xC2\xB0" "F", cpu, gpu);
        line(nullptr, s);
        std::snprintf(s, sizeof s, "Set Point Alarm %4.01f\xC2\xB0" "F, FAN: %i%%", set, fan);
        line(nullptr, s);
    } else {
        std::snprintf(s, sizeof s, "Current:%05.01fA (%05.01f), Tbrd:%s\xC2\xB0" "C, Thsk:%s\xC2\xB0" "C", amps,
                      static_cast<double>(raw), t1, t2);
        line("TEMPERATURE", s);
        std::snprintf(s, sizeof s, "CPU:%2.01f\xC2\xB0" "C, GPU:%2.01f\xC2\xB0" "C", cpu, gpu);
        line(nullptr, s);
        std::snprintf(s, sizeof s, "Set Point Alarm %04.02f\xC2\xB0" "C, FAN: %i%%", set, fan);
        line(nullptr, s);
    }

    std::snprintf(s, sizeof s, "IP:%s, NetMask:%s ", addressText(IP).c_str(), addressText(NetMask).c_str());
    line("LAN", s);
    std::snprintf(s, sizeof s, "Gateway:%s, DNS:%s ", addressText(Gateway).c_str(), addressText(DNS).c_str());
    line(nullptr, s);
    std::snprintf(s, sizeof s, "State 0x%02x 0x%02x,ES:%d,ER:%d", w->meas.ampStatus1.load(relaxed),
                  w->meas.ampStatus2.load(relaxed), w->link.retryStops.load(relaxed), w->link.retryTotal.load(relaxed));
    line("STATUS", s);
    line(nullptr, ExistError(w, ALARM_VEK_EXTIO) ? "No EXT IO data" : "EXT IO connected");
    std::snprintf(s, sizeof s, "ver. %x, V12: %02.01fV, V15: %02.01fV, Vamp: %02.01fV",
                  static_cast<unsigned>(w->input.auxReply[0].load(relaxed)),
                  CalvTensVadcAmp(w, w->input.auxReply[1].load(relaxed)),
                  CalvTensVadcAmp(w, w->input.auxReply[2].load(relaxed)),
                  CalvTensVadcAmp(w, w->input.auxReply[3].load(relaxed)));
    line("AMPL", s);
    // Anyone who knows the factory pass phrase can operate this station from afar.
    if (w->remote.factoryPassphrase.load(relaxed))
        line("REMOTE", "factory pass phrase: set one in /etc/hfamp/remote-pass");
    for (const TextLine& l : infoPageLines(rows))
        drawText(w, l.slot, l.x, l.y, l.text.c_str(), kWhite);

    if (w->ui.menuState.load(relaxed) == MENU_INFO) {
        char date[sizeof w->net.dateTimeText + 1]{};
        std::memcpy(date, w->net.dateTimeText, sizeof w->net.dateTimeText);
        drawText(w, kFontLine, 300, 400, date, kWhite);
    }
}
