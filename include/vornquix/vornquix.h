/* vornquix: an XM (Extended Module) player library.
 *
 * Load a module from memory, a file or the caller's own callbacks, ask what
 * it holds (down to each pattern cell), and render it as interleaved stereo
 * frames (16-bit or float) at any frame rate, with seeking by order, row or
 * time, looping, track muting and a master volume. Plain C; every handle is
 * opaque.
 *
 * Threads: a module is never changed by playing it: any number of players,
 * on any threads, may share one, and every vq_module_* query may be called
 * from any thread at any time. A report is likewise read-only. One player
 * belongs to one thread at a time (calls on one player must not overlap);
 * different players are independent.
 *
 * Real-time safety: the calls marked "never allocates or blocks" take no
 * lock, make no system call and allocate no memory, so an audio callback may
 * make them. Loading, creating and freeing allocate.
 *
 * Errors: functions that can fail return a negative VQ_ERROR_* code (or NULL),
 * and a load says why in its report; vq_error_string gives a code's text.
 * Strings belong to the handle they came from and live as long as it; a null
 * handle or an index out of range gives NULL. Instruments, samples, orders,
 * patterns and tracks count from 0 (the first instrument, 1 in a pattern, is
 * instrument 0 here). Units: frames are stereo pairs, rates frames per
 * second, times seconds.
 *
 * Compatibility: the library only grows. Every function keeps its meaning
 * and its symbol (VORNQUIX_0.1 for 0.1.0's); those added later say "Since".
 */
#ifndef VORNQUIX_VORNQUIX_H
#define VORNQUIX_VORNQUIX_H

#include <stddef.h>
#include <stdint.h>

#define VQ_VERSION_MAJOR 0
#define VQ_VERSION_MINOR 3
#define VQ_VERSION_PATCH 0
/* (major << 16) | (minor << 8) | patch, as vq_version() returns it. */
#define VQ_VERSION ((VQ_VERSION_MAJOR << 16) | (VQ_VERSION_MINOR << 8) | VQ_VERSION_PATCH)

#if defined(_WIN32) && defined(VQ_BUILDING_DLL)
#define VQ_API __declspec(dllexport)
#elif defined(_WIN32)
#define VQ_API
#elif defined(__GNUC__)
#define VQ_API __attribute__((visibility("default")))
#else
#define VQ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version, as VQ_VERSION packs it; compare with the header's
 * VQ_VERSION to learn whether the library running is older than the header a
 * program was built with. Thread-safe; never allocates or blocks. */
VQ_API uint32_t vq_version(void);
/* The same as text, "0.3.0". Static: never NULL, never freed. Thread-safe;
 * never allocates or blocks. */
VQ_API const char* vq_version_string(void);

enum {
    VQ_OK = 0,
    VQ_ERROR_ARGUMENT = -1,    /* a null handle or a value out of range */
    VQ_ERROR_MEMORY = -2,
    VQ_ERROR_ENDED = -3,       /* the song has ended and the player does not loop */
    /* Since 0.2.0: why a load or a probe refused a file. */
    VQ_ERROR_IO = -4,          /* the file or source could not be opened, read or sought */
    VQ_ERROR_FORMAT = -5,      /* not an XM module */
    VQ_ERROR_UNSUPPORTED = -6  /* an XM module this player cannot play (its version, its
                                  channel count, a sample form, a size over 2 GiB) */
};

/* Since 0.2.0. A short English text for a VQ_OK or VQ_ERROR_* code, such as
 * "not an XM module"; "unknown error" for any other value. The text is
 * static: never NULL, never freed. Thread-safe; never allocates or blocks. */
VQ_API const char* vq_error_string(int code);

typedef struct vq_module vq_module;
typedef struct vq_player vq_player;
typedef struct vq_report vq_report;

/* ------------------------------------------------------------------------
 * Loading. Every load reads the whole module into memory of its own (the
 * caller's bytes or file are not kept) and checks every count in it against
 * what the file holds: no file, however damaged, crashes or hangs the
 * library. What cannot be played is refused; what can be repaired is, and
 * said. `report` may be NULL; otherwise *report receives a report (also when
 * the load fails) that the caller frees with vq_report_free (NULL only when
 * memory ran out). The module belongs to the caller, who frees it with
 * vq_module_free after every player made from it. Loads allocate, and read
 * files; any number may run at once on different threads. */

