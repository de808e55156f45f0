// The main screen's button bar, status strip, alarm boxes and TX indicator, and the
// background picture of each view page.
#include "ui/mainscreen.h"

#include "alarms/alarms.h"
#include "core/setupblock.h"
#include "core/works.h"
#include "gfx/framebuffer.h"
#include "gfx/text.h"
#include "linear/decode.h"
#include "platform/persist.h"
#include "ui/menu.h"
#include "ui/paint.h"
#include "ui/pages.h"
#include "ui/spectrum.h"

#include <cstdio>
#include <cstring>

namespace {
// Draws the main screen from the works record. LoadButtons starts a redraw: the live captions are
// rewritten, the button bar is painted, and the strip, alarm boxes and TX box go on top. Menu
// state, view page and measurements are read with relaxed atomic loads, so one redraw may mix
// values of slightly different moments; the bank rows are read under bankLock. SetWorkImg and
// EscFromStatus change the picture beneath all this, through LoadBackground, which holds
// frameLock.
constexpr auto relaxed = std::memory_order_relaxed;

constexpr Rgb kButtonFill{40, 40, 40};
constexpr Rgb kButtonEdge{120, 120, 120};
constexpr Rgb kBoxEdge{200, 200, 200};
constexpr Rgb kBoxText{0, 200, 255};
constexpr Rgb kPanelEdge{100, 100, 100};
constexpr Rgb kPanelText{0, 200, 0};
constexpr Rgb kMessage{250, 250, 250};
constexpr Rgb kServiceText{250, 0, 0};

// Font slots of the main screen.
constexpr int kFontCaption1 = 0;
constexpr int kFontCaption2 = 1;
constexpr int kFontStrip = 8;
constexpr int kFontAlarm = 10;
constexpr int kFontName = 6;
constexpr int kFontNameSmall = 12;

// The status strip's band, free for the link failure's lines while they show.
constexpr int kFailureTop = 280, kFailureBottom = 366, kFailureLeft = 10, kFailureRight = 790;
// The top strip: the station name left, the status line ending at kStatusRight.
constexpr int kTopStripTop = 1, kTopStripBottom = 24, kNameLeft = 25, kStatusRight = 780, kStatusGap = 15;
constexpr int kStatusY = 17;

// The six buttons: fill range, top border, separator and caption positions.
struct ButtonGeometry {
    int fill0, fill1;      // rows 420..479
    int edge0, edge1;      // top border at y 420
    int separator;         // vertical line from y 420 to 479
    int line1X, line2X;
};
// Buttons start 133 pixels apart, and the fill limits leave columns 131 and 132 between the first
// two. The last button is wider and ends at 799. Entry order is button order: drawButtonBar takes
// index plus one as the button number.
constexpr ButtonGeometry kButtons[kMenuButtons] = {
    {0, 130, 1, 130, 130, 20, 30},         {133, 263, 134, 263, 263, 143, 153},
    {266, 396, 267, 396, 396, 276, 286},   {399, 529, 400, 530, 529, 409, 419},
    {532, 662, 533, 663, 662, 542, 552},   {665, 799, 666, 799, 799, 675, 695},
};
constexpr int kButtonTop = 420, kButtonBottom = 479;
constexpr int kCaption1Y = 445, kCaption2Y = 472;

constexpr int kAlarmTop = kAlarmRowTop, kAlarmBottom = 414, kAlarmFrameBottom = 415;

} // namespace

