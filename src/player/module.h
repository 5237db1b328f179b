// What the loader reads from an XM file: the module, its patterns of cells,
// its instruments and samples. A loaded module is never changed by playing
// it, so any number of players may share one, on any threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xm_effects.h"

// ---------------------------------------------------------------------------
// Song source: five operations over where the bytes come from, handed to
// each load. `name` is an opaque value handed through from the load: a path
// for the disk source, a ByteSpan for the span source, ignored by the source
// over the embedded song.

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

// All five set.
bool file_callbacks_complete(const FileCallbacks& callbacks);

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

// The three sources as sets.
extern const FileCallbacks memory_source;
extern const FileCallbacks span_source;
extern const FileCallbacks disk_source;

struct SongFile {
    FileCallbacks callbacks;
    void* handle;
};

// Null when the set is incomplete or the source cannot be opened.
SongFile* song_file_open(const FileCallbacks& callbacks, const void* name);
void song_file_close(SongFile* file);
int32_t song_file_read(void* buffer, int32_t count, SongFile* file);
void song_file_seek(SongFile* file, int32_t offset, uint8_t mode);
int32_t song_file_tell(SongFile* file);

// ---------------------------------------------------------------------------
// The module.

// One entry of a pattern: a track's note, instrument, volume column and
// effect on one row (the numbers by name in xm_effects.h).
struct Cell {
    uint8_t note;           // 0 none, 1..96, cell_key_off
    uint8_t instrument;     // 1-based, 0 none
    uint8_t volume_column;
    uint8_t effect;         // 0..35
    uint8_t param;
};

struct Pattern {
    int32_t rows;
    Cell* cells;  // rows x channel_count, row-major
};

struct EnvelopePoint {
    uint16_t tick;
    uint16_t value;
};

// The file holds twelve points per envelope; the loader cuts longer ones.
constexpr int max_envelope_points = 12;

// Envelope flag bits.
enum : uint8_t { envelope_on = 1, envelope_sustain = 2, envelope_loop = 4 };

// A volume or panning envelope of an instrument.
struct Envelope {
    EnvelopePoint points[max_envelope_points];
    uint8_t point_count;  // 0..max_envelope_points
    uint8_t sustain;
    uint8_t loop_start;
    uint8_t loop_end;
    uint8_t flags;
};

enum : uint8_t { loop_none = 1, loop_forward = 2, loop_pingpong = 4 };

struct Sample {
    int16_t* data;  // length + 8 values; null when length is 0
    // A stereo sample's right channel, laid out as `data` (which then holds
    // the left); null for a mono sample.
    int16_t* data_right;
    uint32_t length;       // samples
    uint32_t loop_start;   // samples
    uint32_t loop_length;  // samples; loop end = loop_start + loop_length
    uint8_t default_volume;  // 0..64
    int8_t finetune;       // as loaded; a player keeps its own copy (E5 changes it)
    uint32_t default_panning;  // 0..255
    uint8_t bits;       // 16 once converted
    uint8_t loop_mode;  // loop_none, loop_forward or loop_pingpong
    int8_t relative_note;
    char name[23];  // printable ASCII, trailing spaces cut
};

// A keymap byte can name more, but trackers write at most 32 samples.
constexpr int max_instrument_samples = 32;

struct Instrument {
    uint32_t sample_count;  // 0..max_instrument_samples
    Sample* samples[max_instrument_samples];  // null for free slots
    uint8_t keymap[96];
    Envelope volume_envelope;
    Envelope panning_envelope;
    uint8_t vibrato_type;
    uint8_t vibrato_sweep;
    uint8_t vibrato_depth;
    uint8_t vibrato_rate;
    uint16_t fadeout;  // twice the file's value
    char name[23];     // printable ASCII, trailing spaces cut
};

constexpr int max_channels = 32;
constexpr int max_instruments = 128;  // a cell can name no more

// The song flag bits of the header.
enum : uint16_t { song_flag_linear_frequencies = 1 };

