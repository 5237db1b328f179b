// The public C API: opaque handles over the engine's Module and Playback.
// A player has its playback mix whole blocks exactly as the offline renderer
// does and hands out any number of frames from them, so every caller hears
// the same bits however it slices the song; the playback's row starts give
// the position of every frame and the song's end, to the frame.
#include "vornquix/vornquix.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "module.h"
#include "output.h"
#include "player.h"

struct vq_report {
    LoadReport load;
};

struct vq_module {
    Module* module = nullptr;
    std::string layout;                // how the file was arranged
    std::vector<std::string> decoded;  // samples decoded from a compressed form
    // The duration, found once on first ask: modules are shared by threads.
    mutable std::once_flag duration_once;
    mutable double duration = -1.0;
    ~vq_module() { module_free(module); }
};

// The version's text, made from the header's numbers.
#define VQ_TEXT_OF(x) #x
#define VQ_TEXT(x) VQ_TEXT_OF(x)

namespace {

constexpr int32_t lowest_rate = 8000;
constexpr int32_t highest_rate = 192000;
constexpr int32_t duration_rate = 44100;
constexpr double highest_gain = 4.0;
constexpr float pcm_to_unit = 1.0f / 32768.0f;
constexpr int argument_error = VQ_ERROR_ARGUMENT;  // an int, for the conditionals

}  // namespace

// What one track put into the frames of a render call so far.
struct LevelSums {
    float peak_left;
    float peak_right;
    double squares_left;
    double squares_right;
};

struct TrackLevel {
    float peak_left;
    float peak_right;
    float rms_left;
    float rms_right;
};

struct vq_player {
    const vq_module* owner = nullptr;
    std::unique_ptr<Playback> playback;
    std::vector<float> block;   // the current block's sums: a row of left, then a row of right
    std::vector<float> scaled;  // a slice of them times the master gain
    // Each track's share of the block's sums, a row of left and a row of
    // right per track, while levels are measured.
    std::vector<float> track_rows;
    int64_t block_start = 0;    // the playback's frame at the block's first
    int32_t filled = 0;         // frames in the block
    int32_t served = 0;         // frames of it handed out
    int64_t rendered = 0;       // frames handed out since the start: the player's clock
    vq_position position{};
    int repeat = 0;   // the returns to a played row to play through, or VQ_REPEAT_FOREVER
    int returns = 0;  // returns played through since the start or the last seek
    bool ended = false;
    bool levels = false;        // measure the tracks' levels
    bool block_levels = false;  // the block was mixed with the tracks' rows
    bool levels_read_zero = true;  // every track's levels of the last call are 0
    uint32_t block_tracks = 0;  // and these tracks put anything there
    LevelSums level_sums[max_channels];
    TrackLevel track_levels[max_channels];  // of the last render call
};

namespace {

template <typename F>
auto guarded(F&& work, decltype(work()) on_memory) noexcept -> decltype(work()) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return on_memory;
    }
}

vq_report* new_report(vq_report** out) {
    if (!out) return nullptr;
    *out = new (std::nothrow) vq_report;
    return *out;
}

// The load behind both entry points: the report is the caller's when asked
// for, else a local one that goes away.
template <typename Load>
vq_module* load_module(vq_report** out, Load&& load) noexcept {
    if (out) *out = nullptr;
    return guarded(
        [&]() -> vq_module* {
            vq_report* report = new_report(out);
            LoadReport local;
            LoadReport& r = report ? report->load : local;
            auto handle = std::make_unique<vq_module>();
            handle->module = load(r);
            if (!handle->module) return nullptr;
            handle->layout = r.layout;
            handle->decoded = r.decoded;
            return handle.release();
        },
        nullptr);
}

const Module* module_of(const vq_module* m) { return m ? m->module : nullptr; }

const Instrument* instrument_of(const vq_module* m, int instrument) {
    const Module* module = module_of(m);
    if (!module || instrument < 0 || instrument >= module->instrument_count) return nullptr;
    return &module->instruments[instrument];
}

const char* line_of(const std::vector<std::string>* lines, int index) {
    if (!lines || index < 0 || static_cast<size_t>(index) >= lines->size()) return nullptr;
    return (*lines)[static_cast<size_t>(index)].c_str();
}

int count_of(const std::vector<std::string>* lines) {
    return lines ? static_cast<int>(lines->size()) : argument_error;
}

// The position of a row start before any of its frames has played.
void set_row_position(vq_player& p, int32_t order, int32_t row) {
    const Module& module = *p.owner->module;
    const Playback& playback = *p.playback;
    const Player& player = playback.player;
    p.position = {order, module.order_table[order & 0xFF], row, player.speed, player.bpm,
                  static_cast<double>(playback.song_frame) / player.rate};
}