void drawButtonBar(works* w, int state, bool offersAlarmReset)
{
    const int set = state >= 0 && state < kMenuSets ? state : MENU_MAIN;
    for (const ButtonGeometry& b : kButtons)
        fillRows(w, b.fill0, kButtonTop, b.fill1, kButtonBottom, kButtonFill);
    const uint8_t marks = Kovamenu[set].longPressMarks;
    if (marks & MARK_BUTTON1)
        fillRows(w, 2, 478, 128, 479, kOrange);
    if (marks & MARK_BUTTON6)
        fillRows(w, 667, 478, 797, 479, kOrange);
    for (const ButtonGeometry& b : kButtons) {
        DrawHorizontalLine(b.edge0, kButtonTop, b.edge1, kButtonEdge.r, kButtonEdge.g, kButtonEdge.b, w->ui.fb);
        DrawLine(b.separator, kButtonTop, b.separator, kButtonBottom, kButtonEdge.r, kButtonEdge.g, kButtonEdge.b,
                 w->ui.fb);
    }

    // Which buttons the three exceptions blank or replace.
    const int item = w->ui.paramItem.load(relaxed);
    const int sub = w->ui.paramSubField.load(relaxed);
    const bool itemOk = item >= 0 && item < kParamItems && sub >= 0 && sub < kParamSubFields;
    const bool blankArrows = state == MENU_PARAM_EDIT && itemOk && menuPar[item].sub[sub].cursorEdit == 0;
    const bool offerReset = offersAlarmReset && VerifyError(w);
    const bool blankEnter = !offerReset && state == MENU_PARAM_LIST && itemOk && menuPar[item].sub[sub].readOnly == 1;

    for (int b = 0; b < kMenuButtons; ++b) {
        const int button = b + 1;
        if (blankArrows && (button == 2 || button == 3)) {
            const int x = kButtons[b].line1X;
            drawText(w, kFontCaption1, x, kCaption1Y, " ", kOrange);
            drawText(w, kFontCaption2, x, kCaption2Y, " ", kOrange);
            continue;
        }
        if (button == 6 && offerReset) {
            drawText(w, kFontCaption1, 690, kCaption1Y, "RESET", kOrange);
            drawText(w, kFontCaption2, 695, kCaption2Y, " Error ", kOrange);
            continue;
        }
        if (button == 6 && blankEnter) {
            drawText(w, kFontCaption1, 685, kCaption1Y, " ", kOrange);
            drawText(w, kFontCaption2, 715, kCaption2Y, " ", kOrange);
            continue;
        }
        char line1[kCaptionLen], line2[kCaptionLen];
        getCaption(set, button, 1, line1);
        getCaption(set, button, 2, line2);
        drawText(w, kFontCaption1, kButtons[b].line1X, kCaption1Y, line1, kOrange);
        drawText(w, kFontCaption2, kButtons[b].line2X, kCaption2Y, line2, kOrange);
    }
}

