// The public C API, through the shared library as a program outside uses it,
// checked against the engine's own offline playback built from the same code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "output.h"
#include "hostile_modules.h"
#include "vornquix/vornquix.h"
#include "vq_handles.h"
#include "xm_writer.h"

namespace {

// Checks the public C API, used as an outside program would use it, against the engine's own
// offline playback built from the same bytes. Modules come from the song file on disk or from
// XmModuleSpec descriptions serialized by xm_write. They are loaded through vq_module_load_memory,
// through a file path or through read/seek/tell callbacks. Three helpers tie the two paths
// together: load wraps the API loader, render_offline renders whole engine blocks and trims the
// tail, and render_api pulls frames through vq_player_render_s16 in slices the caller chooses.
// Each test builds its own modules, players and references, so no state passes from one test to
// another.
std::vector<uint8_t> song_file() {
    // The path is fixed at build time through VORNQUIX_SOURCE_DIR. If the file cannot be opened,
    // the stream yields nothing and the returned vector is empty.
    std::ifstream in(VORNQUIX_SOURCE_DIR "/data/song.xm", std::ios::binary);
    // Binary mode keeps every byte as stored, with no line-ending translation.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds a 16-bit looped sawtooth whose loop covers all `length` values.
XmSampleSpec looped_saw(int length, int16_t top) {
    XmSampleSpec s;
    // Each value is top*(2i - length)/length, rising from -top toward top. For length 64 and top
    // 12000, i=0 gives -12000, i=32 gives 0 and i=63 gives 12000*62/64 = 11625. A negative top, as
    // in tune's second instrument, gives a falling saw.
    for (int i = 0; i < length; i++) s.values.push_back(static_cast<int16_t>(top * (2 * i - length) / length));
    s.sixteen_bit = true;
    s.loop_type = 1;
    s.loop_length = static_cast<uint32_t>(length);
    return s;
}

// Two tracks of notes over three orders at a steady tempo: every pass of the
// song is as long as the first.
XmModuleSpec tune(bool second_track = true) {
    XmModuleSpec m;
    m.name = "api tune";
    m.channels = 2;
    m.speed = 3;
    m.orders = {0, 1, 0};
    m.patterns = {xm_pattern(16, 2), xm_pattern(16, 2)};
    // Rows step by two, so track 0 gets a note on every even row. Pattern 0 counts up from note 37
    // and pattern 1 from note 44, so the two patterns sound different.
    for (int r = 0; r < 16; r += 2) {
        xm_cell(m.patterns[0], 2, r, 0, Cell{static_cast<uint8_t>(37 + r), 1, 0, 0, 0});
        xm_cell(m.patterns[1], 2, r, 0, Cell{static_cast<uint8_t>(44 + r), 1, 0, 0, 0});
        // Track 1 plays instrument 2 on odd rows, split between the patterns. For r = 0, 4, 8, 12
        // the note goes to pattern 0 at rows 1, 5, 9, 13; for r = 2, 6, 10, 14 it goes to pattern
        // 1 at rows 3, 7, 11, 15. tune(false) leaves these notes out, which gives the reference
        // for the muting test.
        if (second_track) xm_cell(m.patterns[r % 4 == 0 ? 0 : 1], 2, r + 1, 1, Cell{static_cast<uint8_t>(25 + r), 2, 0, 0, 0});
    }
    // The names on the first instrument and on the second instrument's sample let
    // TellsWhatTheModuleHolds check both lookups.
    m.instruments = {xm_instrument(looped_saw(64, 12000)), xm_instrument(looped_saw(50, -9000))};
    m.instruments[0].name = "saw";
    m.instruments[1].samples[0].name = "low saw";
    return m;
}

// Slides, a ping-pong loop and a tempo change in the second pattern.
XmModuleSpec busy() {
    XmModuleSpec m;
    m.channels = 3;
    m.orders = {0, 1, 0, 1};
    m.patterns = {xm_pattern(16, 3), xm_pattern(16, 3)};
    for (int r = 0; r < 16; r++) {
        // Pattern 0 moves one note per row across the three channels (channel r % 3), each with a
        // vibrato. The note climbs five semitones a row, modulo 24.
        xm_cell(m.patterns[0], 3, r, r % 3, Cell{static_cast<uint8_t>(37 + (r * 5) % 24), 1, 0, fx_vibrato, 0x46});
        // Pattern 1 shifts the channel by one and gives each row an extended effect whose
        // parameter steps with the row.
        xm_cell(m.patterns[1], 3, r, (r + 1) % 3, Cell{static_cast<uint8_t>(49 + r % 12), 1, 0x40, fx_extended, static_cast<uint8_t>(0x50 + r)});
    }
    // A speed effect of 150 sits in pattern 1, row 8. The seek test later reads bpm 150 at order
    // 2, so the tempo there differs from the tempo at the start.
    xm_cell(m.patterns[1], 3, 8, 2, Cell{0, 0, 0, fx_speed, 150});
    XmSampleSpec s = looped_saw(300, 9000);
    // Loop type 2 with start 40 and length 200 loops over values 40 to 239 of the 300.
    s.loop_type = 2;
    s.loop_start = 40;
    s.loop_length = 200;
    m.instruments = {xm_instrument(s)};
    return m;
}

// Loads through the API from memory and frees the report on return. A failed load is recorded with
// the report's error text, but the null handle is still returned, so callers check it.
ModulePtr load(const std::vector<uint8_t>& bytes) {
    ReportPtr report;
    vq_report* r = nullptr;
    ModulePtr module(vq_module_load_memory(bytes.data(), bytes.size(), &r));
    report.reset(r);
    // The report is still owned at this point, so its text can be read before ReportPtr frees it.
    EXPECT_TRUE(module) << (r ? vq_report_error(r) : "no report");
    return module;
}

// The engine's offline path: whole blocks, the last one cut.
struct Offline {
    // Interleaved stereo, two int16 values per frame.
    std::vector<int16_t> pcm;
    // Copied from the engine's Playback after the last block was rendered.
    int64_t end_frame;
};

// Renders `frames` stereo frames with the engine itself, optionally after a seek to row 0 of
// seek_order. The API output must match this reference sample for sample.
Offline render_offline(const std::vector<uint8_t>& bytes, int32_t rate, size_t frames, int seek_order = -1) {
    OwnedModule module(xm_load_bytes(bytes));
    auto playback = std::make_unique<Playback>();
    EXPECT_TRUE(module && playback_start(*playback, *module, rate));
    if (seek_order >= 0) {
        EXPECT_TRUE(playback_seek(*playback, seek_order, 0));
    }
    // The engine renders only whole blocks of block_length frames.
    const auto block = static_cast<size_t>(playback->block_length);
    // Leaves room for one extra block, because the last call may write up to block - 1 frames past
    // `frames`; the resize then drops them. For example, with frames = 10 and a block of 4, the
    // loop renders at 0, 4 and 8, which fills 12 frames.
    std::vector<int16_t> pcm((frames + block) * 2);
    for (size_t done = 0; done < frames; done += block) playback_render_block(*playback, pcm.data() + done * 2);
    pcm.resize(frames * 2);
    return {pcm, playback->end_frame};
}

// Renders through the API in slices of the given sizes, in turn, until
// `frames` frames or the song's end.
std::vector<int16_t> render_api(vq_player* player, size_t frames, const std::vector<size_t>& slices = {4096}) {
    std::vector<int16_t> pcm(frames * 2);
    size_t done = 0;
    // Slice sizes are used in turn. With {1, 883} and 2000 frames, the calls ask for 1, 883, 1,
    // 883 and then the 232 that are left.
    for (size_t i = 0; done < frames; i++) {
        const size_t n = std::min(slices[i % slices.size()], frames - done);
        const long got = vq_player_render_s16(player, pcm.data() + done * 2, n);
        EXPECT_GE(got, 0);
        done += static_cast<size_t>(got > 0 ? got : 0);
        // A short count means the song ended. The loop stops there and the vector is trimmed to
        // what arrived, so its size shows where the end fell.
        if (static_cast<size_t>(got) < n) break;
    }
    pcm.resize(done * 2);
    return pcm;
}

TEST(Api, VersionIsTheHeaders) {
    EXPECT_EQ(vq_version(), static_cast<uint32_t>(VQ_VERSION));
    char expected[32];
    // Builds "major.minor.patch" from the three header macros; the runtime string must match it
    // exactly.
    std::snprintf(expected, sizeof expected, "%d.%d.%d", VQ_VERSION_MAJOR, VQ_VERSION_MINOR, VQ_VERSION_PATCH);
    EXPECT_STREQ(vq_version_string(), expected);
}

TEST(Api, RefusesWhatIsNoModuleWithItsReason) {
    std::vector<uint8_t> song = song_file();
    // The byte changes follow the case list below: byte 59 set to 2 gives the version the loader
    // reports as unsupported, and byte 68 set to 40 gives a channel count of 40.
    std::vector<uint8_t> version = song;
    version[59] = 2;  // 2.04
    std::vector<uint8_t> channels = song;
    channels[68] = 40;
    XmModuleSpec packed16 = tune();
    packed16.instruments[1].samples[0].reserved = 0xAD;  // a 16-bit sample marked as compressed
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason;  // a part of the error
        int code;
    };
    const Case cases[] = {
        {"no bytes", {}, "not an XM module", VQ_ERROR_FORMAT},
        {"text", {'h', 'e', 'l', 'l', 'o'}, "not an XM module", VQ_ERROR_FORMAT},
        {"the first 30 bytes", std::vector<uint8_t>(song.begin(), song.begin() + 30), "unsupported XM version 0.00",
         VQ_ERROR_UNSUPPORTED},
        {"an unknown version", version, "unsupported XM version", VQ_ERROR_UNSUPPORTED},
        {"40 channels", channels, "unsupported channel count 40", VQ_ERROR_UNSUPPORTED},
        {"a compressed 16-bit sample", xm_write(packed16), "compressed 16-bit", VQ_ERROR_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        vq_report* report = nullptr;
        // The same bytes must be refused both with a report, checked here, and with a null report
        // pointer, checked below. A report pointer is therefore optional.
        EXPECT_EQ(vq_module_load_memory(c.bytes.data(), c.bytes.size(), &report), nullptr) << c.what;
        // Ownership is taken before the ASSERT, so an early return from the test still frees the
        // report.
        ReportPtr owned(report);
        ASSERT_NE(report, nullptr) << c.what;
        // Only part of the message is matched, so the text may carry more detail around it.
        EXPECT_NE(std::string(vq_report_error(report)).find(c.reason), std::string::npos)
            << c.what << ": " << vq_report_error(report);
        EXPECT_EQ(vq_report_error_code(report), c.code) << c.what;
        EXPECT_EQ(vq_module_load_memory(c.bytes.data(), c.bytes.size(), nullptr), nullptr) << c.what;
    }

    struct FileCase {
        const char* path;
        const char* reason;
        int code;
    };
    // A missing path carries the system's error text, and a folder is refused as an IO error. A
    // readable file that is not a module gets the same format error as bytes in memory. A null
    // path is an argument error.
    const FileCase files[] = {
        {"/no/such/dir/song.xm", "No such file or directory", VQ_ERROR_IO},
        {VORNQUIX_SOURCE_DIR "/data", "it is a folder", VQ_ERROR_IO},
        {VORNQUIX_SOURCE_DIR "/README.md", "not an XM module", VQ_ERROR_FORMAT},
        {nullptr, "no file name", VQ_ERROR_ARGUMENT},
    };
    for (const FileCase& c : files) {
        vq_report* report = nullptr;
        EXPECT_EQ(vq_module_load_file(c.path, &report), nullptr);
        ReportPtr owned(report);
        ASSERT_NE(report, nullptr);
        EXPECT_NE(std::string(vq_report_error(report)).find(c.reason), std::string::npos) << vq_report_error(report);
        EXPECT_EQ(vq_report_error_code(report), c.code) << (c.path ? c.path : "null");
    }
    vq_report* report = nullptr;
    // A null buffer with a nonzero size is an argument error, and the report still carries
    // non-empty text.
    EXPECT_EQ(vq_module_load_memory(nullptr, 10, &report), nullptr);
    ReportPtr owned(report);
    EXPECT_STRNE(vq_report_error(report), "");
    EXPECT_EQ(vq_report_error_code(report), VQ_ERROR_ARGUMENT);

    // A loaded module's report has no error; every code has a text of its own.
    vq_report* loaded = nullptr;
    ModulePtr module(vq_module_load_memory(song.data(), song.size(), &loaded));
    ReportPtr owned_loaded(loaded);
    EXPECT_EQ(vq_report_error_code(loaded), VQ_OK);
    // A null report reads as an argument error rather than as VQ_OK.
    EXPECT_EQ(vq_report_error_code(nullptr), VQ_ERROR_ARGUMENT);
    std::vector<std::string> texts;
    // Error codes run downward from VQ_OK to VQ_ERROR_UNSUPPORTED. Every code in that range needs
    // a text that is not "unknown error" and differs from every earlier one.
    for (int code = VQ_OK; code >= VQ_ERROR_UNSUPPORTED; code--) {
        const std::string text = vq_error_string(code);
        EXPECT_NE(text, "unknown error") << code;
        EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 0) << code << ": " << text;
        texts.push_back(text);
    }
    EXPECT_STREQ(vq_error_string(VQ_ERROR_FORMAT), "not an XM module");
    // A code above VQ_OK, one just below the last error, and INT32_MIN all fall back to "unknown
    // error".
    for (int code : {1, VQ_ERROR_UNSUPPORTED - 1, INT32_MIN}) EXPECT_STREQ(vq_error_string(code), "unknown error");
}

// A module cut after 100 bytes, and one whose order table names 153
// patterns while the file holds 2: both load, and the report says what
// will not play.
TEST(Api, DamagedModulesLoadWithWarnings) {
    const std::vector<uint8_t> song = song_file();
    const std::vector<uint8_t> cut(song.begin(), song.begin() + 100);
    XmModuleSpec lying = tune();
    lying.orders.clear();
    // Orders 0 to 152 name 153 patterns while the file holds only patterns 0 and 1. That leaves
    // 151 missing (2 to 152), which is the count the expected warning names.
    for (int i = 0; i < 153; i++) lying.orders.push_back(static_cast<uint8_t>(i));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int nothing_to_play;
        const char* warning;  // a part of the first warning
    };
    const Case cases[] = {
        {"the first 100 bytes", cut, 1, "the file lacks"},
        {"153 orders, 2 patterns", xm_write(lying), 0, "names 151 patterns the file lacks (2 to 152)"},
        {"the whole song", song, 0, nullptr},
    };
    for (const Case& c : cases) {
        vq_report* report = nullptr;
        ModulePtr module(vq_module_load_memory(c.bytes.data(), c.bytes.size(), &report));
        ReportPtr owned(report);
        ASSERT_TRUE(module) << c.what << ": " << vq_report_error(report);
        // A module that loads has an empty error string, even when warnings were raised.
        EXPECT_STREQ(vq_report_error(report), "");
        EXPECT_EQ(vq_report_nothing_to_play(report), c.nothing_to_play) << c.what;
        if (!c.warning) {
            EXPECT_EQ(vq_report_warning_count(report), 0) << c.what;
            continue;
        }
        ASSERT_GE(vq_report_warning_count(report), 1) << c.what;
        EXPECT_NE(std::string(vq_report_warning(report, 0)).find(c.warning), std::string::npos)
            << c.what << ": " << vq_report_warning(report, 0);
        // An index equal to the warning count is one past the end and gives null.
        EXPECT_EQ(vq_report_warning(report, vq_report_warning_count(report)), nullptr);
    }
    vq_report* report = nullptr;
    ModulePtr module(vq_module_load_memory(cut.data(), cut.size(), &report));
    ReportPtr owned(report);
    ASSERT_GE(vq_report_repair_count(report), 1);  // the pattern count, cut to what the file holds
    EXPECT_NE(std::string(vq_report_repair(report, 0)).find("pattern count"), std::string::npos);
}