void forget_block(vq_player& p) {
    p.filled = 0;
    p.served = 0;
}

void mix_block(vq_player& p) {
    Playback& playback = *p.playback;
    const int32_t length = playback.block_length;
    float* rows = p.block.data();
    const Frames sums{rows, rows + length, 1};
    mix_clear(rows, length, playback.mixer.vector_path);
    p.block_start = playback.frame;
    p.block_levels = p.levels;
    p.block_tracks = playback_mix_rows(playback, sums, length, p.levels ? p.track_rows.data() : nullptr);
    p.filled = length;
    p.served = 0;
}

// The frame of the block where the song next comes back to a row it played
// (from frame `from` of the block on); -1 when it does not in this block.
int32_t next_end(const vq_player& p, int32_t from) {
    int64_t frame = 0;
    if (!playback_next_end(*p.playback, p.block_start + from, p.block_start + p.filled, frame)) return -1;
    return static_cast<int32_t>(frame - p.block_start);
}
int32_t next_end(const vq_player& p) { return next_end(p, p.served); }

// Whether rendering goes on through a return to a played row.
bool plays_on(const vq_player& p) { return p.repeat == VQ_REPEAT_FOREVER || p.returns < p.repeat; }

void begin_levels(vq_player& p) {
    if (p.levels) std::fill(std::begin(p.level_sums), std::end(p.level_sums), LevelSums{});
}

// Adds frames [first, first + n) of the block to the tracks' levels, at
// the scale of float frames. Four sums a row, that the additions overlap.
void add_levels(vq_player& p, int32_t first, int32_t n) {
    if (!p.levels || !p.block_levels) return;
    const int32_t length = p.filled;
    for (uint32_t tracks = p.block_tracks; tracks != 0; tracks &= tracks - 1) {
        const int t = std::countr_zero(tracks);
        LevelSums& sums = p.level_sums[t];
        const float* rows[2] = {p.track_rows.data() + 2 * static_cast<ptrdiff_t>(t) * length + first,
                                p.track_rows.data() + (2 * static_cast<ptrdiff_t>(t) + 1) * length + first};
        float* peaks[2] = {&sums.peak_left, &sums.peak_right};
        double* squares[2] = {&sums.squares_left, &sums.squares_right};
        for (int side = 0; side < 2; side++) {
            const float* row = rows[side];
            float peak[4] = {*peaks[side], 0, 0, 0};
            double square[4] = {0, 0, 0, 0};
            int32_t i = 0;
            for (; i + 4 <= n; i += 4) {
                for (int k = 0; k < 4; k++) {
                    const float v = row[i + k] * pcm_to_unit;
                    peak[k] = std::max(peak[k], std::fabs(v));
                    square[k] += static_cast<double>(v) * v;
                }
            }
            for (; i < n; i++) {
                const float v = row[i] * pcm_to_unit;
                peak[0] = std::max(peak[0], std::fabs(v));
                square[0] += static_cast<double>(v) * v;
            }
            *peaks[side] = std::max(std::max(peak[0], peak[1]), std::max(peak[2], peak[3]));
            *squares[side] += (square[0] + square[1]) + (square[2] + square[3]);
        }
    }
}

// The levels of a call that rendered `frames` frames.
void end_levels(vq_player& p, size_t frames) {
    const bool zero = !p.levels || frames == 0;
    if (zero && p.levels_read_zero) return;
    p.levels_read_zero = zero;
    const int32_t tracks = p.owner->module->channel_count;
    for (int32_t t = 0; t < tracks; t++) {
        const LevelSums& sums = p.level_sums[t];
        TrackLevel& level = p.track_levels[t];
        if (!p.levels || frames == 0) {
            level = TrackLevel{};
            continue;
        }
        const auto n = static_cast<double>(frames);
        level = {sums.peak_left, sums.peak_right, static_cast<float>(std::sqrt(sums.squares_left / n)),
                 static_cast<float>(std::sqrt(sums.squares_right / n))};
    }
}

// Moves the position over the next `n` frames of the block.
void advance(vq_player& p, int32_t n) {
    const int32_t end = next_end(p);
    if (end >= p.served && end < p.served + n) p.ended = true;
    p.served += n;
    p.rendered += n;
    const int64_t last = p.block_start + p.served - 1;
    RowStart at{};
    if (!playback_row_at(*p.playback, last, at)) return;
    const int32_t rate = p.playback->player.rate;
    p.position.order = at.order;
    p.position.pattern = p.owner->module->order_table[at.order & 0xFF];
    p.position.row = at.row;
    p.position.speed = at.speed;
    p.position.bpm = at.bpm;
    p.position.seconds = static_cast<double>(at.song_frame + (last + 1 - at.frame)) / rate;
}

