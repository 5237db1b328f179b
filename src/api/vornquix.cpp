// The public C API: opaque handles over the engine's Module and block
// server. Each function checks its arguments and hands the work to the
// engine; what the engine calls things is turned into the header's records.
#include "vornquix/vornquix.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "module.h"
#include "output.h"
#include "player.h"

// Wraps the engine's LoadReport. Every vq_report_* accessor reads from `load`, so the strings it
// hands out stay valid until vq_report_free.
struct vq_report {
    LoadReport load;
};

// Owns the engine Module, which the destructor frees through module_free. It also keeps its own
// copies of the report's layout and decoded lists, so they remain readable after the report is
// freed or when no report was asked for.
struct vq_module {
    Module* module = nullptr;
    std::string layout;                // how the file was arranged
    std::vector<std::string> decoded;  // samples decoded from a compressed form
    // The duration, found once on first ask: modules are shared by threads.
    mutable std::once_flag duration_once;
    // Stays -1.0 both before the first vq_module_duration call and afterwards when the song has no
    // end at duration_rate.
    mutable double duration = -1.0;
    ~vq_module() { module_free(module); }
};

// The version's text, made from the header's numbers.
#define VQ_TEXT_OF(x) #x
// Two levels of macro make VQ_VERSION_MAJOR and the others expand to their numbers before # turns
// them into text; one level would stringize the macro names themselves.
#define VQ_TEXT(x) VQ_TEXT_OF(x)

namespace {

// Rates outside lowest_rate..highest_rate are refused by vq_player_create and
// vq_module_duration_frames before the engine sees them.
constexpr int32_t lowest_rate = 8000;
constexpr int32_t highest_rate = 192000;
constexpr int32_t duration_rate = 44100;
// Upper bound of vq_player_set_master_volume's gain; 0.0 is the lower one.
constexpr double highest_gain = 4.0;
constexpr int argument_error = VQ_ERROR_ARGUMENT;  // an int, for the conditionals
static_assert(repeat_forever == VQ_REPEAT_FOREVER, "the repeat count is handed on as it is");

}  // namespace

// Seek, mute, volume and struck calls read owner->module for their range checks, so the vq_module
// has to stay alive for as long as the player is used.
struct vq_player {
    const vq_module* owner = nullptr;
    BlockServer server;
};

namespace {

// Runs work and turns a std::bad_alloc into on_memory. Only that exception type is caught, which
// is how the C entry points report out-of-memory as a return value.
template <typename F>
auto guarded(F&& work, decltype(work()) on_memory) noexcept -> decltype(work()) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return on_memory;
    }
}

// Returns null both when the caller passed no slot and when the nothrow allocation fails; in the
// second case *out is left null too.
vq_report* new_report(vq_report** out) {
    if (!out) return nullptr;
    *out = new (std::nothrow) vq_report;
    return *out;
}

// The load behind both entry points: the report is the caller's when asked
// for, else a local one that goes away.
template <typename Load>
vq_module* load_module(vq_report** out, Load&& load) noexcept {
    // Cleared first, so a caller always gets null in the slot when no report could be made,
    // including when bad_alloc cuts the load short.
    if (out) *out = nullptr;
    return guarded(
        [&]() -> vq_module* {
            vq_report* report = new_report(out);
            LoadReport local;
            // Without a report (none asked for, or its allocation failed) the load still runs into
            // a local report, and its messages are dropped at return.
            LoadReport& r = report ? report->load : local;
            // Held in a unique_ptr so a bad_alloc from the load or from the copies below deletes
            // the handle, and its destructor frees any module already set.
            auto handle = std::make_unique<vq_module>();
            handle->module = load(r);
            if (!handle->module) return nullptr;
            // Copied rather than moved, because the caller's report keeps its own layout and
            // decoded lists readable as well.
            handle->layout = r.layout;
            handle->decoded = r.decoded;
            return handle.release();
        },
        nullptr);
}

