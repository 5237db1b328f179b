// The thin layer over the operating system: clock, threads, audio device,
// display and keyboard. Nothing outside src/platform calls SDL directly.
#pragma once

#include <cstdint>

#include "output.h"  // frames_in

// ---------------------------------------------------------------------------
// Clock and threads.

// Milliseconds since an arbitrary fixed point (the system's boot), wrapping
// like a 32-bit tick counter.
uint32_t platform_tick_count_ms();
// Nanoseconds of the monotonic clock, for pacing and the silent device.
uint64_t platform_monotonic_ns();

// Asks for real-time (time-critical) scheduling of the calling thread; where
// that is not allowed it carries on at normal priority without a word.
void platform_thread_make_current_time_critical();
// Sleeps until platform_monotonic_ns() reaches `deadline` (at once if past).
void platform_sleep_until_ns(uint64_t deadline);


// ---------------------------------------------------------------------------
// Audio device.
//
// A device plays 16-bit stereo frames (left first) from one circular ring,
// over and over, once started. Each is an instance the caller creates and
// hands to every call; a process may hold several. On Windows it is the wave-out
// device (win32/audio_waveout.cpp), looping the ring as one buffer.
struct AudioDevice;

// A closed device; null when out of memory.
AudioDevice* platform_audio_create();
// Closes the device when open and frees it; harmless on null.
void platform_audio_destroy(AudioDevice* device);
// Opens the default device at `rate` frames per second: the PulseAudio (or
// PipeWire) server's default sink when a server answers and SDL_AUDIODRIVER
// names no other driver, else SDL2's. When no device can be opened this says
// so on stderr and falls back to a silent device that
// counts frames from the monotonic clock at exactly `rate` per second, so
// whatever follows the play position still moves. Returns 1 (the silent
// device always opens) or 0 for a rate below 1.
int platform_audio_open(AudioDevice* device, int32_t rate);
// 1 when the open device is the silent one.
int platform_audio_is_silent(const AudioDevice* device);
// Why the open device is the silent one, in the sound libraries' words; ""
// when it is not.
const char* platform_audio_silent_reason(const AudioDevice* device);
// Starts looping `ring` (frames frames) from its first frame and resets the
// play count; the ring must stay valid until platform_audio_stop or close.
void platform_audio_start(AudioDevice* device, const int16_t* ring, int32_t frames);
// The same from ring frame `from` (0..frames-1) on, the count from 0 there.
void platform_audio_start_at(AudioDevice* device, const int16_t* ring, int32_t frames, int32_t from);
// Frames played since platform_audio_start, as close to what is audible as
// the device allows (its own buffering taken off); 0 before the start.
uint64_t platform_audio_frames_played(AudioDevice* device);
// 1 and the frames that have reached the speaker, when the device knows them
// from the sound server's own timing (or, silent, from the clock); 0 on SDL's
// drivers, whose count above is a model of their buffers.
int platform_audio_frames_audible(AudioDevice* device, uint64_t* frames);
// Why the device failed since it was opened (the sound server went away,
// the device was removed, wave-out reported an error), or null while it
// plays (and for the silent device, which cannot fail). Quick: reads what
// the device has noted, plus SDL's word on its device.
const char* platform_audio_lost(AudioDevice* device);
// After a loss: opens the same kind of device afresh, without a word when
// it fails, to be started next. 1 when it is open; 0 while it is still
// gone. May take as long as connecting.
int platform_audio_reopen(AudioDevice* device);
// Stops reading the ring (the device plays silence); the ring may then be
// released or rewritten.
void platform_audio_stop(AudioDevice* device);
// Stops and closes the device; harmless when it is not open.
void platform_audio_close(AudioDevice* device);


// ---------------------------------------------------------------------------
// Display, OpenGL context and keyboard.

// What display_open made.
struct DisplayInfo {
    int32_t width;  // the drawable, in pixels
    int32_t height;
    int mode_switched;  // 1 when the display took the width x height mode
};

// Full screen (`windowed` 0): switches the display to a width x height mode
// and opens a borderless window there; where the display has no such mode
// (or refuses it), opens a borderless window over the whole desktop in the
// desktop's mode instead. Windowed (1): an ordinary resizable window of the
// width x height shape. Either way with a double-buffered RGBA OpenGL context
// (16-bit depth buffer), current on the calling thread; no cursor at full
// screen. Runs on the session's own window system: Wayland's where
// WAYLAND_DISPLAY is set, else X11's (SDL_VIDEODRIVER overrides the choice).
// 1 on success, with `info` (may be null) filled; 0 with display_error()
// saying what failed, everything undone.
int display_open(int32_t width, int32_t height, const char* title, int windowed, DisplayInfo* info);
// The drawable's size now (a window may have been resized); 0 x 0 when none.
void display_drawable_size(int32_t* width, int32_t* height);
// Closes the window and gives the desktop its display mode back. Safe to
// call when nothing is open.
void display_close();
// Pumps the window system's events. 1 when Escape is down now or was pressed
// since the previous call, or when the window was asked to close.
int display_escape_requested();
// Waits until everything drawn so far is in the back buffer.
void display_finish();
// Waits for the frame to be drawn and shows the back buffer; returns the
// monotonic ns at which it was handed to the display. Then paced to the
// display's refresh rate when the driver does not wait for vertical sync
// itself.
uint64_t display_swap();
// Why the last display_open or offscreen_open failed.
const char* display_error();

// An OpenGL context without a screen (Mesa's surfaceless EGL platform) over a
// width x height RGBA frame, for tests, benchmarks and captures. 1 on
// success; 0 with display_error() saying why.
int offscreen_open(int32_t width, int32_t height);
void offscreen_close();
// Copies the frame as RGB bytes, top row first: width x height x 3 bytes.
void offscreen_read_rgb(uint8_t* rgb);

