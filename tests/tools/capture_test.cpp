// The capture's parts that decide what is seen and heard: where the whole
// song ends, which block each video frame follows, the WAV it hands to the
// encoder, its command line and the pipe to the encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "output.h"
#include "xm_writer.h"

namespace {

// Used both as the module's channel count and as the row stride passed to xm_cell, so the two
// always agree.
constexpr int channel_count = 2;

// An effect-only cell: no note and no instrument, so it changes playback without starting a sound.
Cell effect(uint8_t number, uint8_t param) { return Cell{0, 0, 0, number, param}; }

// Two tracks, one square-wave instrument, `speed` ticks per row at 125 BPM.
XmModuleSpec small_module(std::vector<uint8_t> orders, int patterns, int rows) {
    XmModuleSpec m;
    m.channels = channel_count;
    m.orders = std::move(orders);
    // At 3 ticks a row, the song lengths below are rows times 3; two 4-row orders last 8 * 3
    // ticks.
    m.speed = 3;
    m.bpm = 125;
    for (int i = 0; i < patterns; i++) m.patterns.push_back(xm_pattern(rows, channel_count));
    XmSampleSpec square;
    // One 32-value period, 16 values at 90 then 16 at -90, looped forward over the whole sample so
    // the note keeps sounding.
    for (int i = 0; i < 32; i++) square.values.push_back(static_cast<int16_t>(i < 16 ? 90 : -90));
    square.loop_type = 1;
    square.loop_length = 32;
    m.instruments.push_back(xm_instrument(square));
    // Note 49 with instrument 1 on row 0 of track 0 in pattern 0, so every song built here makes
    // sound from its first row.
    xm_cell(m.patterns[0], channel_count, 0, 0, Cell{49, 1, 0, 0, 0});
    return m;
}

// count is in stereo frames, so 2 * count values are appended. Returning true lets the render go
// on.
bool collect(const int16_t* frames, int32_t count, void* context) {
    auto& pcm = *static_cast<std::vector<int16_t>*>(context);
    pcm.insert(pcm.end(), frames, frames + static_cast<size_t>(count) * 2);
    return true;
}

struct Rendered {
    SoundRender render;
    std::vector<int16_t> pcm;
    int32_t samples_per_tick = 0;
    bool ok = false;
};

// A frame count of 0 renders the whole song. ok stays false and samples_per_tick stays 0 when the
// module does not load.
Rendered render_module(const XmModuleSpec& module, int64_t frames) {
    Rendered r;
    const std::vector<uint8_t> bytes = xm_write(module);
    vq_module* song = vq_module_load_memory(bytes.data(), bytes.size(), nullptr);
    if (song == nullptr) {
        ADD_FAILURE() << "the test module did not load";
        return r;
    }
    r.ok = render_song_sound(song, frames, collect, &r.pcm, r.render);
    // These modules keep their tempo: 2.5 / BPM seconds a tick.
    r.samples_per_tick = capture_rate * 5 / (2 * vq_module_initial_bpm(song));
    vq_module_free(song);
    return r;
}

// The whole song ends at the first frame of the first row it would play a
// second time; a pattern loop that is still counting is not that row.
TEST(CaptureSound, WholeSongEndsWhereTheSongStartsOver) {
    struct Case {
        const char* name;
        XmModuleSpec module;
        int64_t ticks;  // ticks the song lasts
    };
    std::vector<Case> cases;
    // Every row of both orders plays once before the song would return to order 0: 8 rows.
    cases.push_back({"two orders, no effects", small_module({0, 1}, 2, 4), 8 * 3});
    // The same pattern at a second order position is a new position, not a repeat, so both play.
    cases.push_back({"one pattern at two order positions", small_module({0, 0}, 1, 4), 8 * 3});
    {
        XmModuleSpec m = small_module({0, 1}, 2, 4);
        // Order 0's 4 rows and order 1's rows 0-1 make 6 rows. The jump then leads back to order 0
        // row 0, which has already played.
        xm_cell(m.patterns[1], channel_count, 1, 1, effect(0xB, 0));  // jump back to order 0
        cases.push_back({"position jump back", m, 6 * 3});
    }
    {
        XmModuleSpec m = small_module({0, 1}, 2, 4);
        // Rows 0-1 of order 0, then rows 2-3 of order 1 make 4 rows. The song then ends, because
        // order 0 row 0 is next.
        xm_cell(m.patterns[0], channel_count, 1, 1, effect(0xD, 0x02));  // break to row 2 of order 1
        cases.push_back({"pattern break forward", m, 4 * 3});
    }
    {
        XmModuleSpec m = small_module({0}, 1, 4);
        xm_cell(m.patterns[0], channel_count, 0, 1, effect(0xE, 0x60));
        xm_cell(m.patterns[0], channel_count, 1, 1, effect(0xE, 0x62));  // rows 0-1 three times
        // Six loop rows plus rows 2-3 make 8 rows. Returning to row 0 while the loop is still
        // counting must not end the song.
        cases.push_back({"pattern loop", m, 8 * 3});
    }
    {
        XmModuleSpec m = small_module({0}, 1, 4);
        xm_cell(m.patterns[0], channel_count, 2, 1, effect(0xF, 4));  // speed 4 from row 2
        // Rows 0-1 at speed 3 and rows 2-3 at speed 4.
        cases.push_back({"speed change", m, 2 * 3 + 2 * 4});
    }
    {
        XmModuleSpec m = small_module({0, 1, 2}, 3, 4);
        // All three orders play, 12 rows. The restart then leads to order 1 row 0, which has
        // already played.
        m.restart_position = 1;
        cases.push_back({"restart position", m, 12 * 3});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rendered r = render_module(c.module, 0);
        ASSERT_TRUE(r.ok);
        ASSERT_GT(r.samples_per_tick, 0);
        const int64_t frames = c.ticks * r.samples_per_tick;
        EXPECT_TRUE(r.render.song_ended);
        EXPECT_EQ(r.render.frames, frames);
        EXPECT_EQ(static_cast<int64_t>(r.pcm.size()), frames * 2);
        // One record per 884-frame block, rounded up so a final partial block also gets a record.
        EXPECT_EQ(static_cast<int64_t>(r.render.records.size()), (frames + 883) / 884);
    }
}

// Each block's record is the row heard at its last frame, as the device
// would show it to the pictures.
TEST(CaptureSound, RecordsFollowTheRowAtEachBlocksLastFrame) {
    const Rendered r = render_module(small_module({0, 1}, 2, 4), 0);
    ASSERT_TRUE(r.ok);
    ASSERT_GT(r.samples_per_tick, 0);
    ASSERT_FALSE(r.render.records.empty());
    for (size_t b = 0; b < r.render.records.size(); b++) {
        // The block's last frame gives a tick, the tick divided by 3 gives a row of the song, and
        // with 4 rows to each order it gives the order and the row. With 882 frames a tick, block
        // 0's last frame 883 falls in tick 1, which is order 0 row 0.
        const int64_t last_frame = static_cast<int64_t>(b + 1) * 884 - 1;
        if (last_frame >= r.render.frames) break;  // past the end the song has started over
        const int64_t row_index = last_frame / r.samples_per_tick / 3;
        EXPECT_EQ(r.render.records[b].order, row_index / 4) << "block " << b;
        EXPECT_EQ(r.render.records[b].row, row_index % 4) << "block " << b;
    }
}

// The sound and the positions the pictures follow, through the library, are
// the presentation's own: the embedded song's frames and the sync record of
// every block's last frame as the output stream's playback mixes them.
TEST(CaptureSound, EmbeddedSongIsTheStreamsSoundAndPositions) {
    // The song is rendered once through the public API, then the same song is played block by
    // block through Playback. Each block's sound and position are compared.
    vq_module* song = vq_module_load_memory(song_data, static_cast<size_t>(song_data_size), nullptr);
    ASSERT_NE(song, nullptr);
    SoundRender render;
    std::vector<int16_t> pcm;
    ASSERT_TRUE(render_song_sound(song, 0, collect, &pcm, render));
    vq_module_free(song);
    Module* module = module_load_embedded();
    ASSERT_NE(module, nullptr);
    auto playback = std::make_unique<Playback>();
    ASSERT_EQ(playback_start(*playback, *module, capture_rate), 1);
    std::vector<int16_t> block(static_cast<size_t>(capture_block_length) * 2);
    ASSERT_TRUE(render.song_ended);
    for (size_t b = 0; b < render.records.size(); b++) {
        playback_render_block(*playback, block.data());
        RowStart record{};  // the row sounding at the block's last frame
        // playback->frame - 1 is the last frame of the block just rendered.
        ASSERT_TRUE(playback_row_at(*playback, playback->frame - 1, record));
        const size_t first = b * capture_block_length * 2;
        // The last block may run past the end of the rendered sound, so only the frames the render
        // produced are compared.
        const size_t count = std::min(block.size(), pcm.size() - first);
        ASSERT_TRUE(std::equal(block.begin(), block.begin() + static_cast<long>(count), pcm.begin() + static_cast<long>(first)))
            << "block " << b;
        // The final block's last frame can lie beyond render.frames, where the playback has
        // already started over, so its record is not compared.
        if (b + 1 == render.records.size()) break;  // cut at the song's end
        EXPECT_EQ(render.records[b].order, record.order) << "block " << b;
        EXPECT_EQ(render.records[b].row, record.row) << "block " << b;
    }
    EXPECT_EQ(render.frames, playback->end_frame);
    module_free(module);
}

TEST(CaptureSound, AskedForLengthPlaysOnPastTheEndAndStartsFromTheTop) {
    const XmModuleSpec module = small_module({0, 1}, 2, 4);
    const Rendered once = render_module(module, 0);
    ASSERT_TRUE(once.ok);
    // Three whole songs plus 5 frames, so the render wraps past the end more than once and stops
    // partway into the song. song_ended stays false because a length was asked for.
    const int64_t asked = once.render.frames * 3 + 5;
    const Rendered longer = render_module(module, asked);
    ASSERT_TRUE(longer.ok);
    EXPECT_FALSE(longer.render.song_ended);
    EXPECT_EQ(longer.render.frames, asked);
    ASSERT_EQ(static_cast<int64_t>(longer.pcm.size()), asked * 2);
    // A second render starts the song afresh: the same sound from the top.
    ASSERT_EQ(static_cast<int64_t>(once.pcm.size()), once.render.frames * 2);
    // The longer render's first once.render.frames frames must match the whole-song render
    // exactly.
    EXPECT_TRUE(std::equal(once.pcm.begin(), once.pcm.end(), longer.pcm.begin()));
    bool audible = false;
    for (const int16_t v : once.pcm) audible = audible || v != 0;
    EXPECT_TRUE(audible) << "the note on row 0 should sound";
}

TEST(CaptureSound, FailingSinkStopsTheRender) {
    const std::vector<uint8_t> bytes = xm_write(small_module({0}, 1, 4));
    vq_module* song = vq_module_load_memory(bytes.data(), bytes.size(), nullptr);
    ASSERT_NE(song, nullptr);
    int calls = 0;
    SoundRender render;
    // The sink counts its calls and refuses the first block. The render must stop there and report
    // failure, so the count stays at 1.
    const bool ok = render_song_sound(
        song, 0,
        [](const int16_t*, int32_t, void* context) {
            ++*static_cast<int*>(context);
            return false;
        },
        &calls, render);
    vq_module_free(song);
    EXPECT_FALSE(ok);
    EXPECT_EQ(calls, 1);
}

// Frame k is drawn at k / fps seconds, for the 884-frame block being heard.
TEST(CaptureTimeline, FramesMapToTheAudibleBlockAndTheSimulatedClock) {
    struct Case {
        int64_t frame;
        int32_t fps;
        int64_t block;
        uint32_t ms;
    };
    // Both values round down. Frame 3 at 60 fps is 50 ms and 2,205 sound frames, which is 2.49
    // blocks, so block 2.
    const Case cases[] = {
        {0, 60, 0, 0},      {1, 60, 0, 16},       {3, 60, 2, 50},
        {60, 60, 49, 1000},  // 44,100 frames: block 49.88
        {1, 1, 49, 1000},    {1, 50, 0, 20},       // 882 frames: still block 0
        {2, 50, 1, 40},      // 1,764 frames: block 1.99
        {51, 50, 50, 1020},  {7875, 60, 6547, 131250},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(audible_block(c.frame, c.fps), c.block) << c.frame << " at " << c.fps;
        EXPECT_EQ(frame_time_ms(c.frame, c.fps), c.ms) << c.frame << " at " << c.fps;
    }
    EXPECT_EQ(capture_block_length, 884);
}

TEST(CaptureTimeline, VideoCoversTheSound) {
    // The frame count rounds up so the pictures last at least as long as the sound. 132,300 frames
    // at 44,100 a second is exactly 3 s, which is 30 pictures at 10 fps, and one more sound frame
    // needs a 31st picture.
    EXPECT_EQ(video_frames_for(132300, 10), 30);  // exactly 3 s
    EXPECT_EQ(video_frames_for(132301, 10), 31);
    EXPECT_EQ(video_frames_for(1, 60), 1);
    EXPECT_EQ(video_frames_for(0, 60), 0);
    EXPECT_EQ(video_frames_for(5788160, 60), 7876);  // 131.25 s
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The top byte is cast before shifting so that a byte of 0x80 or more does not shift into the sign
// bit of an int.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint32_t le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }

TEST(CaptureWav, HeaderSizesAndLittleEndianSamples) {
    const std::string path = testing::TempDir() + "capture_test.wav";
    std::vector<int16_t> pcm;
    // The left channel rises from -32768 in steps of 65 and the right falls from 32767 in steps of
    // 3. That gives 1000 stereo frames, 4000 bytes.
    for (int i = 0; i < 1000; i++) {
        pcm.push_back(static_cast<int16_t>(i * 65 - 32768));
        pcm.push_back(static_cast<int16_t>(32767 - i * 3));
    }
    WavWriter wav;
    ASSERT_TRUE(wav_begin(wav, path));
    // Two appends of 600 and 400 frames, the second starting at value 1200 (frame 600). The sizes
    // written by wav_finish must count both.
    ASSERT_TRUE(wav_append(pcm.data(), 600, &wav));
    ASSERT_TRUE(wav_append(pcm.data() + 1200, 400, &wav));
    ASSERT_TRUE(wav_finish(wav));
    const std::vector<uint8_t> b = read_file(path);
    std::remove(path.c_str());
    ASSERT_EQ(b.size(), 44u + 4000u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data.
    EXPECT_EQ(le32(b, 4), 36u + 4000u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(le16(b, 20), 1u);       // PCM
    EXPECT_EQ(le16(b, 22), 2u);       // stereo
    EXPECT_EQ(le32(b, 24), 44100u);
    EXPECT_EQ(le32(b, 28), 176400u);  // bytes per second
    EXPECT_EQ(le16(b, 32), 4u);
    EXPECT_EQ(le16(b, 34), 16u);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(le32(b, 40), 4000u);
    for (size_t i = 0; i < pcm.size(); i++) {
        ASSERT_EQ(static_cast<int16_t>(le16(b, 44 + i * 2)), pcm[i]) << "sample " << i;
    }
    // A folder that does not exist makes wav_begin fail, and appending to that failed writer must
    // fail too.
    EXPECT_FALSE(wav_begin(wav, "/nonexistent-folder/x.wav"));
    EXPECT_FALSE(wav_append(pcm.data(), 1, &wav));
}

struct ParseResult {
    Parsed parsed;
    CaptureSettings settings;
    std::string error;
    bool ok() const { return parsed == Parsed::go_on; }
};

// The program name is put in front to stand as argv[0], since the parser is handed the whole
// argument vector.
ParseResult parse(std::vector<const char*> args) {
    args.insert(args.begin(), "vornquix-capture");
    ParseResult r{};
    r.parsed = parse_capture_arguments(static_cast<int>(args.size()), args.data(), r.settings, r.error);
    return r;
}

TEST(CaptureArguments, AcceptedCommandLines) {
    ParseResult r = parse({"out.mp4"});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.settings.output, "out.mp4");
    EXPECT_EQ(r.settings.format, VideoFormat::mp4);
    EXPECT_EQ(r.settings.seconds, 0.0);  // the whole song
    EXPECT_EQ(r.settings.fps, 60);
    EXPECT_EQ(r.settings.width, 640);
    EXPECT_EQ(r.settings.height, 480);

    // Options may come before or after the output, in "--fps=24" form or as a separate value, and
    // the extension is matched regardless of case.
    r = parse({"--seconds", "2.5", "clip.WEBM", "--fps=24", "--size", "320x240", "--embedded"});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.settings.output, "clip.WEBM");
    EXPECT_EQ(r.settings.format, VideoFormat::webm);
    EXPECT_DOUBLE_EQ(r.settings.seconds, 2.5);
    EXPECT_EQ(r.settings.fps, 24);
    EXPECT_EQ(r.settings.width, 320);
    EXPECT_EQ(r.settings.height, 240);

    EXPECT_EQ(r.settings.input, "");  // the embedded song

    // "--" ends the options, so a later name starting with '-' is taken as a file.
    r = parse({"--", "-odd-name.mp4"});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.settings.output, "-odd-name.mp4");

    // A module before the output plays that module to the pictures.
    r = parse({"--fps", "30", "song.xm", "clip.webm"});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.settings.input, "song.xm");
    EXPECT_EQ(r.settings.output, "clip.webm");
    EXPECT_EQ(r.settings.format, VideoFormat::webm);

