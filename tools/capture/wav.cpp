// The sound for ffmpeg: a plain 44,100 Hz 16-bit stereo WAV file, written as
// it is mixed, with its sizes filled in at the end.
#include <cstring>

#include "capture.h"

namespace {

constexpr uint32_t header_bytes = 44;

void put_u16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void put_u32(uint8_t* at, uint32_t value) {
    put_u16(at, value & 0xFFFF);
    put_u16(at + 2, value >> 16);
}

bool write_header(WavWriter& wav) {
    // RIFF sizes are 32-bit; longer sound keeps the largest size that fits.
    const uint64_t data = static_cast<uint64_t>(wav.frames) * 4;
    const uint32_t data_bytes = data > 0xFFFFFFFFull - header_bytes ? 0xFFFFFFFFu - header_bytes
                                                                    : static_cast<uint32_t>(data);
    uint8_t header[header_bytes];
    std::memcpy(header, "RIFF", 4);
    put_u32(header + 4, data_bytes + header_bytes - 8);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put_u32(header + 16, 16);  // format chunk size
    put_u16(header + 20, 1);   // PCM
    put_u16(header + 22, 2);   // channels
    put_u32(header + 24, capture_rate);
    put_u32(header + 28, capture_rate * 4);  // bytes per second
    put_u16(header + 32, 4);   // bytes per frame
    put_u16(header + 34, 16);  // bits per sample
    std::memcpy(header + 36, "data", 4);
    put_u32(header + 40, data_bytes);
    return std::fseek(wav.file, 0, SEEK_SET) == 0 && std::fwrite(header, 1, header_bytes, wav.file) == header_bytes;
}

}  // namespace

bool wav_begin(WavWriter& wav, const std::string& path) {
    wav = WavWriter{};
    wav.file = std::fopen(path.c_str(), "wb");
    if (wav.file == nullptr) return false;
    if (!write_header(wav)) {
        std::fclose(wav.file);
        wav.file = nullptr;
        return false;
    }
    return true;
}

bool wav_append(const int16_t* frames, int32_t count, void* wav_writer) {
    auto& wav = *static_cast<WavWriter*>(wav_writer);
    if (wav.file == nullptr || wav.failed || count < 0) return false;
    // Little-endian samples, whatever the machine.
    uint8_t bytes[4096];
    int32_t done = 0;
    while (done < count) {
        const int32_t n = count - done < 512 ? count - done : 512;
        for (int32_t i = 0; i < n * 2; i++) {
            put_u16(bytes + i * 2, static_cast<uint16_t>(frames[(done * 2) + i]));
        }
        if (std::fwrite(bytes, 4, static_cast<size_t>(n), wav.file) != static_cast<size_t>(n)) {
            wav.failed = true;
            return false;
        }
        done += n;
    }
    wav.frames += count;
    return true;
}

bool wav_finish(WavWriter& wav) {
    if (wav.file == nullptr) return false;
    bool ok = !wav.failed && write_header(wav);
    ok = std::fclose(wav.file) == 0 && ok;
    wav.file = nullptr;
    return ok;
}
