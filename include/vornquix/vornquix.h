/* vornquix: an XM (Extended Module) player library.
 *
 * Load a module from memory or a file, ask what it holds, and render it as
 * interleaved stereo frames (16-bit or float) at any frame rate, with seeking
 * by order, looping, track muting and a master volume. Plain C; every handle
 * is opaque. A module is never changed by playing it: any number of players,
 * on any threads, may share one. One player belongs to one thread at a time.
 *
 * Errors: functions that can fail return a negative VQ_ERROR_* code (or NULL),
 * and a load says why in its report. Strings belong to the handle they came
 * from and live as long as it; a null handle or an index out of range gives
 * NULL. Instruments, samples, orders, patterns and tracks count from 0 (the
 * first instrument, 1 in a pattern, is instrument 0 here).
 */
#ifndef VORNQUIX_VORNQUIX_H
#define VORNQUIX_VORNQUIX_H

#include <stddef.h>
#include <stdint.h>

#define VQ_VERSION_MAJOR 0
#define VQ_VERSION_MINOR 1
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

/* The library's version, as VQ_VERSION; compare with the header's. */
VQ_API uint32_t vq_version(void);
/* "0.1.0" */
VQ_API const char* vq_version_string(void);

enum {
    VQ_OK = 0,
    VQ_ERROR_ARGUMENT = -1,  /* a null handle or a value out of range */
    VQ_ERROR_MEMORY = -2,
    VQ_ERROR_ENDED = -3      /* the song has ended and the player does not loop */
};

typedef struct vq_module vq_module;
typedef struct vq_player vq_player;
typedef struct vq_report vq_report;

/* ------------------------------------------------------------------------
 * Loading. `report` may be NULL; otherwise *report receives a report (also
 * when the load fails) that the caller frees with vq_report_free (NULL only
 * when memory ran out). */

VQ_API vq_module* vq_module_load_memory(const void* data, size_t size, vq_report** report);
VQ_API vq_module* vq_module_load_file(const char* path, vq_report** report);
VQ_API void vq_module_free(vq_module* module);

/* Why the load failed; "" when it did not. */
VQ_API const char* vq_report_error(const vq_report* report);
/* What the loader repaired to make the file playable, one line each. */
VQ_API int vq_report_repair_count(const vq_report* report);
VQ_API const char* vq_report_repair(const vq_report* report, int index);
/* What loaded but will not play as the file's author meant (for example
 * patterns the order table names that the file lacks), one line each. */
VQ_API int vq_report_warning_count(const vq_report* report);
VQ_API const char* vq_report_warning(const vq_report* report, int index);
/* 1 when the module loaded but nothing in it can sound: no pattern the order
 * table reaches holds a note, or no instrument holds sample data (a warning
 * says which). Playing it gives silence to the end; a tool may refuse it. */
VQ_API int vq_report_nothing_to_play(const vq_report* report);
VQ_API void vq_report_free(vq_report* report);

/* ------------------------------------------------------------------------
 * What a module holds. Names are as stored (printable ASCII, trailing
 * spaces cut); never NULL for a valid module and index. */

VQ_API const char* vq_module_name(const vq_module* module);
VQ_API const char* vq_module_tracker(const vq_module* module);
/* How the file was arranged (its format version's layout), one line. */
VQ_API const char* vq_module_layout(const vq_module* module);
/* The samples decoded from a compressed form, one line each. */
VQ_API int vq_module_decoded_count(const vq_module* module);
VQ_API const char* vq_module_decoded(const vq_module* module, int index);
VQ_API int vq_module_channels(const vq_module* module);
VQ_API int vq_module_orders(const vq_module* module);       /* song length */
VQ_API int vq_module_restart(const vq_module* module);      /* restart position */
VQ_API int vq_module_patterns(const vq_module* module);
VQ_API int vq_module_order_pattern(const vq_module* module, int order);
VQ_API int vq_module_pattern_rows(const vq_module* module, int pattern);
VQ_API int vq_module_instruments(const vq_module* module);
VQ_API const char* vq_module_instrument_name(const vq_module* module, int instrument);
VQ_API int vq_module_samples(const vq_module* module, int instrument);
VQ_API const char* vq_module_sample_name(const vq_module* module, int instrument, int sample);
VQ_API int vq_module_linear_frequencies(const vq_module* module); /* 1 linear, 0 Amiga */
VQ_API int vq_module_initial_speed(const vq_module* module);
VQ_API int vq_module_initial_bpm(const vq_module* module);
/* Seconds from the start to where the song comes back to a row it has
 * played (found without mixing, at 44,100 frames a second); negative when it
 * does not within 30 minutes, or for a null module. */
VQ_API double vq_module_duration(const vq_module* module);

/* ------------------------------------------------------------------------
 * Playing. A player renders interleaved stereo frames, left first, at
 * `rate` frames per second (8,000 to 192,000). It holds a pointer to the
 * module, which must outlive it. */

VQ_API vq_player* vq_player_create(const vq_module* module, int32_t rate);
VQ_API void vq_player_destroy(vq_player* player);

/* Renders up to `frames` frames; returns the frames written: fewer only when
 * the song ends and the player does not loop (then 0 from there on), or a
 * negative error. 16-bit frames are exactly what vornquix-render writes;
 * float frames are the same mix divided by 32,768, not clipped. */
VQ_API long vq_player_render_s16(vq_player* player, int16_t* frames, size_t count);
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

/* Where the last rendered frame stands. */
VQ_API int vq_player_position(const vq_player* player, vq_position* position);
/* Starts over at `order`, row 0, with the tempo, volumes and effect memories
 * playing from the start would have there (voices silent). */
VQ_API int vq_player_seek_order(vq_player* player, int order);
/* Off (the default): rendering stops where the song comes back to a row it
 * has played. On: it plays on from there. Switched off after a loop, it stops
 * where the song comes back again (the end of the pass that plays); switched
 * on after the stop, it plays on. */
VQ_API int vq_player_set_loop(vq_player* player, int loop);
/* Silences (1) or restores (0) track 0..channels-1, with a short fade. Seeking
 * keeps the mutes. */
VQ_API int vq_player_set_track_mute(vq_player* player, int track, int muted);
/* A gain on the whole mix, 0.0 to 4.0, reached with a short fade; 1.0 (the
 * default) changes nothing. */
VQ_API int vq_player_set_master_volume(vq_player* player, double gain);
/* 1 once the song has come back to a row it played (whether looping or not);
 * 0 again after a seek. */
VQ_API int vq_player_ended(const vq_player* player);

#ifdef __cplusplus
}
#endif

#endif /* VORNQUIX_VORNQUIX_H */
