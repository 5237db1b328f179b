// The song source: memory, span and disk sources and the file handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "module.h"
#include "xm_writer.h"

namespace {

// memory_file_open with a null argument opens the bytes of song_data. The first 17 bytes are the
// XM signature, and tell shows that the position moved by exactly the count read.
TEST(MemorySource, ReadsTheSignatureAndAdvances) {
    void* h = memory_file_open(nullptr);
    ASSERT_NE(h, nullptr);
    char buffer[17];
    EXPECT_EQ(memory_file_read(buffer, 17, h), 17);
    EXPECT_EQ(std::memcmp(buffer, "Extended Module: ", 17), 0);
    EXPECT_EQ(memory_file_tell(h), 17);
    memory_file_close(h);
}

// Reads are clamped to what is left. From song_data_size - 40, a read of 40 returns 40 and lands
// on the end, and a further read returns 0. From 9 before the end, a request for 100 returns 9 and
// writes only those 9 bytes of the buffer.
TEST(MemorySource, ReadsAtTheEndAreShortened) {
    void* h = memory_file_open(nullptr);
    std::vector<uint8_t> buffer(200, 0xEE);
    memory_file_seek(h, song_data_size - 40, 0);
    EXPECT_EQ(memory_file_read(buffer.data(), 40, h), 40);  // ends exactly on the end
    EXPECT_EQ(memory_file_tell(h), song_data_size);
    EXPECT_EQ(memory_file_read(buffer.data(), 10, h), 0);
    memory_file_seek(h, song_data_size - 9, 0);
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    EXPECT_EQ(memory_file_read(buffer.data(), 100, h), 9);
    EXPECT_EQ(std::memcmp(buffer.data(), song_data + song_data_size - 9, 9), 0);
    EXPECT_EQ(buffer[9], 0xEE);  // the rest of the buffer is left alone
    memory_file_close(h);
}

// Each case first seeks absolutely to start, then applies offset in mode. Modes 0, 1 and 2 count
// from the start, from the current position and from the end, and any other mode leaves the
// position as it was. The result is clamped into 0..song_data_size, so start 10 with offset -20 in
// mode 1 gives -10, which comes back as 0.
TEST(MemorySource, SeeksClampToTheSource) {
    struct Case {
        int32_t start, offset;
        uint8_t mode;
        int32_t expected;  // -1: the source's size
    } cases[] = {
        {0, 0, 2, -1},        // end
        {0, 60000000, 0, -1}, // past the end stops at the end
        {4, 23, 1, 27},
        {4, 23, 7, 4},        // unknown mode leaves the position
        {10, -20, 1, 0},      // before the start clamps to 0
        {0, -5, 0, 0},
        {0, -3, 2, song_data_size - 3},
    };
    for (const Case& c : cases) {
        void* h = memory_file_open(nullptr);
        memory_file_seek(h, c.start, 0);
        memory_file_seek(h, c.offset, c.mode);
        EXPECT_EQ(memory_file_tell(h), c.expected < 0 ? song_data_size : c.expected)
            << c.start << " " << c.offset << " mode " << int(c.mode);
        memory_file_close(h);
    }
}

// Each open returns its own handle with its own position, so seeking one handle leaves the other
// where it was.
TEST(MemorySource, TwoOpenSourcesKeepTheirOwnPositions) {
    void* a = memory_file_open(nullptr);
    void* b = memory_file_open(nullptr);
    memory_file_seek(a, 100, 0);
    memory_file_seek(b, 7, 0);
    EXPECT_EQ(memory_file_tell(a), 100);
    EXPECT_EQ(memory_file_tell(b), 7);
    memory_file_close(a);
    memory_file_close(b);
}

// file_callbacks_complete needs every entry of a FileCallbacks set, and memory_source has them
// all. With the second entry null, both song_file_open and module_load refuse the set, and
// module_load also fills the report's error.
TEST(FileCallbacks, AnIncompleteSetOpensNothing) {
    EXPECT_TRUE(file_callbacks_complete(memory_source));
    const FileCallbacks incomplete{memory_file_open, nullptr, memory_file_read, memory_file_seek, memory_file_tell};
    EXPECT_FALSE(file_callbacks_complete(incomplete));
    EXPECT_EQ(song_file_open(incomplete, nullptr), nullptr);
    LoadReport report;
    EXPECT_EQ(module_load(incomplete, nullptr, &report), nullptr);
    EXPECT_FALSE(report.error.empty());
}

// The song_file_* calls accept a null handle. Read returns 0 and leaves the buffer untouched, tell
// returns 0, and seek and close do nothing.
TEST(FileCallbacks, NullFileHandleIsHarmless) {
    char buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(song_file_read(buffer, 4, nullptr), 0);
    EXPECT_EQ(song_file_tell(nullptr), 0);
    song_file_seek(nullptr, 10, 0);
    song_file_close(nullptr);
    EXPECT_EQ(buffer[0], 1);
}

// span_source reads from the caller's ByteSpan. After seeking to 2 of 5 bytes, a read of 8 returns
// the 3 that are left (30, 40, 50) and tell reaches 5.
TEST(FileCallbacks, SongFileGoesThroughItsSet) {
    const uint8_t bytes[] = {10, 20, 30, 40, 50};
    ByteSpan span{bytes, 5};
    SongFile* file = song_file_open(span_source, &span);
    ASSERT_NE(file, nullptr);
    uint8_t out[8] = {};
    song_file_seek(file, 2, 0);
    EXPECT_EQ(song_file_read(out, 8, file), 3);
    EXPECT_EQ(out[0], 30);
    EXPECT_EQ(song_file_tell(file), 5);
    song_file_close(file);
    EXPECT_EQ(song_file_open(span_source, nullptr), nullptr);  // the span source needs a span
}

// On a real 10-byte file, seeking -4 from the end lands at 6 and reads "ghij". Seeking 100 on from
// 10 stays at 10, the same clamp as the memory source, and a read there returns 0.
TEST(DiskSource, ReadsSeeksAndRefusesMissingFiles) {
    std::string path = testing::TempDir() + "vornquix_disk_source.bin";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite("abcdefghij", 1, 10, f);
    std::fclose(f);

    SongFile* file = song_file_open(disk_source, path.c_str());
    ASSERT_NE(file, nullptr);
    // out starts zeroed and is longer than the 4 bytes read, so they are followed by a terminator
    // for EXPECT_STREQ.
    char out[16] = {};
    song_file_seek(file, -4, 2);
    EXPECT_EQ(song_file_tell(file), 6);
    EXPECT_EQ(song_file_read(out, 16, file), 4);
    EXPECT_STREQ(out, "ghij");
    song_file_seek(file, 100, 1);
    EXPECT_EQ(song_file_tell(file), 10);
    EXPECT_EQ(song_file_read(out, 1, file), 0);
    song_file_close(file);
    std::remove(path.c_str());

    // A missing path fails both the bare source open and module_load_path, and the latter also
    // reports an error.
    EXPECT_EQ(song_file_open(disk_source, "/nonexistent/vornquix.xm"), nullptr);
    LoadReport report;
    EXPECT_EQ(module_load_path("/nonexistent/vornquix.xm", &report), nullptr);
    EXPECT_FALSE(report.error.empty());
}

// The loader reads field by field and seeks back and forth; the disk source
// skips the stream's seek where it already stands. Every read must still
// come from the position asked for, across the stream's buffer and after a
// short read at the end.
TEST(DiskSource, ReadsAfterEverySeekComeFromThePositionAskedFor) {
    std::vector<uint8_t> bytes(10000);
    // Each byte depends on its position, so a read from the wrong offset shows up as a mismatch.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    std::string path = testing::TempDir() + "vornquix_disk_source_walk.bin";
    ASSERT_TRUE(write_file(path, bytes));

    SongFile* file = song_file_open(disk_source, path.c_str());
    ASSERT_NE(file, nullptr);
    struct Step {
        int32_t seek;  // absolute position, or -1 to read on
        int32_t count;
    };
    // The walk crosses positions 4096 and 8192 and seeks back after forward reads. From 9990 it
    // asks for 40 and gets 10, then seeks to 17 after that short read. Reading 1 from 0 and then
    // 4096 leaves the handle at 4097, so the seek to 4097 is a seek to where it already stands,
    // with a read of 0 after it.
    const Step steps[] = {{-1, 3},   {-1, 5},    {-1, 4090}, {-1, 9},  {2, 1},     {-1, 2},  {4095, 2},
                          {-1, 1},   {9990, 40}, {-1, 3},    {17, 4},  {8191, 300}, {0, 1},  {-1, 4096},
                          {4097, 0}, {-1, 7}};
    int32_t position = 0;
    for (const Step& step : steps) {
        if (step.seek >= 0) {
            song_file_seek(file, step.seek, 0);
            position = step.seek;
        }
        std::vector<uint8_t> out(static_cast<size_t>(step.count) + 1, 0xEE);
        // The expected count is capped by what the file holds past position, so reads near the end
        // come back short.
        const int32_t expected = std::min(step.count, static_cast<int32_t>(bytes.size()) - position);
        // ASSERT stops the walk on a wrong count, because every later expected position builds on
        // this one.
        ASSERT_EQ(song_file_read(out.data(), step.count, file), expected) << "at " << position;
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + expected, bytes.begin() + position)) << "at " << position;
        position += expected;
        EXPECT_EQ(song_file_tell(file), position);
    }
    song_file_close(file);
    std::remove(path.c_str());
}

}  // namespace
