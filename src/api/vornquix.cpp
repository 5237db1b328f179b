// The public C API: opaque handles over the engine's Module and Playback.
// A player mixes whole blocks exactly as the offline renderer does and hands
// out any number of frames from them, so every caller hears the same bits
// however it slices the song. Each block is mixed in stretches that end at
// ticks, which keeps the position of every frame and the song's end exact.
#include "vornquix/vornquix.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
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

// Where a tick of the block starts and what it set.
struct TickMark {
    int32_t offset;  // frames into the block
    int32_t order;
    int32_t row;
    int32_t speed;
    int32_t bpm;
    int64_t rewind;  // the song time (frames) this tick goes back to at the song's end; -1 for none
};

}  // namespace

struct vq_player {
    const vq_module* owner = nullptr;
    std::unique_ptr<Playback> playback;
    std::unique_ptr<Player> finder;  // finds the song time of a row (see rewind)
    std::vector<float> block;        // the sums of the current block
    std::vector<float> scaled;       // the sums times the master gain
    std::vector<TickMark> marks;     // the ticks of the current block
    int32_t filled = 0;              // frames in the block
    int32_t served = 0;              // frames of it handed out
    int64_t song_frame = 0;          // song time of the frames handed out
    vq_position position{};
    bool loop = false;
    bool ended = false;
    float gain = 1.0f;               // master gain now
    float gain_target = 1.0f;
    float gain_step = 0.0f;          // per frame while the fade runs
    int32_t gain_frames = 0;         // frames of the fade still to go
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
    const Player& player = p.playback->player;
    p.position = {order, module.order_table[order & 0xFF], row, player.speed, player.bpm,
                  static_cast<double>(p.song_frame) / player.rate};
}

void forget_block(vq_player& p) {
    p.filled = 0;
    p.served = 0;
    p.marks.clear();
}

// The song time of the row start the song has come back to: the frames that
// playing from the start takes to reach it.
int64_t song_time_of(vq_player& p, int32_t order, int32_t row) {
    Player& finder = *p.finder;
    if (!player_start(finder, *p.owner->module, p.playback->player.rate)) return 0;
    const int64_t frames = player_seek(finder, order, row);
    return frames > 0 ? frames : 0;
}

// Mixes the next block in stretches that end at ticks (the sums are those
// of playback_render_block) and notes each tick and the song's end. The
// sums stay in the playback's rows until the block is whole.
void mix_block(vq_player& p) {
    Playback& playback = *p.playback;
    Player& player = playback.player;
    const int32_t length = playback.block_length;
    forget_block(p);
    float* rows = playback.block.data();
    const Frames sums{rows, rows + length, 1};
    mix_clear(rows, length, playback.mixer.vector_path);
    if (player.frames_to_tick < 0) player.frames_to_tick = 0;
    int32_t done = 0;
    while (done < length) {
        if (player.frames_to_tick == 0) {
            playback_tick(playback, 0);
            TickMark mark{done, player.order, player.row, player.speed, player.bpm, -1};
            if (player.ended) {
                mark.rewind = song_time_of(p, player.order, player.row);
                player_restart_end_watch(player);
            }
            p.marks.push_back(mark);
        }
        int32_t n = player.frames_to_tick;
        if (n > length - done) n = length - done;
        playback_mix_rows(playback, sums.after(done), n);
        done += n;
    }
    give_rows(sums, p.block.data(), length);
    p.filled = length;
}

// Moves the position over frames [served, served + n) of the block.
void advance(vq_player& p, int32_t n) {
    const int32_t end = p.served + n;
    int64_t song_frame = p.song_frame + n;
    for (const TickMark& mark : p.marks) {
        if (mark.offset < p.served || mark.offset >= end) continue;
        p.position.order = mark.order;
        p.position.pattern = p.owner->module->order_table[mark.order & 0xFF];
        p.position.row = mark.row;
        p.position.speed = mark.speed;
        p.position.bpm = mark.bpm;
        if (mark.rewind >= 0) {
            song_frame = mark.rewind + (end - mark.offset);
            p.ended = true;
        }
    }
    p.song_frame = song_frame;
    p.position.seconds = static_cast<double>(song_frame) / p.playback->player.rate;
    p.served = end;
}

// The block's sums from `first` on for `n` frames, times the master gain
// (the block's own sums while the gain is 1).
const float* gained(vq_player& p, int32_t first, int32_t n) {
    const float* sums = p.block.data() + static_cast<size_t>(first) * 2;
    if (p.gain_frames == 0 && p.gain == 1.0f) return sums;
    float* out = p.scaled.data();
    for (int32_t i = 0; i < n; i++) {
        if (p.gain_frames > 0) {
            p.gain += p.gain_step;
            if (--p.gain_frames == 0) p.gain = p.gain_target;
        }
        out[2 * i] = sums[2 * i] * p.gain;
        out[2 * i + 1] = sums[2 * i + 1] * p.gain;
    }
    return out;
}

