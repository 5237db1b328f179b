// The bridge from a track to its mixer voice: triggers with the move to the
// partner slot, gains from volume and panning, the 32.32 step from the period.
#include <cmath>
#include <cstdlib>

#include "output.h"
#include "player.h"

namespace {

// 255 / 2^35: four volume factors (0..64, 0..64, 0..65536, 0..64) to 0..127.
constexpr double volume_scale = 255.0 / 34359738368.0;

// Frequencies handed to the mixer, Hz. Below the floor every note plays at
// 100 Hz; the ceiling keeps the step's integer part below 256.
constexpr int64_t frequency_floor = 100;

int64_t frequency_ceiling() { return 255 * static_cast<int64_t>(mix_rate) - 1; }

void set_gains(MixChannel& voice) {
    voice.left_volume = static_cast<int32_t>(static_cast<int64_t>(voice.mix_volume) * voice.mix_panning / 255);
    voice.right_volume =
        static_cast<int32_t>(static_cast<int64_t>(voice.mix_volume) * (255 - voice.mix_panning) / 255);
}

// Moves a sounding track to its partner slot; the slot left behind becomes a
// silent ghost that the mixer fades out.
MixChannel* swap_to_partner(Channel& channel, MixChannel* voice) {
    const int32_t slot = voice->slot;
    const int32_t other = slot > 31 ? slot - 32 : slot + 32;
    MixChannel& copy = voice_pool[other];
    copy = *voice;
    copy.slot = other;
    voice->mix_volume = 0;
    voice->left_volume = 0;
    voice->right_volume = 0;
    channel.voice = &copy;
    return &copy;
}

void trigger(Channel& channel, Sample& sample) {
    MixChannel* voice = channel.voice;
    if (voice->sample != nullptr) voice = swap_to_partner(channel, voice);
    voice->sample = &sample;
    const uint64_t loop_end = static_cast<uint64_t>(sample.loop_start) + sample.loop_length;
    if (voice->start_offset >= loop_end) voice->start_offset = 0;
    voice->position = voice->start_offset;
    voice->position_frac = 0;
    voice->direction = 1;
    voice->start_offset = 0;
    voice->ramp_left = 0;
    voice->ramp_right = 0;
    voice->ramp_count = 0;
}

void carry_volume(const Channel& channel, const Song& song, MixChannel& voice) {
    const int64_t product = static_cast<int64_t>(channel.vol_env_volume) *
                            (static_cast<int64_t>(channel.volume) + channel.volume_delta) *
                            channel.fade_volume * song.global_volume;
    voice.mix_volume = static_cast<int32_t>(static_cast<double>(product) * volume_scale);
    set_gains(voice);
}

void carry_panning(const Channel& channel, MixChannel& voice) {
    const int64_t p = channel.panning;
    const int64_t e = channel.pan_env_panning;
    const int64_t k = (128 - std::llabs(p - 128)) / 32;
    int64_t q = p + (e - 32) * k;
    if (q < 0) q = 0;
    if (q > 255) q = 255;
    voice.mix_panning = static_cast<int32_t>(q);
    set_gains(voice);
}

int64_t voice_frequency(const Channel& channel, const Song& song) {
    const int64_t ceiling = frequency_ceiling();
    int64_t f = 0;
    if (song.song_flags & 1) {
        const double exponent =
            (4608.0 - static_cast<double>(channel.period) + static_cast<double>(channel.period_delta)) / 768.0;
        const double hz = 8363.0 * std::pow(2.0, exponent);
        // Compared before the conversion: an infinite or huge value is no integer.
        f = hz < static_cast<double>(ceiling) ? static_cast<int64_t>(hz) : ceiling;
    } else {
        f = 14317056 / (static_cast<int64_t>(channel.period) + channel.period_delta);
        if (f > ceiling) f = ceiling;
    }
    return f < frequency_floor ? frequency_floor : f;
}

void carry_frequency(const Channel& channel, const Song& song, MixChannel& voice) {
    if (mix_rate <= 0) return;
    const uint64_t f = static_cast<uint64_t>(voice_frequency(channel, song));
    const uint64_t rate = static_cast<uint64_t>(mix_rate);
    voice.speed_int = static_cast<uint32_t>(f / rate);
    voice.speed_frac = static_cast<uint32_t>(((f % rate) << 32) / rate);
}

void rewind(MixChannel& voice) {
    voice.position = 0;
    voice.position_frac = 0;
    voice.start_offset = 0;
}

}  // namespace

void channel_update_voice(Channel& channel, Sample& sample, Song& song) {
    if (channel.voice == nullptr) return;
    if (static_cast<int64_t>(channel.period) + channel.period_delta == 0) {
        channel.update_flags &= static_cast<uint8_t>(~update_frequency);
    }
    const uint8_t flags = channel.update_flags;
    if (flags & update_trigger) trigger(channel, sample);
    MixChannel& voice = *channel.voice;
    if (flags & update_volume) carry_volume(channel, song, voice);
    if (flags & update_panning) carry_panning(channel, voice);
    if (flags & update_frequency) carry_frequency(channel, song, voice);
    if (flags & update_rewind) rewind(voice);
}
