// The tuning report: one row per load and search for at least twenty loads of each
// catalogue, the same figures on every run.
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

TEST(TuneReport, TableOfFourSearchesPerLoadIsReproducible)
{
    const std::string first = runReport();
    std::istringstream in(first);
    std::string line;
    int rows = 0, sweep = 0, table = 0, fine = 0, coarse = 0;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        double mhz;
        if (!(f >> mhz))
            continue;
        ++rows;
        sweep += line.find(" sweep ") != std::string::npos;
        table += line.find(" table ") != std::string::npos;
        fine += line.find(" fine ") != std::string::npos;
        coarse += line.find(" coarse ") != std::string::npos;
    }
    EXPECT_GE(rows, 4 * 40);
    EXPECT_EQ(sweep, rows / 4);
    EXPECT_EQ(table, rows / 4);
    EXPECT_EQ(fine, rows / 4);
    EXPECT_EQ(coarse, rows / 4);
    EXPECT_NE(first.find("Summary over the check catalogue"), std::string::npos);
    EXPECT_EQ(runReport(), first);
}

// With no calibration table the station tunes coarse-to-fine: on both catalogues close to
// the best the grid can reach, with no more samples than the sweep's median.
TEST(TuneReport, AFreshInstallationTunesCloseToTheBestOnBothCatalogues)
{
    std::istringstream in(runReport());
    std::string line;
    int summaries = 0;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string name;
        double mean, median, worst, samples, seconds;
        int above, of;
        std::string word;
        if (!(f >> name) || name != "coarse" || !(f >> mean >> median >> worst >> above >> word >> of >> samples >> seconds))
            continue;
        SCOPED_TRACE(line);
        ++summaries;
        EXPECT_LE(mean, 1.10);
        EXPECT_LE(worst, 1.5);
        EXPECT_EQ(above, 0);
        EXPECT_LE(samples, 64.0);
    }
    EXPECT_EQ(summaries, 2);
}