/* Loads a module from `size` bytes at `data`, which the caller keeps and
 * may free as soon as the call returns. NULL when refused: the report says
 * why (VQ_ERROR_ARGUMENT for data NULL with size above 0, VQ_ERROR_FORMAT,
 * VQ_ERROR_UNSUPPORTED for more than 2 GiB or what the player cannot play,
 * VQ_ERROR_MEMORY). */
VQ_API vq_module* vq_module_load_memory(const void* data, size_t size, vq_report** report);
/* Loads the module in the file at `path` (a file name as fopen takes it).
 * NULL when refused: the report says why, with the system's reason when the
 * file cannot be opened (VQ_ERROR_IO, also for a folder) and otherwise as
 * vq_module_load_memory. Blocks while the file is read. */
VQ_API vq_module* vq_module_load_file(const char* path, vq_report** report);
/* Frees a module and everything it holds; its strings go with it. Every
 * player made from it must be destroyed first. NULL is ignored. */
VQ_API void vq_module_free(vq_module* module);

/* Why the load failed, one line ("not an XM module (no ... signature)",
 * "unsupported channel count 40 (1 to 32 can be played)", ...); "" when it
 * did not. NULL for a null report. The report owns the text. */
VQ_API const char* vq_report_error(const vq_report* report);
/* How many repairs the loader made to make the file playable (a length cut
 * to what the file holds, an envelope point out of range, ...); 0 when none,
 * VQ_ERROR_ARGUMENT for a null report. */
VQ_API int vq_report_repair_count(const vq_report* report);
/* Repair `index` (0 to vq_report_repair_count - 1) as one line of English;
 * NULL for a null report or an index out of range. The report owns it. */
VQ_API const char* vq_report_repair(const vq_report* report, int index);
/* How many warnings the load gave: what loaded but will not play as the
 * file's author meant (for example patterns the order table names that the
 * file lacks); VQ_ERROR_ARGUMENT for a null report. */
VQ_API int vq_report_warning_count(const vq_report* report);
/* Warning `index` (0 to vq_report_warning_count - 1) as one line of English;
 * NULL for a null report or an index out of range. The report owns it. */
VQ_API const char* vq_report_warning(const vq_report* report, int index);
/* 1 when the module loaded but nothing in it can sound: no pattern the order
 * table reaches holds a note, or no instrument holds sample data (a warning
 * says which). Playing it gives silence to the end; a tool may refuse it.
 * 0 otherwise (also after a refusal); VQ_ERROR_ARGUMENT for a null report. */
VQ_API int vq_report_nothing_to_play(const vq_report* report);
/* Frees a report and its texts. NULL is ignored. The module it came with,
 * if any, lives on. */
VQ_API void vq_report_free(vq_report* report);
/* Since 0.2.0. Why the load failed as a code: VQ_OK when it did not, else
 * VQ_ERROR_ARGUMENT (a null pointer), VQ_ERROR_MEMORY, VQ_ERROR_IO,
 * VQ_ERROR_FORMAT or VQ_ERROR_UNSUPPORTED; vq_report_error says the same in
 * words, with the details. VQ_ERROR_ARGUMENT for a null report. Never
 * allocates or blocks. */
VQ_API int vq_report_error_code(const vq_report* report);

/* Since 0.2.0. Loading through the caller's own functions over any source
 * of bytes (an archive member, a network buffer, a game's file system).
 * `user` is handed to each call unchanged. The source must be able to seek,
 * to its end too: the loader finds the size that way and checks every count
 * in the file against it. */
/* Reads up to `count` bytes into `buffer`: the bytes read, 0 at the end,
 * negative on an error. */
typedef int64_t (*vq_read_fn)(void* user, void* buffer, size_t count);
/* Moves to `offset` from where `whence` (VQ_SEEK_*) says: 0, or negative on
 * an error. */
typedef int (*vq_seek_fn)(void* user, int64_t offset, int whence);
/* The position in bytes from the start, negative on an error. */
typedef int64_t (*vq_tell_fn)(void* user);
/* The values of stdio's SEEK_SET, SEEK_CUR and SEEK_END. */
enum { VQ_SEEK_SET = 0, VQ_SEEK_CUR = 1, VQ_SEEK_END = 2 };

