// The player's clock, the position at a rendered frame, the repeat count,
// each track's state and level, and the strikes of instruments and samples,
// through the shared library.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "hostile_modules.h"
#include "vornquix/vornquix.h"
#include "vq_handles.h"
#include "xm_writer.h"

// Allocations counted while `counting` is set: the player's calls after
// vq_player_create must make none.
namespace {
// Set only around the calls being measured. Relaxed order is enough because the tests read only
// the count, and they read it after the calls return on the same thread.
std::atomic<bool> counting{false};
// Reset to zero once creating a player has shown that the hooks see the library's allocations, and
// before the calls that must allocate nothing.
std::atomic<long> allocations{0};
}  // namespace

// Every form the library may call is replaced, so that each allocation is
// counted and every delete frees what malloc gave (a sanitizer checks the
// pairs). GCC takes free on what these return for a mismatch: it is malloc's.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Counts only while `counting` is set. A zero-byte request is raised to one byte so that malloc
// does not hand back null, which the throwing operator new below would report as bad_alloc.
void* counted_malloc(std::size_t size) noexcept {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
}  // namespace
// The throwing forms turn a null from malloc into std::bad_alloc, as the standard requires of
// operator new.
void* operator new(std::size_t size) {
    if (void* p = counted_malloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = counted_malloc(size)) return p;
    throw std::bad_alloc();
}
// The nothrow forms pass a null from malloc straight back instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_malloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_malloc(size); }
// Every delete form, sized or not, goes to free, pairing with the malloc in counted_malloc. The
// size argument is ignored.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

constexpr int32_t rate = 44100;
// A tick lasts 2.5 / 125 s, which is 20 ms. At 44,100 Hz that is 44,100 × 0.02 = 882 frames.
constexpr int64_t tick = 882;  // frames of a tick at 125 BPM and 44,100 Hz

// Writes the spec as XM bytes and loads them from memory. On failure the report's error text is
// attached to the expectation message. EXPECT rather than ASSERT lets the test go on, so the
// ModulePtr handed back may be empty.
ModulePtr load(const XmModuleSpec& spec) {
    const std::vector<uint8_t> bytes = xm_write(spec);
    vq_report* report = nullptr;
    ModulePtr module(vq_module_load_memory(bytes.data(), bytes.size(), &report));
    EXPECT_TRUE(module) << vq_report_error(report);
    vq_report_free(report);
    return module;
}

// Every test builds its player through this helper at 44,100 Hz unless a rate is given.
PlayerPtr player_of(const vq_module* module, int32_t at_rate = rate) {
    PlayerPtr player(vq_player_create(module, at_rate));
    EXPECT_TRUE(player);
    return player;
}

// One sine cycle of `length` values, plus a ripple from ((i*7)%5 - 2), which runs from -2 to 2, so
// the wave is not a pure sine. With top 9000 the ripple reaches ±3000 and the peak stays near
// 12000. With top -12000 it reaches ±4000, both well inside int16. The loop spans all `length`
// values.
XmSampleSpec looped_wave(int length, int16_t top) {
    XmSampleSpec s;
    for (int i = 0; i < length; i++)
        s.values.push_back(static_cast<int16_t>(top * std::sin(6.283185307179586 * i / length) + top / 3 * ((i * 7) % 5 - 2) / 2));
    s.sixteen_bit = true;
    s.loop_type = 1;
    s.loop_length = static_cast<uint32_t>(length);
    return s;
}

// Renders `frames` frames as floats (fewer at the song's end).
std::vector<float> render(vq_player* player, size_t frames) {
    // Two floats per frame, because the output is interleaved stereo.
    std::vector<float> out(frames * 2);
    // The return value is the number of frames rendered; a negative value is an error.
    const long got = vq_player_render_f32(player, out.data(), frames);
    EXPECT_GE(got, 0);
    // Shrinks the buffer to the frames actually rendered. A negative return clamps to zero so the
    // size cannot wrap.
    out.resize(static_cast<size_t>(got > 0 ? got : 0) * 2);
    return out;
}

// Renders to the song's end (or `limit` frames) in slices; the frames.
int64_t render_to_end(vq_player* player, int64_t limit) {
    // One buffer of 4,000 stereo s16 frames, reused for every slice.
    std::vector<int16_t> pcm(2 * 4000);
    int64_t total = 0;
    while (total < limit) {
        // Each slice is at most 4,000 frames and at most what remains before `limit`, so `total`
        // never passes `limit`.
        const long got = vq_player_render_s16(player, pcm.data(), static_cast<size_t>(std::min<int64_t>(4000, limit - total)));
        EXPECT_GE(got, 0);
        // A return of zero means the song has ended. An error also stops the loop rather than
        // spinning.
        if (got <= 0) break;
        total += got;
    }
    return total;
}

// ---------------------------------------------------------------------------
// The repeat count.