// The frame of the block where the song next comes back to a row it played
// (from `served` on); -1 when it does not in this block.
int32_t next_end(const vq_player& p) {
    for (const TickMark& mark : p.marks)
        if (mark.rewind >= 0 && mark.offset >= p.served) return mark.offset;
    return -1;
}

// Hands out up to `count` frames through `put(sums, frames, written)`.
template <typename Put>
long render(vq_player* p, void* frames, size_t count, Put&& put) noexcept {
    if (!p || (!frames && count > 0)) return VQ_ERROR_ARGUMENT;
    if (count > static_cast<size_t>(LONG_MAX)) count = static_cast<size_t>(LONG_MAX);
    return guarded(
        [&]() -> long {
            size_t written = 0;
            while (written < count) {
                if (p->served == p->filled) mix_block(*p);
                const int32_t end = next_end(*p);
                if (end == p->served) {
                    p->ended = true;
                    if (!p->loop) break;
                }
                const int32_t limit = end > p->served && !p->loop ? end : p->filled;
                const auto n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(limit - p->served), count - written));
                put(gained(*p, p->served, n), n, written);
                advance(*p, n);
                written += static_cast<size_t>(n);
            }
            return static_cast<long>(written);
        },
        static_cast<long>(VQ_ERROR_MEMORY));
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
    return m ? (m->song_flags & 1) : argument_error;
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

// ---------------------------------------------------------------------------
// Playing

vq_player* vq_player_create(const vq_module* module, int32_t rate) {
    if (!module_of(module) || rate < lowest_rate || rate > highest_rate) return nullptr;
    return guarded(
        [&]() -> vq_player* {
            auto p = std::make_unique<vq_player>();
            p->owner = module;
            p->playback = std::make_unique<Playback>();
            p->finder = std::make_unique<Player>();
            if (!playback_start(*p->playback, *module->module, rate)) return nullptr;
            const auto values = static_cast<size_t>(p->playback->block_length) * 2;
            p->block.assign(values, 0.0f);
            p->scaled.assign(values, 0.0f);
            p->marks.reserve(8);
            set_row_position(*p, 0, 0);
            return p.release();
        },
        nullptr);
}

void vq_player_destroy(vq_player* player) { delete player; }

long vq_player_render_s16(vq_player* player, int16_t* frames, size_t count) {
    return render(player, frames, count, [&](const float* sums, int32_t n, size_t written) {
        clip_to_pcm16(frames + written * 2, sums, n, player->playback->mixer.vector_path);
    });
}

long vq_player_render_f32(vq_player* player, float* frames, size_t count) {
    return render(player, frames, count, [&](const float* sums, int32_t n, size_t written) {
        float* out = frames + written * 2;
        for (int32_t i = 0; i < 2 * n; i++) out[i] = sums[i] * pcm_to_unit;
    });
}

int vq_player_position(const vq_player* player, vq_position* position) {
    if (!player || !position) return VQ_ERROR_ARGUMENT;
    *position = player->position;
    return VQ_OK;
}

int vq_player_seek_order(vq_player* player, int order) {
    if (!player || order < 0 || order >= player->owner->module->song_length) return VQ_ERROR_ARGUMENT;
    Playback& playback = *player->playback;
    if (!playback_seek(playback, order, 0)) return VQ_ERROR_ARGUMENT;
    forget_block(*player);
    player->ended = false;
    player->song_frame = playback.frame;
    set_row_position(*player, order, 0);
    return VQ_OK;
}

int vq_player_set_loop(vq_player* player, int loop) {
    if (!player) return VQ_ERROR_ARGUMENT;
    player->loop = loop != 0;
    return VQ_OK;
}

int vq_player_set_track_mute(vq_player* player, int track, int muted) {
    if (!player || track < 0 || track >= player->owner->module->channel_count) return VQ_ERROR_ARGUMENT;
    mixer_set_track_mute(player->playback->mixer, track, muted != 0);
    return VQ_OK;
}

int vq_player_set_master_volume(vq_player* player, double gain) {
    if (!player || !(gain >= 0.0 && gain <= highest_gain)) return VQ_ERROR_ARGUMENT;
    const auto target = static_cast<float>(gain);
    const int32_t fade = player->playback->mixer.ramp_length;
    player->gain_target = target;
    player->gain_step = (target - player->gain) / static_cast<float>(fade);
    player->gain_frames = target == player->gain ? 0 : fade;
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
