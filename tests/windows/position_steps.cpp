// How finely the wave-out device reports its play position: plays a looping
// buffer of silence for a few seconds, asks the device for its position
// every millisecond and prints the sizes of the steps it moves in and how
// far it runs from the clock. Run under Wine by scripts/windows.sh test.
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform.h"

int main(int argc, char** argv) {
    constexpr int32_t rate = 44100;
    // Seconds to measure come from the first argument, defaulting to 4.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
    // 16-bit stereo: 4 bytes per frame, hence a byte rate of rate × 4.
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0};
    HWAVEOUT device = nullptr;
    if (waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
        std::fprintf(stderr, "position_steps: no wave-out device\n");
        return 1;
    }
    // One second of stereo silence, looped for the whole run.
    std::vector<int16_t> ring(static_cast<size_t>(rate) * 2 * 2, 0);
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(ring.data());
    header.dwBufferLength = static_cast<DWORD>(ring.size() * sizeof ring[0]);
    header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    header.dwLoops = 0xFFFFFFFFu;
    waveOutPrepareHeader(device, &header, sizeof header);
    waveOutWrite(device, &header, sizeof header);
    const auto position = [device] {
        MMTIME time{};
        time.wType = TIME_SAMPLES;
        waveOutGetPosition(device, &time, sizeof time);
        // If the device answers in bytes rather than samples, dividing by 4 bytes per frame gives
        // frames.
        return static_cast<uint64_t>(time.wType == TIME_SAMPLES ? time.u.sample : time.u.cb / 4);
    };
    const uint64_t start = platform_monotonic_ns();
    const auto end = start + static_cast<uint64_t>(seconds * 1e9);
    std::vector<uint64_t> steps;
    std::vector<double> lag_ms;  // the clock's frames minus the device's, after the first move
    uint64_t last = 0;
    uint64_t first_move_ns = 0;
    uint64_t first_move_frames = 0;
    for (uint64_t now = start; now < end; now = platform_monotonic_ns()) {
        const uint64_t played = position();
        if (played != last) {
            // The first move is the baseline; the start-up delay is reported apart, and steps and
            // lag are measured from it on.
            if (first_move_ns == 0) {
                first_move_ns = now;
                first_move_frames = played;
            } else {
                steps.push_back(played - last);
                // For example, 10 ms after the first move the clock gives 441 frames; if the
                // device moved 400, the lag is 41 × 1000 / 44100 ≈ 0.93 ms.
                const double clock_frames = static_cast<double>(now - first_move_ns) * rate / 1e9;
                lag_ms.push_back((clock_frames - static_cast<double>(played - first_move_frames)) * 1000.0 / rate);
            }
            last = played;
        }
        // Polls about once per millisecond.
        platform_sleep_until_ns(now + 1000000);
    }
    waveOutReset(device);
    waveOutUnprepareHeader(device, &header, sizeof header);
    waveOutClose(device);
    // With fewer than two steps there is nothing to summarise, so the run fails.
    if (steps.size() < 2) {
        std::printf("position_steps: the position moved %zu times in %.1f s\n", steps.size(), seconds);
        return 1;
    }
    std::vector<uint64_t> sorted = steps;
    std::sort(sorted.begin(), sorted.end());
    const auto [lag_min, lag_max] = std::minmax_element(lag_ms.begin(), lag_ms.end());
    // The median is sorted[size / 2], the upper middle for an even count.
    std::printf("position_steps: %zu moves in %.1f s; step median %llu frames (%.1f ms), max %llu frames (%.1f ms); "
                "first move after %.1f ms; clock minus device %.1f to %.1f ms\n",
                steps.size(), seconds, static_cast<unsigned long long>(sorted[sorted.size() / 2]),
                static_cast<double>(sorted[sorted.size() / 2]) * 1000.0 / rate,
                static_cast<unsigned long long>(sorted.back()), static_cast<double>(sorted.back()) * 1000.0 / rate,
                static_cast<double>(first_move_ns - start) / 1e6, *lag_min, *lag_max);
    return 0;
}