TEST(Api, RefusesNullHandlesAndValuesOutOfRange) {
    const std::vector<uint8_t> bytes = xm_write(tune());
    ModulePtr module = load(bytes);
    ASSERT_TRUE(module);
    PlayerPtr player(vq_player_create(module.get(), 44100));
    ASSERT_TRUE(player);
    const vq_module* none = nullptr;
    const vq_module* m = module.get();

    // Every query of a null handle, and of an index out of range.
    const int refused[] = {
        vq_module_channels(none), vq_module_orders(none), vq_module_restart(none), vq_module_patterns(none),
        vq_module_order_pattern(none, 0), vq_module_pattern_rows(none, 0), vq_module_instruments(none),
        vq_module_samples(none, 0), vq_module_linear_frequencies(none), vq_module_initial_speed(none),
        vq_module_initial_bpm(none), vq_module_order_pattern(m, -1), vq_module_order_pattern(m, 3),
        vq_module_pattern_rows(m, 2), vq_module_samples(m, 2), vq_module_samples(m, -1),
        vq_report_repair_count(nullptr), vq_report_warning_count(nullptr), vq_report_nothing_to_play(nullptr),
        vq_player_position(nullptr, nullptr), vq_player_position(player.get(), nullptr),
        vq_player_seek_order(nullptr, 0), vq_player_set_loop(nullptr, 1), vq_player_set_track_mute(nullptr, 0, 1),
        vq_player_set_master_volume(nullptr, 1.0), vq_player_ended(nullptr),
    };
    // Each entry was called once while the array was built. Every int-returning query with a null
    // handle must give VQ_ERROR_ARGUMENT, and so must one whose index lies past the module (order
    // 3 of 3, pattern 2 of 2, instrument 2 of 2). A null position struct is refused even with a
    // live player.
    for (size_t i = 0; i < std::size(refused); i++) EXPECT_EQ(refused[i], VQ_ERROR_ARGUMENT) << "call " << i;
    const char* no_names[] = {
        vq_module_name(none), vq_module_tracker(none), vq_module_instrument_name(none, 0),
        vq_module_sample_name(none, 0, 0), vq_module_instrument_name(m, 2), vq_module_sample_name(m, 0, 1),
        vq_module_sample_name(m, 2, 0), vq_report_error(nullptr), vq_report_repair(nullptr, 0),
        vq_report_warning(nullptr, 0),
    };
    // Name queries give null, not an empty string. Sample 1 of instrument 0 is out of range
    // because each instrument here has a single sample.
    for (size_t i = 0; i < std::size(no_names); i++) EXPECT_EQ(no_names[i], nullptr) << "name " << i;
    // A negative duration signals that the handle was refused.
    EXPECT_LT(vq_module_duration(none), 0.0);
    // Freeing a null handle must do nothing, for each of the three handle kinds.
    vq_module_free(nullptr);
    vq_report_free(nullptr);
    vq_player_destroy(nullptr);

    // Frame rates: 8,000 to 192,000.
    for (int32_t rate : {0, -44100, 7999, 192001, INT32_MAX}) EXPECT_EQ(vq_player_create(m, rate), nullptr) << rate;
    for (int32_t rate : {8000, 192000}) EXPECT_TRUE(PlayerPtr(vq_player_create(m, rate))) << rate;
    EXPECT_EQ(vq_player_create(nullptr, 44100), nullptr);

    // Rendering: a null buffer or player; no frames asked, none given.
    int16_t pcm[8];
    float floats[8];
    EXPECT_EQ(vq_player_render_s16(nullptr, pcm, 4), VQ_ERROR_ARGUMENT);
    EXPECT_EQ(vq_player_render_f32(nullptr, floats, 4), VQ_ERROR_ARGUMENT);
    EXPECT_EQ(vq_player_render_s16(player.get(), nullptr, 4), VQ_ERROR_ARGUMENT);
    EXPECT_EQ(vq_player_render_f32(player.get(), nullptr, 4), VQ_ERROR_ARGUMENT);
    // Zero frames with a null buffer is not an error; nothing is written and 0 is returned.
    EXPECT_EQ(vq_player_render_s16(player.get(), nullptr, 0), 0);

    // Seeks beyond the song, tracks beyond the module, gains beyond 0..4
    // change nothing.
    EXPECT_EQ(vq_player_render_s16(player.get(), pcm, 4), 4);
    vq_position before{};
    ASSERT_EQ(vq_player_position(player.get(), &before), VQ_OK);
    // The song has orders 0 to 2, so 3 is the first order past the end.
    for (int order : {-1, 3, 256, INT32_MAX}) EXPECT_EQ(vq_player_seek_order(player.get(), order), VQ_ERROR_ARGUMENT);
    // The module has two channels, so track 2 is the first out of range.
    for (int track : {-1, 2, 32, 64}) EXPECT_EQ(vq_player_set_track_mute(player.get(), track, 1), VQ_ERROR_ARGUMENT);
    // NaN and infinity are refused along with values just outside 0..4.
    for (double gain : {-0.01, 4.01, std::nan(""), HUGE_VAL})
        EXPECT_EQ(vq_player_set_master_volume(player.get(), gain), VQ_ERROR_ARGUMENT);
    vq_position after{};
    ASSERT_EQ(vq_player_position(player.get(), &after), VQ_OK);
    EXPECT_EQ(after.order, before.order);
    EXPECT_EQ(after.seconds, before.seconds);
    // The player has already given 4 frames, so its next 20000 must equal offline frames 4 to
    // 20003. Those start at int16 index 8 of the offline buffer, at two values per frame.
    const std::vector<int16_t> rest = render_api(player.get(), 20000);
    const Offline offline = render_offline(bytes, 44100, 20004);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), offline.pcm.begin() + 8)) << "the refused calls changed the sound";
}