// One order of eight rows that the song goes back to: every pass as long
// as the first.
XmModuleSpec looping_song() {
    XmModuleSpec m;
    m.channels = 1;
    m.speed = 3;
    // Notes fall on rows 0, 2, 4 and 6. One pass is 8 rows × 3 ticks × 882 = 21,168 frames, which
    // the first test asserts.
    m.patterns = {xm_pattern(8, 1)};
    for (int r = 0; r < 8; r += 2) xm_cell(m.patterns[0], 1, r, 0, cell_of(49 + r, 1));
    m.instruments = {xm_instrument(looped_wave(64, 9000))};
    return m;
}

TEST(Channels, RepeatCountPlaysThatManyMorePasses) {
    const ModulePtr module = load(looping_song());
    const int64_t pass = vq_module_duration_frames(module.get(), rate);
    ASSERT_EQ(pass, 8 * 3 * tick);
    // A sentinel local to this table, distinct from the library's VQ_REPEAT_FOREVER.
    constexpr int64_t forever = -1;
    const struct {
        const char* name;
        std::function<void(vq_player*)> set;
        int64_t passes;  // forever: still playing after 7 passes
    } cases[] = {
        {"default", [](vq_player*) {}, 1},
        {"repeat 0", [](vq_player* p) { vq_player_set_repeat(p, 0); }, 1},
        {"repeat 1", [](vq_player* p) { vq_player_set_repeat(p, 1); }, 2},
        {"repeat 2", [](vq_player* p) { vq_player_set_repeat(p, 2); }, 3},
        {"repeat forever", [](vq_player* p) { vq_player_set_repeat(p, VQ_REPEAT_FOREVER); }, forever},
        {"loop on", [](vq_player* p) { vq_player_set_loop(p, 1); }, forever},
        {"loop on, then off", [](vq_player* p) { vq_player_set_loop(p, 1), vq_player_set_loop(p, 0); }, 1},
        {"repeat 2, then loop off", [](vq_player* p) { vq_player_set_repeat(p, 2), vq_player_set_loop(p, 0); }, 1},
        {"loop on, then repeat 1", [](vq_player* p) { vq_player_set_loop(p, 1), vq_player_set_repeat(p, 1); }, 2},
    };
    // In the table, repeat n gives n + 1 passes. Switching looping off after either setting drops
    // back to a single pass, and when loop and repeat are both set, the one called last decides.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PlayerPtr player = player_of(module.get());
        c.set(player.get());
        // The cap of 7 passes plus 1,000 frames is more than the largest finite case (3 passes).
        // Finite cases therefore end on their own, and endless ones are cut exactly at the cap.
        const int64_t frames = render_to_end(player.get(), 7 * pass + 1000);
        EXPECT_EQ(frames, c.passes == forever ? 7 * pass + 1000 : c.passes * pass);
        // The clock counts exactly the frames handed out.
        EXPECT_EQ(vq_player_frames(player.get()), frames);
        EXPECT_EQ(vq_player_ended(player.get()), 1);
    }
}

TEST(Channels, RepeatCountChangedWhilePlaying) {
    const ModulePtr module = load(looping_song());
    const int64_t pass = vq_module_duration_frames(module.get(), rate);
    // Stopped at the end of the first pass, one more pass then plays.
    PlayerPtr player = player_of(module.get());
    // With the default setting, play stops after one pass. Raising the count after the end makes
    // one more full pass play.
    EXPECT_EQ(render_to_end(player.get(), 10 * pass), pass);
    ASSERT_EQ(vq_player_set_repeat(player.get(), 1), VQ_OK);
    EXPECT_EQ(render_to_end(player.get(), 10 * pass), pass);
    // Lowered below the returns played: it stops at the next one.
    player = player_of(module.get());
    vq_player_set_repeat(player.get(), VQ_REPEAT_FOREVER);
    // Repeating forever, 2 × pass + 100 frames are all delivered, so two returns to the start have
    // already happened.
    EXPECT_EQ(render(player.get(), static_cast<size_t>(2 * pass + 100)).size(), static_cast<size_t>(2 * (2 * pass + 100)));
    vq_player_set_repeat(player.get(), 1);
    // Lowered to 1 after two returns, the song stops at the next return: 3 × pass − (2 × pass +
    // 100) = pass − 100 frames later.
    EXPECT_EQ(render_to_end(player.get(), 10 * pass), pass - 100);
    // A seek starts the count afresh.
    player = player_of(module.get());
    vq_player_set_repeat(player.get(), 1);
    // With repeat 1, rendering pass + 10 frames goes 10 frames into the second pass, so its one
    // return is used up.
    EXPECT_EQ(render(player.get(), static_cast<size_t>(pass + 10)).size(), static_cast<size_t>(2 * (pass + 10)));
    ASSERT_EQ(vq_player_seek(player.get(), 0, 4), VQ_OK);
    // After the seek to row 4 of 8, half a pass remains. Because the count restarts, one more full
    // pass follows.
    EXPECT_EQ(render_to_end(player.get(), 10 * pass), pass / 2 + pass);
    // Frames rendered before the seek stay on the clock: pass + 10, then pass / 2 + pass.
    EXPECT_EQ(vq_player_frames(player.get()), pass + 10 + pass / 2 + pass);
}