struct Module {
    Pattern* patterns;
    Instrument* instruments;
    int16_t song_length;
    int16_t restart_position;
    int16_t channel_count;  // 1..max_channels
    int32_t used_pattern_count;
    int32_t pattern_count;
    int16_t instrument_count;
    uint16_t song_flags;  // song_flag_* bits
    int16_t default_speed;
    int16_t default_bpm;
    uint8_t order_table[256];
    uint8_t default_global_volume;
    char name[21];     // printable ASCII, trailing spaces cut
    char tracker[21];  // the program that wrote the file, likewise
    uint8_t panning_law;  // panning_law_*: how a panning splits between the sides
};

// How a panning p (0 left .. 255 right) gives the two sides' gains, as
// the program that wrote the file heard it: FastTracker 2 and the trackers
// that follow it take the square roots of (256 - p) / 256 and p / 256,
// others those fractions themselves.
enum : uint8_t { panning_law_linear = 0, panning_law_square_root = 1 };

// Whether the song's periods follow the linear frequency table (else the
// Amiga table).
inline bool module_linear_frequencies(const Module& module) {
    return (module.song_flags & song_flag_linear_frequencies) != 0;
}

// The stand-ins for a missing instrument or sample: silent, never changed.
extern const Sample silent_sample;
extern const Instrument silent_instrument;

// Why a load was refused, for callers that act on it rather than print it.
enum LoadFailure : uint8_t {
    load_ok = 0,
    load_cannot_open,    // the source would not open, or failed while read
    load_out_of_memory,
    load_not_xm,         // no XM signature
    load_unsupported,    // an XM module this player cannot play
};

// What a load did beyond the plain walk: why it refused the file, what it
// repaired, and what loads but will not play as the author meant. Tools print
// it; the presentation does not ask.
struct LoadReport {
    std::string error;                 // empty when the module loaded
    LoadFailure failure = load_ok;     // the kind of the error
    std::vector<std::string> repairs;  // one line per repair
    std::vector<std::string> warnings;  // one line per warning
    // No pattern the order table reaches holds a note, or no instrument
    // holds sample data: playing gives silence to the end.
    bool nothing_to_play = false;
    std::string module_name;
    int32_t file_pattern_count = 0;    // P as the file gives it
    uint16_t version = 0;
    int32_t end_position = 0;          // where the walk ended in the file
    std::string layout;                // the arrangement of the file that was read
    std::vector<std::string> decoded;  // one line per sample decoded from a compressed form
};

// Called instead of reading each sample's bytes: it fills `buffer` itself
// (the values are then taken as they are, without the delta decoding).
using SampleLoadFn = void (*)(void* buffer, int32_t byte_count, int32_t bits, int32_t instrument_index,
                              int32_t sample_index);

// Loads a module from `name` through `source`. Null with report->error set
// when the module is refused.
Module* module_load(const FileCallbacks& source, const void* name, LoadReport* report = nullptr,
                    SampleLoadFn on_sample_load = nullptr);
// Through the memory, span and disk sources.
Module* module_load_embedded(LoadReport* report = nullptr);
Module* module_load_bytes(const uint8_t* data, int32_t size, LoadReport* report = nullptr);
Module* module_load_path(const char* path, LoadReport* report = nullptr);
void module_free(Module* module);

// What the first bytes of a file say before any load: they begin an XM module
// whose header the loader takes (signature, version, channel count), they are
// too few to tell, or the loader would refuse them, and why.
enum ProbeVerdict : uint8_t { probe_xm, probe_more, probe_not_xm, probe_unsupported };
struct XmProbe {
    ProbeVerdict verdict;
    uint16_t version;    // as stored (0x0104 for 1.04); 0 when not reached
    uint16_t channels;   // 0 when not reached
    const char* layout;  // the version's layout as a load reports it; null when none
};
// The bytes xm_probe needs to decide every file.
constexpr int32_t xm_probe_bytes = 70;
XmProbe xm_probe(const uint8_t* data, int64_t size);

int xm_load(Module* module, SongFile* file, LoadReport* report, SampleLoadFn on_sample_load = nullptr);
