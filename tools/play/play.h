// vornquix-play's parts: the feed that keeps the sound device's ring filled
// from a library player, the keys, and the screen lines that fit any width.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "output.h"
#include "vornquix/vornquix.h"

// ---------------------------------------------------------------------------
// The feed: the output's feeder over a library player. The feeder keeps the
// device's ring filled ahead of what is heard (pump, pause, seek, the song's
// end: feeder_*); the feed renders from the player and turns where the song
// stood at each block's end into the library's terms. Frames are the
// feeder's, counted from the file's start.

// XM songs have at most 32 tracks.
constexpr int max_tracks = 32;
static_assert(max_tracks == max_channels, "the feeder's marks hold a level for every track");

struct Feed {
    Feeder feeder;
    vq_player* player = nullptr;
    int tracks = 0;  // whose levels each block notes; 0: none
};

// A feed for `player` at `rate` over the watched device (nothing starts
// yet: feeder_start). The feed must stay where it is (the feeder points to it).
void feed_init(Feed& feed, DeviceWatch& watch, vq_player* player, int32_t rate);
// Where the song stands at the frame being heard; `seconds` is that frame's
// song time.
vq_position feed_position(const Feed& feed);
// The same at feeder frame `frame` (among those rendered and not yet
// forgotten; the start before them, the last block's end after).
vq_position feed_position_at(const Feed& feed, int64_t frame);
// Each track's peak (0..1) in the block being heard, once
// feed_levels(feed, tracks) has asked the player to measure them; zeros
// before and while off.
std::array<float, max_tracks> feed_heard_levels(const Feed& feed);
// Measures the first `tracks` tracks' levels from the next block on; 0 stops.
void feed_levels(Feed& feed, int tracks);

// ---------------------------------------------------------------------------
// Keys.

enum class Key {
    none, pause, previous_order, next_order, restart, volume_up, volume_down, mute, loop, instruments,
    next_file, previous_file, quit, help, redraw, seek, tracker, cursor_left, cursor_right, mute_cursor,
    solo_cursor, warnings, shuffle, repeat, scroll_up, scroll_down,
};

struct KeyPress {
    Key key = Key::none;
    int track = 0;    // for Key::mute: 0..9
    int seconds = 0;  // for Key::seek: how far, back below 0
};

// Where a seek of `step` seconds from `now` lands in a song of `duration`
// seconds (negative: no end known): never before the start; -1 at or past
// the end, where the song is over.
double seek_target(double now, int step, double duration);

// Decodes the keys in `bytes` (escape sequences included: arrows and Home
// as terminals send them); an escape sequence cut at the end is left in
// `bytes` for the next read.
std::vector<KeyPress> decode_keys(std::string& bytes);

// ---------------------------------------------------------------------------
// Lines for the screen.

// `text` cut to `width` columns (a UTF-8 character is one column).
std::string cut_to_width(const std::string& text, int width);
// `path` (printable) cut to `width` columns in its middle, with "..." where
// folders were left out: the file name stays whole as long as it fits, and
// is then cut in its own middle.
std::string cut_path(const std::string& path, int width);
// "m:ss.t"
std::string clock_text(double seconds);
// "[#####-----]" of `width` columns, `done` of 0..1 of it filled.
std::string progress_bar(double done, int width);

enum class Repeat { off, all, one };
const char* repeat_name(Repeat repeat);

struct ScreenState {
    std::string file;    // as given
    int file_index = 0;  // 0-based
    int file_count = 1;
    const vq_module* module = nullptr;
    vq_position at{};
    double duration = -1;  // seconds; negative: no end found
    bool paused = false;
    Repeat repeat = Repeat::off;
    bool shuffle = false;
    int volume_percent = 100;
    uint32_t muted = 0;  // bit t: track t
    bool show_help = false;
    bool show_instruments = false;
    bool show_tracker = false;
    bool show_warnings = false;
    int cursor = 0;  // the track m and s act on
    std::array<float, max_tracks> levels{};  // each track's peak heard, 0..1
    int instrument_playing = -1;  // the instrument struck last, -1 none
    int instrument_scroll = -1;   // the first line of the list shown; -1: follow what plays
    std::vector<std::string> messages;  // the latest last
    std::vector<std::string> warnings;  // the loader's, in full
};

// The lines of the instrument list (each instrument, then its samples) and
// the index of each instrument's line in them.
std::vector<std::string> instrument_lines(const vq_module* module, std::vector<int>* line_of_instrument);

// The whole screen for a terminal `width` x `height`: no line wider than
// `width`, no more lines than `height`.
std::vector<std::string> screen_lines(const ScreenState& state, int width, int height);
// One plain line for a log (standard output not a terminal).
std::string log_line(const ScreenState& state);

// ---------------------------------------------------------------------------
// The list.

// The files the arguments name: files as given, folders as the XM modules
// in them and their folders (sorted by path), m3u, m3u8 and pls playlists as
// the files and folders they list (relative to the playlist). What cannot
// be used (a missing entry, an empty folder, an address) is said in
// `problems` and left out.
std::vector<std::string> expand_arguments(const std::vector<std::string>& arguments, std::vector<std::string>& problems);
// The order to play `count` files in: as listed, or shuffled by `seed`
// with `first` kept first.
std::vector<size_t> play_order(size_t count, bool shuffled, size_t first, uint32_t seed);