// ---------------------------------------------------------------------------
// The clock and the position at a frame.

// Two orders of 16 rows at speed 2: a row is 1,764 frames.
XmModuleSpec two_orders() {
    XmModuleSpec m;
    m.channels = 2;
    m.speed = 2;
    m.orders = {0, 1};
    m.patterns = {xm_pattern(16, 2), xm_pattern(16, 2)};
    // Notes every four rows: track 0 in pattern 0 and track 1 in pattern 1. The whole song is 32
    // rows.
    for (int r = 0; r < 16; r += 4) {
        xm_cell(m.patterns[0], 2, r, 0, cell_of(37 + r, 1));
        xm_cell(m.patterns[1], 2, r, 1, cell_of(49 + r, 1));
    }
    m.instruments = {xm_instrument(looped_wave(50, 7000))};
    return m;
}

TEST(Channels, PositionAtAFrameAcrossASeek) {
    const ModulePtr module = load(two_orders());
    const PlayerPtr player = player_of(module.get());
    constexpr int64_t row = 2 * tick;
    // In slices that end inside blocks: the seek forgets what was mixed
    // ahead, and the clock counts only what was handed out.
    for (const size_t slice : {1000, 2333, 1667}) render(player.get(), slice);
    ASSERT_EQ(vq_player_frames(player.get()), 5000);
    ASSERT_EQ(vq_player_seek(player.get(), 1, 4), VQ_OK);
    // A seek does not move the clock, which keeps counting frames handed out.
    EXPECT_EQ(vq_player_frames(player.get()), 5000);
    render(player.get(), 3000);
    ASSERT_EQ(vq_player_frames(player.get()), 8000);

    const struct {
        int64_t frame;
        int order, row;
        int64_t song_frame;
    } cases[] = {
        {0, 0, 0, 0},
        {row - 1, 0, 0, row - 1},
        {row, 0, 1, row},
        {4999, 0, 2, 4999},
        {5000, 1, 4, 20 * row},  // the seek's row start
        {5000 + row - 1, 1, 4, 21 * row - 1},
        {5000 + row, 1, 5, 21 * row},
        {7999, 1, 5, 20 * row + 2999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        vq_position at{};
        ASSERT_EQ(vq_player_position_at(player.get(), c.frame, &at), VQ_OK);
        EXPECT_EQ(at.order, c.order);
        // Orders 0 and 1 play patterns 0 and 1, so the pattern equals the order.
        EXPECT_EQ(at.pattern, c.order);
        EXPECT_EQ(at.row, c.row);
        EXPECT_EQ(at.speed, 2);
        EXPECT_EQ(at.bpm, 125);
        EXPECT_DOUBLE_EQ(at.seconds, static_cast<double>(c.song_frame) / rate);
    }
    // The last rendered frame's position is the player's.
    vq_position last{}, now{};
    vq_player_position_at(player.get(), 7999, &last);
    vq_player_position(player.get(), &now);
    EXPECT_EQ(last.row, now.row);
    // Only frames from 0 to the last rendered frame are accepted. Negative frames and frames not
    // yet rendered are refused.
    for (const int64_t frame : {int64_t{-1}, int64_t{8000}, int64_t{9000}})
        EXPECT_EQ(vq_player_position_at(player.get(), frame, &last), VQ_ERROR_ARGUMENT) << frame;
}

TEST(Channels, PositionAtKeepsAboutTheLast4096RowStarts) {
    // One tick a row at 255 BPM and 8,000 Hz: 78 frames a row, forever.
    XmModuleSpec m = looping_song();
    m.speed = 1;
    // 8,000 × 2.5 / 255 ≈ 78.4 frames a tick. The test counts 78 frames a row.
    m.bpm = 255;
    m.patterns = {xm_pattern(64, 1)};
    xm_cell(m.patterns[0], 1, 0, 0, cell_of(49, 1));
    const ModulePtr module = load(m);
    const PlayerPtr player = player_of(module.get(), 8000);
    vq_player_set_repeat(player.get(), VQ_REPEAT_FOREVER);
    constexpr int64_t row = 78;
    // 4,300 rows is more than the history holds, so the oldest row starts have been dropped by the
    // time the table is checked.
    const int64_t frames = 4300 * row + 17;
    ASSERT_EQ(render_to_end(player.get(), frames), frames);
    const int64_t end = vq_player_frames(player.get());
    const struct {
        int64_t rows_back;
        bool kept;
    } cases[] = {{0, true}, {1, true}, {4000, true}, {4090, true}, {4100, false}, {4299, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows_back);
        const int64_t frame = end - 1 - c.rows_back * row;
        vq_position at{};
        const int result = vq_player_position_at(player.get(), frame, &at);
        if (!c.kept) {
            EXPECT_EQ(result, VQ_ERROR_ARGUMENT);
            continue;
        }
        ASSERT_EQ(result, VQ_OK);
        // The 64-row pattern loops forever, so the row is the absolute row count modulo 64.
        EXPECT_EQ(at.row, (frame / row) % 64);
        // Song time goes back to the start with every pass.
        EXPECT_DOUBLE_EQ(at.seconds, static_cast<double>(frame % (64 * row)) / 8000);
    }
}

// ---------------------------------------------------------------------------
// Strikes.

// Instrument 0 with one sample; instrument 1 with two, the lower notes on
// its sample 0 and from C-4 up on its sample 1. Speed 4.
XmModuleSpec struck_song() {
    XmModuleSpec m;
    m.channels = 2;
    m.speed = 4;
    m.patterns = {xm_pattern(8, 2)};
    xm_cell(m.patterns[0], 2, 0, 0, cell_of(49, 1));                                // frame 0
    // Note 37 on track 1, instrument 2 in the cell (1 in the API), delayed by the extended command
    // to row 1, tick 2.
    xm_cell(m.patterns[0], 2, 1, 1, cell_of(37, 2, 0, fx_extended, 0xD2));          // row 1, tick 2
    // Note 61 on instrument 2 lands on its second sample by the keymap set below.
    xm_cell(m.patterns[0], 2, 3, 0, cell_of(61, 2));                                // row 3
    xm_cell(m.patterns[0], 2, 5, 1, cell_of(38, 2, 0, fx_extended, 0xD3));          // row 5, tick 3
    m.instruments = {xm_instrument(looped_wave(40, 8000)), xm_instrument(looped_wave(30, 6000))};
    m.instruments[1].samples.push_back(looped_wave(20, 5000));
    // Keymap entries 48 to 95 of instrument 1 select sample 1. The notes 37 and 38 used here
    // therefore play sample 0, and 61 plays sample 1.
    for (int n = 48; n < 96; n++) m.instruments[1].keymap[n] = 1;
    return m;
}

TEST(Channels, StrikesAreHeardFromTheFirstFrameOfTheirTick) {
    const ModulePtr module = load(struck_song());
    const PlayerPtr player = player_of(module.get());
    constexpr int64_t row = 4 * tick;
    // row = 3,528 frames. delayed = 3,528 + 1,764 = 5,292. high = 10,584. delayed_again = 17,640 +
    // 2,646 = 20,286.
    constexpr int64_t delayed = row + 2 * tick, high = 3 * row, delayed_again = 5 * row + 3 * tick;
    // Frames rendered so far, then what was struck where: instrument 0,
    // instrument 1, its samples 0 and 1, tracks 0 and 1. A note struck in a
    // block mixed ahead but not yet handed out is not heard.
    const struct {
        int64_t rendered;
        int64_t instrument0, instrument1, sample10, sample11, track0, track1;
    } cases[] = {
        {0, -1, -1, -1, -1, -1, -1},
        {1, 0, -1, -1, -1, 0, -1},
        {delayed, 0, -1, -1, -1, 0, -1},
        {delayed + 1, 0, delayed, delayed, -1, 0, delayed},
        {high, 0, delayed, delayed, -1, 0, delayed},
        {high + 1, 0, high, delayed, high, high, delayed},
        {delayed_again, 0, high, delayed, high, high, delayed},
        {delayed_again + 1, 0, delayed_again, delayed_again, high, high, delayed_again},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rendered);
        // The cases are in ascending order, so each step renders just the difference needed to
        // reach its total.
        render(player.get(), static_cast<size_t>(c.rendered - vq_player_frames(player.get())));
        ASSERT_EQ(vq_player_frames(player.get()), c.rendered);
        EXPECT_EQ(vq_player_instrument_struck(player.get(), 0), c.instrument0);
        EXPECT_EQ(vq_player_instrument_struck(player.get(), 1), c.instrument1);
        // Instrument 0 has a single sample, so its sample 0 strike equals the instrument's.
        EXPECT_EQ(vq_player_sample_struck(player.get(), 0, 0), c.instrument0);
        EXPECT_EQ(vq_player_sample_struck(player.get(), 1, 0), c.sample10);
        EXPECT_EQ(vq_player_sample_struck(player.get(), 1, 1), c.sample11);
        vq_channel track0{}, track1{};
        ASSERT_EQ(vq_player_channel(player.get(), 0, &track0), VQ_OK);
        ASSERT_EQ(vq_player_channel(player.get(), 1, &track1), VQ_OK);
        EXPECT_EQ(track0.struck_frame, c.track0);
        EXPECT_EQ(track1.struck_frame, c.track1);
    }
    vq_channel track1{};
    vq_player_channel(player.get(), 1, &track1);
    // The last strike on track 1 was note 38 on sample 0. The API numbers instruments from 0 while
    // cells number them from 1.
    EXPECT_EQ(track1.note, 38);
    EXPECT_EQ(track1.instrument, 1);
    EXPECT_EQ(track1.sample, 0);
}

