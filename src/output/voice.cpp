// The bridge from a track to its mixer voice: triggers with the move to the
// partner slot, gains from volume and panning, the 32.32 step from the period.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "output.h"

namespace {

// 255 x 256 / 2^35: four volume factors (0..64, 0..64, 0..65536, 0..64) to
// 0..127.5 in 1/256 steps, the unit of the voice's gains and ramps.
constexpr double volume_scale = 255.0 * 256.0 / 34359738368.0;

// Frequencies handed to the mixer, Hz. Low notes play as low as they are,
// down to 0 (the voice stands still), as in FastTracker 2; only a negative
// period, which it never has, gets the floor. The ceiling keeps the step's
// integer part below 256.
constexpr int64_t frequency_floor = 100;

int64_t frequency_ceiling(int32_t rate) { return 255 * static_cast<int64_t>(rate) - 1; }

// std::lrint in the default rounding mode (to the nearest, a half to the
// even neighbour) without a call into the maths library: below 2^51, adding
// 1.5 x 2^52 leaves whole units in the last place, so the sum rounds x as
// lrint would and taking 1.5 x 2^52 off again is exact.
inline int32_t round_to_whole(double x) {
    constexpr double shift = 0x1.8p52;
    if (!(std::fabs(x) < 0x1p51)) return static_cast<int32_t>(std::lrint(x));
    return static_cast<int32_t>(static_cast<int64_t>((x + shift) - shift));
}

// The two sides' shares of a panning p (0 left .. 255 right) under `law`.
void panning_shares(uint8_t law, int32_t p, double& left, double& right) {
    left = static_cast<double>(256 - p) / 256.0;
    right = static_cast<double>(p) / 256.0;
    if (law == panning_law_square_root) {
        left = std::sqrt(left);
        right = std::sqrt(right);
    }
}

// m x n / 256 rounded to the nearest, a half to the even neighbour: as
// lrint rounds that product made in doubles (exact there below 2^53).
inline int32_t times_share(int32_t m, int32_t n) {
    const int64_t x = int64_t{m} * n;
    return static_cast<int32_t>((x + 127 + ((x >> 8) & 1)) >> 8);
}

// A muted track's voices keep their volume and panning but sound at no gain
// (the mixer's ramp fades them), so unmuting brings them straight back.
// Inlined: it runs on most updates of most tracks.
[[gnu::always_inline]] inline void set_gains(const Mixer& mixer, Voice& voice) {
    if ((mixer.muted_tracks >> (voice.slot % max_channels)) & 1u) {
        voice.left_volume = 0;
        voice.right_volume = 0;
        return;
    }
    int32_t left = 0;
    int32_t right = 0;
    if (mixer.panning_law != panning_law_square_root && voice.mix_panning >= 0 && voice.mix_panning <= 256) {
        // The linear law in whole numbers, with the same result.
        left = times_share(voice.mix_volume, 256 - voice.mix_panning);
        right = times_share(voice.mix_volume, voice.mix_panning);
    } else {
        double left_share = 0.0;
        double right_share = 0.0;
        panning_shares(mixer.panning_law, voice.mix_panning, left_share, right_share);
        left = round_to_whole(static_cast<double>(voice.mix_volume) * left_share);
        right = round_to_whole(static_cast<double>(voice.mix_volume) * right_share);
    }
    // At the defaults the gains stay exactly as above.
    if (mixer.stereo_separation != 100) {
        // Twice the mid and twice the side, so that at 0 both halves round alike.
        const int64_t mid = static_cast<int64_t>(left) + right;
        const int64_t side = static_cast<int64_t>(left) - right;
        left = static_cast<int32_t>(std::max<int64_t>(0, (mid * 100 + side * mixer.stereo_separation) / 200));
        right = static_cast<int32_t>(std::max<int64_t>(0, (mid * 100 - side * mixer.stereo_separation) / 200));
    }
    const float volume = mixer.track_volumes[static_cast<size_t>(voice.slot % max_channels)];
    if (volume != 1.0f) {
        left = round_to_whole(static_cast<float>(left) * volume);
        right = round_to_whole(static_cast<float>(right) * volume);
    }
    voice.left_volume = left;
    voice.right_volume = right;
}

// Every voice's gains again, after a setting they depend on changed.
void set_all_gains(Mixer& mixer) {
    for (Voice& voice : mixer.voices) set_gains(mixer, voice);
}

// Moves a sounding track to its partner slot; the slot left behind becomes a
// silent ghost that the mixer fades out.
Voice* swap_to_partner(Mixer& mixer, int32_t track, Voice* voice) {
    const int32_t slot = voice->slot;
    const int32_t other = slot >= max_channels ? slot - max_channels : slot + max_channels;
    Voice& copy = mixer.voices[other];
    copy = *voice;
    copy.slot = other;
    voice->mix_volume = 0;
    voice->left_volume = 0;
    voice->right_volume = 0;
    mixer.track_voices[track] = static_cast<uint8_t>(other);
    return &copy;
}

void trigger(Mixer& mixer, const TrackUpdate& update) {
    Voice* voice = &mixer.voices[mixer.track_voices[update.index]];
    if (voice->sample != nullptr) voice = swap_to_partner(mixer, update.index, voice);
    const Sample& sample = *update.sample;
    voice->sample = &sample;
    const uint64_t loop_end = static_cast<uint64_t>(sample.loop_start) + sample.loop_length;
    voice->position = update.start_offset < loop_end ? update.start_offset : 0;
    voice->position_frac = 0;
    voice->direction = Direction::forward;
    voice->ramp_left = 0;
    voice->ramp_right = 0;
    voice->ramp_count = 0;
}

void carry_volume(const Track& track, const Player& player, Voice& voice) {
    const int64_t product = static_cast<int64_t>(track.volume_envelope.level) *
                            (static_cast<int64_t>(track.volume) + track.volume_delta) *
                            track.fade_volume * player.global_volume;
    voice.mix_volume = round_to_whole(static_cast<double>(product) * volume_scale);
}

void carry_panning(const Track& track, Voice& voice) {
    const int64_t p = track.panning;
    const int64_t e = track.panning_envelope.level;
    const int64_t k = (128 - std::llabs(p - 128)) / 32;
    int64_t q = p + (e - 32) * k;
    if (q < 0) q = 0;
    if (q > 255) q = 255;
    voice.mix_panning = static_cast<int32_t>(q);
}

// FastTracker 2 keeps a period in 16 bits: one slid past 65535 wraps.
constexpr int64_t period_wrap = 0x10000;
// Linear periods above this overflow FastTracker 2's 16-bit octave lookup.
constexpr int64_t linear_period_overflow = 9983;

// Hz of a linear period past the octave lookup's overflow, as FastTracker 2
// hears it: the octave index wraps in 16 bits and its shift in 5, so a
// portamento down without end falls, leaps high and falls again.
double wrapped_linear_hz(int64_t period) {
    const int64_t octave = ((linear_period_overflow - period) & (period_wrap - 1)) / 768;
    const int64_t shift = (14 - octave) & 31;
    return 8363.0 * std::pow(2.0, static_cast<double>((8 - shift) * 768 - period % 768) / 768.0);
}

int64_t voice_frequency(const Track& track, bool linear, int32_t rate) {
    const int64_t ceiling = frequency_ceiling(rate);
    // period_delta raises the pitch in both tables: it shortens the period.
    int64_t period = static_cast<int64_t>(track.period) - track.period_delta;
    if (period >= period_wrap) {
        period &= period_wrap - 1;
        if (period == 0) return 0;  // FastTracker 2 holds the voice still there
    }
    int64_t f = 0;
    if (linear) {
        const double hz = period > linear_period_overflow
                              ? wrapped_linear_hz(period)
                              : 8363.0 * std::pow(2.0, (4608.0 - static_cast<double>(period)) / 768.0);
        // Compared before the conversion: an infinite or huge value is no integer.
        f = hz < static_cast<double>(ceiling) ? static_cast<int64_t>(hz) : ceiling;
    } else {
        f = period != 0 ? 14317056 / period : ceiling;
        if (f > ceiling) f = ceiling;
    }
    return f < 0 ? frequency_floor : f;
}

void carry_frequency(const Track& track, const Player& player, int32_t mix_rate, Voice& voice) {
    if (mix_rate <= 0) return;
    StepCache& cache = voice.step_cache;
    const int32_t linear = module_linear_frequencies(*player.module) ? 1 : 0;
    if (!cache.valid || cache.linear != linear || cache.period != track.period ||
        cache.period_delta != track.period_delta || cache.rate != mix_rate) {
        const uint64_t f = static_cast<uint64_t>(voice_frequency(track, linear != 0, mix_rate));
        const uint64_t rate = static_cast<uint64_t>(mix_rate);
        cache = {1, linear, track.period, track.period_delta, mix_rate, static_cast<uint32_t>(f / rate),
                 static_cast<uint32_t>(((f % rate) << 32) / rate)};
    }
    voice.speed_int = cache.speed_int;
    voice.speed_frac = cache.speed_frac;
}

}  // namespace

