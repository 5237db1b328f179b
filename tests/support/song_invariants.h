// What the player and the mixer rely on in a loaded Song, checked in one
// place for the hostile-module tests and the fuzz targets. Returns an empty
// string for a sound song, otherwise the first broken promise.
#pragma once

#include <string>

#include "player.h"

// Checks a loaded Song against the shape the player and mixer rely on, and returns the first
// broken rule as text, or an empty string when none is broken. song_fault checks the song-level
// counts and the order table first, then every pattern, then every instrument. In each instrument,
// every used sample slot goes through sample_fault and both envelopes go through envelope_fault.
// Checks return at the first failure, so a message names one fault even when several are present.
// Instrument faults are prefixed with a one-based instrument number and the part that failed, such
// as "instrument 3: volume ...".
inline std::string envelope_fault(const EnvelopePoint* points, int count, int sustain, int loop_start,
                                  int loop_end, int flags) {
    if (count > 12) return "more than 12 envelope points";
    if ((flags & 1) && count < 2) return "envelope on with fewer than 2 points";
    if ((flags & 2) && sustain >= count) return "sustain point beyond the envelope";
    if ((flags & 4) && (loop_start > loop_end || loop_end >= count)) return "envelope loop beyond the envelope";
    for (int i = 1; i < count; i++)
        if (points[i].tick < points[i - 1].tick) return "envelope ticks run backwards";
    return "";
}

// A zero-length sample only has to carry no data. Any other sample, looping or not, must have
// 16-bit data, a loop length above zero, and a loop that ends within the sample.
inline std::string sample_fault(const Sample& s) {
    if (s.loop_mode != loop_none && s.loop_mode != loop_forward && s.loop_mode != loop_pingpong)
        return "loop mode " + std::to_string(s.loop_mode);
    if (s.length == 0) {
        if (s.data != nullptr) return "empty sample with data";
        return "";
    }
    if (s.data == nullptr) return "sample without data";
    if (s.bits != 16) return "sample not widened to 16 bits";
    if (s.loop_length == 0) return "loop of length 0";
    // The sum is widened to 64 bits so it cannot wrap: a loop_start of 0xFFFFFFF0 plus a
    // loop_length of 0x20 would wrap to 0x10 in 32 bits and pass the check.
    if (static_cast<uint64_t>(s.loop_start) + s.loop_length > s.length) return "loop past the sample end";
    // The 8 guard values after the sample: touching the last one shows a
    // short allocation under AddressSanitizer; all but the loop-end value are 0.
    const uint32_t loop_end = s.loop_start + s.loop_length;
    // This reads data[length] through data[length + 7], so every non-empty sample's buffer must
    // hold 8 values past its end. For a sample of length 100 looped from 20 for 80, loop_end is
    // 100, which is guard index 0; that one value may be nonzero because the mode is not
    // loop_none.
    for (uint32_t k = s.length; k < s.length + 8; k++)
        if (s.data[k] != 0 && !(k == loop_end && s.loop_mode != loop_none))
            return "guard value " + std::to_string(k - s.length) + " not zero";
    return "";
}

inline std::string song_fault(const Song& song) {
    // The song must have between 1 and max_channels channels and between 1 and 256 order entries,
    // and the restart position must index one of those entries.
    if (song.channel_count < 1 || song.channel_count > max_channels) return "channel count out of range";
    if (song.song_length < 1 || song.song_length > 256) return "song length out of range";
    if (song.restart_position < 0 || song.restart_position >= song.song_length)
        return "restart position outside the song";
    if (song.on_tick == nullptr) return "no tick callback";
    if (song.patterns == nullptr) return "no pattern array";
    // Every order entry must name an existing pattern, and there must be at least
    // used_pattern_count patterns.
    if (song.pattern_count < song.used_pattern_count) return "fewer patterns than the order table uses";
    for (int i = 0; i < song.song_length; i++)
        if (song.order_table[i] >= song.pattern_count) return "order entry names a missing pattern";
    for (int i = 0; i < song.pattern_count; i++) {
        const Pattern& p = song.patterns[i];
        if (p.rows < 0 || p.rows > 256) return "pattern " + std::to_string(i) + " rows out of range";
        // Only patterns at indices below 256 that have rows must own a cell array; a pattern with
        // 0 rows may have null cells.
        if (i < 256 && p.rows > 0 && p.cells == nullptr) return "pattern " + std::to_string(i) + " without cells";
    }
    if (song.instrument_count < 0 || song.instrument_count > 128) return "instrument count out of range";
    if (song.instrument_count > 0 && song.instruments == nullptr) return "no instrument array";
    for (int i = 0; i < song.instrument_count; i++) {
        const Instrument& inst = song.instruments[i];
        const std::string where = "instrument " + std::to_string(i + 1) + ": ";
        if (inst.sample_count > max_instrument_samples) return where + "more samples than slots";
        // All max_instrument_samples slots are visited, not just the first sample_count. A slot
        // below the count must hold a real sample, and a slot at or above it must be the address
        // of dummy_sample itself.
        for (uint32_t j = 0; j < max_instrument_samples; j++) {
            const Sample* s = inst.samples[j];
            if (j >= inst.sample_count) {
                if (s != &dummy_sample) return where + "free slot not the dummy sample";
                continue;
            }
            if (s == nullptr || s == &dummy_sample) return where + "own slot without a sample";
            const std::string fault = sample_fault(*s);
            if (!fault.empty()) return where + "sample " + std::to_string(j) + ": " + fault;
        }
        // Both envelopes use the same rules, read from the instrument's vol_ and pan_ fields; the
        // "volume" or "panning" prefix tells them apart in the message.
        std::string fault = envelope_fault(inst.vol_envelope, inst.vol_point_count, inst.vol_sustain,
                                           inst.vol_loop_start, inst.vol_loop_end, inst.vol_env_flags);
        if (!fault.empty()) return where + "volume " + fault;
        fault = envelope_fault(inst.pan_envelope, inst.pan_point_count, inst.pan_sustain, inst.pan_loop_start,
                               inst.pan_loop_end, inst.pan_env_flags);
        if (!fault.empty()) return where + "panning " + fault;
    }
    return "";
}
