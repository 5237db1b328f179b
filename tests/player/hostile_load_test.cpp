// Hostile modules: files that lie about their counts and lengths, end early
// or hold values no tracker writes. Each one is refused with a reason or
// loads into a song that keeps every promise the player relies on.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hostile_modules.h"
#include "song_invariants.h"
#include "xm_writer.h"

namespace {

void put_u16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
    bytes.at(offset) = static_cast<uint8_t>(value);
    bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

void put_u32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    put_u16(bytes, offset, static_cast<uint16_t>(value));
    put_u16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

TEST(HostileLoad, EachLoadsSoundOrIsRefusedWithAReason) {
    for (const HostileCase& c : hostile_cases()) {
        SCOPED_TRACE(c.name);
        LoadReport report;
        Module* song = xm_load_bytes(c.bytes, &report);
        if (song == nullptr) {
            EXPECT_FALSE(report.error.empty()) << "refused without a reason";
            EXPECT_NE(c.expect, Outcome::loads) << "refused: " << report.error;
            EXPECT_NE(report.error.find(c.error_part), std::string::npos) << report.error;
            continue;
        }
        EXPECT_NE(c.expect, Outcome::refused) << "loaded although it cannot be played";
        EXPECT_EQ(song_fault(*song), "");
        if (c.check) {
            EXPECT_EQ(c.check(*song), "");
        }
        module_free(song);
    }
}

// A module with a bit of every structure, in each layout, cut after every
// byte: the header, a packed and a plain pattern, instrument headers with
// envelopes, sample headers of 8-bit, 16-bit and ADPCM samples, an
// instrument of 20 samples and all their data.
TEST(HostileLoad, TruncatedAfterEveryByte) {
    for (const NamedModule& module : hostile_layout_modules()) {
        SCOPED_TRACE(module.name);
        const std::vector<uint8_t> whole = xm_write(module.spec);
        int loaded = 0;
        for (size_t size = 0; size <= whole.size(); size++) {
            std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
            LoadReport report;
            Module* song = xm_load_bytes(cut, &report);
            if (song == nullptr) {
                ASSERT_FALSE(report.error.empty()) << "cut at " << size;
                continue;
            }
            loaded++;
            ASSERT_EQ(song_fault(*song), "") << "cut at " << size;
            ASSERT_LE(report.end_position, static_cast<int32_t>(size));
            if (size == whole.size()) {
                EXPECT_TRUE(report.repairs.empty());
                EXPECT_EQ(report.end_position, static_cast<int32_t>(size));
                EXPECT_EQ(song->instruments[2].sample_count, 20u);
                EXPECT_EQ(report.decoded.size(), 1u);
            }
            module_free(song);
        }
        // Everything from the order table on is repaired rather than refused.
        EXPECT_GT(loaded, static_cast<int>(whole.size()) - 400);
    }
}

// Counts and lengths in the file far beyond the bytes that follow: each is
// cut to what the file holds, so nothing is allocated or read for data
// that is not there.
TEST(HostileLoad, CountsAndLengthsBeyondTheFileAreCut) {
    struct Case {
        const char* name;
        size_t offset;
        uint32_t value;
        int width;
    };
    for (const NamedModule& module : hostile_layout_modules()) {
        SCOPED_TRACE(module.name);
        XmOffsets at;
        const std::vector<uint8_t> whole = xm_write(module.spec, &at);
        const size_t first_sample_header = hostile_first_sample_header(module.spec);
        // A 1.02 pattern header holds rows - 1 in one byte.
        const bool short_header = module.spec.version == 0x0102;
        const Case cases[] = {
            {"song length", 64, 0xFFFF, 2},
            {"pattern count", 70, 0xFFFF, 2},
            {"instrument count", 72, 0xFFFF, 2},
            {"header size", 60, 0xFFFFFFFF, 4},
            {"header size past the end", 60, 0x7FFFFFF0, 4},
            {"rows", at.patterns + 5, 0xFFFF, short_header ? 1 : 2},
            {"packed size", at.patterns + (short_header ? 6 : 7), 0xFFFF, 2},
            {"sample length", first_sample_header, 0xFFFFFFFF, 4},
            {"sample length 2 GiB", first_sample_header, 0x7FFFFFFF, 4},
            {"loop start", first_sample_header + 4, 0xFFFFFFF0, 4},
            {"loop length", first_sample_header + 8, 0xFFFFFFF0, 4},
            {"ADPCM sample length", first_sample_header + 80, 0xFFFFFFFF, 4},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<uint8_t> bytes = whole;
            if (c.width == 1) bytes.at(c.offset) = static_cast<uint8_t>(c.value);
            else if (c.width == 2) put_u16(bytes, c.offset, static_cast<uint16_t>(c.value));
            else put_u32(bytes, c.offset, c.value);
            LoadReport report;
            Module* song = xm_load_bytes(bytes, &report);
            if (song == nullptr) {
                EXPECT_FALSE(report.error.empty());
                continue;
            }
            EXPECT_EQ(song_fault(*song), "");
            for (int i = 0; i < song->instrument_count; i++)
                for (uint32_t j = 0; j < song->instruments[i].sample_count; j++)
                    EXPECT_LE(song->instruments[i].samples[j]->length, 2 * bytes.size());
            EXPECT_LE(song->song_length, 256);
            EXPECT_LE(song->instrument_count, 128);
            module_free(song);
        }
    }
}

}  // namespace
