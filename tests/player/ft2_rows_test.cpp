// The rows a song plays where pattern loops, pattern delays, breaks, jumps
// and speed meet, and in odd files: each case's rows are the ones libopenmpt
// plays (bench/openmpt-rows --runs), tick by tick, up to the song's end.
#include <string>
#include <utility>
#include <vector>

#include "ft2_rows.h"
#include "play_fixture.h"

namespace {

TEST(FastTrackerRows, EachCasePlaysTheRowsOfTheReference) {
    for (const RowsCase& c : ft2_rows_cases()) {
        LoadReport report;
        Module* module = xm_load_bytes(c.bytes, &report);
        ASSERT_NE(module, nullptr) << c.name << ": " << report.error;
        EXPECT_EQ(report.repairs, c.repair.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.repair})
            << c.name;
        PlayRun run(module);
        std::vector<std::pair<int, int>> ticks;
        // Long enough for every case; a song still playing here never ended.
        for (int t = 0; t < 2000; t++) {
            run.tick();
            if (run.player->ended) break;
            ticks.emplace_back(run.player->order, run.player->row);
        }
        EXPECT_TRUE(run.player->ended) << c.name;
        EXPECT_EQ(row_runs(ticks), c.rows) << c.name;
    }
}

}  // namespace