/* Loads a module through `read`, `seek` and `tell`; the module starts at
 * the source's offset 0, wherever it stands now. Any negative
 * result of a callback refuses the load with VQ_ERROR_IO (a module is never
 * made from bytes a source failed to give); so does a null callback
 * (VQ_ERROR_ARGUMENT). The callbacks are called only during this call, on
 * the caller's thread; `report` as for vq_module_load_memory. */
VQ_API vq_module* vq_module_load_callbacks(vq_read_fn read, vq_seek_fn seek, vq_tell_fn tell, void* user,
                                           vq_report** report);

/* Since 0.2.0. What the first bytes of a file say, before any load: is it an
 * XM module this player reads, and in which layout? Give the first
 * VQ_PROBE_SIZE bytes (or the whole file when it is shorter). Returns
 * VQ_PROBE_XM (the signature, the version and the channel count are ones
 * the loader takes: the rest of the file may still be refused or repaired),
 * VQ_PROBE_MORE (the bytes agree so far but are too few to tell), or
 * VQ_ERROR_FORMAT (not an XM module), VQ_ERROR_UNSUPPORTED (an XM version or
 * channel count this player cannot play), VQ_ERROR_ARGUMENT (data NULL with
 * size above 0). `info` may be NULL; otherwise it receives what the bytes
 * told, also on a refusal. Reads only `data`; thread-safe, never allocates
 * or blocks. */
#define VQ_PROBE_SIZE 70
enum { VQ_PROBE_XM = 1, VQ_PROBE_MORE = 2 };
typedef struct vq_probe_info {
    int version;        /* the format version as stored, 0x0104 for 1.04; 0 when not reached */
    int channels;       /* the header's channel count; 0 when not reached */
    const char* layout; /* the version's layout, as vq_module_layout says it; "" when the
                           version is not one the player reads. Static: never freed. */
} vq_probe_info;
VQ_API int vq_probe(const void* data, size_t size, vq_probe_info* info);

/* ------------------------------------------------------------------------
 * What a module holds. Names are as stored (printable ASCII, trailing
 * spaces cut, at most 22 characters); never NULL for a valid module and
 * index. The module owns every string. Counts and numbers are
 * VQ_ERROR_ARGUMENT for a null module or an index out of range. All of
 * these read the module only: thread-safe, and they never allocate or block
 * (but the first vq_module_duration, which plays the song through once). */

/* The song's name from the file's header ("" when it has none). */
VQ_API const char* vq_module_name(const vq_module* module);
/* The name of the program that wrote the file, as the header gives it. */
VQ_API const char* vq_module_tracker(const vq_module* module);
/* How the file was arranged (its format version's layout), one line, such
 * as "1.04: patterns, then each instrument with its sample data". */
VQ_API const char* vq_module_layout(const vq_module* module);
/* How many samples were stored in a compressed form and decoded on load. */
VQ_API int vq_module_decoded_count(const vq_module* module);
/* Decoded sample `index` (0 to vq_module_decoded_count - 1) as one line
 * naming the instrument and sample. */
VQ_API const char* vq_module_decoded(const vq_module* module, int index);
/* The number of tracks (channels) of every pattern: 1 to 32. */
VQ_API int vq_module_channels(const vq_module* module);
/* The song length: how many entries of the order table play, 1 to 256. */
VQ_API int vq_module_orders(const vq_module* module);
/* The order the song goes back to after its last, 0 to vq_module_orders - 1. */
VQ_API int vq_module_restart(const vq_module* module);
/* The number of patterns, those the order table names but the file lacks
 * included (they play as 64 empty rows). */
VQ_API int vq_module_patterns(const vq_module* module);
/* The pattern that order `order` (0 to vq_module_orders - 1) plays. */
VQ_API int vq_module_order_pattern(const vq_module* module, int order);
/* The rows of pattern `pattern` (0 to vq_module_patterns - 1): 0 to 256. */
VQ_API int vq_module_pattern_rows(const vq_module* module, int pattern);
/* The number of instruments, 0 to 128. */
VQ_API int vq_module_instruments(const vq_module* module);
/* The name of instrument `instrument` (0 to vq_module_instruments - 1). */
VQ_API const char* vq_module_instrument_name(const vq_module* module, int instrument);
/* The number of samples of an instrument, 0 to 32. */
VQ_API int vq_module_samples(const vq_module* module, int instrument);
/* The name of sample `sample` (0 to vq_module_samples - 1) of an instrument. */
VQ_API const char* vq_module_sample_name(const vq_module* module, int instrument, int sample);
/* The frequency table the song's pitches follow: 1 linear, 0 Amiga. */
VQ_API int vq_module_linear_frequencies(const vq_module* module);
/* The ticks per row the song starts with (the header's speed). */
VQ_API int vq_module_initial_speed(const vq_module* module);
/* The beats per minute the song starts with (the header's BPM). */
VQ_API int vq_module_initial_bpm(const vq_module* module);
/* Seconds from the start to where the song comes back to a row it has
 * played (found without mixing, at 44,100 frames a second); negative when it
 * does not within 30 minutes, or for a null module. The first call plays the
 * song through unheard (milliseconds for most songs) and keeps the answer;
 * a call on another thread meanwhile waits for it. Later calls never
 * allocate or block. */