TEST(Api, TellsWhatTheModuleHolds) {
    const std::vector<uint8_t> bytes = xm_write(tune());
    ModulePtr module = load(bytes);
    ASSERT_TRUE(module);
    const vq_module* m = module.get();
    EXPECT_STREQ(vq_module_name(m), "api tune");
    EXPECT_STREQ(vq_module_tracker(m), "vornquix tests");
    EXPECT_EQ(vq_module_channels(m), 2);
    EXPECT_EQ(vq_module_orders(m), 3);
    EXPECT_EQ(vq_module_restart(m), 0);
    EXPECT_EQ(vq_module_patterns(m), 2);
    EXPECT_EQ(vq_module_order_pattern(m, 1), 1);
    EXPECT_EQ(vq_module_pattern_rows(m, 1), 16);
    EXPECT_EQ(vq_module_instruments(m), 2);
    EXPECT_STREQ(vq_module_instrument_name(m, 0), "saw");
    EXPECT_EQ(vq_module_samples(m, 1), 1);
    EXPECT_STREQ(vq_module_sample_name(m, 1, 0), "low saw");
    EXPECT_EQ(vq_module_linear_frequencies(m), 1);
    EXPECT_EQ(vq_module_initial_speed(m), 3);
    EXPECT_EQ(vq_module_initial_bpm(m), 125);
    OwnedModule engine(xm_load_bytes(bytes));
    // The API duration must equal the engine's frame count at 44,100 Hz divided by the rate, to
    // the last bit.
    const SongLength length = module_duration(*engine, 44100);
    ASSERT_TRUE(length.ends);
    EXPECT_DOUBLE_EQ(vq_module_duration(m), static_cast<double>(length.frames) / 44100);

    // 256 orders of 256 rows at the slowest tempo: 78 hours before a row comes again.
    XmModuleSpec slow;
    // One channel, with all 256 orders playing pattern 0 of 256 empty rows, at speed 31 and bpm
    // 32.
    slow.channels = 1;
    slow.speed = 31;
    slow.bpm = 32;
    slow.orders.assign(256, 0);
    slow.patterns = {xm_pattern(256, 1)};
    ModulePtr endless = load(xm_write(slow));
    // For a song the engine finds no end for, the duration is negative in seconds and
    // VQ_ERROR_ENDED in frames.
    EXPECT_LT(vq_module_duration(endless.get()), 0.0);
    EXPECT_EQ(vq_module_duration_frames(endless.get(), 48000), VQ_ERROR_ENDED);
}

// 16-bit frames are those of the offline playback, however the caller
// slices them, at any rate.
TEST(Api, RendersTheOfflinePlaybackInAnySlices) {
    const std::vector<uint8_t> song = song_file();
    const std::vector<uint8_t> busy_bytes = xm_write(busy());
    struct Case {
        const char* what;
        const std::vector<uint8_t>& bytes;
        int32_t rate;
        size_t frames;
        std::vector<size_t> slices;
        bool levels = false;  // measured, the sound the same
    };
    // Slices of 1 and 3 frames, sizes around 884 and a single 20-second slice move the split
    // points across every kind of offset. The song is rendered both with and without level
    // measuring, which must not change a sample.
    const Case cases[] = {
        {"song, blocks and odd slices", song, 44100, 44100 * 20, {1, 883, 884, 885, 7, 4096, 3}},
        {"song, levels measured", song, 44100, 44100 * 20, {1, 883, 884, 885, 7, 4096, 3}, true},
        {"busy, 192000, levels measured", busy_bytes, 192000, 192000 * 6, {5, 3841, 3840}, true},
        {"song, one large slice", song, 44100, 44100 * 20, {44100 * 20}},
        {"busy, 8000", busy_bytes, 8000, 8000 * 6, {3, 1000, 160}},
        {"busy, 48000", busy_bytes, 48000, 48000 * 6, {961}},
        {"busy, 192000", busy_bytes, 192000, 192000 * 6, {5, 3841, 3840}},
    };
    for (const Case& c : cases) {
        ModulePtr module = load(c.bytes);
        PlayerPtr player(vq_player_create(module.get(), c.rate));
        ASSERT_TRUE(player) << c.what;
        ASSERT_EQ(vq_player_set_loop(player.get(), 1), VQ_OK);  // the busy song repeats within the time
        // Levels are switched on or off per case; the comparison below shows that measuring leaves
        // the sound unchanged.
        ASSERT_EQ(vq_player_set_levels(player.get(), c.levels), VQ_OK);
        const std::vector<int16_t> got = render_api(player.get(), c.frames, c.slices);
        const Offline offline = render_offline(c.bytes, c.rate, c.frames);
        // The size is checked first, so a short render fails clearly before the content
        // comparison.
        ASSERT_EQ(got.size(), offline.pcm.size()) << c.what;
        EXPECT_TRUE(got == offline.pcm) << c.what;
    }
}