    EXPECT_EQ(parse({"--help"}).parsed, Parsed::help);
    EXPECT_EQ(parse({"out.mp4", "--version"}).parsed, Parsed::version);
}

TEST(CaptureArguments, RefusedCommandLinesSayWhy) {
    struct Case {
        std::vector<const char*> args;
        const char* says;
    };
    // Each refused line must give Parsed::complaint and an error containing the given words.
    // Values out of range, a fraction, NaN or a trailing unit are all refused.
    const Case cases[] = {
        {{}, "no output file"},
        {{"a.xm", "b.xm", "c.mp4"}, "one argument too many: 'c.mp4'"},
        {{"song.xm", "out.mp4", "--embedded"}, "do not go together"},
        {{"song.xm"}, "must end in .mp4"},
        {{"out.avi"}, ".mp4"},
        {{"out.mp4", "--fps", "0"}, "--fps"},
        {{"out.mp4", "--fps", "241"}, "--fps"},
        {{"out.mp4", "--fps", "12.5"}, "--fps"},
        {{"out.mp4", "--fps"}, "needs a value"},
        {{"out.mp4", "--seconds", "0"}, "--seconds"},
        {{"out.mp4", "--seconds", "-3"}, "--seconds"},
        {{"out.mp4", "--seconds", "nan"}, "--seconds"},
        {{"out.mp4", "--seconds", "5000"}, "--seconds"},
        {{"out.mp4", "--seconds", "3s"}, "--seconds"},
        {{"out.mp4", "--size", "641x480"}, "--size"},
        {{"out.mp4", "--size", "640"}, "--size"},
        {{"out.mp4", "--size", "8x8"}, "--size"},
        {{"out.mp4", "--size", "9000x480"}, "--size"},
        {{"out.mp4", "--size", "-640x480"}, "--size"},
        {{"out.mp4", "--loud"}, "unknown option"},
    };
    for (const Case& c : cases) {
        const ParseResult r = parse(c.args);
        // The last argument labels a failure, or "(nothing)" when there are no arguments.
        EXPECT_EQ(r.parsed, Parsed::complaint) << (c.args.empty() ? "(nothing)" : c.args.back());
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
    }
}

