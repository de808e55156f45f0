// The parameter editor: each key on the selected item of the SET menu acts as the item's
// row says (step within limits, flip, apply, or the item's own function).
#include "ui/params.h"

#include "core/works.h"
#include "ui/paramitems.h"

#include <algorithm>
#include <cmath>

namespace {

bool isStep(int kind)
{
    return kind == PARAM_PLUS || kind == PARAM_MINUS;
}

// Keeps repeated small steps on the decimal grid, since a step such as 0.1 has no exact binary
// form. Halves go away from zero: 1.25 at one decimal becomes 12.5, then 13, and returns 1.3.
double rounded(double v, int decimals)
{
    if (decimals < 0)
        return v;
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

// The ladder value one place up or down from v (v taken at the highest value not above it).
double ladderStep(std::span<const int> ladder, double v, bool up)
{
    const int last = static_cast<int>(ladder.size()) - 1;
    int i = 0;
    // Relies on the ladder being in ascending order. With 10, 20, 50 and v = 25 the scan stops at
    // 20, so up gives 50 and down gives 10; the clamp below holds the ends.
    while (i < last && ladder[i + 1] <= v)
        ++i;
    return ladder[std::clamp(i + (up ? 1 : -1), 0, last)];
}

double stepped(const ParamSteps& s, double v, bool up)
{
    if (!s.ladder.empty())
        return ladderStep(s.ladder, v, up);
    if (s.range != ParamRange::Loose)
        v = std::clamp(v, s.lo, s.hi);
    const double delta = up ? s.step : -s.step;
    double r = rounded(v + delta, s.decimals);
    // With lo 0, offBelow 5 and step 1, going up from 0 gives 1 and lands on 5; going down from 5
    // gives 4 and lands on 0. The sign of delta decides, not the key, so a negative step crosses
    // the gap correctly too.
    if (s.offBelow > s.lo && r < s.offBelow)
        r = delta > 0 ? s.offBelow : s.lo;
    if (r > s.hi)
        r = s.edge == ParamEdge::Stop ? s.hi : s.lo;
    else if (r < s.lo)
        r = s.edge == ParamEdge::Wrap ? s.hi : s.lo;
    return r;
}

void stepKeys(works* w, const ParamRow& row, int kind)
{
    const ParamField& f = row.field;
    // Stored before the key is looked at, so that apply also works on a value within the limits.
    if (row.steps.range == ParamRange::EveryKey)
        f.set(w, std::clamp(f.get(w), row.steps.lo, row.steps.hi));
    if (isStep(kind)) {
        f.set(w, stepped(row.steps, f.get(w), kind == PARAM_PLUS));
        if (row.limits && !row.limitsOnEveryKey)
            row.limits(w);
    } else if (kind == PARAM_APPLY || row.keys == ParamKeys::StepSaveOthers) {
        row.apply(w);
    }
}

} // namespace

int ModifyParameter(works* w, int kind)
{
    const int item = w->ui.paramItem.load();
    const auto rows = paramRows();
    if (item < 0 || item >= static_cast<int>(rows.size()))
        return 0;
    const ParamRow& row = rows[static_cast<std::size_t>(item)];
    switch (row.keys) {
    case ParamKeys::Own:
        return row.own(w, kind);
    case ParamKeys::Flip:
        if (kind == PARAM_APPLY)
            row.apply(w);
        else
            row.flip(w);
        break;
    case ParamKeys::StepSaveOthers:
    case ParamKeys::StepSaveEnter:
        stepKeys(w, row, kind);
        break;
    }
    // Reached after flips and ENTER as well as steps; Own rows have already returned.
    if (row.limits && row.limitsOnEveryKey)
        row.limits(w);
    switch (row.repeat) {
    case ParamRepeat::Always: return 1;
    case ParamRepeat::Steps: return isStep(kind) ? 1 : 0;
    case ParamRepeat::Never: break;
    }
    return 0;
}
