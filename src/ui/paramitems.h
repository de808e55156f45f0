// The thirty items of the SET menu, one row each: the texts of the list, where the value
// lives and how "-" and "+" step it, how the value is shown, and what ENTER does. The
// editor (ModifyParameter), the list (LoadParameterMenu) and the menu model
// (InitMenuKova) all read these rows, so a new item is one row and, where it does more
// than step a number or flip a switch, its function.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

struct works;

// The editing keys (kinds of ModifyParameter).
enum ParamKind : int {
    PARAM_APPLY = 0,  // ENTER
    PARAM_MINUS = 1,  // "-"
    PARAM_PLUS = 2,   // "+"
    PARAM_LEFT = 3,   // "<"
    PARAM_RIGHT = 4,  // ">"
};

// One octet of an address: kind 1 decrements octets[cursor], 2 increments it (modulo
// 256); 3 moves the cursor left (0 wraps to 3), 4 right (3 wraps to 0). Returns the new
// cursor (unchanged for 1 and 2).
int ModifyIP(int kind, int cursor, unsigned char octets[4]);

// Value texts of the screensaver timeout (index "SaveScreenIdx:") and of the automatic
// tune timeout (index "AutoTuneMaxCicli:").
extern const char SaveScreenVal[5][8];
extern const char SWRTimeout[5][8];

// Where a stepped value lives, read and written as a double whatever its own type.
struct ParamField {
    double (*get)(works*);
    void (*set)(works*, double);
};

// What a step past one of the limits does.
enum class ParamEdge : uint8_t {
    Stop,     // the value stays at the limit
    Wrap,     // it goes on from the other limit
    WrapTop,  // past the top it starts again at the bottom; at the bottom it stops
};

// When a value found outside its limits (a settings file may hold one) is brought in.
enum class ParamRange : uint8_t {
    Loose,       // only the result of a step is limited
    BeforeStep,  // before each step
    EveryKey,    // on every key, and the limited value is stored
};

struct ParamSteps {
    double lo, hi;
    double step;       // what "+" adds and "-" takes away; negative where "+" counts down
    ParamEdge edge;
    ParamRange range;
    int decimals;      // a step's result is rounded to this many decimals; -1: not rounded
    // Values above lo and below offBelow are skipped: a step into them goes on to
    // offBelow going up and back to lo going down. At lo or below it: no such gap.
    double offBelow;
    // When not empty, "-" and "+" move through these values instead.
    std::span<const int> ladder;
};

// How the editing keys act on an item.
enum class ParamKeys : uint8_t {
    StepSaveOthers,  // "-" and "+" step; ENTER, "<" and ">" apply
    StepSaveEnter,   // "-" and "+" step; ENTER applies; "<" and ">" do nothing
    Flip,            // every key but ENTER flips the value (switch, cycle); ENTER applies
    Own,             // the row's own function takes every key
};

// Whether a held key repeats on the item.
enum class ParamRepeat : uint8_t { Never, Always, Steps };

struct ParamRow {
    int32_t id;            // number shown in the list
    const char* title;     // name of the settings page
    const char* label;
    uint8_t cursorEdit;    // the editor offers "<" and ">"
    bool textOnFirstSubField;  // the value is shown for sub-field 0 only
    void (*text)(works* w, char* out, std::size_t n);
    ParamKeys keys;
    ParamField field;      // the stepped value (Step keys)
    ParamSteps steps;
    void (*flip)(works*);  // Flip keys
    void (*apply)(works*); // ENTER (and "<", ">" with StepSaveOthers)
    // Limits that tie items together, run after each step, or after every key when
    // limitsOnEveryKey is set. May be null.
    void (*limits)(works*);
    bool limitsOnEveryKey;
    int (*own)(works*, int kind);  // Own keys: the whole behaviour, returns the repeat
    ParamRepeat repeat;
};

// The rows in list order, item index 0 first.
std::span<const ParamRow> paramRows();