TEST(Api, StopsAtTheSongsEndUnlessLooping) {
    const std::vector<uint8_t> bytes = xm_write(tune());
    ModulePtr module = load(bytes);
    const Offline offline = render_offline(bytes, 44100, 44100 * 10);
    // The offline run's end_frame is the frame where the single pass of the song ends, and the API
    // must stop exactly there.
    const auto end = static_cast<size_t>(offline.end_frame);
    ASSERT_GT(end, 0u);

    // Off: exactly the song, then nothing.
    PlayerPtr player(vq_player_create(module.get(), 44100));
    // Slices are 1000 frames, so the end falls inside a slice and the short return stops
    // render_api.
    const std::vector<int16_t> song = render_api(player.get(), 44100 * 10, {1000});
    ASSERT_EQ(song.size(), end * 2);
    EXPECT_TRUE(std::equal(song.begin(), song.end(), offline.pcm.begin()));
    EXPECT_EQ(vq_player_ended(player.get()), 1);
    int16_t pcm[64];
    // Once the song has ended, further renders return 0 frames.
    EXPECT_EQ(vq_player_render_s16(player.get(), pcm, 32), 0);
    vq_position at{};
    vq_player_position(player.get(), &at);
    EXPECT_EQ(at.order, 2);  // the last row played, not the one the song would go back to
    EXPECT_EQ(at.row, 15);
    // seconds is the frames played divided by the rate, and it must match vq_module_duration
    // within 1e-9.
    EXPECT_DOUBLE_EQ(at.seconds, static_cast<double>(end) / 44100);
    EXPECT_NEAR(at.seconds, vq_module_duration(module.get()), 1e-9);

    // On after the stop: it plays on as the offline playback does; the time
    // goes back with the song.
    ASSERT_EQ(vq_player_set_loop(player.get(), 1), VQ_OK);
    // Turning looping on after the end resumes playback, bringing the total rendered to 441,000
    // frames. The output continues the offline stream from `end`.
    const std::vector<int16_t> on = render_api(player.get(), 44100 * 10 - end);
    EXPECT_TRUE(std::equal(on.begin(), on.end(), offline.pcm.begin() + static_cast<long>(end) * 2));
    vq_player_position(player.get(), &at);
    // Each pass lasts `end` frames. If end is E, ten seconds spans three whole passes and part of
    // a fourth, so the position counts from 3E: 10 - 3E/44100 seconds.
    EXPECT_NEAR(at.seconds, 10.0 - 3 * static_cast<double>(end) / 44100, 1e-9);  // in the fourth pass
    // vq_player_ended still reports 1 after looping resumed playback.
    EXPECT_EQ(vq_player_ended(player.get()), 1);

    // Off in the middle of the second pass: it stops where that pass ends.
    PlayerPtr second(vq_player_create(module.get(), 44100));
    vq_player_set_loop(second.get(), 1);
    // With looping on, a request for one and a half passes gets every frame it asked for.
    EXPECT_EQ(render_api(second.get(), end + end / 2).size(), (end + end / 2) * 2);
    vq_player_set_loop(second.get(), 0);
    // With looping turned off partway through, only the rest of the second pass arrives: end -
    // end/2 frames, not end/2. For example, end = 101 gives 151 frames first and 51 after.
    EXPECT_EQ(render_api(second.get(), end * 4).size(), (end - end / 2) * 2);
    EXPECT_EQ(vq_player_render_s16(second.get(), pcm, 32), 0);
}

TEST(Api, SeekStartsAtTheOrderWithTheTempoPlayingHasThere) {
    const std::vector<uint8_t> bytes = xm_write(busy());
    ModulePtr module = load(bytes);
    PlayerPtr player(vq_player_create(module.get(), 44100));
    vq_player_set_loop(player.get(), 1);
    // 30000 frames are played first, so the seek starts from running playback rather than a fresh
    // player.
    render_api(player.get(), 30000);
    ASSERT_EQ(vq_player_seek_order(player.get(), 2), VQ_OK);

    OwnedModule engine(xm_load_bytes(bytes));
    auto reference = std::make_unique<Playback>();
    ASSERT_TRUE(playback_start(*reference, *engine, 44100));
    // The engine seeks directly to order 2, row 0. Its song_frame is what the API's seconds must
    // match.
    ASSERT_TRUE(playback_seek(*reference, 2, 0));
    vq_position at{};
    vq_player_position(player.get(), &at);
    EXPECT_EQ(at.order, 2);
    EXPECT_EQ(at.pattern, 0);
    EXPECT_EQ(at.row, 0);
    EXPECT_EQ(at.bpm, 150);  // set in order 1
    EXPECT_DOUBLE_EQ(at.seconds, static_cast<double>(reference->song_frame) / 44100);

    // The frames, and where each slice ends, are the offline playback's.
    std::vector<float> sums(2 * 5000);
    size_t done = 0;
    for (size_t slice : {1, 700, 2000, 5000, 333}) {
        std::vector<int16_t> pcm = render_api(player.get(), slice);
        mix_clear(sums.data(), static_cast<int32_t>(slice));
        // playback_mix advances the reference by exactly the slice. After each slice, both must
        // stand at the same order, row, speed, bpm and song frame.
        playback_mix(*reference, sums.data(), static_cast<int32_t>(slice));
        done += slice;
        vq_player_position(player.get(), &at);
        EXPECT_EQ(at.order, reference->player.order) << done;
        EXPECT_EQ(at.row, reference->player.row) << done;
        EXPECT_EQ(at.speed, reference->player.speed) << done;
        EXPECT_EQ(at.bpm, reference->player.bpm) << done;
        EXPECT_DOUBLE_EQ(at.seconds, static_cast<double>(reference->song_frame) / 44100) << done;
    }
    // The offline reference seeks to order 2 itself and renders the same span plus one more
    // second.
    const Offline offline = render_offline(bytes, 44100, done + 44100, 2);
    PlayerPtr again(vq_player_create(module.get(), 44100));
    vq_player_set_loop(again.get(), 1);
    vq_player_seek_order(again.get(), 2);
    // A fresh player that seeks before any render, fed in slices of 613, must equal that rendering
    // sample for sample.
    EXPECT_TRUE(render_api(again.get(), done + 44100, {613}) == offline.pcm);
}

TEST(Api, MutedTrackFadesToSilenceAndComesBack) {
    const std::vector<uint8_t> both = xm_write(tune());
    const std::vector<uint8_t> solo_bytes = xm_write(tune(false));
    ModulePtr module = load(both);
    const size_t frames = 44100 * 2;
    const std::vector<int16_t> full = render_offline(both, 44100, frames).pcm;
    const std::vector<int16_t> solo = render_offline(solo_bytes, 44100, frames).pcm;
    // This guard ensures the mute checks below could not pass with the track making no difference.
    ASSERT_NE(full, solo);

    // Muted from the start: exactly the module without the track.
    PlayerPtr muted(vq_player_create(module.get(), 44100));
    ASSERT_EQ(vq_player_set_track_mute(muted.get(), 1, 1), VQ_OK);
    // Muted from the first frame, the output must equal tune(false) exactly.
    EXPECT_TRUE(render_api(muted.get(), frames) == solo);
    ASSERT_EQ(vq_player_seek_order(muted.get(), 0), VQ_OK);
    // After a seek back to order 0 the mute still holds. The first 128 frames are skipped because
    // the voices sounding at the seek fade out over that ramp.
    const size_t ramp = 128;
    const std::vector<int16_t> again = render_api(muted.get(), frames);
    EXPECT_TRUE(std::equal(again.begin() + ramp * 2, again.end(), solo.begin() + ramp * 2))
        << "a seek keeps the mutes (once the voices of before have faded)";

    // Muted while its second note sounds (on the partner voice): from the next
    // block on, the track fades over the ramp and then adds nothing; restored,
    // it sounds as before.
    const size_t block = static_cast<size_t>(block_length_for(44100));
    // A mute takes effect at the next block boundary, so fade_from rounds mute_at up to the
    // following multiple of block. With a block of B frames, the fade starts at (15000/B + 1)·B;
    // if 15000 is already a multiple, it starts at 15000 + B.
    const size_t mute_at = 15000, fade_from = (mute_at / block + 1) * block;  // row 5, a note from row 5 sounds
    const size_t restore_at = 50000;
    PlayerPtr player(vq_player_create(module.get(), 44100));
    // The output is built in three spans with a mute change between each, appended into `got`.
    std::vector<int16_t> got = render_api(player.get(), mute_at);
    vq_player_set_track_mute(player.get(), 1, 1);
    std::vector<int16_t> rest = render_api(player.get(), restore_at - mute_at);
    got.insert(got.end(), rest.begin(), rest.end());
    vq_player_set_track_mute(player.get(), 1, 0);
    rest = render_api(player.get(), frames - restore_at);
    got.insert(got.end(), rest.begin(), rest.end());
    ASSERT_EQ(got.size(), frames * 2);
    const auto same = [&](const std::vector<int16_t>& other, size_t from, size_t to) {
        return std::equal(got.begin() + static_cast<long>(from) * 2, got.begin() + static_cast<long>(to) * 2,
                          other.begin() + static_cast<long>(from) * 2);
    };
    EXPECT_TRUE(same(full, 0, fade_from));
    // Inside the ramp the output must still differ from the solo render; a track cut off at once
    // would already match solo there.
    EXPECT_FALSE(same(solo, fade_from + ramp / 2, fade_from + ramp)) << "cut off at once, not faded";
    EXPECT_TRUE(same(solo, fade_from + ramp, restore_at));
    // The frames just after the unmute are not compared. Only the last 20,000 are, from frame
    // 68,200 on.
    EXPECT_TRUE(same(full, frames - 20000, frames)) << "restored, the track sounds as before";
}