TEST(CaptureEncoder, BytesArriveWholeAndAnEarlyExitIsAFailedWrite) {
    const std::string path = testing::TempDir() + "capture_pipe.bin";
    std::vector<uint8_t> bytes(3 * 1024 * 1024);
    // The bytes vary with their position, so a dropped, repeated or reordered chunk changes the
    // file and fails the comparison.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 12));

    Encoder encoder;
    std::string error;
    // The shell's cat copies the pipe into the file. 3 MiB must arrive byte for byte, and
    // encoder_finish must report exit status 0.
    ASSERT_TRUE(encoder_start(encoder, {"sh", "-c", "cat > '" + path + "'"}, error)) << error;
    EXPECT_TRUE(encoder_write(encoder, bytes.data(), bytes.size()));
    EXPECT_EQ(encoder_finish(encoder), 0);
    EXPECT_EQ(read_file(path), bytes);
    std::remove(path.c_str());

    // The child reads 100 bytes and exits with status 3. Up to 64 writes of 3 MiB must give at
    // least one failure, and finish returns the child's exit status.
    ASSERT_TRUE(encoder_start(encoder, {"sh", "-c", "head -c 100 >/dev/null; exit 3"}, error)) << error;
    bool written = true;
    for (int i = 0; i < 64 && written; i++) written = encoder_write(encoder, bytes.data(), bytes.size());
    EXPECT_FALSE(written);
    EXPECT_EQ(encoder_finish(encoder), 3);

    // A program that cannot be started makes encoder_start fail with an error that says it is not
    // installed.
    EXPECT_FALSE(encoder_start(encoder, {"vornquix-no-such-program"}, error));
    EXPECT_NE(error.find("not installed"), std::string::npos) << error;
}

