// Which loaded modules the presentation takes: one the loader refused, or one
// in which nothing can sound, is refused with the reason; one with warnings
// plays.
#include <gtest/gtest.h>

#include "app.h"
#include "xm_writer.h"

namespace {

struct Case {
    const char* what;
    bool notes;         // a note in the pattern the order table reaches
    bool sample_data;   // the instrument's sample holds data
    bool junk;          // not a module at all
    const char* why;    // "" when taken
};

TEST(SongAccept, RefusesWhatCannotSoundAndTakesWhatMerelyWarns) {
    const Case cases[] = {
        {"notes and sample data", true, true, false, ""},
        {"no note", false, true, false, "nothing in it can sound (no pattern the order table reaches holds a note)"},
        {"no sample data", true, false, false, "nothing in it can sound (no instrument holds sample data)"},
        {"neither", false, false, false,
         "nothing in it can sound (no pattern the order table reaches holds a note; no instrument holds sample data)"},
        {"junk", true, true, true, "not an XM module"},
    };
    for (const Case& c : cases) {
        XmModuleSpec spec;
        spec.channels = 2;
        // Pattern 1 is named but missing: a warning, never a refusal.
        spec.orders = {0, 1};
        spec.patterns = {xm_pattern(8, 2)};
        if (c.notes) xm_cell(spec.patterns[0], 2, 0, 0, Cell{49, 1, 0, 0, 0});
        XmSampleSpec sample;
        if (c.sample_data) sample.values.assign(32, 1000);
        spec.instruments = {xm_instrument(sample)};
        std::vector<uint8_t> bytes = xm_write(spec);
        if (c.junk) bytes.assign(400, 7);
        LoadReport report;
        Module* loaded = xm_load_bytes(bytes, &report);
        ASSERT_EQ(loaded == nullptr, c.junk) << c.what << ": " << report.error;
        if (!c.junk) {
            EXPECT_FALSE(report.warnings.empty()) << c.what << ": the missing pattern is a warning";
        }
        std::string why;
        const OwnedModule taken(song_accept(loaded, report, why));
        if (c.why[0] == '\0') {
            EXPECT_NE(taken, nullptr) << c.what << ": " << why;
        } else {
            EXPECT_EQ(taken, nullptr) << c.what;
            EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
        }
    }
}

}  // namespace
