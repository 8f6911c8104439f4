#include "encoder/core/job_table.h"

#include <gtest/gtest.h>

#include <string>

#include "encoder/core/text_format.h"
#include "encoder/core/texts.h"

using namespace sornavi;

TEST(FormatText, FillsThePrintfStyleTexts) {
    struct Case {
        QString got, expected;
    } cases[] = {
        {format_text(kTitleFormat, {kVersionWord, kBuildNumber}), "Sornavi BETA (Build: 0154)"},
        {format_text(kCountTotalJobs, {3u}), "Total Jobs: 3"},
        {format_text("%d%% of %dkb Chewed...", {37, 5120u}), "37% of 5120kb Chewed..."},
        {format_text("Chewing on %s", {QString("/a b/x.wav.mp3")}), "Chewing on /a b/x.wav.mp3"},
        {format_text("%d", {-15}), "-15"},
        // Wider than 32 bits: never cut.
        {format_text(kSizeColumn, {std::uint64_t{5} * 1024 * 1024 * 1024 / 1024}), "5242880 kb"},
        // A directive without a value, a lone % at the end and an unknown one stay as written.
        {format_text("%d of %d", {1}), "1 of %d"},
        {format_text("100%", {}), "100%"},
        {format_text("%x %d", {7}), "%x 7"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(JobTable, GrowsInOrderAndClearsAsAWhole) {
    JobTable table;
    EXPECT_EQ(table.job_count(), 0u);
    // No fixed number of jobs: the table takes more than 256.
    for (std::uint32_t i = 0; i < 300; ++i) EXPECT_EQ(table.append({std::to_string(i), i, 128}), i);
    EXPECT_EQ(table.job_count(), 300u);
    EXPECT_EQ(table[256].source_path, "256");
    EXPECT_EQ(table[299].source_size, 299u);
    EXPECT_THROW(table[300], std::out_of_range);  // never past the jobs in use
    table.clear();
    EXPECT_EQ(table.job_count(), 0u);
    EXPECT_TRUE(table.empty());
}