VQ_API double vq_module_duration(const vq_module* module);
/* The same in frames at `rate` (8,000 to 192,000): exactly the frames a
 * player at that rate renders before it stops at the end. VQ_ERROR_ENDED
 * when the song does not end within 30 minutes, VQ_ERROR_ARGUMENT for a null
 * module or a rate out of range. Since 0.2.0. */
VQ_API int64_t vq_module_duration_frames(const vq_module* module, int32_t rate);

/* ------------------------------------------------------------------------
 * Patterns (since 0.2.0), for pattern views and followers. `pattern` counts
 * from 0 as vq_module_order_pattern gives it, `row` from 0 to
 * vq_module_pattern_rows - 1, `channel` from 0 to vq_module_channels - 1.
 * A pattern the order table names but the file lacks reads as the empty
 * 64-row pattern that plays; a pattern past 255, which no order can name,
 * reads as empty. These calls read the module only: thread-safe, and they
 * never allocate or block (safe in an audio callback). */

#define VQ_NOTE_OFF 97 /* the note of a key-off */

/* One cell as the pattern holds it. */
typedef struct vq_cell {
    int note;       /* 0 none, 1..96 (1 is C-0, 49 is C-4), VQ_NOTE_OFF */
    int instrument; /* 0 none, else 1..128 as the pattern numbers it (instrument
                       index + 1) */
    int volume;     /* the volume column byte: 0 none, 0x10..0x50 volume 0..64,
                       0x60..0xFF a volume-column command */
    int effect;     /* 0..35: 0..9, then A = 10 ... Z = 35 */
    int param;      /* 0..255 */
} vq_cell;

/* The cell at (pattern, row, channel) into *cell; VQ_OK, or
 * VQ_ERROR_ARGUMENT for a null module or cell or an index out of range. */
VQ_API int vq_module_cell(const vq_module* module, int pattern, int row, int channel, vq_cell* cell);

/* The width of a cell as text, without the terminating NUL. */
#define VQ_CELL_TEXT_LENGTH 13

/* The cell as tracker text, "C-4 01 40 A0F": note (C-4, C#4, "===" for a
 * key-off), instrument in hex, the volume column (a volume as 00..40 in hex,
 * else a command letter and its nibble: -x +x volume slide down and up, Dx Ux
 * fine volume slide down and up, Sx vibrato speed, Vx vibrato depth, Px
 * panning, Lx Rx panning slide left and right, Mx tone portamento), effect
 * and parameter; an empty field as dashes ("--- -- -- ---"). Writes at most
 * `size` bytes with the NUL (VQ_CELL_TEXT_LENGTH + 1 hold it all) and
 * returns VQ_CELL_TEXT_LENGTH, or VQ_ERROR_ARGUMENT as vq_module_cell (or for
 * text NULL with size above 0). */
VQ_API int vq_module_cell_text(const vq_module* module, int pattern, int row, int channel, char* text,
                               size_t size);

/* A whole row as text for a view `width` characters wide: the cells of
 * channels first_channel, first_channel + 1, ... as vq_module_cell_text
 * writes them, separated by '|', as many whole cells as fit in `width` and
 * in `size` - 1 bytes. Returns the number of channels written (0 when not
 * even one fits: `text` is then ""), or VQ_ERROR_ARGUMENT for a null
 * module, a pattern, row or first channel out of range, a negative width,
 * or text NULL with size above 0. */
VQ_API int vq_module_row_text(const vq_module* module, int pattern, int row, int first_channel, int width,
                              char* text, size_t size);

