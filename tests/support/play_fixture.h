// Plays a small hand-made module tick by tick without mixing: the fixture
// starts a player, then calls the tick driver. Tracks reach no voice unless a
// test gives the run a hook (the output tests give it their mixer's).
#pragma once

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <memory>

#include "player.h"
#include "xm_writer.h"

// Effect numbers as trackers show them.
enum : uint8_t {
    fx_arpeggio = 0x0, fx_porta_up = 0x1, fx_porta_down = 0x2, fx_tone_porta = 0x3, fx_vibrato = 0x4,
    fx_porta_slide = 0x5, fx_vibrato_slide = 0x6, fx_tremolo = 0x7, fx_panning = 0x8, fx_offset = 0x9,
    fx_volume_slide = 10, fx_jump = 11, fx_volume = 12, fx_break = 13, fx_extended = 14, fx_speed = 15,
    fx_global_volume = 16, fx_global_slide = 17, fx_key_off = 20, fx_envelope_position = 21,
    fx_panning_slide = 25, fx_retrigger = 27, fx_tremor = 29, fx_extra_fine = 33,
};

constexpr uint8_t key_off_note = 97;  // as the file stores it

// A note (49, instrument 1) with an effect, and an effect on its own.
inline Cell note_with(uint8_t effect, uint8_t param, uint8_t volume_column = 0) {
    return Cell{49, 1, volume_column, effect, param};
}
inline Cell effect_only(uint8_t effect, uint8_t param, uint8_t volume_column = 0) {
    return Cell{0, 0, volume_column, effect, param};
}

struct PlacedCell {
    int row;
    int track;
    Cell note;
};

// A pattern of `rows` rows for `tracks` tracks with the given cells set.
XmPatternSpec pattern_with(int rows, int tracks, const std::vector<PlacedCell>& cells);

// A sample of `length` values, forward loop over all of it.
XmSampleSpec looped_sample(uint32_t length = 512);

// One pattern, one instrument with a looped sample, linear periods.
XmModuleSpec simple_module(int tracks, int rows, const std::vector<PlacedCell>& cells, int speed = 6);

struct PlayRun {
    Module* module = nullptr;
    std::unique_ptr<Player> player;  // null when the module was refused
    TrackHook hook{};

    explicit PlayRun(const XmModuleSpec& spec);
    // Takes over a loaded module (and frees it at the end).
    explicit PlayRun(Module* loaded);
    ~PlayRun();
    PlayRun(const PlayRun&) = delete;
    PlayRun& operator=(const PlayRun&) = delete;

    void tick(int count = 1);
    Track& track(int c) const { return player->tracks[c]; }

private:
    void start(Module* loaded);
};

// Plays `ticks` ticks and records probe(player, track 0) after each.
std::vector<int> trace(const XmModuleSpec& spec, int ticks,
                       const std::function<int(const Player&, const Track&)>& probe);
