// The 44-byte header of a 16-bit stereo PCM WAV file, for the programs that
// write WAV themselves: into a file whose sizes are filled in at the end, or
// into a pipe, where they never can be.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t wav_header_bytes = 44;
// The data size a stream of unknown length declares, as sox writes into a
// pipe; sox and aplay read such a file to its end without a complaint.
constexpr uint32_t wav_unknown_data_bytes = 0x7FFFF000u;

// Fills `header` for `rate` frames a second and `data_bytes` of samples
// (more than the 32-bit sizes hold keeps the largest that fits).
void wav_header_fill(uint8_t (&header)[wav_header_bytes], uint32_t rate, uint64_t data_bytes);
// Writes `count` interleaved stereo frames as little-endian bytes into `out`
// (4 bytes a frame), whatever the machine's byte order.
void wav_samples_to_bytes(const int16_t* frames, size_t count, uint8_t* out);
