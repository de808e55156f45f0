// Frequency slots, the tuner memory tables of the current bank, recall and storing, and
// the tuner memory files.
#include "atu/memory.h"

#include "atu/tuneword.h"
#include "core/queue.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/persist.h"
#include "platform/root.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// Turns a frequency into a slot number and keeps one tuner setting per slot, in three tables that
// share one lock. Recall takes the frequency's own slot, or the nearest stored one in its segment,
// and writes it into the tune word; storing goes the other way and then rewrites the whole file.
// Asking and doing are separate: GestioneLoadTuneVal only queues a command code, and
// prepareTuneCmd looks the setting up when that command is prepared. Slot numbers follow from this
// table, so changing a row renumbers the slots after it, while saved files are placed by number
// alone.
const AtuStep tabAtuStep[kAtuSteps] = {
    {0, 2000},        {1800000, 2000},  {2000000, 4000},  {3500000, 4000},  {4000000, 5000},
    {5330000, 5000},  {5400000, 5000},  {7000000, 5000},  {7300000, 5000},  {10100000, 10000},
    {10150000, 10000}, {14000000, 10000}, {14350000, 10000}, {18000000, 10000}, {18170000, 10000},
    {21000000, 20000}, {21500000, 25000}, {24850000, 25000}, {25000000, 25000}, {28000000, 25000},
    {29700000, 50000}, {50000000, 50000}, {54000000, -1},
};

namespace {

constexpr int kLastSegment = kAtuSteps - 2;  // the pair before the end mark
constexpr int kMaxLine = 511;                // characters of a file line that count

int segmentSlots(int i)
{
    return (tabAtuStep[i + 1].start - tabAtuStep[i].start) / tabAtuStep[i].width;
}

int tableOf(int antenna)
{
    return (antenna == 0 || antenna == 1) ? antenna : 2;
}

bool inTable(int idx)
{
    return idx >= 0 && idx < kTuneMemSlots;
}

// Returns a copy taken under the lock, so a concurrent store cannot tear it. Callers must not
// already hold tuneMemLock, which is not recursive.
TuneSlot rawSlot(works* w, int idx, int antenna)
{
    if (!inTable(idx))
        return TuneSlot{};
    std::lock_guard<std::mutex> g(w->tuner.tuneMemLock);
    return w->tuner.tuneMem[tableOf(antenna)][idx];
}

// The parsing of one number follows the C library: the slot index is a signed decimal,
// the fields after it unsigned decimals; a field that is not there reads as zero and
// leaves the position where it was.
unsigned long nextField(const char*& p)
{
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(p, &end, 10);
    p = end;
    return v;
}

// A step or a mode: read with its sign, so that a negative one is seen as such; one too
// large for a long reads as the largest.
long nextSignedField(const char*& p)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(p, &end, 10);
    p = end;
    return v;
}

// What the relays can be set to: steps 0..511 and a CL, LC or bypass network.
bool slotFitsTheTuner(long mode, long L, long C)
{
    // The range test on mode relies on CL being the lowest and BYPASS the highest network value.
    // The arguments are still long here because narrowing first would hide bad input: a mode of
    // 257 would become 1 in eight bits.
    return L >= 0 && L <= kTuneStepMax && C >= 0 && C <= kTuneStepMax && mode >= TUNE_MODE_CL &&
           mode <= TUNE_MODE_BYPASS;
}

} // namespace

// Adds up the slots of the segments below f, then rounds to the nearest slot inside its own. For
// 7,100,000 Hz, 2100 slots lie below 7 MHz and (100000 + 2500) / 5000 adds 20, giving 2120. Close
// to a segment's top the rounding can give the first slot of the next one: 7,299,000 Hz gives
// 2160, which equals segEndIdx.
int AtuIdxSearch(int32_t f, int32_t* segStart, int32_t* segEnd, int* segFirst, int* segEndIdx)
{
    int i = 0;
    int first = 0;
    // The loop stops at the last real segment even without a match, so frequencies from 54 MHz up
    // are counted on from 50 MHz.
    while (i < kLastSegment && !(tabAtuStep[i].start <= f && f < tabAtuStep[i + 1].start)) {
        first += segmentSlots(i);
        ++i;
    }
    const int64_t start = tabAtuStep[i].start;
    const int64_t width = tabAtuStep[i].width;
    const int64_t next = tabAtuStep[i + 1].start;
    if (segStart)
        *segStart = static_cast<int32_t>(start);
    if (segEnd)
        *segEnd = static_cast<int32_t>(next);
    if (segFirst)
        *segFirst = first;
    if (segEndIdx)
        *segEndIdx = first + segmentSlots(i);
    // 64-bit so that no 32-bit frequency can overflow the rounding.
    int64_t idx = first + (static_cast<int64_t>(f) - start + width / 2) / width;
    // True only above 54 MHz: 54,000,000 Hz is slot 4649, and one hertz more is 4650.
    if (f > next)
        ++idx;
    return static_cast<int>(idx);
}