TEST(Channels, ASeekForgetsStrikesMixedAheadButNotHeard) {
    const ModulePtr module = load(struck_song());
    const PlayerPtr player = player_of(module.get());
    // 6 ticks = row 1 plus 2 ticks, the frame of track 1's delayed note.
    constexpr int64_t delayed = 6 * tick;
    // The block holding the delayed note is mixed, its note not handed out.
    render(player.get(), static_cast<size_t>(delayed - 10));
    // Stopping 10 frames short means the strike exists only in the block mixed ahead. The seek
    // discards it, so both queries read -1 again.
    ASSERT_EQ(vq_player_seek(player.get(), 0, 3), VQ_OK);
    EXPECT_EQ(vq_player_instrument_struck(player.get(), 1), -1);
    EXPECT_EQ(vq_player_sample_struck(player.get(), 1, 0), -1);
    render(player.get(), 20);
    // Row 3's note, at the frame after the last one heard before the seek.
    EXPECT_EQ(vq_player_instrument_struck(player.get(), 1), delayed - 10);
    EXPECT_EQ(vq_player_sample_struck(player.get(), 1, 1), delayed - 10);
    EXPECT_EQ(vq_player_sample_struck(player.get(), 1, 0), -1);
    // The strike at frame 0 was heard before the seek, and it is kept.
    EXPECT_EQ(vq_player_instrument_struck(player.get(), 0), 0);
}