// Float frames are the mix over 32,768: the 16-bit frames where those are
// not clipped, and beyond full scale where they are.
TEST(Api, FloatFramesAreTheMixUnclipped) {
    // Four square waves on the left: their sum goes far beyond full scale.
    XmModuleSpec loud;
    // Four channels all start on row 0, with notes 49, 52, 56 and 61.
    loud.channels = 4;
    loud.patterns = {xm_pattern(64, 4)};
    const uint8_t notes[4] = {49, 52, 56, 61};
    for (int t = 0; t < 4; t++) xm_cell(loud.patterns[0], 4, 0, t, Cell{notes[t], 1, 0, 0, 0});
    XmSampleSpec square;
    // 32 values, half at +30000 and half at -30000. Four of these sounding together add up well
    // past 32767.
    for (int i = 0; i < 32; i++) square.values.push_back(i < 16 ? 30000 : -30000);
    square.sixteen_bit = true;
    square.loop_type = 1;
    square.loop_length = 32;
    square.panning = 255;
    loud.instruments = {xm_instrument(square)};
    const std::vector<uint8_t> bytes = xm_write(loud);
    ModulePtr module = load(bytes);
    // Two players from one module let the int16 and float paths each start fresh at frame 0.
    PlayerPtr a(vq_player_create(module.get(), 44100));
    PlayerPtr b(vq_player_create(module.get(), 44100));
    const size_t frames = 44100;
    // The int16 side is rendered in slices of 1000 and 77; the float side is rendered in a single
    // call.
    std::vector<int16_t> pcm = render_api(a.get(), frames, {1000, 77});
    std::vector<float> floats(frames * 2);
    ASSERT_EQ(vq_player_render_f32(b.get(), floats.data(), frames), static_cast<long>(frames));
    ASSERT_EQ(pcm.size(), floats.size());
    size_t clipped = 0;
    for (size_t i = 0; i < pcm.size(); i++) {
        // Where the int16 sample is strictly inside the range, the float times 32768 must lie
        // within half a step of it.
        if (pcm[i] > -32768 && pcm[i] < 32767) {
            ASSERT_LE(std::fabs(floats[i] * 32768.0f - pcm[i]), 0.5f) << i;
        } else {
            clipped++;
            // A sample at either rail counts as clipped, and the float must then be at least
            // 32767/32768 in magnitude.
            ASSERT_GE(std::fabs(floats[i]), 32767.0f / 32768.0f) << i;
        }
    }
    EXPECT_GT(clipped, 0u) << "the module must be loud enough to clip";
    // At least one float above 1.0 shows that the float path is not clipped.
    EXPECT_GT(*std::max_element(floats.begin(), floats.end()), 1.0f);
}

TEST(Api, MasterVolumeScalesTheMixAfterAShortFade) {
    const std::vector<uint8_t> bytes = xm_write(tune());
    ModulePtr module = load(bytes);
    const size_t frames = 30000, change_at = 10000;
    const size_t settled = change_at + 128;  // the gain applies to the frames handed out next
    // Renders change_at frames, sets the gain, then renders the rest into the same float buffer.
    const auto render_with = [&](double gain) {
        PlayerPtr player(vq_player_create(module.get(), 44100));
        std::vector<float> out(frames * 2);
        EXPECT_EQ(vq_player_render_f32(player.get(), out.data(), change_at), static_cast<long>(change_at));
        EXPECT_EQ(vq_player_set_master_volume(player.get(), gain), VQ_OK);
        EXPECT_EQ(vq_player_render_f32(player.get(), out.data() + change_at * 2, frames - change_at),
                  static_cast<long>(frames - change_at));
        return out;
    };
    const std::vector<float> unity = render_with(1.0);
    PlayerPtr plain(vq_player_create(module.get(), 44100));
    std::vector<float> untouched(frames * 2);
    vq_player_render_f32(plain.get(), untouched.data(), frames);
    // A gain of 1.0 must give the very same floats as never setting one.
    EXPECT_TRUE(unity == untouched) << "1.0 changes nothing";

    for (double gain : {0.5, 0.0, 2.0}) {
        const std::vector<float> scaled = render_with(gain);
        size_t wrong = 0;
        for (size_t i = 0; i < frames * 2; i++) {
            const float expected = i < change_at * 2 ? unity[i] : unity[i] * static_cast<float>(gain);
            // Frames before the change must equal unity exactly, and from `settled` on they must
            // equal unity times the gain exactly. The 128 frames in between are the fade and are
            // not counted.
            if (i < change_at * 2 || i >= settled * 2) wrong += scaled[i] != expected;
        }
        EXPECT_EQ(wrong, 0u) << gain;
    }
}

// The probe from the first bytes says what the loader would say of the whole
// file: the same verdict, the same code, the same layout.
TEST(Api, ProbeAgreesWithTheLoader) {
    const std::vector<uint8_t> song = song_file();
    // Returns a copy of the bytes with one byte replaced.
    const auto with = [](std::vector<uint8_t> bytes, size_t at, uint8_t value) {
        bytes[at] = value;
        return bytes;
    };
    // tune written with its version field set, so the writer produces the older 1.03 and 1.02
    // layouts.
    const auto written = [](uint16_t version) {
        XmModuleSpec m = tune();
        m.version = version;
        return xm_write(m);
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int verdict;
        int version;
        int channels;
    };
    // A signature byte changed at offset 16 is a format error. 0 or 33 channels is unsupported
    // while 32 is accepted, so 32 is the top of the accepted range.
    const Case cases[] = {
        {"the song", song, VQ_PROBE_XM, 0x0104, 16},
        {"a 1.03 file", written(0x0103), VQ_PROBE_XM, 0x0103, 2},
        {"a 1.02 file", written(0x0102), VQ_PROBE_XM, 0x0102, 2},
        {"text", {'h', 'e', 'l', 'l', 'o'}, VQ_ERROR_FORMAT, 0, 0},
        {"a signature off by a byte", with(song, 16, '-'), VQ_ERROR_FORMAT, 0, 0},
        {"version 2.04", with(song, 59, 2), VQ_ERROR_UNSUPPORTED, 0x0204, 0},
        {"no channels", with(song, 68, 0), VQ_ERROR_UNSUPPORTED, 0x0104, 0},
        {"33 channels", with(song, 68, 33), VQ_ERROR_UNSUPPORTED, 0x0104, 33},
        {"32 channels", with(song, 68, 32), VQ_PROBE_XM, 0x0104, 32},
    };
    for (const Case& c : cases) {
        vq_probe_info info{};
        // The probe gets at most VQ_PROBE_SIZE bytes of the file.
        const int verdict = vq_probe(c.bytes.data(), std::min<size_t>(c.bytes.size(), VQ_PROBE_SIZE), &info);
        EXPECT_EQ(verdict, c.verdict) << c.what;
        EXPECT_EQ(info.version, c.version) << c.what;
        EXPECT_EQ(info.channels, c.channels) << c.what;
        vq_report* report = nullptr;
        ModulePtr module(vq_module_load_memory(c.bytes.data(), c.bytes.size(), &report));
        ReportPtr owned(report);
        // The probe accepts exactly when the loader accepts. For a refusal, the loader's error
        // code must equal the probe's verdict.
        EXPECT_EQ(module != nullptr, verdict == VQ_PROBE_XM) << c.what << ": " << vq_report_error(report);
        if (module) {
            EXPECT_STREQ(info.layout, vq_module_layout(module.get())) << c.what;
        } else {
            EXPECT_EQ(vq_report_error_code(report), verdict) << c.what;
        }
        // Only 1.04 files go on to the short-input check. Any prefix shorter than VQ_PROBE_SIZE,
        // including an empty one, must get VQ_PROBE_MORE.
        if (c.version != 0x0104) continue;
        // Fewer bytes than the channel count needs agree so far: "more".
        for (size_t size : {size_t{0}, size_t{10}, size_t{17}, size_t{60}, size_t{VQ_PROBE_SIZE - 1}})
            EXPECT_EQ(vq_probe(c.bytes.data(), size, nullptr), VQ_PROBE_MORE) << c.what << ", " << size << " bytes";
    }
    // A version the player does not read is refused as soon as it is seen.
    const std::vector<uint8_t> version_204 = with(song, 59, 2);
    // With 60 bytes, byte 59 is present, so the version is known and refused. With 59 bytes it is
    // not yet present, so the answer is "more".
    EXPECT_EQ(vq_probe(version_204.data(), 60, nullptr), VQ_ERROR_UNSUPPORTED);
    EXPECT_EQ(vq_probe(version_204.data(), 59, nullptr), VQ_PROBE_MORE);
    // No bytes at all, even with a null pointer, means "more"; a null pointer with a nonzero size
    // is an argument error.
    EXPECT_EQ(vq_probe(nullptr, 0, nullptr), VQ_PROBE_MORE);
    EXPECT_EQ(vq_probe(nullptr, 4, nullptr), VQ_ERROR_ARGUMENT);
}