/* ------------------------------------------------------------------------
 * Playing. A player renders interleaved stereo frames, left first, at
 * `rate` frames per second (8,000 to 192,000). It holds a pointer to the
 * module, which must outlive it. One player belongs to one thread at a time;
 * between vq_player_create and vq_player_destroy none of its calls allocates
 * or blocks, so an audio callback may render, seek, mute and read the
 * position. */

/* A player at the start of the song (order 0, row 0, the module's tempo),
 * not looping, no track muted, master volume 1.0. NULL for a null module, a
 * rate outside 8,000 to 192,000, or when memory runs out. Allocates; the
 * caller destroys it with vq_player_destroy. */
VQ_API vq_player* vq_player_create(const vq_module* module, int32_t rate);
/* Destroys a player (the module lives on). NULL is ignored. */
VQ_API void vq_player_destroy(vq_player* player);

/* Renders up to `count` frames (2 * count values) into `frames`; returns
 * the frames written: fewer only when the song ends and the player does not
 * loop (then 0 from there on), or VQ_ERROR_ARGUMENT for a null player, or
 * frames NULL with count above 0. The output does not depend on how the
 * song is sliced into calls. 16-bit frames are exactly what vornquix-render
 * writes (clipped to the 16-bit range); float frames are the same mix
 * divided by 32,768, not clipped. Never allocates or blocks. */
VQ_API long vq_player_render_s16(vq_player* player, int16_t* frames, size_t count);
/* As vq_player_render_s16, as floats (full scale 1.0, not clipped). */
VQ_API long vq_player_render_f32(vq_player* player, float* frames, size_t count);

typedef struct vq_position {
    int order;
    int pattern;
    int row;
    int speed;      /* ticks per row, now */
    int bpm;        /* now */
    double seconds; /* song time of the frames rendered so far; when the song
                       loops, the time of the row it goes back to */
} vq_position;

/* Where the last rendered frame stands, into *position: VQ_OK, or
 * VQ_ERROR_ARGUMENT for a null player or position. Never allocates or
 * blocks. */
VQ_API int vq_player_position(const vq_player* player, vq_position* position);
/* Starts over at `order` (0 to vq_module_orders - 1), row 0, with the tempo,
 * volumes and effect memories playing from the start would have there (the
 * voices of before fade out). VQ_OK, or VQ_ERROR_ARGUMENT for a null player
 * or an order outside the song (nothing changes). Never allocates or blocks,
 * but runs the song's ticks from the start up to the order, unheard: its time
 * grows with how far into the song the order lies. */
VQ_API int vq_player_seek_order(vq_player* player, int order);
/* Starts over at the row start of (order, row), likewise: from there the
 * song sounds exactly as when played to it from the start, while the voices
 * sounding before fade out over a few milliseconds. VQ_OK, or
 * VQ_ERROR_ARGUMENT for a null player or a position outside the song. Since
 * 0.2.0. */
VQ_API int vq_player_seek(vq_player* player, int order, int row);
/* Starts over at the last row start at or before `seconds` of song time
 * (as vq_position counts it), likewise; VQ_ERROR_ARGUMENT for a null player
 * or a time below 0 or at or past the song's end. Since 0.2.0. */
VQ_API int vq_player_seek_time(vq_player* player, double seconds);
/* Off (0, the default): rendering stops where the song comes back to a row
 * it has played. On (any other value): it plays on from there. Switched off
 * after a loop, it stops where the song comes back again (the end of the
 * pass that plays); switched on after the stop, it plays on. Since 0.3.0
 * the same as vq_player_set_repeat with VQ_REPEAT_FOREVER (on) or 0 (off).
 * VQ_OK, or VQ_ERROR_ARGUMENT for a null player. Never allocates or blocks. */
VQ_API int vq_player_set_loop(vq_player* player, int loop);
/* Silences (1) or restores (0) track 0..channels-1, with a short fade.
 * Seeking keeps the mutes. VQ_OK, or VQ_ERROR_ARGUMENT for a null player or
 * a track outside the module. Never allocates or blocks. */
VQ_API int vq_player_set_track_mute(vq_player* player, int track, int muted);
/* A gain on the whole mix, 0.0 to 4.0, reached with a short fade; 1.0 (the
 * default) changes nothing. VQ_OK, or VQ_ERROR_ARGUMENT for a null player
 * or a gain outside 0.0 to 4.0 (NaN too; the gain stays). Never allocates or
 * blocks. */
VQ_API int vq_player_set_master_volume(vq_player* player, double gain);
/* 1 once the song has come back to a row it played (whether looping or not);
 * 0 before, and again after a seek; VQ_ERROR_ARGUMENT for a null player.
 * Never allocates or blocks. */
