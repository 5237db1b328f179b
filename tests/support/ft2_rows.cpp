/*
 * Builds the FastTracker 2 row cases: each is a small XM module turned into bytes, together with
 * the (order, row) of every tick it should play, written in row_runs notation. For damaged files,
 * a case also carries the one repair line the loader should report. song() lays out patterns with
 * a sounding note on row 0, a looped square-wave sample and the requested effect cells, and loop()
 * makes E6x loop cells for it. row_runs folds a tick-by-tick list of positions into the compact
 * text the expected strings use.
 */
#include "ft2_rows.h"

#include <cstdio>

#include "xm_writer.h"

namespace {

// One effect to place: its pattern, row and track, with the effect number and parameter.
struct Placed {
    int pattern;
    int row;
    int track;
    uint8_t effect;
    uint8_t param;
};

// Patterns of `rows` rows on `tracks` tracks at speed `speed`, 125 BPM (one
// tick is one fiftieth of a second, the block of the timelines), a note on
// the first row so that it sounds, and the given effects.
XmModuleSpec song(int tracks, std::vector<int> rows, std::vector<uint8_t> orders, int speed,
                  const std::vector<Placed>& effects) {
    XmModuleSpec m;
    m.name = "ft2 rows";
    m.channels = tracks;
    m.speed = speed;
    m.bpm = 125;
    m.orders = std::move(orders);
    for (int r : rows) m.patterns.push_back(xm_pattern(r, tracks));
    // Note 49 with instrument 1 on row 0 of track 0 makes the song audible; an effect placed on
    // that same cell keeps the note, because the loop below reads the cell before changing it.
    xm_cell(m.patterns[0], tracks, 0, 0, Cell{49, 1, 0, 0, 0});
    for (const Placed& p : effects) {
        XmPatternSpec& pattern = m.patterns[static_cast<size_t>(p.pattern)];
        // Cells are stored row by row, so the cell sits at row * tracks + track. Only effect and
        // param are replaced, and note, instrument and volume stay.
        Cell cell = pattern.cells[static_cast<size_t>(p.row * tracks + p.track)];
        cell.effect = p.effect;
        cell.param = p.param;
        xm_cell(pattern, tracks, p.row, p.track, cell);
    }
    XmSampleSpec sample;
    // The first 32 values are +90 and the last 32 are -90, a square wave. Loop type 1 with loop
    // length 64 repeats all of it, so the note never runs out.
    for (int i = 0; i < 64; i++) sample.values.push_back(static_cast<int16_t>(i < 32 ? 90 : -90));
    sample.loop_type = 1;
    sample.loop_length = 64;
    m.instruments.push_back(xm_instrument(sample));
    return m;
}

// The parameter is 0x60 + count. Count 0 marks where the loop starts, and count 2 on a later row
// plays the rows between twice more, as the case "loop rows 8 to 15 three times" shows.
Placed loop(int pattern, int row, int track, int count) {
    return {pattern, row, track, fx_extended, static_cast<uint8_t>(0x60 + count)};
}

}  // namespace