// A source of bytes through callbacks that can be made to fail.
struct CallbackBytes {
    std::vector<uint8_t> bytes;
    // The current offset. A seek may set it past the end, and reads from there return 0.
    int64_t position = 0;
    int64_t fail_read_after = -1;  // a read that would go past this byte fails; -1: never
    bool fail_seek = false;
    int64_t claimed_size = -1;     // what tell says at the end; -1: the real size
    bool fail_tell = false;

    // Returns -1 when the read would cross fail_read_after. Otherwise it copies up to count bytes
    // and returns how many it copied, or 0 at or past the end. For example, 10 bytes at position 8
    // asked for 4 gives 2.
    static int64_t read(void* user, void* buffer, size_t count) {
        auto& s = *static_cast<CallbackBytes*>(user);
        // The whole requested span is checked. A read that starts before the limit but would end
        // past it fails as a whole, with nothing copied.
        if (s.fail_read_after >= 0 && s.position + static_cast<int64_t>(count) > s.fail_read_after) return -1;
        const auto left = static_cast<int64_t>(s.bytes.size()) - s.position;
        // left is negative after a seek past the end; clamping it to 0 makes memcpy copy nothing.
        const int64_t n = std::min<int64_t>(static_cast<int64_t>(count), left > 0 ? left : 0);
        std::memcpy(buffer, s.bytes.data() + s.position, static_cast<size_t>(n));
        s.position += n;
        return n;
    }
    static int seek(void* user, int64_t offset, int whence) {
        auto& s = *static_cast<CallbackBytes*>(user);
        if (s.fail_seek) return -1;
        // VQ_SEEK_SET counts from 0 and VQ_SEEK_CUR from the current position; any other whence
        // counts from the end. The result is stored as given, negative or past the end alike.
        const int64_t base = whence == VQ_SEEK_SET ? 0 : whence == VQ_SEEK_CUR ? s.position : static_cast<int64_t>(s.bytes.size());
        s.position = base + offset;
        return 0;
    }
    static int64_t tell(void* user) {
        auto& s = *static_cast<CallbackBytes*>(user);
        if (s.fail_tell) return -1;
        // Only the answer at the very end of the data is replaced. A loader that seeks to the end
        // and asks for the position there sees claimed_size instead of the real size.
        if (s.claimed_size >= 0 && s.position == static_cast<int64_t>(s.bytes.size())) return s.claimed_size;
        return s.position;
    }
};

TEST(Api, LoadsThroughCallbacksAsFromMemory) {
    const std::vector<uint8_t> bytes = xm_write(busy());
    CallbackBytes source{bytes};
    source.position = 1234;  // wherever the source stands, the module starts at 0
    vq_report* report = nullptr;
    ModulePtr module(vq_module_load_callbacks(CallbackBytes::read, CallbackBytes::seek, CallbackBytes::tell, &source,
                                              &report));
    ReportPtr owned(report);
    ASSERT_TRUE(module) << vq_report_error(report);
    EXPECT_EQ(vq_report_error_code(report), VQ_OK);
    ModulePtr from_memory = load(bytes);
    PlayerPtr a(vq_player_create(module.get(), 44100));
    PlayerPtr b(vq_player_create(from_memory.get(), 44100));
    // A module loaded through callbacks must render the same frames as one loaded from memory.
    EXPECT_EQ(render_api(a.get(), 40000), render_api(b.get(), 40000));

    struct Case {
        const char* what;
        int64_t fail_read_after;
        bool fail_seek;
        int64_t claimed_size;
        bool fail_tell;
        int code;
    };
    // Byte 20 lies in the header and size - 10 lies in the sample data at the end of the file. A
    // claimed size of 2^31 bytes is refused as unsupported, not as an IO error.
    const Case cases[] = {
        {"a read fails in the header", 20, false, -1, false, VQ_ERROR_IO},
        {"a read fails in the sample data", static_cast<int64_t>(bytes.size()) - 10, false, -1, false, VQ_ERROR_IO},
        {"no seeking", -1, true, -1, false, VQ_ERROR_IO},
        {"no telling", -1, false, -1, true, VQ_ERROR_IO},
        {"a size past 2 GiB", -1, false, int64_t{1} << 31, false, VQ_ERROR_UNSUPPORTED},
        {"every read whole", -1, false, -1, false, VQ_OK},
    };
    for (const Case& c : cases) {
        // Each case starts at position 0 with one fault set. The last case has no fault and must
        // load with VQ_OK.
        CallbackBytes failing{bytes, 0, c.fail_read_after, c.fail_seek, c.claimed_size, c.fail_tell};
        vq_report* r = nullptr;
        ModulePtr m(vq_module_load_callbacks(CallbackBytes::read, CallbackBytes::seek, CallbackBytes::tell, &failing, &r));
        ReportPtr owned_r(r);
        EXPECT_EQ(m == nullptr, c.code != VQ_OK) << c.what;
        EXPECT_EQ(vq_report_error_code(r), c.code) << c.what << ": " << vq_report_error(r);
    }
    vq_report* r = nullptr;
    // A null read callback is refused as an argument error.
    EXPECT_EQ(vq_module_load_callbacks(nullptr, CallbackBytes::seek, CallbackBytes::tell, &source, &r), nullptr);
    ReportPtr owned_r(r);
    EXPECT_EQ(vq_report_error_code(r), VQ_ERROR_ARGUMENT);
}

