// The numbers an XM pattern uses for its commands, by name: effects,
// extended (Exy) and extra-fine (Xxy) sub-commands, volume-column commands
// and vibrato and tremolo waveforms. The player dispatches on them and the
// song-making tool writes them.
#pragma once

#include <cstdint>

// Effect numbers as trackers show them (0-9, then A-Z as 10-35).
enum : uint8_t {
    fx_arpeggio = 0x0, fx_porta_up = 0x1, fx_porta_down = 0x2, fx_tone_porta = 0x3, fx_vibrato = 0x4,
    fx_porta_slide = 0x5, fx_vibrato_slide = 0x6, fx_tremolo = 0x7, fx_panning = 0x8, fx_offset = 0x9,
    fx_volume_slide = 10, fx_jump = 11, fx_volume = 12, fx_break = 13, fx_extended = 14, fx_speed = 15,
    fx_global_volume = 16, fx_global_slide = 17, fx_key_off = 20, fx_envelope_position = 21,
    fx_panning_slide = 25, fx_retrigger = 27, fx_tremor = 29, fx_extra_fine = 33,
    effect_count = 36,
};

// Exy: x names the command, y is its parameter.
enum : uint8_t {
    ex_fine_porta_up = 0x1, ex_fine_porta_down = 0x2, ex_glissando = 0x3, ex_vibrato_waveform = 0x4,
    ex_finetune = 0x5, ex_pattern_loop = 0x6, ex_tremolo_waveform = 0x7, ex_panning = 0x8, ex_retrigger = 0x9,
    ex_fine_volume_up = 0xA, ex_fine_volume_down = 0xB, ex_note_cut = 0xC, ex_note_delay = 0xD,
    ex_pattern_delay = 0xE,
};

// Xxy: x names the direction, y is the step.
enum : uint8_t { xf_porta_up = 0x1, xf_porta_down = 0x2 };

// The volume column's high nibble; 1..5 with the low nibble set the volume
// (0x10..0x50 for 0..64).
enum : uint8_t {
    vc_set_volume_first = 0x1, vc_set_volume_last = 0x5,
    vc_volume_down = 0x6, vc_volume_up = 0x7, vc_fine_volume_down = 0x8, vc_fine_volume_up = 0x9,
    vc_vibrato_speed = 0xA, vc_vibrato = 0xB, vc_panning = 0xC, vc_panning_left = 0xD, vc_panning_right = 0xE,
    vc_tone_porta = 0xF,
};

// Vibrato and tremolo waveforms (E4x, E7x); values above waveform_random
// keep the phase across new notes.
enum : uint8_t { waveform_sine = 0, waveform_ramp = 1, waveform_square = 2, waveform_random = 3 };

// The key-off note as a file stores it, and as a loaded cell holds it.
constexpr uint8_t xm_key_off_note = 97;
constexpr uint8_t cell_key_off = 255;