const Module* module_of(const vq_module* m) { return m ? m->module : nullptr; }

// Null for a null handle or an index outside 0..instrument_count-1; with 3 instruments, index 3
// gives null.
const Instrument* instrument_of(const vq_module* m, int instrument) {
    const Module* module = module_of(m);
    if (!module || instrument < 0 || instrument >= module->instrument_count) return nullptr;
    return &module->instruments[instrument];
}

// Null for a missing list or an out-of-range index. The pointer lives as long as the report or
// module that owns the list.
const char* line_of(const std::vector<std::string>* lines, int index) {
    if (!lines || index < 0 || static_cast<size_t>(index) >= lines->size()) return nullptr;
    return (*lines)[static_cast<size_t>(index)].c_str();
}

// A null list gives VQ_ERROR_ARGUMENT, so 0 always means an empty list and a negative value a bad
// handle.
int count_of(const std::vector<std::string>* lines) {
    return lines ? static_cast<int>(lines->size()) : argument_error;
}

vq_position position_of(const SongSpot& at) {
    return {at.order, at.pattern, at.row, at.speed, at.bpm, at.seconds};
}

// Hands out up to `count` frames through `serve(count)`.
template <typename Serve>
long render(vq_player* p, const void* frames, size_t count, Serve&& serve) noexcept {
    // A null buffer is accepted only with count 0.
    if (!p || (!frames && count > 0)) return VQ_ERROR_ARGUMENT;
    // Clamped so the frame count returned through the long cast cannot overflow; a single call
    // serves at most LONG_MAX frames.
    if (count > static_cast<size_t>(LONG_MAX)) count = static_cast<size_t>(LONG_MAX);
    return guarded([&] { return static_cast<long>(serve(count)); }, static_cast<long>(VQ_ERROR_MEMORY));
}

}  // namespace

extern "C" {

uint32_t vq_version(void) { return VQ_VERSION; }

const char* vq_version_string(void) {
    // A string literal built at compile time; major 0, minor 3, patch 1 give "0.3.1". The pointer
    // is static and never needs freeing.
    return VQ_TEXT(VQ_VERSION_MAJOR) "." VQ_TEXT(VQ_VERSION_MINOR) "." VQ_TEXT(VQ_VERSION_PATCH);
}

// ---------------------------------------------------------------------------
// Loading

vq_module* vq_module_load_memory(const void* data, size_t size, vq_report** report) {
    // Null data with size 0 is let through, so the loader sees an empty input.
    return load_module(report, [&](LoadReport& r) -> Module* {
        if (!data && size > 0) {
            // failure is left unclassified here, and code_of turns that into VQ_ERROR_ARGUMENT.
            r.error = "no data (a null pointer)";
            return nullptr;
        }
        // The engine takes an int32_t size, so anything larger is refused before the cast could
        // wrap.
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
        // stat first, so a missing or unreadable path reports the system's reason and a folder is
        // told apart from a file before the loader runs.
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
        // Cleared so that a value left over from earlier calls is not taken for the reason the
        // loader's open failed.
        errno = 0;
        Module* module = module_load_path(path, &r);
        // The loader says only that it could not open the file; say why.
        if (!module && r.error == "cannot open the module" && errno != 0) r.error = std::strerror(errno);
        return module;
    });
}

void vq_module_free(vq_module* module) { delete module; }

// An empty string means the load succeeded; code_of reads it the same way.
const char* vq_report_error(const vq_report* report) { return report ? report->load.error.c_str() : nullptr; }

int vq_report_repair_count(const vq_report* report) { return count_of(report ? &report->load.repairs : nullptr); }

const char* vq_report_repair(const vq_report* report, int index) {
    return line_of(report ? &report->load.repairs : nullptr, index);
}

int vq_report_warning_count(const vq_report* report) { return count_of(report ? &report->load.warnings : nullptr); }

const char* vq_report_warning(const vq_report* report, int index) {
    return line_of(report ? &report->load.warnings : nullptr, index);
}

// Three results: 1 or 0 for a valid report, VQ_ERROR_ARGUMENT for null.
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

// Valid orders run 0..song_length-1. The result is that order's pattern index, which
// vq_module_pattern_rows and the cell calls accept.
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
    // sample_count is unsigned and is cast to int for the C return type.
    return inst ? static_cast<int>(inst->sample_count) : argument_error;
}