// One cell of each kind: as numbers as the pattern holds them, and as text.
TEST(Api, CellsAsNumbersAndTrackerText) {
    struct Case {
        Cell cell;  // as written to the file
        vq_cell numbers;
        const char* text;
    };
    // Traced from the table: notes 1, 49, 96 and 38 print as C-0, C-4, B-7 and C#3, and 97 reads
    // back as VQ_NOTE_OFF, printed "===". Instrument 128 prints as 80. Volume bytes 0x50 and 0x2A
    // print as 40 and 1A, bytes from 0x60 up as a sign or letter for the high nibble plus the low
    // digit, and 0x05 as empty. Effect 35 prints as Z.
    const Case cases[] = {
        {{49, 1, 0x50, 0xA, 0x0F}, {49, 1, 0x50, 0xA, 0x0F}, "C-4 01 40 A0F"},
        {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, "--- -- -- ---"},
        {{97, 0, 0, 0, 0}, {VQ_NOTE_OFF, 0, 0, 0, 0}, "=== -- -- ---"},
        {{1, 128, 0x10, 0, 0x37}, {1, 128, 0x10, 0, 0x37}, "C-0 80 00 037"},
        {{96, 0x1F, 0, 35, 0xFF}, {96, 0x1F, 0, 35, 0xFF}, "B-7 1F -- ZFF"},
        {{38, 2, 0x2A, 0xE, 0xC3}, {38, 2, 0x2A, 0xE, 0xC3}, "C#3 02 1A EC3"},
        {{0, 0, 0x63, 0, 0}, {0, 0, 0x63, 0, 0}, "--- -- -3 ---"},
        {{0, 0, 0x74, 0, 0}, {0, 0, 0x74, 0, 0}, "--- -- +4 ---"},
        {{0, 0, 0x85, 0, 0}, {0, 0, 0x85, 0, 0}, "--- -- D5 ---"},
        {{0, 0, 0x96, 0, 0}, {0, 0, 0x96, 0, 0}, "--- -- U6 ---"},
        {{0, 0, 0xA7, 0, 0}, {0, 0, 0xA7, 0, 0}, "--- -- S7 ---"},
        {{0, 0, 0xB8, 0, 0}, {0, 0, 0xB8, 0, 0}, "--- -- V8 ---"},
        {{0, 0, 0xC9, 0, 0}, {0, 0, 0xC9, 0, 0}, "--- -- P9 ---"},
        {{0, 0, 0xDA, 0, 0}, {0, 0, 0xDA, 0, 0}, "--- -- LA ---"},
        {{0, 0, 0xEB, 0, 0}, {0, 0, 0xEB, 0, 0}, "--- -- RB ---"},
        {{0, 0, 0xFC, 0, 0}, {0, 0, 0xFC, 0, 0}, "--- -- MC ---"},
        {{0, 0, 0x05, 0, 0}, {0, 0, 0x05, 0, 0}, "--- -- -- ---"},  // below 0x10: nothing
    };
    XmModuleSpec m;
    m.channels = 2;
    m.orders = {0, 3};  // pattern 3 is not in the file: it plays as 64 empty rows
    m.patterns = {xm_pattern(static_cast<int>(std::size(cases)), 2)};
    // Each case goes into its own row of channel 1, leaving channel 0 empty.
    for (size_t r = 0; r < std::size(cases); r++) xm_cell(m.patterns[0], 2, static_cast<int>(r), 1, cases[r].cell);
    m.instruments = {xm_instrument(looped_saw(64, 1000))};
    ModulePtr module = load(xm_write(m));
    ASSERT_TRUE(module);
    const vq_module* mod = module.get();
    for (size_t r = 0; r < std::size(cases); r++) {
        const int row = static_cast<int>(r);
        // Every field starts at -1, so a field the call left unwritten would show.
        vq_cell cell{-1, -1, -1, -1, -1};
        ASSERT_EQ(vq_module_cell(mod, 0, row, 1, &cell), VQ_OK);
        const vq_cell& want = cases[r].numbers;
        EXPECT_TRUE(cell.note == want.note && cell.instrument == want.instrument && cell.volume == want.volume &&
                    cell.effect == want.effect && cell.param == want.param)
            << "row " << r << ": " << cell.note << " " << cell.instrument << " " << cell.volume << " " << cell.effect
            << " " << cell.param;
        char text[VQ_CELL_TEXT_LENGTH + 1];
        // The return is the full text length, the 13 characters of the cell, however much was
        // written.
        EXPECT_EQ(vq_module_cell_text(mod, 0, row, 1, text, sizeof text), VQ_CELL_TEXT_LENGTH);
        EXPECT_STREQ(text, cases[r].text) << "row " << r;
    }
    char text[VQ_CELL_TEXT_LENGTH + 1];
    EXPECT_EQ(vq_module_pattern_rows(mod, 3), 64);
    EXPECT_EQ(vq_module_cell_text(mod, 3, 63, 1, text, sizeof text), VQ_CELL_TEXT_LENGTH);
    EXPECT_STREQ(text, "--- -- -- ---");
    // A short buffer gets what fits, always terminated.
    char short_text[5] = "xxxx";
    // A 5-byte buffer holds the first 4 characters plus the NUL. The return still gives the full
    // length, and a null buffer of size 0 returns it too, so a caller can size a buffer first.
    EXPECT_EQ(vq_module_cell_text(mod, 0, 0, 1, short_text, sizeof short_text), VQ_CELL_TEXT_LENGTH);
    EXPECT_STREQ(short_text, "C-4 ");
    EXPECT_EQ(vq_module_cell_text(mod, 0, 0, 1, nullptr, 0), VQ_CELL_TEXT_LENGTH);

    // Outside the module: pattern, row, channel.
    const int refused[][3] = {{-1, 0, 0}, {4, 0, 0}, {0, -1, 0}, {0, static_cast<int>(std::size(cases)), 0},
                              {3, 64, 0}, {0, 0, -1}, {0, 0, 2}};
    // Each triple is a pattern, row and channel just outside the module. The module has patterns 0
    // to 3, 17 rows in pattern 0, 64 rows in pattern 3, and channels 0 and 1. vq_module_row_text
    // is refused at the same places.
    for (const auto& at : refused) {
        vq_cell cell{};
        EXPECT_EQ(vq_module_cell(mod, at[0], at[1], at[2], &cell), VQ_ERROR_ARGUMENT) << at[0] << " " << at[1] << " " << at[2];
        EXPECT_EQ(vq_module_cell_text(mod, at[0], at[1], at[2], text, sizeof text), VQ_ERROR_ARGUMENT);
        EXPECT_EQ(vq_module_row_text(mod, at[0], at[1], at[2], 80, text, sizeof text), VQ_ERROR_ARGUMENT);
    }
    EXPECT_EQ(vq_module_cell(nullptr, 0, 0, 0, nullptr), VQ_ERROR_ARGUMENT);
    EXPECT_EQ(vq_module_cell(mod, 0, 0, 0, nullptr), VQ_ERROR_ARGUMENT);
    // A null buffer with a nonzero size is refused, whereas a null buffer with size 0 is a length
    // query.
    EXPECT_EQ(vq_module_cell_text(mod, 0, 0, 0, nullptr, 5), VQ_ERROR_ARGUMENT);
    // A negative width is refused.
    EXPECT_EQ(vq_module_row_text(mod, 0, 0, 0, -1, text, sizeof text), VQ_ERROR_ARGUMENT);
    EXPECT_EQ(vq_module_row_text(mod, 0, 0, 0, 80, nullptr, 5), VQ_ERROR_ARGUMENT);
}

// A row of three channels in views of several widths: whole cells only,
// as many as fit in the width and in the buffer.
TEST(Api, RowTextFitsTheWidth) {
    XmModuleSpec m;
    m.channels = 3;
    // Four rows of three channels; only row 2 holds cells, and the cases below read that row.
    m.patterns = {xm_pattern(4, 3)};
    xm_cell(m.patterns[0], 3, 2, 0, Cell{49, 1, 0x50, fx_volume_slide, 0x0F});
    xm_cell(m.patterns[0], 3, 2, 1, Cell{97, 0, 0, 0, 0});
    xm_cell(m.patterns[0], 3, 2, 2, Cell{61, 2, 0xC4, fx_speed, 0x06});
    m.instruments = {xm_instrument(looped_saw(64, 1000))};
    ModulePtr module = load(xm_write(m));
    ASSERT_TRUE(module);
    struct Case {
        int first_channel;
        int width;
        size_t size;
        int channels;
        const char* text;
    };
    // A cell is 13 characters and cells are joined by '|', so n cells take 14n - 1. Width 12 fits
    // none, widths 13 and 26 fit one, 27 fits two, and 41 fits all three. The buffer must also
    // hold the NUL, so size 27 fits one cell and size 28 two.
    const Case cases[] = {
        {0, 12, 100, 0, ""},
        {0, 13, 100, 1, "C-4 01 40 A0F"},
        {0, 26, 100, 1, "C-4 01 40 A0F"},
        {0, 27, 100, 2, "C-4 01 40 A0F|=== -- -- ---"},
        {0, 200, 100, 3, "C-4 01 40 A0F|=== -- -- ---|C-5 02 P4 F06"},
        {1, 200, 100, 2, "=== -- -- ---|C-5 02 P4 F06"},
        {2, 13, 100, 1, "C-5 02 P4 F06"},
        {0, 200, 27, 1, "C-4 01 40 A0F"},  // the buffer holds 26 characters and the NUL
        {0, 200, 28, 2, "C-4 01 40 A0F|=== -- -- ---"},
        {0, 0, 100, 0, ""},
    };
    for (const Case& c : cases) {
        char text[100];
        // The buffer is filled with 'x' so that a missing terminator would show in the string
        // comparison.
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(vq_module_row_text(module.get(), 0, 2, c.first_channel, c.width, text, c.size), c.channels)
            << c.first_channel << " " << c.width << " " << c.size;
        EXPECT_STREQ(text, c.text) << c.first_channel << " " << c.width << " " << c.size;
    }
    // A null buffer of size 0 writes nothing and counts no channels.
    EXPECT_EQ(vq_module_row_text(module.get(), 0, 2, 0, 80, nullptr, 0), 0);
}

// Every hostile module: the probe agrees with the load, a refusal has a code
// of the list, and every cell of what loads reads as printable tracker text.
TEST(Api, HostileModulesProbeAndPrintCleanly) {
    for (const HostileCase& c : hostile_cases()) {
        const int verdict = vq_probe(c.bytes.data(), std::min<size_t>(c.bytes.size(), VQ_PROBE_SIZE), nullptr);
        vq_report* report = nullptr;
        ModulePtr module(vq_module_load_memory(c.bytes.data(), c.bytes.size(), &report));
        ReportPtr owned(report);
        const int code = vq_report_error_code(report);
        if (!module) {
            EXPECT_TRUE(code == VQ_ERROR_FORMAT || code == VQ_ERROR_UNSUPPORTED) << c.name << ": " << code;
            // When the probe gave a firm refusal, its code must match the loader's. A "yes" or
            // "more" from the probe leaves the loader free to refuse on what comes later in the
            // file.
            if (verdict != VQ_PROBE_XM && verdict != VQ_PROBE_MORE) {
                EXPECT_EQ(code, verdict) << c.name;
            }
            continue;
        }
        EXPECT_EQ(code, VQ_OK) << c.name;
        // A module that loads must have probed as XM, or as "more" when the whole file is shorter
        // than VQ_PROBE_SIZE.
        EXPECT_EQ(verdict, c.bytes.size() < VQ_PROBE_SIZE ? VQ_PROBE_MORE : VQ_PROBE_XM) << c.name;
        const vq_module* m = module.get();
        // Patterns are capped at 300, which keeps the loop short whatever pattern count a hostile
        // file reports.
        const int patterns = std::min(vq_module_patterns(m), 300);
        for (int p = 0; p < patterns; p++) {
            for (int row = 0; row < vq_module_pattern_rows(m, p); row++) {
                // Room for 32 channels of 13 characters each, plus a separator or the final NUL
                // per cell.
                char line[32 * (VQ_CELL_TEXT_LENGTH + 1)];
                ASSERT_EQ(vq_module_row_text(m, p, row, 0, static_cast<int>(sizeof line), line, sizeof line),
                          vq_module_channels(m)) << c.name;
                // Every channel must fit, giving 14n - 1 characters; for example, 4 channels give
                // 55.
                ASSERT_EQ(std::strlen(line), static_cast<size_t>(vq_module_channels(m) * (VQ_CELL_TEXT_LENGTH + 1) - 1));
                for (const char* at = line; *at; at++) ASSERT_TRUE(*at >= 0x20 && *at < 0x7F) << c.name;
            }
        }
    }
}

}  // namespace