namespace {

// Any mode but 1 and 2 reads ByP, so a value out of range still gives a text.
const char* networkText(int mode)
{
    switch (mode) {
    case 1: return "CL";
    case 2: return "LC";
    default: return "ByP";
    }
}

void drawServiceLines(works* w)
{
    char line[96];
    std::snprintf(line, sizeof line, "PW %04d FWD %04d REFL %04d  (%X)", w->meas.rawIn.load(relaxed),
                  w->meas.rawFwd.load(relaxed), w->meas.rawRefl.load(relaxed),
                  static_cast<unsigned>(w->input.auxReply[3].load(relaxed)));
    drawText(w, kFontStrip, 15, 245, line, kServiceText);
    std::snprintf(line, sizeof line, "freq %lu L%i,C%i,%s",
                  static_cast<unsigned long>(static_cast<uint32_t>(w->meas.measuredFreq.load(relaxed))),
                  w->tuner.indIdx.load(relaxed), w->tuner.capIdx.load(relaxed),
                  networkText(w->tuner.networkMode.load(relaxed)));
    drawText(w, kFontStrip, 510, 245, line, kServiceText);
    std::snprintf(line, sizeof line, "SWR:%02.02f", w->meas.swr.load(relaxed));
    drawText(w, kFontStrip, 345, 165, line, kServiceText);
    std::snprintf(line, sizeof line, "PWR IN:%02.01f", w->meas.pwrIn.load(relaxed));
    drawText(w, kFontStrip, 550, 135, line, kServiceText);
}

// The FT-817 of the use mode left its last poll unanswered, or its port went away.
bool radioSilent(works* w)
{
    return w->station.modeWorkIdx.load(relaxed) == USE_MODE_FT817 && w->trx.catNoAnswer.load(relaxed) != 0;
}

void drawMessage(works* w)
{
    static constexpr struct {
        int bit;
        const char* text;
    } kMessages[] = {
        {UIMSG_SECOND_FUNCTION, "Entering second function..."},
        {UIMSG_BYPASS_NOT_SAVED, "ATU ByPass not saved!"},
        {UIMSG_REMOTE_NOT_STARTED, "Set to Local Mode: Remote not started. Verify connections"},
        {UIMSG_TX_NO_BANK_CHANGE, "Tx ON. Bank change not allowed."},
        {UIMSG_TUNE_DISABLED, "Auto Tune disabled: set Enable Tune to On"},
    };
    const int flags = w->ui.uiMessages.load(relaxed);
    for (const auto& m : kMessages)
        if (flags & m.bit) {
            drawText(w, kFontStrip, 5, 350, m.text, kMessage);
            return;
        }
    // Lasts until the radio answers: the frequency and band shown are its last known ones.
    if (radioSilent(w)) {
        drawText(w, kFontStrip, 5, 350, "FT-817 does not answer: band following stopped", kMessage);
        return;
    }
    // Lasts while the file cannot be read: the station is not running on its settings.
    if (unreadableFiles() > 0)
        drawText(w, kFontStrip, 5, 350, "Unreadable file in /opt/set: defaults in use", kMessage);
}

// A box's text keeps its place where it fits and its letters where they fit; a longer
// text moves left and, past the box's width, takes smaller letters.
void boxText(works* w, int x0, int x1, int textX, int y, const char* s, Rgb colour)
{
    const TextLine l = fitInBox(displayText(s), x0, x1, textX, y, {kFontStrip, kFontAlarm, kFontName, kFontNameSmall});
    drawText(w, l.slot, l.x, l.y, l.text.c_str(), colour);
}

void box(works* w, int x0, int x1, int textX, const char* s, Rgb colour = kBoxText)
{
    DrawRect(w, x0, 278, x1, 303, kBoxEdge.r, kBoxEdge.g, kBoxEdge.b);
    boxText(w, x0, x1, textX, 298, s, colour);
}

void drawBoxes(works* w)
{
    char s[64] = "";
    GetLblInterface(w->station.modeWorkIdx.load(relaxed), s);
    box(w, 1, 110, 10, s, radioSilent(w) ? kServiceText : kBoxText);
    box(w, 115, 260, 125, ampSharedCoax(w) ? "Coax:RX+TX" : "  Coax:RTX");
    char band[32];
    statusBandText(w, w->frequency.load(relaxed), band);
    box(w, 265, 400, 275, band);
    const int att = w->cfg.attIdx.load(relaxed);
    if (w->meas.standby.load(relaxed) == 1)
        std::snprintf(s, sizeof s, "Att %s", "StBy");
    else
        std::snprintf(s, sizeof s, "Att %sdB", att >= 0 && att < kAttTexts ? AttVectStr[att] : "?");
    box(w, 405, 520, 415, s);
    std::snprintf(s, sizeof s, "Ant %d", w->cfg.antennaIdx.load(relaxed) + 1);
    box(w, 525, 600, 535, s);
    box(w, 605, 710, 615, w->tuner.atuBypass.load(relaxed) ? "Atu: Bpy" : "Atu: On");
    if (w->remote.remoteMode.load(relaxed))
        box(w, 715, 799, 725, "Remote", w->remote.remoteError.load(relaxed) ? kServiceText : kBoxText);
    else
        box(w, 715, 799, 725, "Local");
}

// One temperature of the panel with its unit; an open or shorted sensor has no reading,
// and its last good one is not shown as if it were.
void panelTemperature(char (&out)[24], float celsius, bool fahrenheit, bool noReading)
{
    const char* unit = fahrenheit ? "\xC2\xB0" "F" : "\xC2\xB0" "C";
    if (noReading)
        std::snprintf(out, sizeof out, "--.-%s", unit);
    else
        std::snprintf(out, sizeof out, "%04.01f%s", fahrenheit ? ConversionCelsius_to_Fahrenheit(celsius) : celsius,
                      unit);
}

void drawPanels(works* w)
{
    char s[96];
    const bool f = w->cfg.tempMode.load(relaxed) == 1;
    const uint32_t faults = w->thermal.sensorFault.load(relaxed);
    char t1[24], t2[24], cpu[24];
    panelTemperature(t1, static_cast<float>(w->meas.tempBoard.load(relaxed)), f, faults & kSensorBoard);
    panelTemperature(t2, static_cast<float>(w->meas.tempHeatsink.load(relaxed)), f, faults & kSensorHeatsink);
    panelTemperature(cpu, w->thermal.cpuTemp.load(relaxed), f, false);
    DrawRect(w, 1, 307, 400, 332, kPanelEdge.r, kPanelEdge.g, kPanelEdge.b);
    std::snprintf(s, sizeof s, "PA1:%s   P2:%s    CPU:%s", t1, t2, cpu);
    boxText(w, 1, 400, 10, 327, s, kPanelText);

    DrawRect(w, 405, 307, 799, 332, kPanelEdge.r, kPanelEdge.g, kPanelEdge.b);
    const double volts = CalvTensVadcAmp(w, w->input.auxReply[3].load(relaxed));
    const double amps = w->meas.rawCurrent.load(relaxed) / 4096.0 * 14.05;
    if (w->id.hwVariant.load(relaxed) != '1' && volts > 20)
        std::snprintf(s, sizeof s, "PA Voltage: -----       Current: %04.01fA", amps);
    else
        std::snprintf(s, sizeof s, "PA Voltage: %04.01fV       Current: %04.01fA", volts, amps);
    boxText(w, 405, 799, 415, 327, s, kPanelText);
}
} // namespace

