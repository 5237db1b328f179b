// The module player: song source, XM loader, row and tick processing,
// effects and envelopes. Everything here runs on the thread that mixes,
// except loading, which happens before playback starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Song source: five replaceable operations, installed once per process.

// `name` is an opaque pointer-sized value handed through from song_load:
// null for the embedded song, a path for the disk source, a ByteSpan for the
// span source.
using FileOpenFn = void* (*)(const void* name);
using FileCloseFn = void (*)(void* handle);
using FileReadFn = int32_t (*)(void* buffer, int32_t count, void* handle);
using FileSeekFn = int32_t (*)(void* handle, int32_t offset, uint8_t mode);
using FileTellFn = int32_t (*)(void* handle);

struct FileCallbacks {
    FileOpenFn open;
    FileCloseFn close;
    FileReadFn read;
    FileSeekFn seek;
    FileTellFn tell;
};

// All five installed, or (when any is null) none.
void sound_set_file_callbacks(FileOpenFn open, FileCloseFn close, FileReadFn read,
                              FileSeekFn seek, FileTellFn tell);
bool file_callbacks_installed();

// The module compiled into the program.
extern const uint8_t song_data[];
extern const int32_t song_data_size;

struct MemoryFile {
    int32_t size;      // bytes in the source
    int32_t position;  // 0..size
    const uint8_t* data;
};

// The memory source over song_data (name ignored).
void* memory_file_open(const void* name);
void memory_file_close(void* handle);
int32_t memory_file_read(void* buffer, int32_t count, void* handle);
int32_t memory_file_seek(void* handle, int32_t offset, uint8_t mode);
int32_t memory_file_tell(void* handle);

// A memory source over any bytes: name points at a ByteSpan. Shares close,
// read, seek and tell with the memory source.
struct ByteSpan {
    const uint8_t* data;
    int32_t size;
};
void* span_file_open(const void* name);

// A source over a file on disk: name is a null-terminated path.
void* disk_file_open(const void* name);
void disk_file_close(void* handle);
int32_t disk_file_read(void* buffer, int32_t count, void* handle);
int32_t disk_file_seek(void* handle, int32_t offset, uint8_t mode);
int32_t disk_file_tell(void* handle);

// Installs one of the three sources as the process-wide set.
void install_memory_source();
void install_span_source();
void install_disk_source();

struct SongFile {
    void* handle;
};

SongFile* song_file_open(const void* name);
void song_file_close(SongFile* file);
int32_t song_file_read(void* buffer, int32_t count, SongFile* file);
void song_file_seek(SongFile* file, int32_t offset, uint8_t mode);
int32_t song_file_tell(SongFile* file);

// ---------------------------------------------------------------------------
// The song data model.

struct Note {
    uint8_t note;           // 0 none, 1..96, 255 key-off
    uint8_t instrument;     // 1-based, 0 none
    uint8_t volume_column;
    uint8_t effect;         // 0..35
    uint8_t param;
};

struct Pattern {
    int32_t rows;
    Note* cells;  // rows x channel_count, row-major
};

struct EnvelopePoint {
    uint16_t tick;
    uint16_t value;
};

enum : uint8_t { loop_none = 1, loop_forward = 2, loop_pingpong = 4 };

struct Sample {
    int16_t* data;  // length + 8 values; null when length is 0
    uint32_t length;       // samples
    uint32_t loop_start;   // samples
    uint32_t loop_length;  // samples; loop end = loop_start + loop_length
    uint8_t default_volume;  // 0..64
    int8_t finetune;
    uint32_t default_panning;  // 0..255
    uint8_t bits;       // 16 once converted
    uint8_t loop_mode;  // loop_none, loop_forward or loop_pingpong
    int8_t relative_note;
};

// A keymap byte can name more, but trackers write at most 32 samples.
constexpr int max_instrument_samples = 32;

struct Instrument {
    uint32_t sample_count;  // 0..max_instrument_samples
    Sample* samples[max_instrument_samples];  // free slots point at dummy_sample
    uint8_t keymap[96];
    EnvelopePoint vol_envelope[20];
    EnvelopePoint pan_envelope[20];
    uint8_t vol_point_count;
    uint8_t pan_point_count;
    uint8_t vol_sustain;
    uint8_t vol_loop_start;
    uint8_t vol_loop_end;
    uint8_t pan_sustain;
    uint8_t pan_loop_start;
    uint8_t pan_loop_end;
    uint8_t vol_env_flags;  // bit 0 on, bit 1 sustain, bit 2 loop
    uint8_t pan_env_flags;
    uint8_t vibrato_type;
    uint8_t vibrato_sweep;
    uint8_t vibrato_depth;
    uint8_t vibrato_rate;
    uint16_t fadeout;  // twice the file's value
};

struct Song;
using TickFn = void (*)(Song& song);
using SampleLoadFn = void (*)(void* buffer, int32_t byte_count, int32_t bits,
                              int32_t instrument_index, int32_t sample_index);

