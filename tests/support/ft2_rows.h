// Small modules for the rows FastTracker 2 plays where pattern loops, pattern
// delays, breaks, jumps and speed meet, and for odd files it still plays,
// each with the rows libopenmpt plays for it. The player's tests check the
// rows; the fuzz seeds carry the modules, so bench/compare-rows can check
// them against libopenmpt again.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct RowsCase {
    std::string name;
    std::vector<uint8_t> bytes;
    // The rows played once through, tick by tick, as row_runs writes them.
    std::string rows;
    // The loader's one repair line (empty: none).
    std::string repair;
};

std::vector<RowsCase> ft2_rows_cases();

// (order, row) of each tick played, written in runs: "o:r" one tick,
// "o:r*n" n ticks on that row, "o:a-b" rows a to b of order o one tick each.
std::string row_runs(const std::vector<std::pair<int, int>>& ticks);