std::vector<RowsCase> ft2_rows_cases() {
    std::vector<RowsCase> cases;
    // Cases built from a spec expect no repair line; the hand-cut file below pushes its own entry.
    auto add = [&](const std::string& name, const XmModuleSpec& spec, const std::string& rows) {
        cases.push_back({name, xm_write(spec), rows, ""});
    };
    // Pattern loops.
    add("loop rows 8 to 15 three times", song(1, {20}, {0}, 1, {loop(0, 8, 0, 0), loop(0, 15, 0, 2)}), "0:0-15 0:8-15 0:8-19");
    add("loop ending on the last row", song(1, {8, 8}, {0, 1}, 1, {loop(0, 4, 0, 0), loop(0, 7, 0, 2)}), "0:0-7 0:4-7 0:4-7 1:4-7");
    add("loop inside, then the pattern's end", song(1, {8, 8}, {0, 1}, 1, {loop(0, 2, 0, 0), loop(0, 3, 0, 1)}),
        "0:0-3 0:2-7 1:2-7");
    add("loop and break on one row, break after",
        song(2, {8, 8}, {0, 1}, 1, {loop(0, 2, 0, 0), loop(0, 4, 0, 1), {0, 4, 1, fx_break, 0x03}}), "0:0-4 1:3-7 0:0-4 1:3-7");
    add("loop and break on one row, break first",
        song(2, {8, 8}, {0, 1}, 1, {loop(0, 2, 1, 0), loop(0, 4, 1, 1), {0, 4, 0, fx_break, 0x03}}), "0:0-4 1:2-7 0:2-4 1:3-7");
    add("loop and jump on one row",
        song(2, {8, 8, 8}, {0, 1, 2}, 1, {loop(0, 2, 0, 0), loop(0, 4, 0, 1), {0, 4, 1, fx_jump, 2}}), "0:0-4 2:0-7 0:0-4 2:0-7");
    add("loops on two tracks one after the other",
        song(2, {8, 8}, {0, 1}, 1, {loop(0, 1, 0, 0), loop(0, 2, 0, 1), loop(0, 4, 1, 0), loop(0, 5, 1, 1)}), "0:0-2 0:1-5 0:4-7 1:4-7");
    add("loops on two tracks ending on one row",
        song(2, {8, 8}, {0, 1}, 1, {loop(0, 1, 0, 0), loop(0, 4, 0, 1), loop(0, 2, 1, 0), loop(0, 4, 1, 2)}), "0:0-4 0:2-4 0:2-4 0:1-4 0:2-4 0:2-7 1:2-7");
    // At speed 2 each row lasts two ticks, so each shows as "o:r*2" instead of joining a range.
    // Rows 1 to 3 are played six times in all before rows 4 and 5.
    add("loops on two tracks over the same rows",
        song(2, {6}, {0}, 2, {loop(0, 1, 0, 0), loop(0, 1, 1, 0), loop(0, 3, 0, 1), loop(0, 3, 1, 2)}),
        "0:0*2 0:1*2 0:2*2 0:3*2 0:1*2 0:2*2 0:3*2 0:1*2 0:2*2 0:3*2 0:1*2 0:2*2 0:3*2 0:1*2 0:2*2 0:3*2 0:1*2 "
        "0:2*2 0:3*2 0:4*2 0:5*2");
    add("nested loops",
        song(2, {8, 8}, {0, 1}, 1, {loop(0, 1, 0, 0), loop(0, 5, 0, 1), loop(0, 2, 1, 0), loop(0, 3, 1, 1)}), "0:0-3 0:2-5 0:1-3 0:2-7 1:2-7");
    add("overlapping loops",
        song(2, {8, 8}, {0, 1}, 1, {loop(0, 1, 0, 0), loop(0, 4, 0, 1), loop(0, 3, 1, 0), loop(0, 5, 1, 1)}), "0:0-4 0:1-5 0:3-4 0:1-7 1:1-7");
    add("loop start set again inside the loop",
        song(1, {8, 8}, {0, 1}, 1, {loop(0, 1, 0, 0), loop(0, 3, 0, 0), loop(0, 5, 0, 2)}), "0:0-5 0:3-5 0:3-7 1:3-7");
    add("loop without a start row", song(1, {6, 6}, {0, 1}, 1, {loop(0, 3, 0, 1)}), "0:0-3 0:0-5 1:0-5");
    add("loop left by a jump and met again",
        song(2, {6, 6}, {0, 1}, 1, {loop(0, 1, 0, 0), loop(0, 3, 0, 2), {0, 2, 1, fx_jump, 1}, {1, 5, 1, fx_jump, 0}}),
        "0:0-2 1:0-5");
    add("loop ending on the last row of the last order",
        song(1, {4, 4}, {0, 1}, 1, {loop(1, 1, 0, 0), loop(1, 3, 0, 1)}), "0:0-3 1:0-3 1:1-3");
    add("loops on two tracks that never end together",
        song(2, {4}, {0}, 1, {loop(0, 0, 0, 0), loop(0, 0, 1, 0), loop(0, 2, 0, 1), loop(0, 3, 1, 1)}), "0:0-2 0:0-3 0:0-2 0:0-3");
    add("loop start from an earlier pattern", song(1, {8, 8}, {0, 1}, 1, {loop(0, 5, 0, 0), loop(1, 2, 0, 1)}), "0:0-7 1:0-2 1:5-7 0:5-7 1:0-7");
    add("loop and jump back on one row",
        song(2, {4, 4}, {0, 1}, 1, {loop(0, 0, 0, 0), loop(0, 2, 0, 2), {0, 2, 1, fx_jump, 0}}), "0:0-2 0:0-2 0:0-2");
    add("loop over a whole pattern of one order", song(1, {4}, {0}, 1, {loop(0, 0, 0, 0), loop(0, 2, 0, 2)}), "0:0-2 0:0-2 0:0-3");
    add("loop left by a jump into an order that jumps to itself",
        song(2, {2, 2}, {0, 1}, 1, {loop(0, 1, 0, 1), {0, 1, 1, fx_jump, 1}, {1, 1, 1, fx_jump, 1}}), "0:0-1 1:0-1");
    // At speed 3 each row is "*3". Both orders repeat, and the list ends after the third pass
    // through them.
    add("loop and jump forward on one row",
        song(2, {2, 2}, {0, 1}, 3, {loop(0, 1, 0, 2), {0, 1, 1, fx_jump, 1}}), "0:0*3 0:1*3 1:0*3 1:1*3 0:0*3 0:1*3 1:0*3 1:1*3 0:0*3 0:1*3 1:0*3 1:1*3");
    // Pattern delays.
    add("pattern delay", song(1, {4}, {0}, 2, {{0, 1, 0, fx_extended, 0xE2}}), "0:0*2 0:1*6 0:2*2 0:3*2");
    // In both orders of the two cells, the delayed row stays 2 × 2 = 4 plus 2, 6 ticks at the old
    // speed, and speed 3 applies from row 2.
    add("pattern delay with a speed change after it",
        song(2, {4}, {0}, 2, {{0, 1, 0, fx_extended, 0xE1}, {0, 1, 1, fx_speed, 3}}), "0:0*2 0:1*6 0:2*3 0:3*3");
    add("pattern delay with a speed change before it",
        song(2, {4}, {0}, 2, {{0, 1, 0, fx_speed, 3}, {0, 1, 1, fx_extended, 0xE1}}), "0:0*2 0:1*6 0:2*3 0:3*3");
    // With EE3 and EE1 on one row at speed 1, row 1 lasts 2 ticks, which is 1 × (1 + 1): the delay
    // on track 1 is the one that counts.
    add("two pattern delays on one row",
        song(2, {4}, {0}, 1, {{0, 1, 0, fx_extended, 0xE3}, {0, 1, 1, fx_extended, 0xE1}}), "0:0 0:1*2 0:2-3");
    add("pattern delay on a loop's last row",
        song(2, {6, 6}, {0, 1}, 1, {loop(0, 1, 0, 0), loop(0, 3, 0, 1), {0, 3, 1, fx_extended, 0xE2}}), "0:0-2 0:3*3 0:2 0:3*3 0:4-5 1:1-5");
    add("pattern delay on a loop's first row",
        song(2, {6, 6}, {0, 1}, 1, {loop(0, 1, 0, 0), loop(0, 3, 0, 1), {0, 1, 1, fx_extended, 0xE2}}), "0:0 0:1*3 0:2-3 0:1*3 0:2-5 1:1-5");
    add("pattern delay with a break", song(2, {4, 4}, {0, 1}, 1, {{0, 1, 0, fx_extended, 0xE2}, {0, 1, 1, fx_break, 2}}),
        "0:0 0:1*3 1:2-3");
    // Row 1 lasts 3 × (1 + 2) = 9 ticks, and the note delay ED1 on row 2 leaves that row at its
    // normal 3.
    add("pattern delay with a note delay", song(1, {4}, {0}, 3, {{0, 1, 0, fx_extended, 0xE2}, {0, 2, 0, fx_extended, 0xD1}}),
        "0:0*3 0:1*9 0:2*3 0:3*3");
    add("pattern delay on the pattern's last row", song(1, {4, 4}, {0, 1}, 1, {{0, 3, 0, fx_extended, 0xE2}}), "0:0-2 0:3*3 1:0-3");
    // The last row still gets its full 2 × 3 = 6 ticks before the song ends, and a jump on that
    // row changes nothing.
    add("pattern delay where the song ends", song(1, {4}, {0}, 2, {{0, 3, 0, fx_extended, 0xE2}}), "0:0*2 0:1*2 0:2*2 0:3*6");
    add("pattern delay and a jump where the song ends",
        song(2, {4}, {0}, 2, {{0, 3, 0, fx_extended, 0xE2}, {0, 3, 1, fx_jump, 0}}), "0:0*2 0:1*2 0:2*2 0:3*6");
    // F00.
    add("speed 0", song(1, {8}, {0}, 3, {{0, 2, 0, fx_speed, 0}}), "0:0*3 0:1*3 0:2*3 0:3*3 0:4*3 0:5*3 0:6*3 0:7*3");
    add("speed 0 beside a speed", song(2, {8}, {0}, 3, {{0, 2, 0, fx_speed, 0}, {0, 2, 1, fx_speed, 2}}), "0:0*3 0:1*3 0:2*2 0:3*2 0:4*2 0:5*2 0:6*2 0:7*2");
    // Odd files.
    {
        XmModuleSpec spec = song(1, {4, 4}, {0, 1}, 2, {{1, 1, 0, fx_break, 0x02}});
        // The headers are 12 and 20 bytes instead of 9. The rows show that every pattern's cells
        // are still found, including the break on pattern 1's row 1, after which nothing plays.
        spec.patterns[0].header_length = 12;
        spec.patterns[1].header_length = 20;
        add("pattern headers longer than 9 bytes", spec, "0:0*2 0:1*2 0:2*2 0:3*2 1:0*2 1:1*2");
    }
    {
        // Pattern 0 stores its first 3 rows (the rest is empty), pattern 1
        // all of its: each starts where the size of the one before says.
        XmModuleSpec spec = song(2, {6, 4}, {0, 1}, 2, {{0, 4, 1, fx_speed, 3}, {1, 1, 0, fx_speed, 4}});
        // Only rows 0 to 2 of pattern 0 are stored, so its F03 on row 4 is lost and every row of
        // order 0 stays at 2 ticks. Pattern 1's F04 on row 1 still applies.
        spec.patterns[0].rows_written = 3;
        add("pattern data shorter than its rows", spec, "0:0*2 0:1*2 0:2*2 0:3*2 0:4*2 0:5*2 1:0*2 1:1*4 1:2*4 1:3*4");
        // add has just pushed this case, so back() is the one to give its repair line.
        cases.back().repair = "pattern 0: its data ends in row 3 of 6; the rest plays empty";
    }
    {
        // The cut takes the instrument too: rows only, no sound.
        XmModuleSpec spec = song(1, {4, 4, 4}, {0, 1, 2}, 2, {{0, 3, 0, fx_speed, 3}, {1, 1, 0, fx_speed, 1}, {1, 3, 0, fx_speed, 4}});
        // at receives the byte offsets the writer used; at.patterns is where the first pattern
        // header starts.
        XmOffsets at;
        std::vector<uint8_t> bytes = xm_write(spec, &at);
        // Pattern 0 holds 8 bytes of cells; pattern 1 is cut inside its row 1.
        const size_t pattern_1 = at.patterns + 9 + 8;
        // What is kept of pattern 1 is its 9-byte header and 2 bytes of cells, so its F01 and F04
        // are lost and speed 3 from pattern 0 carries on. Order 2's pattern is gone and plays as
        // 64 empty rows.
        bytes.resize(pattern_1 + 9 + 2);
        // Pushed by hand because the bytes are cut after xm_write, which add cannot do.
        cases.push_back({"pattern data cut by the end of the file", bytes, "0:0*2 0:1*2 0:2*2 0:3*3 1:0*3 1:1*3 1:2*3 1:3*3 2:0*3 2:1*3 2:2*3 2:3*3 2:4*3 2:5*3 2:6*3 2:7*3 2:8*3 2:9*3 2:10*3 2:11*3 2:12*3 2:13*3 2:14*3 2:15*3 2:16*3 2:17*3 2:18*3 2:19*3 2:20*3 2:21*3 2:22*3 2:23*3 2:24*3 2:25*3 2:26*3 2:27*3 2:28*3 2:29*3 2:30*3 2:31*3 2:32*3 2:33*3 2:34*3 2:35*3 2:36*3 2:37*3 2:38*3 2:39*3 2:40*3 2:41*3 2:42*3 2:43*3 2:44*3 2:45*3 2:46*3 2:47*3 2:48*3 2:49*3 2:50*3 2:51*3 2:52*3 2:53*3 2:54*3 2:55*3 2:56*3 2:57*3 2:58*3 2:59*3 2:60*3 2:61*3 2:62*3 2:63*3",
                         "pattern 1: the file ends in row 1 of 4; the rest of it plays empty"});
    }
    return cases;
}