TEST(CaptureEncoder, MissingEncodersAreNamed) {
    // Lines shaped like ffmpeg's encoder listing. mp4 needs libx264 and aac, and webm needs
    // libvpx-vp9 and libopus.
    const std::string all = " V....D libx264              libx264 H.264\n A....D aac                  AAC\n"
                            " V....D libvpx-vp9           libvpx VP9\n A....D libopus              libopus Opus\n";
    CaptureSettings mp4;
    CaptureSettings webm;
    webm.format = VideoFormat::webm;
    EXPECT_EQ(missing_encoders(mp4, all), "");
    EXPECT_EQ(missing_encoders(webm, all), "");
    // libx264rgb does not stand in for libx264, so the name must match as a whole word.
    EXPECT_EQ(missing_encoders(mp4, " A....D aac   AAC\n V....D libx264rgb  x\n"), "libx264 (H.264)");
    EXPECT_EQ(missing_encoders(webm, ""), "libvpx-vp9 (VP9), libopus (Opus)");
}

// What ffmpeg said, told in our words; its last line when nothing better.
TEST(CaptureEncoder, FailuresInOurWords) {
    struct Case {
        int status;
        const char* messages;
        const char* says;
    };
    // A known message becomes a plain sentence. Otherwise the last non-empty line is quoted, and
    // control characters such as ESC are shown as \x1B. A status of -1 is reported as the encoder
    // being killed.
    const Case cases[] = {
        {1, "[out#0] Error opening output file: No such file or directory\n", "cannot write 'o.mp4': its folder has gone"},
        {1, "o.mp4: Permission denied\n", "cannot write 'o.mp4': permission denied"},
        {1, "Error writing trailer: No space left on device\n", "the disk is full: 'o.mp4' is incomplete"},
        {1, "Unknown encoder 'libx264'\n", "this ffmpeg cannot encode H.264 + AAC"},
        {8, "first line\nSomething odd happened\n\n", "the video encoder (ffmpeg) failed (exit status 8); its last word: Something odd happened"},
        {-1, "", "the video encoder (ffmpeg) failed (it was killed)"},
        {1, "bad \033[31mcolour\n", "its last word: bad \\x1B[31mcolour"},
    };
    CaptureSettings settings;
    settings.output = "o.mp4";
    for (const Case& c : cases) EXPECT_NE(encoder_failure(settings, c.status, c.messages).find(c.says), std::string::npos)
        << encoder_failure(settings, c.status, c.messages);
}

}  // namespace
