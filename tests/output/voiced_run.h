// The tick-by-tick fixture with the tracks carried to a mixer's voices, for
// tests of what a row or an effect does to the sound.
#pragma once

#include <memory>

#include "output.h"
#include "play_fixture.h"

struct VoicedRun : PlayRun {
    std::unique_ptr<Mixer> mixer = std::make_unique<Mixer>();

    explicit VoicedRun(const XmModuleSpec& spec) : PlayRun(spec) { attach(); }
    explicit VoicedRun(Module* loaded) : PlayRun(loaded) { attach(); }
    Voice& voice(int c) const { return mixer->voices[mixer->track_voices[c]]; }

private:
    void attach() {
        mixer_start(*mixer, 44100);
        hook = mixer_hook(*mixer);
    }
};
