// WAV header and sample bytes, little-endian by hand.
#include "wav.h"

#include <cstring>

namespace {

// The low byte is written first whatever the host order; bits above 16 are dropped.
void put_u16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void put_u32(uint8_t* at, uint32_t value) {
    put_u16(at, value & 0xFFFF);
    put_u16(at + 2, value >> 16);
}

}  // namespace

void wav_header_fill(uint8_t (&header)[wav_header_bytes], uint32_t rate, uint64_t data_bytes) {
    // The clamp keeps the RIFF size (data + 36) within 32 bits. At the largest, the RIFF size is
    // 0xFFFFFFFF - 8.
    constexpr uint64_t largest = 0xFFFFFFFFull - wav_header_bytes;
    const auto data = static_cast<uint32_t>(data_bytes > largest ? largest : data_bytes);
    std::memcpy(header, "RIFF", 4);
    // The RIFF size counts everything after its own first 8 bytes: 1000 data bytes give 1036.
    put_u32(header + 4, data + static_cast<uint32_t>(wav_header_bytes) - 8);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put_u32(header + 16, 16);  // format chunk size
    put_u16(header + 20, 1);   // PCM
    put_u16(header + 22, 2);   // channels
    put_u32(header + 24, rate);
    // This is 2 channels × 2 bytes per sample; at 44100 Hz it is 176400.
    put_u32(header + 28, rate * 4);  // bytes per second
    put_u16(header + 32, 4);         // bytes per frame
    put_u16(header + 34, 16);        // bits per sample
    std::memcpy(header + 36, "data", 4);
    put_u32(header + 40, data);
}

void wav_samples_to_bytes(const int16_t* frames, size_t count, uint8_t* out) {
    // count frames hold count*2 samples of two bytes each, so out needs count*4 bytes. The
    // uint16_t cast keeps the two's-complement bit pattern.
    for (size_t i = 0; i < count * 2; i++) put_u16(out + i * 2, static_cast<uint16_t>(frames[i]));
}