int mixer_start(Mixer& mixer, int32_t rate) {
    const int32_t ramp = rate >= 1 && rate <= 1000000 ? rate * 128 / 44100 : 0;
    if (ramp < 1) return 0;
    for (int i = 0; i < voice_count; i++) {
        mixer.voices[i] = Voice{};
        mixer.voices[i].slot = i;
        mixer.voices[i].speed_int = 1;
    }
    for (int t = 0; t < max_channels; t++) mixer.track_voices[t] = static_cast<uint8_t>(t);
    mixer.rate = rate;
    mixer.ramp_length = ramp;
    mixer.ramp_length_reciprocal = 1.0f / static_cast<float>(ramp);
    mixer.vector_path = vector_path_available();
    mixer.wide_path = wide_path_available();
    mixer.ghost_jumps = true;
    return 1;
}

void voice_update(void* context, const Player& player, const TrackUpdate& update) {
    Mixer& mixer = *static_cast<Mixer*>(context);
    if (update.index < 0 || update.index >= max_channels) return;
    const Track& track = *update.track;
    const uint8_t flags = update.flags;
    if (flags & update_trigger) {
        trigger(mixer, update);
        if (mixer.on_trigger.update) mixer.on_trigger.update(mixer.on_trigger.context, player, update);
    }
    Voice& voice = mixer.voices[mixer.track_voices[update.index]];
    mixer.panning_law = player.module ? player.module->panning_law : uint8_t{panning_law_linear};
    if (flags & update_volume) carry_volume(track, player, voice);
    if (flags & update_panning) carry_panning(track, voice);
    // The gains once, from both.
    if (flags & (update_volume | update_panning)) set_gains(mixer, voice);
    if (flags & update_frequency) carry_frequency(track, player, mixer.rate, voice);
}

void mixer_set_track_mute(Mixer& mixer, int32_t track, bool muted) {
    if (track < 0 || track >= max_channels) return;
    const uint32_t bit = 1u << track;
    mixer.muted_tracks = muted ? (mixer.muted_tracks | bit) : (mixer.muted_tracks & ~bit);
    // Both slots the track may sound on.
    set_gains(mixer, mixer.voices[track]);
    set_gains(mixer, mixer.voices[track + max_channels]);
}

void mixer_set_track_volume(Mixer& mixer, int32_t track, float volume) {
    if (track < 0 || track >= max_channels) return;
    // NaN counts as silence.
    const float clamped = volume >= 1.0f ? 1.0f : volume > 0.0f ? volume : 0.0f;
    mixer.track_volumes[static_cast<size_t>(track)] = clamped;
    set_gains(mixer, mixer.voices[track]);
    set_gains(mixer, mixer.voices[track + max_channels]);
}

void mixer_set_stereo_separation(Mixer& mixer, int32_t percent) {
    mixer.stereo_separation = std::clamp(percent, 0, 200);
    set_all_gains(mixer);
}