namespace {

// Order 0 starts a note at 0x2000 samples (9xx), order 1 a plain note;
// both have another note on row 4.
std::vector<uint8_t> offset_then_plain() {
    XmModuleSpec m;
    m.channels = 1;
    m.orders = {0, 1};
    m.patterns = {xm_pattern(8, 1), xm_pattern(8, 1)};
    xm_cell(m.patterns[0], 1, 0, 0, Cell{49, 1, 0, fx_offset, 0x20});
    xm_cell(m.patterns[1], 1, 0, 0, Cell{49, 1, 0, 0, 0});
    xm_cell(m.patterns[0], 1, 4, 0, Cell{53, 1, 0, 0, 0});
    xm_cell(m.patterns[1], 1, 4, 0, Cell{56, 1, 0, 0, 0});
    XmSampleSpec s;
    s.sixteen_bit = true;
    // The 16,000 values form a stepped ramp. Each value is held for 8 samples and rises by 40 a
    // step from -10000, and the ramp repeats every 4,000 samples. A note started at 0x2000 (8192,
    // that is 192 into a repeat) therefore sounds different from one started at 0.
    for (int i = 0; i < 16000; i++) s.values.push_back(static_cast<int16_t>((i / 8 % 500) * 40 - 10000));
    m.instruments = {xm_instrument(s)};
    return xm_write(m);
}

// The frames of `pcm` from `from` on equal `expected`'s from `expected_from`.
bool same_from(const std::vector<int16_t>& pcm, size_t from, const std::vector<int16_t>& expected,
               size_t expected_from, size_t frames) {
    // Returns false, rather than reading past either vector, when one of them is too short.
    return pcm.size() >= (from + frames) * 2 && expected.size() >= (expected_from + frames) * 2 &&
           std::equal(pcm.begin() + static_cast<long>(from * 2), pcm.begin() + static_cast<long>((from + frames) * 2),
                      expected.begin() + static_cast<long>(expected_from * 2));
}

}  // namespace

// Seeking by order, by (order, row) and by time lands where straight play
// is there: after the fade of the voices of before, the same frames.
TEST(Api, SeekSoundsAsPlayingThere) {
    const std::vector<uint8_t> bytes = offset_then_plain();
    ModulePtr module = load(bytes);
    PlayerPtr straight(vq_player_create(module.get(), 44100));
    const std::vector<int16_t> played = render_api(straight.get(), 44100 * 4);
    // At 44,100 Hz and 125 BPM a tick is rate × 2.5 / BPM = 882 frames. Order 1 therefore starts
    // at 8 × 6 × 882 = 42,336 frames.
    const size_t order_1 = 8 * 6 * 882;  // eight rows of six ticks
    // The first 128 frames after a seek are the fade of the old voices and are skipped; the 19,872
    // frames after them are compared.
    const size_t fade = 128, heard = 20000;
    ASSERT_GE(played.size(), (order_1 + heard) * 2);

    using Seek = int (*)(vq_player*);
    const struct {
        const char* name;
        Seek seek;
        size_t lands_at;
    } cases[] = {
        {"order 1", [](vq_player* p) { return vq_player_seek_order(p, 1); }, order_1},
        {"order 1 row 0", [](vq_player* p) { return vq_player_seek(p, 1, 0); }, order_1},
        {"order 0 row 4", [](vq_player* p) { return vq_player_seek(p, 0, 4); }, 4 * 6 * 882},
        {"time of order 1", [](vq_player* p) { return vq_player_seek_time(p, 8 * 6 * 882 / 44100.0); }, order_1},
        {"time inside order 1 row 4", [](vq_player* p) { return vq_player_seek_time(p, 1.5); }, 12 * 6 * 882},
    };
    // Row 4 of order 0 starts at 4 × 5,292 = 21,168 frames. A time of 1.5 s is 66,150 frames, or
    // 12.5 rows of 5,292. The seek lands at the start of row 12, which is order 1 row 4 at 63,504
    // frames, and that row start is the position checked below.
    for (const auto& c : cases) {
        PlayerPtr player(vq_player_create(module.get(), 44100));
        render_api(player.get(), 1000);  // a note sounds when the seek comes
        ASSERT_EQ(c.seek(player.get()), VQ_OK) << c.name;
        vq_position at{};
        vq_player_position(player.get(), &at);
        EXPECT_DOUBLE_EQ(at.seconds, static_cast<double>(c.lands_at) / 44100) << c.name;
        EXPECT_EQ(vq_player_ended(player.get()), 0) << c.name;
        const std::vector<int16_t> after = render_api(player.get(), heard);
        // Past the fade, the output after the seek must equal straight play from lands_at + fade.
        EXPECT_TRUE(same_from(after, fade, played, c.lands_at + fade, heard - fade)) << c.name;
    }
    PlayerPtr player(vq_player_create(module.get(), 44100));
    // The song lasts 2 orders × 8 rows × 6 × 882 = 84,672 frames, or 1.92 s. A time equal to that,
    // past it, negative or NaN is refused.
    for (double seconds : {-0.5, 8.0 * 2 * 6 * 882 / 44100, 1e9, std::nan("")})
        EXPECT_EQ(vq_player_seek_time(player.get(), seconds), VQ_ERROR_ARGUMENT) << seconds;
    // There are only two orders, so order 2 is past the end, and only eight rows, so row 8 is past
    // the end.
    for (auto [order, row] : {std::pair{2, 0}, std::pair{0, 8}, std::pair{-1, 0}, std::pair{0, -1}})
        EXPECT_EQ(vq_player_seek(player.get(), order, row), VQ_ERROR_ARGUMENT) << order << " " << row;
    EXPECT_EQ(vq_player_seek(nullptr, 0, 0), VQ_ERROR_ARGUMENT);
    EXPECT_EQ(vq_player_seek_time(nullptr, 0.0), VQ_ERROR_ARGUMENT);
}

// The duration in frames at a rate is what a player at that rate renders:
// the tick lengths round to whole frames differently at each rate.
TEST(Api, DurationInFramesIsTheRenderedLengthAtThatRate) {
    XmModuleSpec odd_tempo = tune();
    odd_tempo.bpm = 131;  // 841.98 frames a tick at 44,100 Hz, 916.03 at 48,000
    // A tempo whose tick is not a whole number of frames, together with the song file.
    const std::vector<uint8_t> modules[] = {xm_write(odd_tempo), song_file()};
    for (const std::vector<uint8_t>& bytes : modules) {
        ModulePtr module = load(bytes);
        for (int32_t rate : {44100, 48000, 22050}) {
            const int64_t frames = vq_module_duration_frames(module.get(), rate);
            ASSERT_GT(frames, 0) << rate;
            PlayerPtr player(vq_player_create(module.get(), rate));
            // Asks for 10,000 frames more than the reported duration, so the song's end, not the
            // request, stops the render.
            const std::vector<int16_t> pcm = render_api(player.get(), static_cast<size_t>(frames) + 10000);
            EXPECT_EQ(static_cast<int64_t>(pcm.size() / 2), frames) << rate;
        }
        // At 44,100 Hz, the frame count is the duration in seconds times the rate, rounded to the
        // nearest frame.
        EXPECT_EQ(vq_module_duration_frames(module.get(), 44100),
                  std::llround(vq_module_duration(module.get()) * 44100));
    }
    ModulePtr module = load(xm_write(tune()));
    // Rates outside 8000..192000 are refused here too.
    for (int32_t rate : {0, 7999, 192001}) EXPECT_EQ(vq_module_duration_frames(module.get(), rate), VQ_ERROR_ARGUMENT);
    EXPECT_EQ(vq_module_duration_frames(nullptr, 44100), VQ_ERROR_ARGUMENT);
}
