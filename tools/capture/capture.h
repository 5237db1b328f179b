// The capture tool: the presentation drawn offscreen on a simulated clock,
// its sound rendered through the same block mixer, both handed to ffmpeg.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "output.h"  // the block length and the song limit
#include "vornquix/vornquix.h"

// ---------------------------------------------------------------------------
// Command line.

enum class VideoFormat { mp4, webm };

struct CaptureSettings {
    std::string input;  // the module to play; empty: the embedded song
    std::string output;
    VideoFormat format = VideoFormat::mp4;
    double seconds = 0.0;  // 0: the whole song once
    int32_t fps = 60;
    int32_t width = 640;
    int32_t height = 480;
};

// Fills `settings` from argv. go_on when the capture can start; help and
// version ask for those texts; complaint with `error` set for anything it
// cannot use (one line).
Parsed parse_capture_arguments(int argc, const char* const* argv, CaptureSettings& settings, std::string& error);
extern const char* const capture_help;

// ---------------------------------------------------------------------------
// The sound, rendered through the library a block at a time, as the
// presentation's output stream mixes it, with where the song stands at each
// block's end: what the pictures follow.

constexpr int32_t capture_rate = 44100;
// The stream's block.
constexpr int32_t capture_block_length = block_length_for(capture_rate);
// A song that never comes back to a row it has played stops here.
constexpr int64_t longest_song_frames = longest_song_seconds * capture_rate;

struct SongPoint {
    int order;
    int row;
};

struct SoundRender {
    std::vector<SongPoint> records;  // one per block, from the song's start
    int64_t frames = 0;              // frames of sound written
    bool song_ended = false;         // the song came back to a row it had played
};

// Writes the song's sound as 16-bit stereo frames to `sink` (may be null),
// from its start: `frames` frames (playing on past the song's end), or with
// frames <= 0 the whole song once, cut at the first frame of the first row
// it plays a second time (a pattern loop still counting is not the end),
// never more than longest_song_frames. Needs no device. False if the sink
// or the player fails.
using PcmSink = bool (*)(const int16_t* frames, int32_t count, void* context);
bool render_song_sound(const vq_module* module, int64_t frames, PcmSink sink, void* context, SoundRender& render);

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
// Starts the program (arguments[0], looked up on PATH) reading from a pipe,
// its messages into `messages` (a file; empty: our stderr); false with
// `error` set. Ignores SIGPIPE from then on, so a program that stops early
// shows as a failed write.
bool encoder_start(Encoder& encoder, const std::vector<std::string>& arguments, std::string& error,
                   const std::string& messages = "");
// Writes one frame; false once ffmpeg has stopped reading.
bool encoder_write(Encoder& encoder, const uint8_t* bytes, size_t count);
// Closes the pipe and waits; ffmpeg's exit status (or -1 when it died).
int encoder_finish(Encoder& encoder);

// What this ffmpeg lacks of the encoders the format needs ("libx264 (H.264)"),
// or "" when it has them all; `listing` is what `ffmpeg -encoders` printed.
std::string missing_encoders(const CaptureSettings& settings, const std::string& listing);
// Runs a program (arguments[0] on PATH) and returns what it printed on
// standard output; empty when it could not run.
std::string program_output(const std::vector<std::string>& arguments);
// ffmpeg's failure in our words, from its exit status and its messages.
std::string encoder_failure(const CaptureSettings& settings, int status, const std::string& messages);