VQ_API int vq_player_ended(const vq_player* player);

/* ------------------------------------------------------------------------
 * Position, channels and demo sync (since 0.3.0): where the song stands at
 * any recently rendered frame, what each track plays at the last rendered
 * frame, its level, and when each instrument and sample was last struck.
 * Frames here count on the player's own clock (vq_player_frames): frame 0 is
 * the first frame the player rendered after vq_player_create. Like the other
 * player calls these belong to the player's thread, and between
 * vq_player_create and vq_player_destroy none of them allocates or blocks:
 * an audio callback may make them. */

/* How often the song plays again after its first pass: 0 once (the
 * default), N N more times, VQ_REPEAT_FOREVER (-1) without end. Rendering
 * stops where the song comes back to a row it played for the (N + 1)-th
 * time, counted from the start or from the last seek; a count set lower than
 * the returns already played stops at the next one. vq_player_set_loop(p, 1)
 * is repeat forever and (p, 0) repeat 0: each sets what the other reads.
 * VQ_OK, or VQ_ERROR_ARGUMENT for a null player or a count below -1 (the
 * count stays). */
#define VQ_REPEAT_FOREVER (-1)
VQ_API int vq_player_set_repeat(vq_player* player, int count);

/* Frames rendered since the player was created: the player's own clock,
 * which seeks do not reset (the sum of what the render calls returned).
 * VQ_ERROR_ARGUMENT for a null player. */
VQ_API int64_t vq_player_frames(const vq_player* player);

/* Where frame `frame` of that clock stood, into *position: the order, row,
 * speed and BPM of the row start at or before it that the playback recorded,
 * and the song time at the frame's start (a row start's own frame gives the
 * row start's time). For a program whose output lags the render (a sound
 * device's buffer) this is the position heard now: ask for
 * vq_player_frames - the frames still queued. Row starts before a seek stay:
 * a frame rendered before the seek reads where it stood then. Frames from
 * about the last 4,096 row starts are kept; VQ_ERROR_ARGUMENT for a null
 * player or position, a frame below 0, one older than the oldest row start
 * kept, or one at or past vq_player_frames (not rendered yet). */
VQ_API int vq_player_position_at(const vq_player* player, int64_t frame, vq_position* position);

/* A track (channel) as it sounds at the last rendered frame. */
typedef struct vq_channel {
    int note;          /* the note last struck on the track, 1..96 as vq_cell counts
                          (49 is C-4), 0 none yet */
    int instrument;    /* of that note, 0-based; -1 none */
    int sample;        /* of that note, 0-based within the instrument; -1 none */
    int volume;        /* 0..64: the volume the track's note sounds with now, its
                          volume column and effects, volume envelope, fade-out and
                          the song's global volume applied (not the track mute nor
                          the master volume) */
    int panning;       /* 0..255 (0 hard left, 128 the middle, 255 hard right):
                          the note's panning with its panning envelope applied */
    double frequency;  /* the rate the sample is played at, Hz (8,363 for C-4 of
                          a sample with no finetune or relative note); 0 when no
                          sample plays (none struck, or it ran out) */
    int sounding;      /* 1 when the track's voice plays a sample at a volume
                          above 0 and the track is not muted; 0 otherwise (a
                          sample that runs out stops sounding at its end) */
    int muted;         /* 1 when vq_player_set_track_mute silenced the track */
    /* The level of what the track put into the frames of the last render
     * call: peak and RMS of its left and right values with its volume,
     * panning and mute fade applied, before the master volume and clipping,
     * full scale 1.0 (as vq_player_render_f32 writes). These are exactly the
     * peak and RMS of that call's frames in a render of the same song in
     * which every other track is muted from the start. Measured only while
     * vq_player_set_levels is on; 0 otherwise, and 0 after a call that
     * rendered no frame. */
    float peak_left, peak_right;
    float rms_left, rms_right;
    int64_t struck_frame; /* the frame (vq_player_frames' clock) at which the
                             track's last note began to sound: the first frame of
                             the tick that struck it (the delayed tick of a note
                             delay); -1 never */
} vq_channel;

