// The song compiled into the program loads with the structure the scenes
// were made for, and the loader's walk uses every byte of it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player.h"

namespace {

// The committed song is read whole; a missing file gives an empty vector.
std::vector<uint8_t> committed_song() {
    std::ifstream in(std::string(VORNQUIX_SOURCE_DIR) + "/data/song.xm", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The sizes are compared first, so std::equal never reads past the end of song_data.
bool embedded_song_is_committed_song() {
    const std::vector<uint8_t> file = committed_song();
    return song_data_size == static_cast<int32_t>(file.size()) &&
           std::equal(file.begin(), file.end(), song_data);
}

TEST(EmbeddedSong, LoadsWithTheStructureTheScenesExpect) {
    // The test is skipped rather than failed when a different module is embedded, because every
    // number below belongs to the committed song.
    if (!embedded_song_is_committed_song())
        GTEST_SKIP() << "another module is embedded (VORNQUIX_SONG); these numbers are data/song.xm's";
    LoadReport report;
    Module* song = module_load_embedded(&report);
    ASSERT_NE(song, nullptr) << report.error;
    // The message is evaluated only when the check fails, and that happens only when repairs is
    // not empty, so front() has an element to return.
    EXPECT_TRUE(report.repairs.empty()) << report.repairs.front();
    EXPECT_EQ(report.file_pattern_count, 11);
    EXPECT_EQ(report.version, 0x0104);
    // The loader's end position must equal the embedded size, so every byte is walked.
    EXPECT_EQ(report.end_position, song_data_size) << "the walk must end exactly at the last byte";

    EXPECT_EQ(song->song_length, 17);
    EXPECT_EQ(song->restart_position, 0);
    EXPECT_EQ(song->channel_count, 16);
    EXPECT_EQ(song->used_pattern_count, 11);
    // Both counts must be 11, matching the file_pattern_count above.
    EXPECT_EQ(song->pattern_count, 11);
    EXPECT_EQ(song->instrument_count, 9);
    EXPECT_EQ(song->song_flags, 1);
    EXPECT_EQ(song->default_speed, 7);
    EXPECT_EQ(song->default_bpm, 145);
    const uint8_t orders[17] = {2, 3, 7, 7, 9, 9, 6, 6, 8, 8, 10, 10, 5, 5, 7, 7, 3};
    for (int i = 0; i < 256; i++) EXPECT_EQ(song->order_table[i], i < 17 ? orders[i] : 0) << "order " << i;
    for (int p = 0; p < song->pattern_count; p++) {
        EXPECT_EQ(song->patterns[p].rows, 64) << "pattern " << p;
        EXPECT_NE(song->patterns[p].cells, nullptr) << "pattern " << p;
    }
    for (int i = 0; i < song->instrument_count; i++) {
        const Instrument& inst = song->instruments[i];
        ASSERT_EQ(inst.sample_count, 1u) << "instrument " << i + 1;
        // Each of the nine instruments must have exactly one sample, and that sample needs data of
        // nonzero length.
        EXPECT_GT(inst.samples[0]->length, 0u) << "instrument " << i + 1;
        EXPECT_NE(inst.samples[0]->data, nullptr) << "instrument " << i + 1;
    }
    module_free(song);
}

}  // namespace