int32_t AtuFreqfromIdx(int idx)
{
    int i = 0;
    int first = 0;
    // A boundary index stays in the lower segment, which gives the same frequency: 2160 is
    // 7,000,000 + 60 * 5000, the start of the next segment at 7,300,000.
    while (i < kLastSegment && idx > first + segmentSlots(i)) {
        first += segmentSlots(i);
        ++i;
    }
    int64_t f = tabAtuStep[i].start + static_cast<int64_t>(idx - first) * tabAtuStep[i].width;
    if (f > INT32_MAX)
        f = INT32_MAX;
    if (f < INT32_MIN)
        f = INT32_MIN;
    return static_cast<int32_t>(f);
}

void SaveTuneValsuTabRam(TuneSlot slot, int idx, int antenna, works* w)
{
    if (!inTable(idx))
        return;
    std::lock_guard<std::mutex> g(w->tuner.tuneMemLock);
    w->tuner.tuneMem[tableOf(antenna)][idx] = slot;
}

TuneSlot LoadTuneValFromTabRam(int idx, int antenna, works* w)
{
    // The bypass mode is changed in this copy only; the table, and so the file, keeps it.
    TuneSlot s = rawSlot(w, idx, antenna);
    if (s.mode == TUNE_MODE_BYPASS)
        s.mode = TUNE_MODE_CL;
    return s;
}

int SearchBestTune(works* w, int idx, int first, int end, int antenna)
{
    // Starting from the segment's length means only a slot nearer than that can be chosen.
    int64_t best = static_cast<int64_t>(end) - first;
    int found = -1;
    int lo = first < 0 ? 0 : first;
    int hi = end > kTuneMemSlots ? kTuneMemSlots : end;
    std::lock_guard<std::mutex> g(w->tuner.tuneMemLock);
    const TuneSlot* table = w->tuner.tuneMem[tableOf(antenna)];
    for (int s = lo; s < hi; ++s) {
        if (!table[s].valid)
            continue;
        int64_t d = static_cast<int64_t>(s) - idx;
        if (d < 0)
            d = -d;
        // The strict comparison in a rising scan settles ties: with 2118 and 2122 stored, index
        // 2120 takes 2118.
        if (d < best) {
            best = d;
            found = s;
        }
    }
    return found;
}

// The result reads the opposite way to what one might expect: 0 means something can be recalled.
// The lock is taken once for each lookup, not across both.
int EsisteTuneValInTabRam(works* w, int idx, int first, int end, int antenna)
{
    if (rawSlot(w, idx, antenna).valid)
        return 0;
    return SearchBestTune(w, idx, first, end, antenna) < 0 ? 1 : 0;
}

int LoadTuneFromMEM(works* w, int antenna)
{
    const int32_t f = w->frequency.load();
    int first = 0, endIdx = 0;
    int idx = AtuIdxSearch(f, nullptr, nullptr, &first, &endIdx);
    TuneSlot slot = LoadTuneValFromTabRam(idx, antenna, w);
    if (!slot.valid) {
        int near = SearchBestTune(w, idx, first, endIdx, antenna);
        if (near >= 0) {
            idx = near;
            slot = LoadTuneValFromTabRam(idx, antenna, w);
        }
    }

    // The cached steps and mode are refreshed from the word before the comparison below, so a
    // stale cache cannot make a recall look unnecessary. This happens even when no slot was found.
    const uint32_t word = w->tuner.tuneWord.load();
    w->tuner.capIdx.store(DecodeCapacitaFromTuneval(word));
    w->tuner.indIdx.store(DecodeInduttanzaFromTuneval(word));
    w->tuner.networkMode.store(static_cast<uint8_t>(DecodeModoFromTuneval(word)));

    if (!slot.valid)
        return 0;
    if (slot.C == w->tuner.capIdx.load() && slot.L == w->tuner.indIdx.load() && slot.mode == w->tuner.networkMode.load())
        return 0;
    SetC(w, slot.C);
    SetI(w, slot.L);
    SetMode(w, slot.mode);
    ReadTnePar(w);
    logErr(">>>>>>>>>>>>>>> MEMTUNE: load a Tune for %ld idx:%d -> C %d I %d!!\n", static_cast<long>(f), idx,
           w->tuner.capIdx.load(), w->tuner.indIdx.load());
    return 1;
}