const char* vq_module_sample_name(const vq_module* module, int instrument, int sample) {
    const Instrument* inst = instrument_of(module, instrument);
    // The index has to pass both the instrument's sample_count and the fixed bound
    // max_instrument_samples, and the slot must hold a sample.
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

// The result is VQ_ERROR_ARGUMENT as a double for a null handle, -1.0 for a song with no end, and
// otherwise seconds.
double vq_module_duration(const vq_module* module) {
    if (!module_of(module)) return VQ_ERROR_ARGUMENT;
    // call_once makes the walk through the song run a single time per module; concurrent callers
    // wait for it and then read the stored value.
    std::call_once(module->duration_once, [module] {
        const SongLength length = module_duration(*module->module, duration_rate);
        module->duration = length.ends ? static_cast<double>(length.frames) / duration_rate : -1.0;
    });
    return module->duration;
}

// Unlike vq_module_duration, this runs module_duration at the requested rate on every call and
// caches nothing.
int64_t vq_module_duration_frames(const vq_module* module, int32_t rate) {
    if (!module_of(module) || rate < lowest_rate || rate > highest_rate) return VQ_ERROR_ARGUMENT;
    const SongLength length = module_duration(*module->module, rate);
    // VQ_ERROR_ENDED signals a song that never reaches an end.
    return length.ends ? length.frames : int64_t{VQ_ERROR_ENDED};
}

// ---------------------------------------------------------------------------
// Playing

vq_player* vq_player_create(const vq_module* module, int32_t rate) {
    // Handle and rate are checked before any allocation.
    if (!module_of(module) || rate < lowest_rate || rate > highest_rate) return nullptr;
    return guarded(
        [&]() -> vq_player* {
            auto p = std::make_unique<vq_player>();
            p->owner = module;
            // When the server cannot start, returning null lets the unique_ptr delete the
            // half-built player.
            if (!server_start(p->server, *module->module, rate)) return nullptr;
            return p.release();
        },
        nullptr);
}

void vq_player_destroy(vq_player* player) { delete player; }

// 16-bit and float rendering share render's checks, clamp and bad_alloc handling, and differ only
// in the server call.
long vq_player_render_s16(vq_player* player, int16_t* frames, size_t count) {
    return render(player, frames, count, [&](size_t n) { return server_render_s16(player->server, frames, n); });
}

long vq_player_render_f32(vq_player* player, float* frames, size_t count) {
    return render(player, frames, count, [&](size_t n) { return server_render_f32(player->server, frames, n); });
}

int vq_player_position(const vq_player* player, vq_position* position) {
    if (!player || !position) return VQ_ERROR_ARGUMENT;
    *position = position_of(player->server.position);
    return VQ_OK;
}

// Seeks to row 0 of the order.
int vq_player_seek_order(vq_player* player, int order) { return vq_player_seek(player, order, 0); }

int vq_player_seek(vq_player* player, int order, int row) {
    // The order is checked against song_length here; the row is left to server_seek, whose zero
    // result becomes VQ_ERROR_ARGUMENT.
    if (!player || order < 0 || order >= player->owner->module->song_length) return VQ_ERROR_ARGUMENT;
    // A bad_alloc during the seek also yields 0 and so VQ_ERROR_ARGUMENT.
    const int landed = guarded([&] { return server_seek(player->server, order, row); }, 0);
    return landed ? VQ_OK : VQ_ERROR_ARGUMENT;
}

int vq_player_seek_time(vq_player* player, double seconds) {
    // The negated comparison also refuses NaN, because every comparison with NaN is false.
    if (!player || !(seconds >= 0.0) || seconds > static_cast<double>(longest_song_seconds)) return VQ_ERROR_ARGUMENT;
    const int landed = guarded([&] { return server_seek_seconds(player->server, seconds); }, 0);
    return landed ? VQ_OK : VQ_ERROR_ARGUMENT;
}

int vq_player_set_loop(vq_player* player, int loop) {
    if (!player) return VQ_ERROR_ARGUMENT;
    // Any nonzero loop means repeat_forever, and 0 means no repeats; vq_player_set_repeat takes
    // exact counts.
    server_set_repeat(player->server, loop != 0 ? repeat_forever : 0);
    return VQ_OK;
}

int vq_player_set_track_mute(vq_player* player, int track, int muted) {
    // Track numbers are bounded by the module's channel count, since the mixer has one track per
    // channel.
    if (!player || track < 0 || track >= player->owner->module->channel_count) return VQ_ERROR_ARGUMENT;
    mixer_set_track_mute(player->server.playback->mixer, track, muted != 0);
    return VQ_OK;
}

int vq_player_set_master_volume(vq_player* player, double gain) {
    // Written as a negation so NaN fails the range test.
    if (!player || !(gain >= 0.0 && gain <= highest_gain)) return VQ_ERROR_ARGUMENT;
    playback_set_gain(*player->server.playback, static_cast<float>(gain));
    return VQ_OK;
}

int vq_player_set_channel_volume(vq_player* player, int track, double volume) {
    if (!player || track < 0 || track >= player->owner->module->channel_count || !(volume >= 0.0 && volume <= 1.0))
        return VQ_ERROR_ARGUMENT;
    mixer_set_track_volume(player->server.playback->mixer, track, static_cast<float>(volume));
    return VQ_OK;
}

int vq_player_set_stereo_separation(vq_player* player, int percent) {
    // Accepts 0 through 200 percent, both ends included.
    if (!player || percent < 0 || percent > 200) return VQ_ERROR_ARGUMENT;
    mixer_set_stereo_separation(player->server.playback->mixer, percent);
    return VQ_OK;
}

int vq_player_set_interpolation(vq_player* player, int mode) {
    if (!player) return VQ_ERROR_ARGUMENT;
    // Only the three named modes are mapped to the engine's Interpolation; any other value changes
    // nothing and is refused.
    switch (mode) {
    case VQ_INTERPOLATION_LINEAR: mixer_set_interpolation(player->server.playback->mixer, Interpolation::linear); break;
    case VQ_INTERPOLATION_CUBIC: mixer_set_interpolation(player->server.playback->mixer, Interpolation::cubic); break;
    case VQ_INTERPOLATION_SINC: mixer_set_interpolation(player->server.playback->mixer, Interpolation::sinc); break;
    default: return VQ_ERROR_ARGUMENT;
    }
    return VQ_OK;
}

int vq_player_ended(const vq_player* player) {
    if (!player) return VQ_ERROR_ARGUMENT;
    return player->server.ended ? 1 : 0;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Since 0.2.0: error codes, the probe, loading through callbacks, patterns.

namespace {

// The code of a refusal. An error the loader did not classify is one the API
// found in its own arguments (a null pointer).
int code_of(const LoadReport& r) {
    // An empty error means success whatever failure holds.
    if (r.error.empty()) return VQ_OK;
    switch (r.failure) {
        // An error with failure still load_ok came from this file's own checks on null arguments.
        case load_ok: return VQ_ERROR_ARGUMENT;
        case load_cannot_open: return VQ_ERROR_IO;
        case load_out_of_memory: return VQ_ERROR_MEMORY;
        case load_not_xm: return VQ_ERROR_FORMAT;
        case load_unsupported: return VQ_ERROR_UNSUPPORTED;
    }
    // Reached only for a failure value outside the listed ones.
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
    // Sticky: once set, every later read, tell and seek returns 0, and vq_module_load_callbacks
    // refuses the load.
    bool failed;
};

// The name handed to module_load is the CallbackSource pointer itself, so opening returns it as
// the handle each callback casts back.
void* callback_open(const void* name) { return const_cast<void*>(name); }

// Nothing to close; the caller owns the source behind the callbacks.
void callback_close(void*) {}

int32_t callback_read(void* buffer, int32_t count, void* handle) {
    auto& source = *static_cast<CallbackSource*>(handle);
    if (count <= 0 || source.failed) return 0;
    const int64_t got = source.read(source.user, buffer, static_cast<size_t>(count));
    // A negative count, or more bytes than were asked for, counts as a failure of the source.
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
    // Positions that cannot fit the loader's int32_t are treated as failures.
    if (position < 0 || position > INT32_MAX) {
        source.failed = true;
        return 0;
    }
    return static_cast<int32_t>(position);
}

int32_t callback_seek(void* handle, int32_t offset, uint8_t mode) {
    auto& source = *static_cast<CallbackSource*>(handle);
    if (source.failed) return 0;
    // Modes above VQ_SEEK_END are refused without calling the user. A successful seek reports the
    // new position through tell, as the loader expects.
    if (mode > VQ_SEEK_END || source.seek(source.user, offset, mode) < 0) {
        source.failed = true;
        return 0;
    }
    return callback_tell(handle);
}

// Passed to module_load together with a CallbackSource; the member order follows FileCallbacks.
constexpr FileCallbacks callback_source{callback_open, callback_close, callback_read, callback_seek, callback_tell};

// The source's size in bytes, its position put back to the start; -1 when
// the source fails.
int64_t callback_size(CallbackSource& source) {
    // These calls go to the user's callbacks directly, not through the failed flag. A 5,000-byte
    // source returns 5000 and is left at offset 0 for the loader.
    if (source.seek(source.user, 0, VQ_SEEK_END) < 0) return -1;
    const int64_t size = source.tell(source.user);
    if (size < 0 || source.seek(source.user, 0, VQ_SEEK_SET) < 0) return -1;
    return size;
}

// The cell at (pattern, row, channel), checked; null when out of range.
// Patterns whose cells were not kept read as empty.
const Cell* cell_of(const vq_module* m, int pattern, int row, int channel) {
    // A shared all-zero cell, returned for any in-range position of a pattern that stores no
    // cells.
    static constexpr Cell empty{};
    const Module* module = module_of(m);
    if (!module || pattern < 0 || pattern >= module->pattern_count || channel < 0 ||
        channel >= module->channel_count)
        return nullptr;
    const Pattern& p = module->patterns[pattern];
    if (row < 0 || row >= p.rows) return nullptr;
    if (!p.cells) return &empty;
    // Cells are stored row by row: with 8 channels, row 2, channel 3 is index 19. The int64_t
    // product keeps large patterns from overflowing int.
    return &p.cells[static_cast<int64_t>(row) * module->channel_count + channel];
}

constexpr uint8_t key_off_cell_note = 255;  // the loader's key-off
constexpr char hex_digits[] = "0123456789ABCDEF";
// Effects 0..35 by their one-character names.
constexpr char effect_names[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// The volume column's commands by high nibble (6..F), as trackers show them.
constexpr char volume_commands[] = "-+DUSVPLRM";

// Writes two uppercase hex digits and no NUL; only the low byte of value shows.
void put_hex(char* out, int value) {
    out[0] = hex_digits[(value >> 4) & 0xF];
    out[1] = hex_digits[value & 0xF];
}

// "C-4 01 40 A0F": VQ_CELL_TEXT_LENGTH characters, no NUL.
void format_cell(const Cell& cell, char* out) {
    static constexpr char names[] = "C-C#D-D#E-F-F#G-G#A-A#B-";
    // Starts from the blank cell "--- -- -- ---". The note goes in 0..2, the instrument in 4..5,
    // the volume in 7..8 and the effect in 10..12.
    std::memset(out, '-', VQ_CELL_TEXT_LENGTH);
    out[3] = out[6] = out[9] = ' ';
    if (cell.note == key_off_cell_note) {
        std::memcpy(out, "===", 3);
    } else if (cell.note >= 1 && cell.note <= 96) {
        // Notes 1..96 span eight octaves: note 49 becomes 48, whose name index 48 % 12 = 0 gives
        // "C-" and octave 48 / 12 = 4, so "C-4".
        const int note = cell.note - 1;
        out[0] = names[2 * (note % 12)];
        out[1] = names[2 * (note % 12) + 1];
        out[2] = static_cast<char>('0' + note / 12);
    } else if (cell.note != 0) {
        std::memcpy(out, "???", 3);  // a note byte no tracker writes
    }
    if (cell.instrument != 0) put_hex(out + 4, cell.instrument);
    const int volume = cell.volume_column;
    // Set-volume values 0x10..0x50 show the volume itself: 0x50 shows "40".
    if (volume >= 0x10 && volume <= 0x50) {
        put_hex(out + 7, volume - 0x10);
    } else if (volume >= 0x60) {
        out[7] = volume_commands[(volume >> 4) - 6];
        out[8] = hex_digits[volume & 0xF];
    }
    // Effect 0 with parameter 0 stays blank, but effect 0 with a parameter is shown, as in "012".
    if (cell.effect != 0 || cell.param != 0) {
        // sizeof includes the NUL, so the bound is 36.
        out[10] = cell.effect < sizeof effect_names - 1 ? effect_names[cell.effect] : '?';
        put_hex(out + 11, cell.param);
    }
}

}  // namespace

extern "C" {

// Every result is a static literal, and unknown codes get text as well, so this never returns
// null.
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
        // failed starts clear; the callbacks set it and the load checks it afterwards.
        CallbackSource source{read, seek, tell, user, false};
        // Sizing first refuses sources that cannot seek or tell, and sources too large for the
        // engine, before any bytes are read.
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
        // A failure means the loader may have read zeros in place of data, so even a built module
        // is freed. The report is reset so repairs and warnings from that read are dropped.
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
    // Reset first, so callers see zeros and an empty layout even when the arguments are refused.
    if (info) *info = {0, 0, ""};
    if (!data && size > 0) return VQ_ERROR_ARGUMENT;
    // Sizes over INT32_MAX are clamped rather than refused, so the probe looks only at the first
    // INT32_MAX bytes.
    const XmProbe probe = xm_probe(static_cast<const uint8_t*>(data), size > INT32_MAX ? INT32_MAX : static_cast<int64_t>(size));
    if (info) *info = {probe.version, probe.channels, probe.layout ? probe.layout : ""};
    switch (probe.verdict) {
        case probe_xm: return VQ_PROBE_XM;
        case probe_more: return VQ_PROBE_MORE;
        case probe_not_xm: return VQ_ERROR_FORMAT;
        case probe_unsupported: return VQ_ERROR_UNSUPPORTED;
    }
    // Reached only for a verdict outside the listed ones.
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
    // Size 0 writes nothing and returns the length a full copy needs; a buffer of
    // VQ_CELL_TEXT_LENGTH + 1 bytes holds the whole text.
    if (size == 0) return VQ_CELL_TEXT_LENGTH;
    char cell[VQ_CELL_TEXT_LENGTH];
    format_cell(*c, cell);
    // Shorter buffers are truncated and still terminated: size 5 gives "C-4 " plus NUL.
    const size_t n = std::min<size_t>(size - 1, VQ_CELL_TEXT_LENGTH);
    std::memcpy(text, cell, n);
    text[n] = '\0';
    return VQ_CELL_TEXT_LENGTH;
}

int vq_module_row_text(const vq_module* module, int pattern, int row, int first_channel, int width, char* text,
                       size_t size) {
    // One cell_of call checks the handle, pattern, row and first channel together; width bounds
    // the characters, not the cells.
    if (!cell_of(module, pattern, row, first_channel) || width < 0 || (!text && size > 0)) return VQ_ERROR_ARGUMENT;
    const int channels = module->module->channel_count;
    // With 13-character cells and '|' between them, width 40 and a large buffer allow two cells,
    // 27 characters, because a third would need 41.
    const size_t room = std::min(static_cast<size_t>(width), size > 0 ? size - 1 : 0);
    size_t used = 0;
    int written = 0;
    for (int channel = first_channel; channel < channels; channel++) {
        const size_t separator = written > 0 ? 1 : 0;
        // Stops at the first cell that does not fit whole; no partial cell is written.
        if (used + separator + VQ_CELL_TEXT_LENGTH > room) break;
        if (separator) text[used++] = '|';
        format_cell(*cell_of(module, pattern, row, channel), text + used);
        used += VQ_CELL_TEXT_LENGTH;
        written++;
    }
    // With size 0 nothing is written and room is 0, so the result is 0.
    if (size > 0) text[used] = '\0';
    // Returns the number of cells written, not characters.
    return written;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Since 0.3.0: the repeat count, the player's clock, the position at a frame,
// channels, levels and strikes.

extern "C" {

int vq_player_set_repeat(vq_player* player, int count) {
    // Any count below VQ_REPEAT_FOREVER is refused; VQ_REPEAT_FOREVER itself goes to the server
    // unchanged, per the static_assert above.
    if (!player || count < VQ_REPEAT_FOREVER) return VQ_ERROR_ARGUMENT;
    server_set_repeat(player->server, count);
    return VQ_OK;
}

int64_t vq_player_frames(const vq_player* player) { return player ? player->server.served_total : int64_t{VQ_ERROR_ARGUMENT}; }

int vq_player_position_at(const vq_player* player, int64_t frame, vq_position* position) {
    SongSpot at{};
    // A false result from server_position_at is reported as VQ_ERROR_ARGUMENT, and *position is
    // then left untouched.
    if (!player || !position || !server_position_at(player->server, frame, at)) return VQ_ERROR_ARGUMENT;
    *position = position_of(at);
    return VQ_OK;
}

int vq_player_channel(const vq_player* player, int channel, vq_channel* state) {
    if (!player || !state || channel < 0 || channel >= player->owner->module->channel_count) return VQ_ERROR_ARGUMENT;
    // Copies the server's track snapshot into the header record, turning the two flags into 1 or
    // 0.
    const TrackState c = server_track(player->server, channel);
    *state = {c.note, c.instrument, c.sample, c.volume, c.panning, c.frequency, c.sounding ? 1 : 0, c.muted ? 1 : 0,
              c.level.peak_left, c.level.peak_right, c.level.rms_left, c.level.rms_right, c.struck_frame};
    return VQ_OK;
}

int64_t vq_player_instrument_struck(const vq_player* player, int instrument) {
    if (!player || !instrument_of(player->owner, instrument)) return VQ_ERROR_ARGUMENT;
    return server_instrument_struck(player->server, instrument);
}

int64_t vq_player_sample_struck(const vq_player* player, int instrument, int sample) {
    const Instrument* inst = player ? instrument_of(player->owner, instrument) : nullptr;
    // The sample is bounded by sample_count alone.
    if (!inst || sample < 0 || static_cast<uint32_t>(sample) >= inst->sample_count) return VQ_ERROR_ARGUMENT;
    return server_sample_struck(player->server, instrument, sample);
}

int vq_player_set_levels(vq_player* player, int on) {
    if (!player) return VQ_ERROR_ARGUMENT;
    server_set_levels(player->server, on != 0);
    return VQ_OK;
}

}  // extern "C"
