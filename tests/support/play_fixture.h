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