// ---------------------------------------------------------------------------
// A track's state.

TEST(Channels, StateOfAKnownNote) {
    const struct {
        const char* name;
        Cell cell;
        bool amiga;
        int note, volume, panning;
        double frequency;
    } cases[] = {
        {"C-4", cell_of(49, 1), false, 49, 64, 128, 8363.0},
        {"C-5 at volume 32", cell_of(61, 1, 0x30), false, 61, 32, 128, 16726.0},
        {"C-3 panned left", cell_of(37, 1, 0, fx_panning, 0x20), false, 37, 64, 0x20, 4181.0},
        {"global volume half", cell_of(49, 1, 0, fx_global_volume, 0x20), false, 49, 32, 128, 8363.0},
        {"Amiga C-4", cell_of(49, 1, 0x28), true, 49, 24, 128, 14317056.0 / 1712},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XmModuleSpec m;
        m.channels = 2;
        // XM flag bit 0 selects the linear frequency table; clearing it selects the Amiga table.
        m.flags = c.amiga ? 0 : 1;
        m.patterns = {xm_pattern(4, 2)};
        // The note goes on track 1, and track 0 is left empty.
        xm_cell(m.patterns[0], 2, 0, 1, c.cell);
        m.instruments = {xm_instrument(looped_wave(32, 8000))};
        const ModulePtr module = load(m);
        const PlayerPtr player = player_of(module.get());
        render(player.get(), 1000);
        vq_channel s{};
        ASSERT_EQ(vq_player_channel(player.get(), 1, &s), VQ_OK);
        EXPECT_EQ(s.note, c.note);
        EXPECT_EQ(s.instrument, 0);
        EXPECT_EQ(s.sample, 0);
        EXPECT_EQ(s.volume, c.volume);
        EXPECT_EQ(s.panning, c.panning);
        EXPECT_NEAR(s.frequency, c.frequency, 1.0);
        EXPECT_EQ(s.sounding, 1);
        EXPECT_EQ(s.muted, 0);
        EXPECT_EQ(s.struck_frame, 0);
        // The other track has struck nothing.
        vq_channel other{};
        ASSERT_EQ(vq_player_channel(player.get(), 0, &other), VQ_OK);
        // A note of 0 and an instrument of -1 are how a track that has struck nothing reads.
        EXPECT_EQ(other.note, 0);
        EXPECT_EQ(other.instrument, -1);
        EXPECT_EQ(other.sounding, 0);
        EXPECT_EQ(other.frequency, 0.0);
        // Muted, it sounds no more but keeps its note.
        vq_player_set_track_mute(player.get(), 1, 1);
        ASSERT_EQ(vq_player_channel(player.get(), 1, &s), VQ_OK);
        EXPECT_EQ(s.muted, 1);
        EXPECT_EQ(s.sounding, 0);
        EXPECT_EQ(s.note, c.note);
    }
}

