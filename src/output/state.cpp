// Output settings and the voice pool, shared by the voices, the mixer and the
// output stream.
#include "output.h"

int32_t mix_rate = 0;
int32_t buffer_ms = 1000;
int32_t block_length = 0;
int32_t ring_length = 0;
int32_t block_count = 0;
int32_t ramp_length = 0;
float ramp_length_reciprocal = 0.0f;

MixChannel voice_pool[voice_pool_size];

void voice_pool_reset() {
    for (int i = 0; i < voice_pool_size; i++) {
        voice_pool[i] = MixChannel{};
        voice_pool[i].slot = i;
        voice_pool[i].speed_int = 1;
    }
}

namespace {
constexpr int32_t max_rate = 1000000;  // keeps rate x 128 inside 32 bits
}

int sound_set_rate(int32_t rate) {
    if (rate < 1 || rate > max_rate) return 0;
    const int32_t block = ((rate / 50) + 3) & ~3;
    const int32_t ramp = rate * 128 / 44100;
    if (block < 1 || ramp < 1) return 0;
    mix_rate = rate;
    block_length = block;
    ring_length = block_length * (buffer_ms / 20) * 2;
    block_count = ring_length / block_length;
    ramp_length = ramp;
    ramp_length_reciprocal = 1.0f / static_cast<float>(ramp_length);
    voice_pool_reset();
    return 1;
}