// The sums of frames [first, first + n) of the block, times the master gain.
Frames gained(vq_player& p, int32_t first, int32_t n) {
    const int32_t length = p.filled;
    const Frames sums{p.block.data() + first, p.block.data() + length + first, 1};
    Playback& playback = *p.playback;
    if (!playback_gain_applies(playback)) return sums;
    float* left = p.scaled.data();
    float* right = left + length;
    std::copy(sums.left, sums.left + n, left);
    std::copy(sums.right, sums.right + n, right);
    const Frames scaled{left, right, 1};
    playback_apply_gain(playback, scaled, n);
    return scaled;
}

// Hands out up to `count` frames through `put(sums, frames, written)`.
template <typename Put>
long render(vq_player* p, void* frames, size_t count, Put&& put) noexcept {
    if (!p || (!frames && count > 0)) return VQ_ERROR_ARGUMENT;
    if (count > static_cast<size_t>(LONG_MAX)) count = static_cast<size_t>(LONG_MAX);
    return guarded(
        [&]() -> long {
            size_t written = 0;
            begin_levels(*p);
            while (written < count) {
                if (p->served == p->filled) mix_block(*p);
                int32_t end = next_end(*p);
                if (end == p->served) {
                    p->ended = true;
                    if (!plays_on(*p)) break;
                    p->returns++;
                    end = next_end(*p, p->served + 1);
                }
                // Up to the next return, where the count is looked at again.
                const int32_t limit = end > p->served ? end : p->filled;
                const auto n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(limit - p->served), count - written));
                put(gained(*p, p->served, n), n, written);
                add_levels(*p, p->served, n);
                advance(*p, n);
                written += static_cast<size_t>(n);
            }
            end_levels(*p, written);
            return static_cast<long>(written);
        },
        static_cast<long>(VQ_ERROR_MEMORY));
}

// Where a seek landed: at the row start, nothing ended. What the playback
// mixed ahead of the frames handed out is forgotten: the player's clock and
// the row starts go on from the last frame heard.
int landed(vq_player* p, int32_t order, int32_t row) {
    if (p->filled > p->served) playback_forget_from(*p->playback, p->rendered);
    forget_block(*p);
    p->ended = false;
    p->returns = 0;
    set_row_position(*p, order, row);
    return VQ_OK;
}

}  // namespace