TEST(Channels, ASampleThatRunsOutStopsSounding) {
    // 100 values at C-4 (0.19 of a value a frame): over after 528 frames.
    XmModuleSpec m;
    m.channels = 1;
    m.patterns = {xm_pattern(4, 1)};
    xm_cell(m.patterns[0], 1, 0, 0, cell_of(49, 1));
    XmSampleSpec once = looped_wave(100, 9000);
    once.loop_type = 0;
    once.loop_length = 0;
    m.instruments = {xm_instrument(once)};
    const ModulePtr module = load(m);
    // At C-4 a frame advances 8,363 / 44,100 ≈ 0.19 values. 100 values therefore last 100 × 44,100
    // / 8,363 ≈ 527.3 frames, rounded up to 528.
    const int64_t end = static_cast<int64_t>(std::ceil(100.0 * rate / 8363.0));
    const struct {
        int64_t rendered;
        int sounding;
    } cases[] = {{1, 1}, {end - 5, 1}, {end + 5, 0}, {3 * tick, 0}};
    for (const auto& c : cases) {
        const PlayerPtr player = player_of(module.get());
        vq_channel s{};
        // The state can be read before any render: nothing has been struck yet.
        ASSERT_EQ(vq_player_channel(player.get(), 0, &s), VQ_OK);  // exact from the first frame
        EXPECT_EQ(s.note, 0);
        render(player.get(), static_cast<size_t>(c.rendered));
        ASSERT_EQ(vq_player_channel(player.get(), 0, &s), VQ_OK);
        EXPECT_EQ(s.sounding, c.sounding) << c.rendered;
        EXPECT_EQ(s.frequency > 0.0, c.sounding == 1) << c.rendered;
        // The note is kept after the sample runs out; only `sounding` and the frequency drop.
        EXPECT_EQ(s.note, 49) << c.rendered;
    }
}

// ---------------------------------------------------------------------------
// Levels.

// Three tracks: slides, a ping-pong loop, panning, a tempo change and notes
// that move to their partner voices while the old ones fade.
XmModuleSpec busy_song() {
    XmModuleSpec m;
    m.channels = 3;
    m.orders = {0, 1};
    m.patterns = {xm_pattern(16, 3), xm_pattern(16, 3)};
    for (int r = 0; r < 16; r++) {
        // Each row of pattern 0 strikes on track r % 3, alternating the two instruments, with
        // vibrato throughout.
        xm_cell(m.patterns[0], 3, r, r % 3, cell_of(37 + (r * 5) % 24, 1 + r % 2, 0, fx_vibrato, 0x46));
        xm_cell(m.patterns[1], 3, r, (r + 1) % 3,
                cell_of(49 + r % 12, 1, 0x20 + 2 * r, fx_panning, static_cast<uint8_t>(16 * r)));
    }
    // Pattern 1 puts row 8's note on track 0, so track 2's cell carries only the speed command. In
    // XM a value of 150 (32 or more) sets the tempo rather than the speed.
    xm_cell(m.patterns[1], 3, 8, 2, cell_of(0, 0, 0, fx_speed, 150));
    XmSampleSpec pingpong = looped_wave(300, 9000);
    pingpong.loop_type = 2;
    pingpong.loop_start = 40;
    pingpong.loop_length = 200;
    // The second instrument's wave is inverted by its negative top.
    m.instruments = {xm_instrument(pingpong), xm_instrument(looped_wave(64, -12000))};
    return m;
}

struct Level {
    float peak_left, peak_right, rms_left, rms_right;
};

// Peak and RMS of float frames, as the player measures them.
Level level_of(const std::vector<float>& frames) {
    // An empty input leaves every field at zero, and the sums run in double.
    Level level{0, 0, 0, 0};
    double left = 0, right = 0;
    const size_t n = frames.size() / 2;
    for (size_t i = 0; i < n; i++) {
        level.peak_left = std::max(level.peak_left, std::fabs(frames[2 * i]));
        level.peak_right = std::max(level.peak_right, std::fabs(frames[2 * i + 1]));
        left += static_cast<double>(frames[2 * i]) * frames[2 * i];
        right += static_cast<double>(frames[2 * i + 1]) * frames[2 * i + 1];
    }
    if (n > 0) {
        level.rms_left = static_cast<float>(std::sqrt(left / static_cast<double>(n)));
        level.rms_right = static_cast<float>(std::sqrt(right / static_cast<double>(n)));
    }
    return level;
}

// Calls of odd sizes, and a seek between two of them.
const size_t call_sizes[] = {300, 1000, 2048, 77, 5000, 884, 1, 3333, 4096, 2500, 600, 12000, 9000, 150};
// The seek follows the tenth call, the one of 2,500 frames. The 14 calls total 40,989 frames.
constexpr size_t seek_after_call = 9;

// Renders in call_sizes, seeking to order 1, row 6 after call
// seek_after_call; the frames of each call.
std::vector<std::vector<float>> render_calls(vq_player* player, int solo_track, int tracks) {
    // Tracks are muted before the first render. A solo_track of -1 mutes none.
    for (int t = 0; t < tracks; t++)
        if (solo_track >= 0 && t != solo_track) vq_player_set_track_mute(player, t, 1);
    std::vector<std::vector<float>> calls;
    for (size_t i = 0; i < std::size(call_sizes); i++) {
        calls.push_back(render(player, call_sizes[i]));
        // The seek comes at the same point as in the levels test's own loop, so call i covers the
        // same song frames in both.
        if (i == seek_after_call) {
            EXPECT_EQ(vq_player_seek(player, 1, 6), VQ_OK);
        }
    }
    return calls;
}

