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