void statusBandText(works* w, int32_t f, char (&out)[32])
{
    if (f >= 26000000 && f <= 28000000) {
        std::snprintf(out, sizeof out, "NOPA");
        return;
    }
    char name[sizeof(BankRow::name) + 1] = "---";
    {
        std::lock_guard<std::mutex> g(w->station.bankLock);
        const int rows = std::min(w->station.bankRowCount.load(relaxed), kBankRows);
        for (int r = 0; r < rows; ++r) {
            const BankRow& row = w->station.bankRows[r];
            if (f >= row.start && f <= row.stop) {
                std::memcpy(name, row.name, sizeof row.name);
                name[sizeof row.name] = '\0';
            }
        }
    }
    std::snprintf(out, sizeof out, "Band:%s", name);
}

void drawStatusStrip(works* w)
{
    if (w->ui.debugMode.load(relaxed))
        drawServiceLines(w);
    drawMessage(w);
    drawBoxes(w);
    drawPanels(w);
}

std::vector<TextLine> linkFailureLines(const char* errorText)
{
    // Over the status strip's place (not drawn while a link failure shows), above the
    // alarm boxes, in as many lines as the text needs.
    const std::string text = "Error! " + displayText(errorText ? errorText : "");
    return statusBandLines(text);
}

void drawLinkFailure(works* w, const char* errorText)
{
    drawLines(w, linkFailureLines(errorText), kMessage);
}

std::vector<TextLine> stationNameLines(const char* name, int right)
{
    const std::string text = displayText(name ? name : "");
    if (text.empty())
        return {};
    // One line beside the status line where it fits; a longer name takes two lines of
    // smaller letters in the same strip.
    if (getStringSpace(kFontName, text.c_str()) <= right - kNameLeft)
        return {{kFontName, kNameLeft, kStatusY, text}};
    return fitBlock(text, kNameLeft, right, kTopStripTop, kTopStripBottom, {kFontNameSmall});
}

void drawStationName(works* w, int right)
{
    drawLines(w, stationNameLines(w->station.stationName, right), {255, 255, 255});
}

void drawStatusLine(works* w, const char* status)
{
    const std::string text = displayText(status ? status : "");
    const int x = kStatusRight - getStringSpace(kFontName, text.c_str());
    drawText(w, kFontName, x, kStatusY, text.c_str(), {255, 255, 255});
    drawStationName(w, x - kStatusGap);
}

void DrawTastoErrore(works* w, int x0, int x1, int listPos)
{
    const AlarmListCopy list = copyAlarmList(w);
    if (listPos < 0 || listPos >= list.count)
        return;
    const AlarmDescriptor d = copyAlarmDescriptor(w, list.codes[listPos]);
    const Rgb c = (d.level & 1) ? Rgb{255, 30, 0} : kOrange;
    fillRows(w, x0, kAlarmTop, x1, kAlarmBottom, c);
    DrawLine(x0, kAlarmTop, x0, kAlarmFrameBottom, 255, 255, 255, w->ui.fb);
    DrawLine(x1, kAlarmTop, x1, kAlarmFrameBottom, 255, 255, 255, w->ui.fb);
    DrawHorizontalLine(x0 + 1, kAlarmTop, x1 + 1, 255, 255, 255, w->ui.fb);
    DrawHorizontalLine(x0 + 1, kAlarmFrameBottom, x1 + 1, 255, 255, 255, w->ui.fb);
    // The second line can be a device path of the settings: smaller letters where it is long.
    for (const TextLine& l : {fitInBox(displayText(d.line1), x0, x1, x0 + 4, 390, {kFontAlarm, kFontName, kFontNameSmall}),
                              fitInBox(displayText(d.line2), x0, x1, x0 + 4, 410, {kFontAlarm, kFontName, kFontNameSmall})})
        drawText(w, l.slot, l.x, l.y, l.text.c_str(), kMessage);
}

void DrawError(works* w)
{
    if (w->ui.screenFlags.load(relaxed) != 0)
        return;
    const int n = copyAlarmList(w).count;
    if (n <= 0)
        return;
    // With more than six alarms the oldest ones are not shown.
    const int first = n > kMenuButtons ? n - kMenuButtons : 0;
    for (int pos = first, column = 0; pos < n; ++pos, ++column)
        DrawTastoErrore(w, kAlarmBoxes[column].x0, kAlarmBoxes[column].x1, pos);
}

bool VerifyError(works* w)
{
    return alarmResetOffered(w);
}

void ViewStatusTX(works* w)
{
    const int view = w->ui.viewPage.load(relaxed);
    if (view < 1 || view > 3 || w->ui.screenFlags.load(relaxed) != 0 || !(w->meas.ampStatus2.load(relaxed) & 1))
        return;
    fillRows(w, 375, 175, 430, 209, {250, 0, 0});
    drawText(w, kFontStrip, 390, 200, "TX", {255, 255, 255});
}

bool ampSharedCoax(works* w)
{
    const char first = std::atomic_ref<char>(w->link.genSettings[0]).load(relaxed);
    return (static_cast<unsigned char>(first) & 1) != 0;
}
