// The capture tool: the presentation drawn offscreen on a simulated clock,
// its sound rendered through the same block mixer, both handed to ffmpeg.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "output.h"

// ---------------------------------------------------------------------------
// Command line.

enum class VideoFormat { mp4, webm };

struct CaptureSettings {
    std::string output;
    VideoFormat format = VideoFormat::mp4;
    double seconds = 0.0;  // 0: the whole song once
    int32_t fps = 60;
    int32_t width = 640;
    int32_t height = 480;
};

// Fills `settings` from argv; false with `error` set for anything it cannot
// use. `help` is set (and true returned) for --help.
bool parse_capture_arguments(int argc, const char* const* argv, CaptureSettings& settings, bool& help,
                             std::string& error);
extern const char* const capture_usage;

// ---------------------------------------------------------------------------
// The sound, rendered block by block through a playback as the device would
// play it, with the sync record of every block.

constexpr int32_t capture_rate = 44100;
// A song that never comes back to a row it has played stops here.
constexpr int64_t longest_song_frames = longest_song_seconds * capture_rate;

struct SoundRender {
    std::vector<SyncRecord> records;  // one per block, from the song's start
    int64_t frames = 0;               // frames of sound written
    bool song_ended = false;          // the song came back to a row it had played
};

// Writes the song's sound as 16-bit stereo frames to `sink` (may be null),
// from its start: `frames` frames, or with frames <= 0 the whole song once,
// cut at the first frame of the first row it plays a second time (a pattern
// loop still counting is not the end), never more than longest_song_frames.
// Needs no device. False if the sink fails.
using PcmSink = bool (*)(const int16_t* frames, int32_t count, void* context);
bool render_song_sound(const Module& module, int64_t frames, PcmSink sink, void* context, SoundRender& render);

// The block the device plays at video frame k: what the director follows.
int64_t audible_block(int64_t frame_index, int32_t fps);
// Milliseconds of the simulated clock at video frame k.
uint32_t frame_time_ms(int64_t frame_index, int32_t fps);
// Video frames for `sound_frames` of sound: the last frame starts before the
// sound ends.
int64_t video_frames_for(int64_t sound_frames, int32_t fps);

// ---------------------------------------------------------------------------
// A 44,100 Hz 16-bit stereo WAV file written as the sound comes.

struct WavWriter {
    std::FILE* file = nullptr;
    int64_t frames = 0;
    bool failed = false;
};
bool wav_begin(WavWriter& wav, const std::string& path);
bool wav_append(const int16_t* frames, int32_t count, void* wav_writer);
// Writes the final sizes and closes; false if any write failed.
bool wav_finish(WavWriter& wav);

// ---------------------------------------------------------------------------
// ffmpeg.

// The full ffmpeg command line for the settings (argv[0] is "ffmpeg").
std::vector<std::string> ffmpeg_arguments(const CaptureSettings& settings, const std::string& wav_path);
// Where ffmpeg lives on PATH; empty when it does not.
std::string find_program(const std::string& name);

struct Encoder {
    int pid = -1;
    int pipe_fd = -1;  // raw RGBA frames go here
};
// Starts the program (arguments[0], looked up on PATH) reading from a pipe;
// false with `error` set. Ignores SIGPIPE from then on, so a program that
// stops early shows as a failed write.
bool encoder_start(Encoder& encoder, const std::vector<std::string>& arguments, std::string& error);
// Writes one frame; false once ffmpeg has stopped reading.
bool encoder_write(Encoder& encoder, const uint8_t* bytes, size_t count);
// Closes the pipe and waits; ffmpeg's exit status (or -1 when it died).
int encoder_finish(Encoder& encoder);
