// The hand-over from a track to its mixer voice: step, gains, panning law,
// triggers with the move to the partner slot.
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "output.h"
#include "tracks.h"

namespace {

// Track 3 (on voice slot 3) at full volume, centre panning, handed over as
// the player does at the end of a row or tick.
struct VoiceBench {
    Module song{};
    Player player{};
    Mixer mixer;
    Track& track = player.tracks[3];
    Sample sample{};

    explicit VoiceBench(bool linear) {
        mixer_start(mixer, 44100);
        song.song_flags = linear ? song_flag_linear_frequencies : 0;
        player.module = &song;
        player.global_volume = 64;
        track.volume = 64;
        track.volume_envelope.level = 64;
        track.fade_volume = 65536;
        track.panning = 128;
        track.panning_envelope.level = 32;
        track.period = 4608;
        sample.length = 1000;
        sample.loop_length = 1000;
        sample.loop_mode = loop_none;
    }
    void update(uint8_t flags) {
        track.update_flags = flags;
        track_hand_over(player, track, sample, mixer_hook(mixer));
    }
    int track_voice() const { return mixer.track_voices[3]; }
    Voice& voice() { return mixer.voices[track_voice()]; }
    Voice& slot(int i) { return mixer.voices[i]; }
};

TEST(VoiceUpdate, StepFromThePeriod) {
    struct Case {
        bool linear;
        int32_t period, delta;
        uint32_t speed_int, speed_frac;
    };
    const Case cases[] = {
        {true, 4608, 0, 0, 814485521},            // 8363 Hz
        {true, 3840, 0, 0, 1628971042},           // 16,726 Hz
        {true, 5376, 768, 0, 814485521},          // a positive offset raises the pitch
        {false, 1712, 0, 0, 814388129},           // 8362 Hz
        {false, 428, 0, 0, 3257844694u},          // 33,451 Hz
        {false, 286, 0, 1, 580356238},            // 50,059 Hz
        {false, 428, 142, 1, 580356238},          // and here: it shortens the period
        {true, 9708, 0, 0, 8083498},              // 83 Hz: low notes have no floor
        {false, -5, 0, 0, 9739154},               // negative (never in FastTracker 2): 100 Hz
        // Periods slid down without end, as FastTracker 2 hears them: a
        // period wraps past 65535, and a linear one past 9983 overflows the
        // octave lookup, which leaps back up.
        {false, 200000, 0, 0, 410992335},         // period 3392: 4220 Hz
        {false, 65536, 0, 0, 0},                  // period 0: the voice stands still
        {true, 10740, 0, 0, 0},                   // 0.016 Hz: as good as still
        {true, 20000, 0, 0, 3165127939u},         // 32,499 Hz
        {true, 15828, 0, 15, 3912023726u},        // 701,668 Hz
        {true, 70144, 0, 0, 814485521},           // wraps to 4608: 8363 Hz
        // Far too high for the mixer: held just below 255 x the rate.
        {false, 1, 0, 254, 4294869904u},
        {true, -2000000, 0, 254, 4294869904u},
        {true, INT_MIN + 1, -1, 254, 4294869904u},
        {false, INT_MAX, -INT_MAX, 0, 21231357},  // period 65534: 218 Hz
    };
    for (const Case& c : cases) {
        VoiceBench bench(c.linear);
        bench.track.period = c.period;
        bench.track.period_delta = c.delta;
        bench.update(update_frequency);
        EXPECT_EQ(bench.voice().speed_int, c.speed_int) << "period " << c.period << " linear " << c.linear;
        EXPECT_EQ(bench.voice().speed_frac, c.speed_frac) << "period " << c.period << " linear " << c.linear;
    }
}

// The step is kept from one update to the next while its inputs stay; a
// change of any of them (period, delta, frequency table, mixing rate) must
// give what a voice with no history gets.
TEST(VoiceUpdate, KeptStepFollowsEveryInput) {
    struct Update {
        bool linear;
        int32_t period, delta, rate;
    };
    const Update walk[] = {
        {true, 4608, 0, 44100},  {true, 4608, 0, 44100},   {false, 4608, 0, 44100}, {true, 4608, 0, 44100},
        {true, 4608, 0, 22050},  {true, 4608, 0, 48000},   {true, 4608, 16, 48000}, {true, 4600, 16, 48000},
        {true, 4592, 24, 48000}, {false, 428, 0, 48000},   {false, 428, 0, 44100},  {false, 427, 1, 44100},
        {false, 428, 0, 44100},  {false, 428, -142, 44100}, {true, 428, -142, 44100},
    };
    VoiceBench kept(true);
    for (const Update& u : walk) {
        kept.mixer.rate = u.rate;
        kept.slot(7) = Voice{};  // a voice with no history
        Track fresh_track = kept.track;
        fresh_track.period = u.period;
        fresh_track.period_delta = u.delta;
        Module fresh_song = kept.song;
        fresh_song.song_flags = u.linear ? song_flag_linear_frequencies : 0;
        Player fresh_player = kept.player;
        fresh_player.module = &fresh_song;
        voice_update(&kept.mixer, fresh_player, TrackUpdate{7, update_frequency, 0, &fresh_track, &kept.sample});
        const Voice& fresh = kept.slot(7);

        kept.song.song_flags = u.linear ? song_flag_linear_frequencies : 0;
        kept.track.period = u.period;
        kept.track.period_delta = u.delta;
        kept.voice().speed_int = 99;  // what the mixer holds is always replaced
        kept.voice().speed_frac = 99;
        kept.update(update_frequency);
        const std::string where = "period " + std::to_string(u.period) + " delta " + std::to_string(u.delta) +
                                  " linear " + std::to_string(u.linear) + " rate " + std::to_string(u.rate);
        EXPECT_EQ(kept.voice().speed_int, fresh.speed_int) << where;
        EXPECT_EQ(kept.voice().speed_frac, fresh.speed_frac) << where;
    }
}

TEST(VoiceUpdate, ZeroPeriodLeavesTheStep) {
    for (bool linear : {true, false}) {
        VoiceBench bench(linear);
        bench.voice().speed_int = 7;
        bench.voice().speed_frac = 9;
        bench.track.period = 100;
        bench.track.period_delta = linear ? -100 : 100;
        bench.update(update_frequency | update_volume);
        EXPECT_EQ(bench.voice().speed_int, 7u);
        EXPECT_EQ(bench.voice().speed_frac, 9u);
    }
}

// Volumes and gains count 1/256 steps of the 0..127.5 volume.
TEST(VoiceUpdate, GainsFromTheWholeVolumeProduct) {
    struct Case {
        int env, volume, volume_delta, fade, global, panning;
        int mix_volume, left, right;
    };
    const Case cases[] = {
        {64, 64, 0, 65536, 64, 128, 32640, 16320, 16320},
        {64, 64, 0, 65536, 64, 0, 32640, 32640, 0},  // 0 is fully left
        {64, 64, 0, 65536, 64, 255, 32640, 128, 32512},  // 127.5 and 32512.5 to even
        {64, 255, 0, 65536, 64, 0, 130050, 130050, 0},  // after a set volume of 255
        {64, 48, 0, 65536, 64, 128, 24480, 12240, 12240},
        {64, 48, -48, 65536, 64, 128, 0, 0, 0},         // tremor silence
        {32, 64, 0, 32768, 64, 128, 8160, 4080, 4080},
        {64, 1, 0, 65536, 64, 128, 510, 255, 255},      // volume 1: heard, at 1/64
        {1, 64, 0, 1024, 64, 128, 8, 4, 4},              // a tail far down still sounds
        {0, 64, 0, 65536, 64, 128, 0, 0, 0},
        {64, 64, 0, 65536, 0, 128, 0, 0, 0},
    };
    for (const Case& c : cases) {
        VoiceBench bench(true);
        bench.track.volume_envelope.level = c.env;
        bench.track.volume = c.volume;
        bench.track.volume_delta = c.volume_delta;
        bench.track.fade_volume = c.fade;
        bench.player.global_volume = c.global;
        bench.track.panning = c.panning;
        bench.update(update_volume | update_panning);
        EXPECT_EQ(bench.voice().mix_volume, c.mix_volume) << "volume " << c.volume << " panning " << c.panning;
        EXPECT_EQ(bench.voice().left_volume, c.left) << "volume " << c.volume << " panning " << c.panning;
        EXPECT_EQ(bench.voice().right_volume, c.right) << "volume " << c.volume << " panning " << c.panning;
    }
}

// The sides' shares of full volume at each panning, as libopenmpt plays a
// hard-to-centre sweep of 8xx: the square-root law for files FastTracker 2
// (or a tracker that pans as it does) wrote, the linear one for the rest.
TEST(VoiceUpdate, PanningLawsMatchTheReference) {
    struct Case {
        uint8_t law;
        int panning;
        double left, right;
    };
    const Case cases[] = {
        {panning_law_linear, 0, 1.0, 0.0},          {panning_law_linear, 1, 0.9966, 0.0039},
        {panning_law_linear, 32, 0.8750, 0.1250},   {panning_law_linear, 64, 0.7504, 0.2501},
        {panning_law_linear, 96, 0.6250, 0.3750},   {panning_law_linear, 128, 0.5002, 0.5002},
        {panning_law_linear, 192, 0.2501, 0.7504},  {panning_law_linear, 254, 0.0078, 0.9922},
        {panning_law_linear, 255, 0.0039, 0.9966},  {panning_law_square_root, 0, 1.0, 0.0},
        {panning_law_square_root, 1, 0.9985, 0.0625}, {panning_law_square_root, 32, 0.9349, 0.3535},
        {panning_law_square_root, 64, 0.8663, 0.5002}, {panning_law_square_root, 96, 0.7904, 0.6120},
        {panning_law_square_root, 128, 0.7074, 0.7074}, {panning_law_square_root, 192, 0.5002, 0.8663},
        {panning_law_square_root, 254, 0.0879, 0.9954}, {panning_law_square_root, 255, 0.0625, 0.9985},
    };
    for (const Case& c : cases) {
        VoiceBench bench(true);
        bench.song.panning_law = c.law;
        bench.track.panning = c.panning;
        bench.update(update_volume | update_panning);
        const double full = bench.voice().mix_volume;
        const char* law = c.law == panning_law_linear ? "linear" : "square root";
        EXPECT_NEAR(bench.voice().left_volume / full, c.left, 0.004) << law << " panning " << c.panning;
        EXPECT_NEAR(bench.voice().right_volume / full, c.right, 0.004) << law << " panning " << c.panning;
    }
}

// Separation 0 gives both sides one gain whatever the law and the panning;
// 200 doubles the side; mute and track volume act on both laws alike.
TEST(VoiceUpdate, SeparationMuteAndTrackVolumeActOnTheGains) {
    for (const uint8_t law : {panning_law_linear, panning_law_square_root}) {
        for (const int panning : {0, 40, 128, 255}) {
            VoiceBench bench(true);
            bench.song.panning_law = law;
            bench.track.panning = panning;
            bench.update(update_volume | update_panning);
            const int left = bench.voice().left_volume;
            const int right = bench.voice().right_volume;
            mixer_set_stereo_separation(bench.mixer, 0);
            EXPECT_EQ(bench.voice().left_volume, bench.voice().right_volume) << "panning " << panning;
            EXPECT_NEAR(bench.voice().left_volume, (left + right) / 2, 1) << "panning " << panning;
            mixer_set_stereo_separation(bench.mixer, 100);
            EXPECT_EQ(bench.voice().left_volume, left);
            EXPECT_EQ(bench.voice().right_volume, right);
            mixer_set_track_volume(bench.mixer, 3, 0.5f);
            EXPECT_NEAR(bench.voice().left_volume, left / 2.0, 0.5);
            EXPECT_NEAR(bench.voice().right_volume, right / 2.0, 0.5);
            mixer_set_track_mute(bench.mixer, 3, true);
            EXPECT_EQ(bench.voice().left_volume, 0);
            EXPECT_EQ(bench.voice().right_volume, 0);
        }
    }
}

TEST(VoiceUpdate, PanningEnvelopeLaw) {
    struct Case {
        int panning, envelope, mixed;
    };
    const Case cases[] = {
        {128, 32, 128}, {100, 64, 196},  // the quotient comes before the product
        {128, 33, 132}, {128, 0, 0},     {0, 64, 0},     {255, 0, 255},  {60, 0, 28},
        {200, 64, 232}, {300, 32, 255},  {-20, 32, 0},   {2000, 64, 255}, {-2000, 0, 0},
        {INT_MAX, 64, 255}, {INT_MIN, 64, 0},
    };
    for (const Case& c : cases) {
        VoiceBench bench(true);
        bench.track.panning = c.panning;
        bench.track.panning_envelope.level = c.envelope;
        bench.update(update_panning);
        EXPECT_EQ(bench.voice().mix_panning, c.mixed) << "panning " << c.panning << " envelope " << c.envelope;
    }
}

TEST(VoiceUpdate, TriggerMovesASoundingTrackToItsPartner) {
    VoiceBench bench(true);
    bench.update(update_trigger | update_volume | update_panning);
    EXPECT_EQ(bench.track_voice(), 3) << "a silent voice is started in place";
    EXPECT_EQ(bench.voice().sample, &bench.sample);
    EXPECT_EQ(bench.voice().direction, Direction::forward);

    bench.slot(3).position = 321;
    bench.slot(3).position_frac = 5;
    bench.slot(3).ramp_left = 999;
    bench.track.pending_offset = 100;
    bench.update(update_trigger | update_volume | update_panning);
    ASSERT_EQ(bench.track_voice(), 35);
    EXPECT_EQ(bench.slot(35).slot, 35);
    EXPECT_EQ(bench.slot(35).position, 100u) << "the new note starts at the sample offset";
    EXPECT_EQ(bench.slot(35).position_frac, 0u);
    EXPECT_EQ(bench.track.pending_offset, 0u) << "taken by the trigger";
    EXPECT_EQ(bench.slot(35).ramp_left, 0) << "the new note ramps up from silence";
    EXPECT_EQ(bench.slot(35).left_volume, 16320);

    EXPECT_EQ(bench.slot(3).slot, 3);
    EXPECT_EQ(bench.slot(3).sample, &bench.sample) << "the ghost keeps playing";
    EXPECT_EQ(bench.slot(3).position, 321u);
    EXPECT_EQ(bench.slot(3).position_frac, 5u);
    EXPECT_EQ(bench.slot(3).mix_volume, 0);
    EXPECT_EQ(bench.slot(3).left_volume, 0);
    EXPECT_EQ(bench.slot(3).right_volume, 0);
    EXPECT_EQ(bench.slot(3).ramp_left, 999) << "the mixer fades the ghost out from where it was";

    bench.update(update_trigger);
    EXPECT_EQ(bench.track_voice(), 3) << "and back on the next sounding trigger";
}

TEST(VoiceUpdate, StartOffsetAtTheLoopEndStartsAtZero) {
    struct Case {
        uint32_t offset, position;
    };
    for (const Case c : {Case{999, 999}, Case{1000, 0}, Case{5000, 0}}) {
        VoiceBench bench(true);
        bench.track.pending_offset = c.offset;
        bench.update(update_trigger);
        EXPECT_EQ(bench.voice().position, c.position) << "offset " << c.offset;
        EXPECT_EQ(bench.track.pending_offset, 0u);
    }
}

}  // namespace