std::string row_runs(const std::vector<std::pair<int, int>>& ticks) {
    std::string out;
    // 48 bytes hold the longest item, two ints and a size_t with their separators.
    char item[48];
    size_t i = 0;
    while (i < ticks.size()) {
        size_t same = i;
        while (same + 1 < ticks.size() && ticks[same + 1] == ticks[i]) same++;
        const int order = ticks[i].first;
        const int row = ticks[i].second;
        if (same > i) {
            // For example, three ticks on (0, 2) give "0:2*3".
            std::snprintf(item, sizeof item, "%d:%d*%zu", order, row, same - i + 1);
            i = same + 1;
        } else {
            // Single ticks on rows one after the other in one order: a range.
            size_t last = i;
            // The range grows while the next tick is the next row of the same order and that row
            // lasts only one tick. A longer row starts its own "*n" run, so (0,0) (0,1) (0,2)
            // (0,2) give "0:0-1 0:2*2".
            while (last + 1 < ticks.size() && ticks[last + 1].first == order &&
                   ticks[last + 1].second == ticks[last].second + 1 &&
                   (last + 2 >= ticks.size() || ticks[last + 2] != ticks[last + 1]))
                last++;
            // A single tick on a row that neither repeats nor starts a range is written alone as
            // "o:r".
            if (last > i) std::snprintf(item, sizeof item, "%d:%d-%d", order, row, ticks[last].second);
            else std::snprintf(item, sizeof item, "%d:%d", order, row);
            i = last + 1;
        }
        // Items are separated by single spaces, with none before the first.
        if (!out.empty()) out += ' ';
        out += item;
    }
    return out;
}