extern "C" {

uint32_t vq_version(void) { return VQ_VERSION; }

const char* vq_version_string(void) {
    return VQ_TEXT(VQ_VERSION_MAJOR) "." VQ_TEXT(VQ_VERSION_MINOR) "." VQ_TEXT(VQ_VERSION_PATCH);
}

// ---------------------------------------------------------------------------
// Loading

vq_module* vq_module_load_memory(const void* data, size_t size, vq_report** report) {
    return load_module(report, [&](LoadReport& r) -> Module* {
        if (!data && size > 0) {
            r.error = "no data (a null pointer)";
            return nullptr;
        }
        if (size > static_cast<size_t>(INT32_MAX)) {
            r.error = "larger than 2 GiB: not a module that can be played";
            r.failure = load_unsupported;
            return nullptr;
        }
        return module_load_bytes(static_cast<const uint8_t*>(data), static_cast<int32_t>(size), &r);
    });
}

vq_module* vq_module_load_file(const char* path, vq_report** report) {
    return load_module(report, [&](LoadReport& r) -> Module* {
        if (!path) {
            r.error = "no file name (a null pointer)";
            return nullptr;
        }
        struct stat info {};
        if (stat(path, &info) != 0) {
            r.error = std::strerror(errno);
            r.failure = load_cannot_open;
            return nullptr;
        }
        if (S_ISDIR(info.st_mode)) {
            r.error = "it is a folder, not a module file";
            r.failure = load_cannot_open;
            return nullptr;
        }
        errno = 0;
        Module* module = module_load_path(path, &r);
        // The loader says only that it could not open the file; say why.
        if (!module && r.error == "cannot open the module" && errno != 0) r.error = std::strerror(errno);
        return module;
    });
}

void vq_module_free(vq_module* module) { delete module; }

const char* vq_report_error(const vq_report* report) { return report ? report->load.error.c_str() : nullptr; }

int vq_report_repair_count(const vq_report* report) { return count_of(report ? &report->load.repairs : nullptr); }

const char* vq_report_repair(const vq_report* report, int index) {
    return line_of(report ? &report->load.repairs : nullptr, index);
}

int vq_report_warning_count(const vq_report* report) { return count_of(report ? &report->load.warnings : nullptr); }

const char* vq_report_warning(const vq_report* report, int index) {
    return line_of(report ? &report->load.warnings : nullptr, index);
}

int vq_report_nothing_to_play(const vq_report* report) {
    return report ? (report->load.nothing_to_play ? 1 : 0) : argument_error;
}

void vq_report_free(vq_report* report) { delete report; }

// ---------------------------------------------------------------------------
// What a module holds

const char* vq_module_name(const vq_module* module) {
    const Module* m = module_of(module);
    return m ? m->name : nullptr;
}

const char* vq_module_layout(const vq_module* module) { return module ? module->layout.c_str() : nullptr; }

int vq_module_decoded_count(const vq_module* module) { return count_of(module ? &module->decoded : nullptr); }

const char* vq_module_decoded(const vq_module* module, int index) {
    return line_of(module ? &module->decoded : nullptr, index);
}

const char* vq_module_tracker(const vq_module* module) {
    const Module* m = module_of(module);
    return m ? m->tracker : nullptr;
}

int vq_module_channels(const vq_module* module) {
    const Module* m = module_of(module);
    return m ? m->channel_count : argument_error;
}

int vq_module_orders(const vq_module* module) {
    const Module* m = module_of(module);
    return m ? m->song_length : argument_error;
}

int vq_module_restart(const vq_module* module) {
    const Module* m = module_of(module);
    return m ? m->restart_position : argument_error;
}

int vq_module_patterns(const vq_module* module) {
    const Module* m = module_of(module);
    return m ? m->pattern_count : argument_error;
}

int vq_module_order_pattern(const vq_module* module, int order) {
    const Module* m = module_of(module);
    if (!m || order < 0 || order >= m->song_length) return VQ_ERROR_ARGUMENT;
    return m->order_table[order];
}

int vq_module_pattern_rows(const vq_module* module, int pattern) {
    const Module* m = module_of(module);
    if (!m || pattern < 0 || pattern >= m->pattern_count) return VQ_ERROR_ARGUMENT;
    return m->patterns[pattern].rows;
}

int vq_module_instruments(const vq_module* module) {
    const Module* m = module_of(module);
    return m ? m->instrument_count : argument_error;
}

const char* vq_module_instrument_name(const vq_module* module, int instrument) {
    const Instrument* inst = instrument_of(module, instrument);
    return inst ? inst->name : nullptr;
}

int vq_module_samples(const vq_module* module, int instrument) {
    const Instrument* inst = instrument_of(module, instrument);
    return inst ? static_cast<int>(inst->sample_count) : argument_error;
}

const char* vq_module_sample_name(const vq_module* module, int instrument, int sample) {
    const Instrument* inst = instrument_of(module, instrument);
    if (!inst || sample < 0 || static_cast<uint32_t>(sample) >= inst->sample_count || sample >= max_instrument_samples ||
        !inst->samples[sample])
        return nullptr;
    return inst->samples[sample]->name;
}

int vq_module_linear_frequencies(const vq_module* module) {
    const Module* m = module_of(module);
    return m ? (module_linear_frequencies(*m) ? 1 : 0) : argument_error;
}

int vq_module_initial_speed(const vq_module* module) {
    const Module* m = module_of(module);
    return m ? m->default_speed : argument_error;
}

int vq_module_initial_bpm(const vq_module* module) {
    const Module* m = module_of(module);
    return m ? m->default_bpm : argument_error;
}

double vq_module_duration(const vq_module* module) {
    if (!module_of(module)) return VQ_ERROR_ARGUMENT;
    std::call_once(module->duration_once, [module] {
        const SongLength length = module_duration(*module->module, duration_rate);
        module->duration = length.ends ? static_cast<double>(length.frames) / duration_rate : -1.0;
    });
    return module->duration;
}

int64_t vq_module_duration_frames(const vq_module* module, int32_t rate) {
    if (!module_of(module) || rate < lowest_rate || rate > highest_rate) return VQ_ERROR_ARGUMENT;
    const SongLength length = module_duration(*module->module, rate);
    return length.ends ? length.frames : int64_t{VQ_ERROR_ENDED};
}

// ---------------------------------------------------------------------------
// Playing

vq_player* vq_player_create(const vq_module* module, int32_t rate) {
    if (!module_of(module) || rate < lowest_rate || rate > highest_rate) return nullptr;
    return guarded(
        [&]() -> vq_player* {
            auto p = std::make_unique<vq_player>();
            p->owner = module;
            p->playback = std::make_unique<Playback>();
            if (!playback_start(*p->playback, *module->module, rate) || !playback_keep_tracks(*p->playback))
                return nullptr;
            const auto values = static_cast<size_t>(p->playback->block_length) * 2;
            p->block.assign(values, 0.0f);
            p->scaled.assign(values, 0.0f);
            p->track_rows.assign(values * static_cast<size_t>(module->module->channel_count), 0.0f);
            set_row_position(*p, 0, 0);
            return p.release();
        },
        nullptr);
}

void vq_player_destroy(vq_player* player) { delete player; }

long vq_player_render_s16(vq_player* player, int16_t* frames, size_t count) {
    return render(player, frames, count, [&](const Frames& sums, int32_t n, size_t written) {
        clip_rows_to_pcm16(frames + written * 2, sums, n, player->playback->mixer.vector_path);
    });
}

long vq_player_render_f32(vq_player* player, float* frames, size_t count) {
    return render(player, frames, count, [&](const Frames& sums, int32_t n, size_t written) {
        float* out = frames + written * 2;
        for (int32_t i = 0; i < n; i++) {
            out[2 * i] = sums.left[i] * pcm_to_unit;
            out[2 * i + 1] = sums.right[i] * pcm_to_unit;
        }
    });
}

int vq_player_position(const vq_player* player, vq_position* position) {
    if (!player || !position) return VQ_ERROR_ARGUMENT;
    *position = player->position;
    return VQ_OK;
}

int vq_player_seek_order(vq_player* player, int order) { return vq_player_seek(player, order, 0); }

int vq_player_seek(vq_player* player, int order, int row) {
    if (!player || order < 0 || order >= player->owner->module->song_length) return VQ_ERROR_ARGUMENT;
    if (!guarded([&] { return playback_seek(*player->playback, order, row); }, 0)) return VQ_ERROR_ARGUMENT;
    return landed(player, order, row);
}

int vq_player_seek_time(vq_player* player, double seconds) {
    if (!player || !(seconds >= 0.0) || seconds > static_cast<double>(longest_song_seconds)) return VQ_ERROR_ARGUMENT;
    Playback& playback = *player->playback;
    // A time given as a row start's (frames over the rate) lands on that
    // row, not on the one before it, whatever the rounding.
    const double exact = seconds * playback.player.rate;
    auto frame = static_cast<int64_t>(std::llround(exact));
    if (static_cast<double>(frame) > exact + 1e-6) frame--;
    if (!guarded([&] { return playback_seek_frame(playback, frame); }, 0)) return VQ_ERROR_ARGUMENT;
    // The player stands just before the row start it landed on.
    const SongRow at = player_next_row(playback.player);
    return landed(player, at.order, at.row);
}

int vq_player_set_loop(vq_player* player, int loop) {
    if (!player) return VQ_ERROR_ARGUMENT;
    player->repeat = loop != 0 ? VQ_REPEAT_FOREVER : 0;
    return VQ_OK;
}

int vq_player_set_track_mute(vq_player* player, int track, int muted) {
    if (!player || track < 0 || track >= player->owner->module->channel_count) return VQ_ERROR_ARGUMENT;
    mixer_set_track_mute(player->playback->mixer, track, muted != 0);
    return VQ_OK;
}

int vq_player_set_master_volume(vq_player* player, double gain) {
    if (!player || !(gain >= 0.0 && gain <= highest_gain)) return VQ_ERROR_ARGUMENT;
    playback_set_gain(*player->playback, static_cast<float>(gain));
    return VQ_OK;
}

int vq_player_set_channel_volume(vq_player* player, int track, double volume) {
    if (!player || track < 0 || track >= player->owner->module->channel_count || !(volume >= 0.0 && volume <= 1.0))
        return VQ_ERROR_ARGUMENT;
    mixer_set_track_volume(player->playback->mixer, track, static_cast<float>(volume));
    return VQ_OK;
}

int vq_player_set_stereo_separation(vq_player* player, int percent) {
    if (!player || percent < 0 || percent > 200) return VQ_ERROR_ARGUMENT;
    mixer_set_stereo_separation(player->playback->mixer, percent);
    return VQ_OK;
}

int vq_player_set_interpolation(vq_player* player, int mode) {
    if (!player) return VQ_ERROR_ARGUMENT;
    switch (mode) {
    case VQ_INTERPOLATION_LINEAR: mixer_set_interpolation(player->playback->mixer, Interpolation::linear); break;
    case VQ_INTERPOLATION_CUBIC: mixer_set_interpolation(player->playback->mixer, Interpolation::cubic); break;
    case VQ_INTERPOLATION_SINC: mixer_set_interpolation(player->playback->mixer, Interpolation::sinc); break;
    default: return VQ_ERROR_ARGUMENT;
    }
    return VQ_OK;
}

int vq_player_ended(const vq_player* player) {
    if (!player) return VQ_ERROR_ARGUMENT;
    return player->ended ? 1 : 0;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Since 0.2.0: error codes, the probe, loading through callbacks, patterns.

namespace {

// The code of a refusal. An error the loader did not classify is one the API
// found in its own arguments (a null pointer).
int code_of(const LoadReport& r) {
    if (r.error.empty()) return VQ_OK;
    switch (r.failure) {
        case load_ok: return VQ_ERROR_ARGUMENT;
        case load_cannot_open: return VQ_ERROR_IO;
        case load_out_of_memory: return VQ_ERROR_MEMORY;
        case load_not_xm: return VQ_ERROR_FORMAT;
        case load_unsupported: return VQ_ERROR_UNSUPPORTED;
    }
    return VQ_ERROR_ARGUMENT;
}

// The caller's callbacks as a song source. Any failure of theirs is kept
// and refuses the load afterwards: the loader itself reads missing bytes as
// zeros, which is right for a short file and wrong for a broken source.
struct CallbackSource {
    vq_read_fn read;
    vq_seek_fn seek;
    vq_tell_fn tell;
    void* user;
    bool failed;
};

void* callback_open(const void* name) { return const_cast<void*>(name); }

void callback_close(void*) {}

int32_t callback_read(void* buffer, int32_t count, void* handle) {
    auto& source = *static_cast<CallbackSource*>(handle);
    if (count <= 0 || source.failed) return 0;
    const int64_t got = source.read(source.user, buffer, static_cast<size_t>(count));
    if (got < 0 || got > count) {
        source.failed = true;
        return 0;
    }
    return static_cast<int32_t>(got);
}

int32_t callback_tell(void* handle) {
    auto& source = *static_cast<CallbackSource*>(handle);
    if (source.failed) return 0;
    const int64_t position = source.tell(source.user);
    if (position < 0 || position > INT32_MAX) {
        source.failed = true;
        return 0;
    }
    return static_cast<int32_t>(position);
}

int32_t callback_seek(void* handle, int32_t offset, uint8_t mode) {
    auto& source = *static_cast<CallbackSource*>(handle);
    if (source.failed) return 0;
    if (mode > VQ_SEEK_END || source.seek(source.user, offset, mode) < 0) {
        source.failed = true;
        return 0;
    }
    return callback_tell(handle);
}

constexpr FileCallbacks callback_source{callback_open, callback_close, callback_read, callback_seek, callback_tell};

// The source's size in bytes, its position put back to the start; -1 when
// the source fails.
int64_t callback_size(CallbackSource& source) {
    if (source.seek(source.user, 0, VQ_SEEK_END) < 0) return -1;
    const int64_t size = source.tell(source.user);
    if (size < 0 || source.seek(source.user, 0, VQ_SEEK_SET) < 0) return -1;
    return size;
}

// The cell at (pattern, row, channel), checked; null when out of range.
// Patterns whose cells were not kept read as empty.
const Cell* cell_of(const vq_module* m, int pattern, int row, int channel) {
    static constexpr Cell empty{};
    const Module* module = module_of(m);
    if (!module || pattern < 0 || pattern >= module->pattern_count || channel < 0 ||
        channel >= module->channel_count)
        return nullptr;
    const Pattern& p = module->patterns[pattern];
    if (row < 0 || row >= p.rows) return nullptr;
    if (!p.cells) return &empty;
    return &p.cells[static_cast<int64_t>(row) * module->channel_count + channel];
}

constexpr uint8_t key_off_cell_note = 255;  // the loader's key-off
constexpr char hex_digits[] = "0123456789ABCDEF";
// Effects 0..35 by their one-character names.
constexpr char effect_names[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// The volume column's commands by high nibble (6..F), as trackers show them.
constexpr char volume_commands[] = "-+DUSVPLRM";

void put_hex(char* out, int value) {
    out[0] = hex_digits[(value >> 4) & 0xF];
    out[1] = hex_digits[value & 0xF];
}

// "C-4 01 40 A0F": VQ_CELL_TEXT_LENGTH characters, no NUL.
void format_cell(const Cell& cell, char* out) {
    static constexpr char names[] = "C-C#D-D#E-F-F#G-G#A-A#B-";
    std::memset(out, '-', VQ_CELL_TEXT_LENGTH);
    out[3] = out[6] = out[9] = ' ';
    if (cell.note == key_off_cell_note) {
        std::memcpy(out, "===", 3);
    } else if (cell.note >= 1 && cell.note <= 96) {
        const int note = cell.note - 1;
        out[0] = names[2 * (note % 12)];
        out[1] = names[2 * (note % 12) + 1];
        out[2] = static_cast<char>('0' + note / 12);
    } else if (cell.note != 0) {
        std::memcpy(out, "???", 3);  // a note byte no tracker writes
    }
    if (cell.instrument != 0) put_hex(out + 4, cell.instrument);
    const int volume = cell.volume_column;
    if (volume >= 0x10 && volume <= 0x50) {
        put_hex(out + 7, volume - 0x10);
    } else if (volume >= 0x60) {
        out[7] = volume_commands[(volume >> 4) - 6];
        out[8] = hex_digits[volume & 0xF];
    }
    if (cell.effect != 0 || cell.param != 0) {
        out[10] = cell.effect < sizeof effect_names - 1 ? effect_names[cell.effect] : '?';
        put_hex(out + 11, cell.param);
    }
}

}  // namespace

extern "C" {

const char* vq_error_string(int code) {
    switch (code) {
        case VQ_OK: return "no error";
        case VQ_ERROR_ARGUMENT: return "a null handle or a value out of range";
        case VQ_ERROR_MEMORY: return "out of memory";
        case VQ_ERROR_ENDED: return "the song has ended";
        case VQ_ERROR_IO: return "the file or source could not be opened or read";
        case VQ_ERROR_FORMAT: return "not an XM module";
        case VQ_ERROR_UNSUPPORTED: return "an XM module this player cannot play";
        default: return "unknown error";
    }
}

int vq_report_error_code(const vq_report* report) { return report ? code_of(report->load) : VQ_ERROR_ARGUMENT; }

vq_module* vq_module_load_callbacks(vq_read_fn read, vq_seek_fn seek, vq_tell_fn tell, void* user,
                                    vq_report** report) {
    return load_module(report, [&](LoadReport& r) -> Module* {
        if (!read || !seek || !tell) {
            r.error = "no read, seek or tell function (a null pointer)";
            return nullptr;
        }
        CallbackSource source{read, seek, tell, user, false};
        const int64_t size = callback_size(source);
        if (size < 0) {
            r.error = "the source could not seek to its end or tell its size";
            r.failure = load_cannot_open;
            return nullptr;
        }
        if (size > INT32_MAX) {
            r.error = "larger than 2 GiB: not a module that can be played";
            r.failure = load_unsupported;
            return nullptr;
        }
        Module* module = module_load(callback_source, &source, &r);
        if (source.failed) {
            module_free(module);
            r = LoadReport{};
            r.error = "the source failed while it was read";
            r.failure = load_cannot_open;
            return nullptr;
        }
        return module;
    });
}

int vq_probe(const void* data, size_t size, vq_probe_info* info) {
    if (info) *info = {0, 0, ""};
    if (!data && size > 0) return VQ_ERROR_ARGUMENT;
    const XmProbe probe = xm_probe(static_cast<const uint8_t*>(data), size > INT32_MAX ? INT32_MAX : static_cast<int64_t>(size));
    if (info) *info = {probe.version, probe.channels, probe.layout ? probe.layout : ""};
    switch (probe.verdict) {
        case probe_xm: return VQ_PROBE_XM;
        case probe_more: return VQ_PROBE_MORE;
        case probe_not_xm: return VQ_ERROR_FORMAT;
        case probe_unsupported: return VQ_ERROR_UNSUPPORTED;
    }
    return VQ_ERROR_FORMAT;
}

int vq_module_cell(const vq_module* module, int pattern, int row, int channel, vq_cell* cell) {
    const Cell* c = cell_of(module, pattern, row, channel);
    if (!c || !cell) return VQ_ERROR_ARGUMENT;
    *cell = {c->note == key_off_cell_note ? VQ_NOTE_OFF : c->note, c->instrument, c->volume_column, c->effect, c->param};
    return VQ_OK;
}

int vq_module_cell_text(const vq_module* module, int pattern, int row, int channel, char* text, size_t size) {
    const Cell* c = cell_of(module, pattern, row, channel);
    if (!c || (!text && size > 0)) return VQ_ERROR_ARGUMENT;
    if (size == 0) return VQ_CELL_TEXT_LENGTH;
    char cell[VQ_CELL_TEXT_LENGTH];
    format_cell(*c, cell);
    const size_t n = std::min<size_t>(size - 1, VQ_CELL_TEXT_LENGTH);
    std::memcpy(text, cell, n);
    text[n] = '\0';
    return VQ_CELL_TEXT_LENGTH;
}

int vq_module_row_text(const vq_module* module, int pattern, int row, int first_channel, int width, char* text,
                       size_t size) {
    if (!cell_of(module, pattern, row, first_channel) || width < 0 || (!text && size > 0)) return VQ_ERROR_ARGUMENT;
    const int channels = module->module->channel_count;
    const size_t room = std::min(static_cast<size_t>(width), size > 0 ? size - 1 : 0);
    size_t used = 0;
    int written = 0;
    for (int channel = first_channel; channel < channels; channel++) {
        const size_t separator = written > 0 ? 1 : 0;
        if (used + separator + VQ_CELL_TEXT_LENGTH > room) break;
        if (separator) text[used++] = '|';
        format_cell(*cell_of(module, pattern, row, channel), text + used);
        used += VQ_CELL_TEXT_LENGTH;
        written++;
    }
    if (size > 0) text[used] = '\0';
    return written;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Since 0.3.0: the repeat count, the player's clock, the position at a frame,
// channels, levels and strikes.

extern "C" {

int vq_player_set_repeat(vq_player* player, int count) {
    if (!player || count < VQ_REPEAT_FOREVER) return VQ_ERROR_ARGUMENT;
    player->repeat = count;
    return VQ_OK;
}

int64_t vq_player_frames(const vq_player* player) { return player ? player->rendered : int64_t{VQ_ERROR_ARGUMENT}; }

int vq_player_position_at(const vq_player* player, int64_t frame, vq_position* position) {
    if (!player || !position || frame < 0 || frame >= player->rendered) return VQ_ERROR_ARGUMENT;
    RowStart at{};
    if (!playback_row_at(*player->playback, frame, at) || at.frame > frame) return VQ_ERROR_ARGUMENT;
    *position = {at.order, player->owner->module->order_table[at.order & 0xFF], at.row, at.speed, at.bpm,
                 static_cast<double>(at.song_frame + (frame - at.frame)) / player->playback->player.rate};
    return VQ_OK;
}

int vq_player_channel(const vq_player* player, int channel, vq_channel* state) {
    if (!player || !state || channel < 0 || channel >= player->owner->module->channel_count) return VQ_ERROR_ARGUMENT;
    // From now on the tracks are noted tick by tick.
    playback_keep_ticks(*player->playback);
    const Playback& playback = *player->playback;
    vq_channel c{};
    c.instrument = -1;
    c.sample = -1;
    c.panning = 128;
    c.struck_frame = -1;
    c.muted = (playback.mixer.muted_tracks >> channel) & 1u;
    const int64_t frame = player->rendered - 1;
    TrackStrike strike{};
    if (frame >= 0 && playback_track_strike(playback, channel, frame, strike)) {
        c.note = strike.note;
        c.instrument = strike.instrument;
        c.sample = strike.sample;
        c.struck_frame = strike.frame;
    }
    TrackTick at{};
    int64_t tick_frame = 0;
    if (frame >= 0 && playback_track_at(playback, channel, frame, at, tick_frame)) {
        const bool playing = track_tick_playing(at, tick_frame, frame);
        c.volume = at.volume;
        c.panning = at.panning;
        c.frequency = playing ? (at.speed_int + at.speed_frac / 4294967296.0) * playback.player.rate : 0.0;
        c.sounding = playing && at.volume > 0 && !c.muted;
    }
    const TrackLevel& level = player->track_levels[channel];
    c.peak_left = level.peak_left;
    c.peak_right = level.peak_right;
    c.rms_left = level.rms_left;
    c.rms_right = level.rms_right;
    *state = c;
    return VQ_OK;
}

int64_t vq_player_instrument_struck(const vq_player* player, int instrument) {
    if (!player || !instrument_of(player->owner, instrument)) return VQ_ERROR_ARGUMENT;
    return playback_instrument_struck(*player->playback, instrument, player->rendered - 1);
}

int64_t vq_player_sample_struck(const vq_player* player, int instrument, int sample) {
    const Instrument* inst = player ? instrument_of(player->owner, instrument) : nullptr;
    if (!inst || sample < 0 || static_cast<uint32_t>(sample) >= inst->sample_count) return VQ_ERROR_ARGUMENT;
    return playback_sample_struck(*player->playback, instrument, sample, player->rendered - 1);
}

int vq_player_set_levels(vq_player* player, int on) {
    if (!player) return VQ_ERROR_ARGUMENT;
    player->levels = on != 0;
    if (player->levels) playback_keep_ticks(*player->playback);
    return VQ_OK;
}

}  // extern "C"