TEST(Channels, LevelsAreThoseOfASoloRenderOfEachTrack) {
    const ModulePtr module = load(busy_song());
    const int tracks = vq_module_channels(module.get());
    // Levels on: per call, each track's levels.
    const PlayerPtr full = player_of(module.get());
    ASSERT_EQ(vq_player_set_levels(full.get(), 1), VQ_OK);
    std::vector<std::vector<Level>> reported;
    std::vector<std::vector<float>> full_frames;
    for (size_t i = 0; i < std::size(call_sizes); i++) {
        full_frames.push_back(render(full.get(), call_sizes[i]));
        std::vector<Level> levels;
        for (int t = 0; t < tracks; t++) {
            vq_channel s{};
            // The levels read after a call describe that call's frames only.
            vq_player_channel(full.get(), t, &s);
            levels.push_back({s.peak_left, s.peak_right, s.rms_left, s.rms_right});
        }
        reported.push_back(levels);
        if (i == seek_after_call) {
            ASSERT_EQ(vq_player_seek(full.get(), 1, 6), VQ_OK);
        }
    }
    // The sound is the same bits without levels.
    const PlayerPtr plain = player_of(module.get());
    // Exact equality of the floats: measuring levels must not change the mix.
    EXPECT_EQ(render_calls(plain.get(), -1, tracks), full_frames);
    // Each track alone, the others muted from the start.
    for (int t = 0; t < tracks; t++) {
        SCOPED_TRACE("track " + std::to_string(t));
        const PlayerPtr solo = player_of(module.get());
        const std::vector<std::vector<float>> calls = render_calls(solo.get(), t, tracks);
        ASSERT_EQ(calls.size(), reported.size());
        float loudest = 0;
        for (size_t i = 0; i < calls.size(); i++) {
            SCOPED_TRACE("call " + std::to_string(i));
            // Each track's reported level in the full mix must match the level of that track
            // rendered alone, panning included. EXPECT_FLOAT_EQ allows 4 ULPs.
            const Level want = level_of(calls[i]);
            const Level& got = reported[i][static_cast<size_t>(t)];
            EXPECT_FLOAT_EQ(got.peak_left, want.peak_left);
            EXPECT_FLOAT_EQ(got.peak_right, want.peak_right);
            EXPECT_FLOAT_EQ(got.rms_left, want.rms_left);
            EXPECT_FLOAT_EQ(got.rms_right, want.rms_right);
            loudest = std::max({loudest, got.peak_left, got.peak_right});
        }
        EXPECT_GT(loudest, 0.05f);  // the track sounds: the comparison means something
    }
}

TEST(Channels, LevelsReadZeroWhenOffOrNothingRendered) {
    const ModulePtr module = load(busy_song());
    const PlayerPtr player = player_of(module.get());
    const auto peak = [&](int track) {
        vq_channel s{};
        vq_player_channel(player.get(), track, &s);
        return std::max({s.peak_left, s.peak_right, s.rms_left, s.rms_right});
    };
    render(player.get(), 5000);
    EXPECT_EQ(peak(0), 0.0f);  // off by default
    vq_player_set_levels(player.get(), 1);
    // This render is meant to draw only on frames mixed before levels were switched on. Those
    // frames are not measured.
    render(player.get(), 884);  // the block mixed before: not measured
    render(player.get(), 5000);
    EXPECT_GT(peak(0), 0.0f);
    vq_player_set_levels(player.get(), 0);
    render(player.get(), 100);
    // After levels are switched off, the next render clears them to zero.
    EXPECT_EQ(peak(0), 0.0f);
    // A call that renders nothing (the song has ended) leaves no level.
    vq_player_set_levels(player.get(), 1);
    // Plays to the end so that the next call renders nothing.
    render_to_end(player.get(), 100 * rate);
    EXPECT_EQ(render(player.get(), 100).size(), 0u);
    EXPECT_EQ(peak(0), 0.0f);
}

