// What rows and effects do to the sound: the tracks as their voices carry
// them, tick by tick.
#include "voiced_run.h"

namespace {

TEST(TrackVoices, RetriggerMovesTheSoundingNoteToThePartnerVoice) {
    VoicedRun run(simple_module(1, 4, {{0, 0, {49, 1, 0, fx_retrigger, 0x11}}}));
    run.tick();
    EXPECT_EQ(run.mixer->track_voices[0], 0);
    run.tick();
    EXPECT_EQ(run.mixer->track_voices[0], max_channels);
    run.tick();
    EXPECT_EQ(run.mixer->track_voices[0], 0);
}

TEST(TrackVoices, GlobalVolumeSlideReachesEveryVoiceOnItsTick) {
    VoicedRun run(simple_module(2, 4, {{0, 0, {49, 1, 0, fx_global_slide, 0x01}},
                                       {0, 1, {0, 0, 0, fx_global_slide, 0x01}}}));
    run.tick();
    EXPECT_EQ(run.voice(0).mix_volume, 24480);  // 64 x 48 x 65536 x 64 x 255 x 256 / 2^35
    run.tick();
    EXPECT_EQ(run.player->global_volume, 62);
    EXPECT_EQ(run.voice(0).mix_volume, 23715) << "the slide's tick, though the track marks nothing itself";
}

TEST(TrackVoices, NoteDelayMovesTheVoiceOnItsTick) {
    VoicedRun run(simple_module(1, 4, {{0, 0, {49, 1, 0x30, 0, 0}}, {1, 0, {61, 1, 0x20, fx_extended, 0xD3}}}));
    run.tick(6);
    const int old_voice = run.mixer->track_voices[0];
    for (int t = 0; t < 6; t++) {
        run.tick();
        EXPECT_EQ(run.mixer->track_voices[0] != old_voice, t >= 3) << "tick " << t;
    }
}

TEST(TrackVoices, SampleOffsetStartsLaterOrSilent) {
    // The looped sample is 512 long.
    VoicedRun run(simple_module(1, 4,
                                {{0, 0, note_with(fx_offset, 0x01)},
                                 {1, 0, effect_only(fx_offset, 0x02)},
                                 {2, 0, note_with(fx_offset, 0)}}));
    run.tick();
    Track& ch = run.track(0);
    EXPECT_EQ(run.voice(0).position, 256u);
    EXPECT_EQ(ch.pending_offset, 0u) << "taken by the trigger";
    run.tick(5);
    run.voice(0).position = 300;
    const Sample* sample = run.voice(0).sample;
    run.tick();  // 902 without a note: the note plays on
    EXPECT_EQ(run.voice(0).position, 300u);
    EXPECT_EQ(run.voice(0).sample, sample);
    run.tick(6);  // a note with 900: the memory of 2 lies at the loop's end
    EXPECT_EQ(ch.update_flags & update_trigger, update_trigger);
    EXPECT_EQ(run.voice(0).sample, &silent_sample) << "struck silent";
}

TEST(TrackVoices, PanningEnvelopeMovesTheVoicePanning) {
    XmModuleSpec spec = simple_module(1, 8, {{0, 0, {49, 1, 0, 0, 0}}}, 31);
    spec.instruments[0].pan_envelope = {{0, 0}, {4, 64}, {6, 32}};
    spec.instruments[0].pan_type = 1;
    VoicedRun run(spec);
    run.tick();
    EXPECT_EQ(run.voice(0).mix_panning, 128 - 32 * 4) << "an output of 0 pulls the centre left by 128";
    run.tick(6);
    EXPECT_EQ(run.voice(0).mix_panning, 128) << "32 leaves the panning alone";
}

TEST(TrackVoices, AutoVibratoRaisesThePitchInLinearMode) {
    XmModuleSpec spec = simple_module(1, 8, {{0, 0, {49, 1, 0, 0, 0}}}, 31);
    spec.instruments[0].vibrato_type = 1;
    spec.instruments[0].vibrato_depth = 64;
    VoicedRun run(spec);
    run.tick();
    EXPECT_EQ(run.track(0).period_delta, 64);
    EXPECT_EQ(run.voice(0).speed_frac, 862889121u) << "8860 Hz: 8363 x 2^(64 / 768)";
}

TEST(TrackVoices, EveryFirstTickCarriesFrequencyAndVolume) {
    VoicedRun run(simple_module(2, 4, {{0, 1, {49, 1, 0, 0, 0}}, {1, 0, {0, 0, 0, fx_global_volume, 0x20}}}, 2));
    run.tick(2);
    EXPECT_EQ(run.voice(1).mix_volume, 24480);  // 64 x 48 x 65536 x 64 x 255 x 256 / 2^35
    run.tick();
    EXPECT_EQ(run.track(1).update_flags & (update_frequency | update_volume), update_frequency | update_volume);
    EXPECT_EQ(run.voice(1).mix_volume, 12240) << "the global volume reaches a track with an empty cell";
}

TEST(TrackVoices, KeyOffSilencesTheVoiceOfAnInstrumentWithoutEnvelope) {
    VoicedRun run(simple_module(1, 4, {{0, 0, {49, 1, 0, 0, 0}}, {1, 0, {key_off_note, 0, 0, 0, 0}}}, 3));
    run.tick(3);
    EXPECT_GT(run.voice(0).mix_volume, 0);
    run.tick();
    EXPECT_EQ(run.voice(0).mix_volume, 0);
}

TEST(TrackVoices, MissingInstrumentsAndOddNotesPlayTheSilentStandIn) {
    XmModuleSpec spec = simple_module(3, 4,
                                      {{0, 0, {49, 7, 0, 0, 0}},    // instrument beyond the count
                                       {0, 1, {200, 1, 0, 0, 0}},   // no such note
                                       {0, 2, {49, 1, 0, 0, 0}}});
    spec.instruments[0].keymap[48] = 3;  // an empty slot
    VoicedRun run(spec);
    run.tick();
    for (int c = 0; c < 3; c++) {
        EXPECT_EQ(run.voice(c).sample, &silent_sample) << "track " << c;
        EXPECT_EQ(run.track(c).volume, 0) << "track " << c;
    }
}

// C-4, then 2FF on every row: the period grows by 1020 a tick without end.
// The pitch heard on some ticks, read from libopenmpt's output for the same
// module (to within its 51 Hz resolution): a linear period past 9983 falls
// still, then leaps to an audible pitch each time FastTracker 2's octave
// lookup wraps; an Amiga period wraps at 65536 (tick 81) and falls again.
TEST(TrackVoices, PortamentoDownWithoutEndAsFastTracker2HearsIt) {
    struct Heard {
        int tick;
        double hz;
    };
    struct Case {
        bool linear;
        std::vector<Heard> heard;
    };
    const Case cases[] = {
        {true,
         {{7, 3315}, {10, 204}, {11, 102}, {13, 0}, {19, 700707}, {20, 279090}, {22, 44263}, {26, 2805}, {47, 764144}, {51, 48291},
          {76, 833291}, {95, 1765655}}},
        {false, {{7, 5252}, {20, 1020}, {80, 204}, {81, 32789}, {82, 9842}, {95, 1122}}},
    };
    std::vector<PlacedCell> cells = {{0, 0, note_with(0, 0)}};
    for (int row = 1; row < 16; row++) cells.push_back({row, 0, effect_only(fx_porta_down, 0xFF)});
    for (const Case& c : cases) {
        XmModuleSpec spec = simple_module(1, 16, cells);
        spec.flags = c.linear ? 1 : 0;
        VoicedRun run(spec);
        int ticks = 0;
        for (const Heard& h : c.heard) {
            run.tick(h.tick + 1 - ticks);
            ticks = h.tick + 1;
            const Voice& v = run.voice(0);
            const double hz = (v.speed_int + v.speed_frac / 4294967296.0) * run.mixer->rate;
            EXPECT_NEAR(hz, h.hz, 60 + h.hz / 100) << "tick " << h.tick << " linear " << c.linear;
        }
    }
}

}  // namespace
