// The tuning report: one row per load and search for at least twenty loads, the same
// figures on every run.
#include "support/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace {
// Standard error is merged in, so it takes part in the comparison too. If the program can't be
// run, the text lacks the rows and the row count fails.
std::string runReport()
{
    std::string cmd = buildDir() + "/hfamp-tune-report 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}
} // namespace

TEST(TuneReport, TableOfThreeSearchesPerLoadIsReproducible)
{
    const std::string first = runReport();
    std::istringstream in(first);
    std::string line;
    int rows = 0, sweep = 0, table = 0, fine = 0;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        double mhz;
        // Titles and other text don't start with a number, so the extraction fails and they are
        // not counted.
        if (!(f >> mhz))
            continue;
        ++rows;
        sweep += line.find(" sweep ") != std::string::npos;
        table += line.find(" table ") != std::string::npos;
        fine += line.find(" fine ") != std::string::npos;
    }
    // Twenty loads by three searches make 60.
    EXPECT_GE(rows, 60);
    EXPECT_EQ(sweep, rows / 3);
    EXPECT_EQ(table, rows / 3);
    EXPECT_EQ(fine, rows / 3);
    // The second run must match byte for byte, not just in its counts.
    EXPECT_EQ(runReport(), first);
}