TEST(Channels, HostileModulesGiveStatesAndLevelsInRange) {
    for (const HostileCase& c : hostile_cases()) {
        ModulePtr module(vq_module_load_memory(c.bytes.data(), c.bytes.size(), nullptr));
        // Modules that the loader refuses are skipped, and only those that load are played.
        if (!module) continue;
        SCOPED_TRACE(c.name);
        const PlayerPtr player = player_of(module.get());
        const vq_module* m = module.get();
        vq_player_set_levels(player.get(), 1);
        vq_player_set_repeat(player.get(), VQ_REPEAT_FOREVER);
        for (const size_t slice : {1000, 3000, 500, 9000}) {
            render(player.get(), slice);
            const int64_t frames = vq_player_frames(player.get());
            vq_position at{};
            // The last rendered frame is always within the row history.
            ASSERT_EQ(vq_player_position_at(player.get(), frames - 1, &at), VQ_OK);
            EXPECT_TRUE(at.order >= 0 && at.order < vq_module_orders(m)) << at.order;
            for (int t = 0; t < vq_module_channels(m); t++) {
                vq_channel s{};
                ASSERT_EQ(vq_player_channel(player.get(), t, &s), VQ_OK);
                EXPECT_TRUE(s.note >= 0 && s.note <= 96) << s.note;
                EXPECT_TRUE(s.instrument >= -1 && s.instrument < vq_module_instruments(m)) << s.instrument;
                // A sample other than -1 must belong to a valid instrument.
                EXPECT_TRUE(s.sample == -1 || (s.instrument >= 0 && s.sample < vq_module_samples(m, s.instrument)));
                EXPECT_TRUE(s.volume >= 0 && s.volume <= 64 && s.panning >= 0 && s.panning <= 255);
                EXPECT_TRUE(std::isfinite(s.frequency) && s.frequency >= 0.0) << s.frequency;
                EXPECT_TRUE(s.struck_frame >= -1 && s.struck_frame < frames) << s.struck_frame;
                for (const float level : {s.peak_left, s.peak_right, s.rms_left, s.rms_right})
                    EXPECT_TRUE(std::isfinite(level) && level >= 0.0f) << level;
                EXPECT_LE(s.rms_left, s.peak_left);
                EXPECT_LE(s.rms_right, s.peak_right);
                if (s.instrument >= 0) {
                    // An instrument's last strike is no earlier than the strike it has sounding on
                    // any track.
                    EXPECT_GE(vq_player_instrument_struck(player.get(), s.instrument), s.struck_frame);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Real-time safety and arguments.

TEST(Channels, CallsNeverAllocate) {
    const ModulePtr module = load(busy_song());
    const PlayerPtr player = player_of(module.get());
    std::vector<float> frames(2 * 5000);
    // The count sees the library's allocations.
    counting = true;
    // The temporary player is created and destroyed inside the window. A nonzero count shows the
    // hooks see the library's allocations, so the zero below means something.
    PlayerPtr(vq_player_create(module.get(), rate));
    counting = false;
    ASSERT_GT(allocations.load(), 0);
    allocations = 0;
    counting = true;
    vq_player_set_levels(player.get(), 1);
    vq_player_set_repeat(player.get(), 2);
    // Sizes run from 700 to 700 + 97 × 39 = 4,483 frames, all within the 5,000-frame buffer. State
    // queries, position lookups, strike queries and a seek at i = 20 all run while counting.
    for (int i = 0; i < 40; i++) {
        vq_player_render_f32(player.get(), frames.data(), static_cast<size_t>(700 + 97 * i));
        vq_channel s{};
        vq_position at{};
        for (int t = 0; t < 3; t++) vq_player_channel(player.get(), t, &s);
        vq_player_position_at(player.get(), vq_player_frames(player.get()) / 2, &at);
        vq_player_instrument_struck(player.get(), 1);
        vq_player_sample_struck(player.get(), 0, 0);
        if (i == 20) vq_player_seek(player.get(), 1, 3);
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    // The clock passes 40 × 700, so the renders produced frames rather than returning early.
    EXPECT_GT(vq_player_frames(player.get()), 40 * 700);
}

TEST(Channels, RefusesNullHandlesAndValuesOutOfRange) {
    const ModulePtr module = load(struck_song());
    const PlayerPtr player = player_of(module.get());
    vq_player* p = player.get();
    render(p, 100);
    vq_channel state{};
    vq_position position{};
    const struct {
        const char* call;
        // Holds both int status codes and the int64 clock in one type. Each call is made when the
        // table is built.
        int64_t result;
    } cases[] = {
        {"set_repeat null", vq_player_set_repeat(nullptr, 1)},
        {"set_repeat -2", vq_player_set_repeat(p, -2)},
        {"frames null", vq_player_frames(nullptr)},
        {"position_at null", vq_player_position_at(nullptr, 0, &position)},
        {"position_at no position", vq_player_position_at(p, 0, nullptr)},
        {"channel null", vq_player_channel(nullptr, 0, &state)},
        {"channel no state", vq_player_channel(p, 0, nullptr)},
        {"channel -1", vq_player_channel(p, -1, &state)},
        {"channel 2 of 2", vq_player_channel(p, 2, &state)},
        {"instrument null", vq_player_instrument_struck(nullptr, 0)},
        {"instrument -1", vq_player_instrument_struck(p, -1)},
        {"instrument 2 of 2", vq_player_instrument_struck(p, 2)},
        {"sample null", vq_player_sample_struck(nullptr, 0, 0)},
        {"sample 1 of 1", vq_player_sample_struck(p, 0, 1)},
        {"sample 2 of 2", vq_player_sample_struck(p, 1, 2)},
        {"sample of instrument 2", vq_player_sample_struck(p, 2, 0)},
        {"set_levels null", vq_player_set_levels(nullptr, 1)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, VQ_ERROR_ARGUMENT) << c.call;
    // VQ_REPEAT_FOREVER is accepted while -2 is refused.
    EXPECT_EQ(vq_player_set_repeat(p, VQ_REPEAT_FOREVER), VQ_OK);
    // None of the refused calls moved the clock from the 100 frames rendered.
    EXPECT_EQ(vq_player_frames(p), 100);
}

}  // namespace
