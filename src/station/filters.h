// Receive filters: the table of /opt/set/filter.txt and the choice of the filter output
// for the operating frequency.
#pragma once
#include "station/state.h"

#include <string>
#include <string_view>

struct works;

inline constexpr const char* kFilterFile = "/opt/set/filter.txt";

// The comment line the writer puts first.
extern const char kFilterHeader[];

// A filter file's text: up to eight rows in file order, the rest left disabled (zero).
struct FilterText {
    int rowCount = 0;
    RxFilter rows[kRxFilters]{};
};
FilterText parseFilterText(std::string_view text);

// One filter row line (no line end).
RxFilter parseFilterRow(std::string_view line);

// The file text the writer produces for eight rows.
std::string formatFilterText(const RxFilter rows[kRxFilters]);

// Loads the filter file (start-up); a missing file leaves every filter disabled.
void LoadTabFiltri(works* w);

// Writes the filter file.
void SaveTabFiltri(works* w);

// Selects the first enabled filter holding the frequency; queues command 28 on a change.
void SetFilterFromfreq(works* w);

// Enables (1) or disables (0) the row selected on the filter page, reselects and saves.
void EnDisFilter(works* w, int value);