/* The state of track `channel` (0 to vq_module_channels - 1) at the last
 * rendered frame, into *state; before the first render, the start's (no
 * note, nothing sounding). The player notes its tracks tick by tick only
 * once this call or vq_player_set_levels(player, 1) has asked for it (it
 * costs a little every tick): the first call's volume, panning, frequency
 * and sounding may be those of up to 20 ms after the last rendered frame,
 * those of every later call are exact to the frame. Make the call once
 * before the first render to have every answer exact. The note, instrument,
 * sample and struck frame are always exact. VQ_OK, or VQ_ERROR_ARGUMENT for
 * a null player or state or a channel out of range. */
VQ_API int vq_player_channel(const vq_player* player, int channel, vq_channel* state);

/* Demo sync: the frame (vq_player_frames' clock) at which instrument
 * `instrument` (0 to vq_module_instruments - 1) was last struck on any
 * track, as heard up to the last rendered frame (a note struck in the
 * frames not yet rendered does not count): the first frame of the tick
 * that struck it. -1 when it has not been struck (also when only notes
 * that map to none of its samples named it). VQ_ERROR_ARGUMENT, which is
 * also -1, for a null player or an index out of range: check the index
 * against vq_module_instruments where the two must be told apart. */
VQ_API int64_t vq_player_instrument_struck(const vq_player* player, int instrument);
/* The same for sample `sample` (0 to vq_module_samples - 1) of instrument
 * `instrument`. */
VQ_API int64_t vq_player_sample_struck(const vq_player* player, int instrument, int sample);

/* Levels cost time in the mixer (each sounding voice is mixed twice), so
 * they are measured only once asked for: vq_player_set_levels(player, 1)
 * measures them from the next mixed block of frames on (those of the 20 ms
 * block the player has mixed ahead already read 0), (player, 0) stops. Off
 * by default (levels read 0). The sound is the same bits either way. VQ_OK,
 * or VQ_ERROR_ARGUMENT for a null player. */
VQ_API int vq_player_set_levels(vq_player* player, int on);

/* ------------------------------------------------------------------------
 * Sound options (since 0.3.0). Each is off by default: a player left at its
 * defaults sounds exactly as before, to the bit. Like the other player calls
 * they belong to the player's thread, never allocate or block (an audio
 * callback may make them), and apply from the next mixed block of frames on
 * (the 20 ms block the player has mixed ahead keeps the old setting). */

/* A gain on track `track` (0 to channels - 1), 0.0 (silent) to 1.0 (the
 * default: unchanged), reached with the same short fade as a mute. It scales
 * the track's voices' gains, which are steps of about 1/32,640 of full
 * volume, so only vanishingly small gains round to silence. Independent of
 * the mute: a muted track stays silent, and unmuted comes back at its
 * volume. Seeking keeps it. VQ_OK, or VQ_ERROR_ARGUMENT for a null player, a
 * track outside the module or a volume outside 0.0 to 1.0 (NaN too; the
 * volume stays). */
VQ_API int vq_player_set_channel_volume(vq_player* player, int track, double volume);

/* The stereo width, percent: 100 (the default) is the mix as the module
 * pans it, 0 mono (left and right the same bits), 200 twice as wide. It acts
 * on each voice's pair of gains: their mid stays, their side is scaled by
 * percent / 100, and a gain that would go below zero stays at zero (so
 * above 100 a voice panned hard to one side only grows louder there).
 * Reached with a short fade. VQ_OK, or VQ_ERROR_ARGUMENT for a null player
 * or a percent outside 0 to 200 (the width stays). */
VQ_API int vq_player_set_stereo_separation(vq_player* player, int percent);

/* How samples are read between their values. */
typedef enum vq_interpolation {
    VQ_INTERPOLATION_LINEAR = 0, /* the default: linear, the player's own sound */
    VQ_INTERPOLATION_CUBIC = 1,  /* a four-value cubic (Catmull-Rom): less aliasing */
    VQ_INTERPOLATION_SINC = 2    /* an eight-value Kaiser-windowed sinc: the least aliasing */
} vq_interpolation;

/* Sets the interpolation (a vq_interpolation value). The cubic and the sinc
 * take a few times the mixing time of the linear one (see the README for
 * figures); they read a sample's loop around its ends. Switched without a
 * fade. VQ_OK, or VQ_ERROR_ARGUMENT for a null player or an unknown mode
 * (the mode stays). */
VQ_API int vq_player_set_interpolation(vq_player* player, int mode);

#ifdef __cplusplus
}
#endif

#endif /* VORNQUIX_VORNQUIX_H */