int GestioneLoadTuneVal(works* w, int resetIfNone)
{
    if (w->tuner.autoTuneRunning.load())
        return 0;
    int first = 0, endIdx = 0;
    int idx = AtuIdxSearch(w->frequency.load(), nullptr, nullptr, &first, &endIdx);
    int code;
    if (EsisteTuneValInTabRam(w, idx, first, endIdx, w->cfg.antennaIdx.load()) == 0)
        code = LIN_MT_RECALL;
    else
        code = resetIfNone ? LIN_MT_CLEAR : LIN_MT_BYPASS;
    // Only the code is queued. The recall searches again with the frequency and antenna of that
    // later moment, so it may use a different slot from the one found here.
    IncPNTIn_CMDLinear(code, w);
    return code;
}

int InsertTuneToMem(works* w, int bank, int antenna)
{
    const int32_t f = w->frequency.load();
    int idx = AtuIdxSearch(f, nullptr, nullptr, nullptr, nullptr);
    logErr("--------------> Save Tune To File idx %d (idx:%d)\n", f, idx);
    // The word is read once, so mode, L and C all come from the same setting even if it changes
    // meanwhile.
    const uint32_t word = w->tuner.tuneWord.load();
    TuneSlot slot{};
    slot.valid = 1;
    slot.mode = static_cast<uint8_t>(DecodeModoFromTuneval(word));
    slot.L = static_cast<int16_t>(DecodeInduttanzaFromTuneval(word));
    slot.C = static_cast<int16_t>(DecodeCapacitaFromTuneval(word));
    logErr("-------------- Save TuneVal C:%i, L:%i, M:%c\n", slot.C, slot.L, '0' + slot.mode);
    // Beyond the table this stores nothing, yet the file is still written, so a return of 1 does
    // not prove that a slot was filled.
    SaveTuneValsuTabRam(slot, idx, antenna, w);
    return SaveTabAtu(w, bank, antenna);
}

std::string atuFileName(int bank, int antenna)
{
    char name[64];
    int ant = tableOf(antenna) + 1;
    // Banks outside 1 to 19 share the file without a bank suffix. Bank 3 with antenna 1 gives
    // atu_ant2_b3.txt, as antennas are numbered from 1 in the name.
    if (bank >= 1 && bank <= 19)
        std::snprintf(name, sizeof name, "/opt/set/atu_ant%d_b%d.txt", ant, bank);
    else
        std::snprintf(name, sizeof name, "/opt/set/atu_ant%d.txt", ant);
    return name;
}

AtuLineKind parseAtuLine(std::string_view line, int* idx, TuneSlot* slot)
{
    if (!line.empty() && line.front() == ';')
        return ATU_LINE_SKIP;
    char buf[kMaxLine + 1];
    // The view need not end in a null character, which strtol requires, hence the bounded copy.
    size_t n = line.size() < kMaxLine ? line.size() : kMaxLine;
    if (n > 0)
        std::memcpy(buf, line.data(), n);
    buf[n] = '\0';

    const char* p = buf;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(p, &end, 10);
    if (end == p)
        return ATU_LINE_SKIP;  // nothing to place the line by
    if (v < 0 || v >= kTuneMemSlots)
        return ATU_LINE_BAD_INDEX;
    p = end;
    TuneSlot s{};
    (void)nextField(p);  // the slot frequency: the index alone places the line
    // Text that is not a number stops the parsing there, leaving this and later fields zero. An
    // index alone therefore yields an empty slot, which blanks an earlier line for the same index.
    s.valid = static_cast<uint8_t>(nextField(p));
    const long mode = nextSignedField(p);
    const long L = nextSignedField(p);
    const long C = nextSignedField(p);
    *idx = static_cast<int>(v);
    // A stored setting the relays could not take would be masked into some other word.
    if (s.valid && !slotFitsTheTuner(mode, L, C))
        return ATU_LINE_BAD_VALUE;
    s.mode = static_cast<uint8_t>(mode);
    s.L = static_cast<int16_t>(L);
    s.C = static_cast<int16_t>(C);
    *slot = s;
    return ATU_LINE_SLOT;
}