struct Song {
    Pattern* patterns;
    Instrument* instruments;
    int32_t samples_to_tick;   // frames left until the next tick
    int32_t samples_per_tick;  // frames per tick, at least 1
    int16_t song_length;
    int16_t restart_position;
    int16_t channel_count;  // 1..32
    int32_t used_pattern_count;
    int32_t pattern_count;
    int16_t instrument_count;
    uint16_t song_flags;  // bit 0: linear frequency table
    int16_t default_speed;
    int16_t default_bpm;
    uint8_t order_table[256];
    uint8_t default_global_volume;
    int32_t global_volume;  // 0..64
    uint8_t global_volume_slide;
    int32_t tick;
    int32_t speed;
    int32_t bpm;
    int32_t row;
    int32_t order;
    int32_t pattern_delay;
    int32_t next_row;    // -1 for none
    int32_t next_order;  // -1 for none
    TickFn on_tick;
    SampleLoadFn on_sample_load;
};

extern Sample dummy_sample;
extern Instrument dummy_instrument;

// What a load did beyond the plain walk: why it refused the file, or what it
// repaired. Tools print it; the presentation does not ask.
struct LoadReport {
    std::string error;                 // empty when the module loaded
    std::vector<std::string> repairs;  // one line per repair
    std::string module_name;
    int32_t file_pattern_count = 0;    // P as the file gives it
    uint16_t version = 0;
    int32_t end_position = 0;          // where the walk ended in the file
    std::string layout;                // the arrangement of the file that was read
    std::vector<std::string> decoded;  // one line per sample decoded from a compressed form
};

Song* song_load(const void* name, SampleLoadFn on_sample_load, LoadReport* report = nullptr);
int song_free(Song* song);
int xm_load(Song* song, SongFile* file, LoadReport* report);

// ---------------------------------------------------------------------------
// Row processing, tick driver, effects and envelopes.

struct MixChannel;

// update_flags bits
enum : uint8_t {
    update_frequency = 1,
    update_volume = 2,
    update_panning = 4,
    update_trigger = 8,
    update_rewind = 0x20,
};

struct Channel {
    uint8_t note;  // 0..95
    uint8_t update_flags;
    MixChannel* voice;
    int32_t period;
    int32_t volume;   // 0..64 (set volume may store up to 255)
    int32_t panning;  // 0..255, slides may leave the range
    int32_t volume_delta;
    int32_t period_delta;
    int32_t vol_env_tick;
    int32_t vol_env_point;
    int32_t vol_env_value;  // 16.16
    int32_t vol_env_volume;  // 0..64
    int32_t vol_env_step;   // 16.16 per tick
    uint8_t vol_env_stopped;
    int32_t pan_env_tick;
    int32_t pan_env_point;
    int32_t pan_env_value;
    int32_t pan_env_panning;  // 0..64, 32 = no change
    int32_t pan_env_step;
    uint8_t pan_env_stopped;
    int32_t fade_volume;  // 65536 down to 0
    int32_t auto_vibrato_position;  // 0..255
    int32_t auto_vibrato_sweep;
    uint8_t key_off;
    uint8_t instrument_index;  // 0-based
    uint8_t real_note;
    int32_t note_period;
    uint8_t effect;
    int32_t sample_offset;  // units of 256 frames
    uint8_t porta_down_speed;
    uint8_t porta_up_speed;
    uint8_t xfine_porta_down;
    uint8_t xfine_porta_up;
    uint8_t volume_slide;
    uint8_t panning_slide;
    uint8_t retrig_volume;
    uint8_t retrig_interval;
    int32_t porta_target;
    uint8_t porta_speed;
    int8_t vibrato_position;  // -32..31
    uint8_t vibrato_speed;
    uint8_t vibrato_depth;
    int8_t tremolo_position;  // -32..31
    uint8_t tremolo_speed;
    uint8_t tremolo_depth;
    uint8_t tremor_position;
    uint8_t tremor_on;
    uint8_t tremor_off;
    int32_t loop_row;
    int32_t loop_count;
    uint8_t wave_control;  // low nibble vibrato, high nibble tremolo
    uint8_t fine_volume_slide;
    uint8_t fine_porta_up;
    uint8_t fine_porta_down;
};

constexpr int max_channels = 32;
extern Channel channels[max_channels];

struct RowMarks {
    uint8_t jump_mark;
    int32_t loop_jump_row;  // -1 for none
    // The current track's volume, period and panning before its cell was
    // applied: a note delay (ED) puts them back.
    int32_t kept_volume;
    int32_t kept_period;
    int32_t kept_panning;
};

enum class Envelope { volume, panning };

void player_tick(Song& song);
void player_process_row(Song& song);
void song_set_bpm(Song& song, int bpm);
void channel_reset(Channel& channel, Sample& sample);
void channel_volume_column(Channel& channel, uint8_t value);
int amiga_period(int note, int finetune);

void player_update_effects(Song& song);
void channel_tone_porta(Channel& channel);
void channel_vibrato(Channel& channel);
void channel_tremolo(Channel& channel);
void channel_tremor(Channel& channel);
void channel_volume_slide(Channel& channel);

void envelope_step(Channel& channel, Instrument& instrument, Envelope envelope);
void envelope_set_position(Channel& channel, Instrument& instrument, int tick);
void channel_fade_out(Channel& channel, Instrument& instrument);
void channel_auto_vibrato(Channel& channel, Instrument& instrument);

void channel_first_tick_effect(Song& song, Channel& channel, Note& cell, Instrument& instrument,
                               Sample& sample, RowMarks& marks);
