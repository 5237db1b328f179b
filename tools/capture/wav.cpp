// The sound for ffmpeg: a plain 44,100 Hz 16-bit stereo WAV file, written as
// it is mixed, with its sizes filled in at the end.
#include <cstddef>

#include "capture.h"
#include "wav.h"

namespace {

// The header's data size is frames times 4, for two channels of two bytes each: 44,100 frames
// gives 176,400. It is written with 0 at the start and rewritten over the same bytes at the end.
bool write_header(WavWriter& wav) {
    uint8_t header[wav_header_bytes];
    wav_header_fill(header, capture_rate, static_cast<uint64_t>(wav.frames) * 4);
    return std::fseek(wav.file, 0, SEEK_SET) == 0 && std::fwrite(header, 1, wav_header_bytes, wav.file) == wav_header_bytes;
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
    // 4,096 bytes hold 1,024 four-byte frames, so 2,500 frames go out as 1,024, 1,024 and 452.
    uint8_t bytes[4096];
    int32_t done = 0;
    while (done < count) {
        const int32_t n = count - done < 1024 ? count - done : 1024;
        wav_samples_to_bytes(frames + static_cast<ptrdiff_t>(done) * 2, static_cast<size_t>(n), bytes);
        if (std::fwrite(bytes, 4, static_cast<size_t>(n), wav.file) != static_cast<size_t>(n)) {
            // The failure is sticky: every later append returns false, and wav_finish skips the
            // header.
            wav.failed = true;
            return false;
        }
        done += n;
    }
    // Frames are counted only after the whole call's bytes are written.
    wav.frames += count;
    return true;
}

bool wav_finish(WavWriter& wav) {
    if (wav.file == nullptr) return false;
    bool ok = !wav.failed && write_header(wav);
    // fclose runs even when ok is already false, because it is evaluated before ok.
    ok = std::fclose(wav.file) == 0 && ok;
    wav.file = nullptr;
    return ok;
}