void LoadTabAtu(works* w, int bank, int antenna)
{
    // Built aside and copied in one step, so recall never sees a half-loaded table.
    // A missing file leaves it empty.
    auto table = std::make_unique<TuneSlot[]>(kTuneMemSlots);
    const std::string path = rootPath(atuFileName(bank, antenna));
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
        std::string line;
        int handled = 0;
        int lineNo = 0;
        while (handled < kTuneMemSlots && readFileLine(f, line, kMaxLine)) {
            ++lineNo;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty() && line.front() == ';')
                continue;
            // Blank and unreadable lines count towards the limit, while lines starting with a
            // semicolon do not.
            ++handled;
            int idx = 0;
            TuneSlot s{};
            switch (parseAtuLine(line, &idx, &s)) {
            case ATU_LINE_SLOT:
                // When an index appears twice, the later line wins.
                table[idx] = s;
                break;
            case ATU_LINE_BAD_INDEX:
                logErr("LoadTabAtu Errore idx\n");
                std::fputs("LoadTabAtu Errore idx", stdout);
                std::fflush(stdout);
                break;
            case ATU_LINE_BAD_VALUE:
                logErr("LoadTabAtu %s line %d: setting outside the tuner's steps and networks, skipped\n",
                       atuFileName(bank, antenna).c_str(), lineNo);
                break;
            case ATU_LINE_SKIP:
                break;
            }
        }
        // Lines read before a failure are kept and still replace the table below.
        if (std::ferror(f))
            noteUnreadable(path, errno ? errno : EIO);
        std::fclose(f);
    } else if (errno != ENOENT) {
        noteUnreadable(path, errno);
    }
    std::lock_guard<std::mutex> g(w->tuner.tuneMemLock);
    std::memcpy(w->tuner.tuneMem[tableOf(antenna)], table.get(), sizeof(TuneSlot) * kTuneMemSlots);
}

int SaveTabAtu(works* w, int bank, int antenna)
{
    logErr("SaveTabAtu Bank%i , antenna %i\n", bank, antenna);
    auto table = std::make_unique<TuneSlot[]>(kTuneMemSlots);
    {
        // The lock covers only this copy, so formatting and disk work never hold up a recall.
        std::lock_guard<std::mutex> g(w->tuner.tuneMemLock);
        std::memcpy(table.get(), w->tuner.tuneMem[tableOf(antenna)], sizeof(TuneSlot) * kTuneMemSlots);
    }
    std::string text;
    char line[96];
    for (int i = 0; i < kTuneMemSlots; ++i) {
        const TuneSlot& s = table[i];
        if (!s.valid)
            continue;
        int n = std::snprintf(line, sizeof line, "%i %ld %i %i %i %i\n", i, static_cast<long>(AtuFreqfromIdx(i)),
                              s.valid, s.mode, s.L, s.C);
        text.append(line, static_cast<size_t>(n));
    }
    const std::string name = atuFileName(bank, antenna);
    const std::string path = rootPath(name);
    // Name, path and text are captured by value because the file writer may run this after the
    // function has returned.
    auto store = [name, path, text] {
        PersistOptions opt;
        opt.echoStderr = true;
        return persistSection(
            [&] {
                if (replaceFileAtomic(path, text))
                    return true;
                logSys(LOG_ERR, "SaveTabAtu: can't write %s error %d", name.c_str(), errno);
                return false;
            },
            opt);
    };
    // The link thread (the end of a search) must not wait for the remounts: the store is
    // handed to the file writer, with the table as it stands now.
    if (isLinkThread()) {
        // The outcome is dropped here, so on the link thread a failed write shows only in the log.
        persistLater([store] { store(); });
        return 1;
    }
    return store() ? 1 : 0;
}

uint32_t prepareTuneCmd(works* w, int code)
{
    switch (code) {
    case LIN_MT_RECALL:
        // The result is ignored: with nothing to recall, the word goes out unchanged, but the
        // bypass flag is still cleared.
        LoadTuneFromMEM(w, w->cfg.antennaIdx.load());
        w->tuner.atuBypass.store(0);
        break;
    case LIN_MT_BYPASS:
        w->tuner.atuBypass.store(1);
        // Load and store are separate steps, so a write between them would be lost; this depends
        // on the busy flag the caller holds.
        w->tuner.tuneWord.store((w->tuner.tuneWord.load() | TUNE_BIT_BYPASS) & ~(TUNE_BIT_LC | TUNE_BIT_CL));
        break;
    case LIN_MT_CLEAR:
        // The cached network mode is left as it is, as for the bypass command.
        w->tuner.atuBypass.store(0);
        w->tuner.tuneWord.store(0);
        w->tuner.capIdx.store(0);
        w->tuner.indIdx.store(0);
        w->tuner.tuneWord.store(TUNE_BIT_CL);
        break;
    default:
        break;
    }
    return w->tuner.tuneWord.load();
}
