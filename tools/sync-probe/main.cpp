// vornquix-sync-probe RUN_DIR...: how far the picture of each beat of the
// sphere scene lies from its sound, from what scripts/measure-sync.sh
// recorded in each run's folder:
//   frames.log   one line per buffer swap: wall-clock ns, 1 if the frame was black
//   sound.raw    the sink's monitor, 44,100 Hz 16-bit stereo
//   sound.times  one line per recorded packet: "pts,duration" in 1/44,100 s
//                of the wall clock
// The embedded song is rendered here through the program's own player and
// mixer; the recording is matched against it sample by sample, which gives
// the wall-clock moment at which each beat row began at the sink. On those
// rows the sphere scene draws an entirely black frame: the first black frame
// after a lit one is the beat's picture. Prints one line per beat and ends
// with "sync offset median X ms p95 Y ms" (picture minus sound; p95 of the
// absolute offsets).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <memory>
#include <vector>

#include "output.h"
#include "player.h"
#include "visuals.h"

namespace {

constexpr int32_t rate = 44100;
constexpr double render_seconds = 40.0;         // past the sphere scene (orders 2 and 3)
constexpr int64_t pairing_window_ns = 250000000;  // beats lie at least 700 ms apart

struct Frame {
    int64_t ns;
    bool black;
};

// ---------------------------------------------------------------------------
// The song as the program plays it, with the frame each beat row starts at.

struct Reference {
    std::vector<int16_t> pcm;           // left, right
    std::vector<uint64_t> beat_frames;  // sphere-scene beat rows
};

// Tick by tick, so that each beat row's first frame is known exactly; the
// sound is the same as block by block (mixing and clipping go frame by frame).
bool render_reference(Reference& reference) {
    Module* song = module_load_embedded();
    if (song == nullptr) return false;
    auto playback = std::make_unique<Playback>();
    if (!playback_start(*playback, *song, rate)) {
        module_free(song);
        return false;
    }
    Player& player = playback->player;
    const auto frames = static_cast<int64_t>(render_seconds * rate);
    std::vector<float> sums;
    std::vector<int16_t> pcm;
    int64_t last_row_start = -1;
    while (playback->frame < frames) {
        // Up to the next tick (one frame where a tick is due: it runs first).
        const int32_t n = player.frames_to_tick > 0 ? player.frames_to_tick : 1;
        sums.assign(static_cast<size_t>(n) * 2, 0.0f);
        pcm.resize(static_cast<size_t>(n) * 2);
        playback_mix(*playback, sums.data(), n);
        clip_to_pcm16(pcm.data(), sums.data(), n);
        reference.pcm.insert(reference.pcm.end(), pcm.begin(), pcm.end());
        RowStart at{};
        if (playback_last_row_start(*playback, at) && at.frame != last_row_start) {
            last_row_start = at.frame;
            if ((at.order == 2 || at.order == 3) && beat_of_row(static_cast<uint32_t>(at.row)) != 0)
                reference.beat_frames.push_back(static_cast<uint64_t>(at.frame));
        }
    }
    module_free(song);
    return true;
}

// ---------------------------------------------------------------------------
// One run's files.

bool read_frames(const std::string& path, std::vector<Frame>& frames) {
    std::ifstream in(path);
    long long ns = 0;
    int black = 0;
    while (in >> ns >> black) frames.push_back({ns, black != 0});
    return !frames.empty();
}

bool read_sound(const std::string& path, std::vector<int16_t>& pcm) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    pcm.resize(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); i++) {
        pcm[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    }
    return pcm.size() >= 4;
}

// Wall-clock ns of the recording's first frame: the recorder smooths its
// packet stamps, which settle within a second or two, so the median over the
// later packets of (stamp - frames before) is taken.
bool read_sound_clock(const std::string& path, double& first_frame_ns) {
    std::ifstream in(path);
    std::string line;
    std::vector<double> starts;
    long long frames_before = 0;
    constexpr long long settled = 2 * rate;
    while (std::getline(in, line)) {
        long long pts = 0;
        long long duration = 0;
        char comma = 0;
        std::istringstream fields(line);
        if (!(fields >> pts >> comma >> duration)) continue;
        if (frames_before >= settled) {
            starts.push_back((static_cast<double>(pts) - static_cast<double>(frames_before)) * 1e9 / rate);
        }
        frames_before += duration;
    }
    if (starts.empty()) return false;
    std::nth_element(starts.begin(), starts.begin() + static_cast<long>(starts.size() / 2), starts.end());
    first_frame_ns = starts[starts.size() / 2];
    return true;
}

// The recording frame where the song's frame 0 lies: where two seconds of
// the first order from `window_start` (a pattern that does not come again in
// the first half minute, unlike that of the sphere scene) match the
// recording best, within `limit` per sample on average. A wrong candidate is
// given up after a few frames.
bool align_within(const std::vector<int16_t>& recorded, const std::vector<int16_t>& song, int64_t window_start,
                  double limit, int64_t& offset, double& mean) {
    const int64_t window = 2 * rate;
    const int64_t stride = 3;
    const int64_t song_frames = static_cast<int64_t>(song.size() / 2);
    const int64_t recorded_frames = static_cast<int64_t>(recorded.size() / 2);
    if (window_start + window > song_frames) return false;
    const double samples = static_cast<double>(2 * (window / stride));
    double best = limit * samples;
    bool found = false;
    for (int64_t candidate = -window_start; candidate + window_start + window <= recorded_frames; candidate++) {
        double difference = 0.0;
        for (int64_t f = 0; f < window && difference < best; f += stride) {
            const size_t s = static_cast<size_t>(window_start + f) * 2;
            const size_t r = static_cast<size_t>(candidate + window_start + f) * 2;
            difference += std::abs(song[s] - recorded[r]) + std::abs(song[s + 1] - recorded[r + 1]);
        }
        if (difference < best) {
            best = difference;
            offset = candidate;
            found = true;
        }
    }
    mean = best / samples;
    return found;
}

// A copy of the program's output matches exactly; a run whose sound came
// late somewhere in the window still matches far better than any other place.
// A sound server starved on a busy machine (Wine's) may break up the very
// start: then two seconds from four seconds in.
bool align(const std::vector<int16_t>& recorded, const std::vector<int16_t>& song, int64_t& offset, double& mean) {
    for (const int64_t window_start : {int64_t{rate / 4}, int64_t{rate / 4 + 4 * rate}}) {
        if (align_within(recorded, song, window_start, 4.0, offset, mean) ||
            align_within(recorded, song, window_start, 400.0, offset, mean)) {
            return true;
        }
    }
    return false;
}

// Where the song's frame `beat` lies in the recording: where the 50 ms of
// the song before it match best within a second of `predicted` (the place
// the song's start gives), within 4 per sample on average. A server that
// played silence for a moment, or skipped one, since the start moved it.
bool locate_beat(const std::vector<int16_t>& recorded, const std::vector<int16_t>& song, int64_t beat,
                 int64_t predicted, int64_t& at) {
    const int64_t window = rate / 20;
    const int64_t recorded_frames = static_cast<int64_t>(recorded.size() / 2);
    if (beat < window || static_cast<size_t>(beat) * 2 > song.size()) return false;
    double best = 4.0 * static_cast<double>(2 * window);
    bool found = false;
    const int64_t first = std::max(predicted - rate, window);
    const int64_t last = std::min(predicted + rate, recorded_frames);
    for (int64_t candidate = first; candidate <= last; candidate++) {
        double difference = 0.0;
        for (int64_t f = 0; f < window && difference < best; f++) {
            const size_t s = static_cast<size_t>(beat - window + f) * 2;
            const size_t r = static_cast<size_t>(candidate - window + f) * 2;
            difference += std::abs(song[s] - recorded[r]) + std::abs(song[s + 1] - recorded[r + 1]);
        }
        if (difference < best) {
            best = difference;
            at = candidate;
            found = true;
        }
    }
    return found;
}

struct Offsets {
    std::vector<double> ms;
    int missed = 0;
    int runs_left_out = 0;
};

bool measure_run(const std::string& dir, const Reference& reference, Offsets& offsets) {
    std::vector<Frame> frames;
    std::vector<int16_t> recorded;
    double first_frame_ns = 0.0;
    if (!read_frames(dir + "/frames.log", frames)) {
        std::fprintf(stderr, "vornquix-sync-probe: no frames logged in %s\n", dir.c_str());
        return false;
    }
    if (!read_sound(dir + "/sound.raw", recorded) || !read_sound_clock(dir + "/sound.times", first_frame_ns)) {
        std::fprintf(stderr, "vornquix-sync-probe: no sound recorded in %s\n", dir.c_str());
        return false;
    }
    int64_t song_start = 0;
    double mismatch = 0.0;
    if (!align(recorded, reference.pcm, song_start, mismatch)) {
        // The sound itself broke up there (a block came late): no clock to measure by.
        std::printf("%s: the recording does not hold the song's start; run left out\n", dir.c_str());
        offsets.runs_left_out++;
        return true;
    }
    std::vector<int64_t> onsets;  // first black frame after a lit one
    for (size_t i = 1; i < frames.size(); i++) {
        if (frames[i].black && !frames[i - 1].black) onsets.push_back(frames[i].ns);
    }
    std::printf("%s: song starts %.1f ms into the recording (mean difference %.2f); %zu frames, %zu black onsets\n",
                dir.c_str(), static_cast<double>(song_start) * 1000.0 / rate, mismatch, frames.size(), onsets.size());
    const auto song_ms_at = [&](double ns) {
        return (ns - first_frame_ns) / 1e6 - static_cast<double>(song_start) * 1000.0 / rate;
    };
    std::vector<bool> paired(onsets.size(), false);
    for (uint64_t beat : reference.beat_frames) {
        const int64_t predicted = song_start + static_cast<int64_t>(beat);
        int64_t located = predicted;
        const bool moved = locate_beat(recorded, reference.pcm, static_cast<int64_t>(beat), predicted, located) &&
                           located != predicted;
        const double sound_ns = first_frame_ns + static_cast<double>(located) * 1e9 / rate;
        const int64_t* nearest = nullptr;
        for (const int64_t& onset : onsets) {
            if (nearest == nullptr || std::fabs(static_cast<double>(onset) - sound_ns) <
                                          std::fabs(static_cast<double>(*nearest) - sound_ns)) {
                nearest = &onset;
            }
        }
        const double song_ms = static_cast<double>(beat) * 1000.0 / rate;
        if (nearest == nullptr || std::fabs(static_cast<double>(*nearest) - sound_ns) > pairing_window_ns) {
            std::printf("  beat at %8.1f ms of the song: no black frame within 250 ms\n", song_ms);
            offsets.missed++;
            continue;
        }
        paired[static_cast<size_t>(nearest - onsets.data())] = true;
        const double ms = (static_cast<double>(*nearest) - sound_ns) / 1e6;
        std::printf("  beat at %8.1f ms of the song: picture %+6.1f ms", song_ms, ms);
        if (moved) std::printf(" (its sound %+.1f ms from where the start put it)", static_cast<double>(located - predicted) * 1000.0 / rate);
        std::printf("\n");
        offsets.ms.push_back(ms);
    }
    for (size_t i = 0; i < onsets.size(); i++) {
        if (!paired[i]) {
            std::printf("  black frame at %8.1f ms of the song, near no beat\n", song_ms_at(static_cast<double>(onsets[i])));
        }
    }
    return true;
}

double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    const double at = q * static_cast<double>(values.size() - 1);
    const auto low = static_cast<size_t>(std::floor(at));
    const size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) == "--help") {
        std::fputs("usage: vornquix-sync-probe RUN_DIR...\n"
                   "  Reads frames.log, sound.raw and sound.times of each run (see scripts/measure-sync.sh)\n"
                   "  and prints how far each beat's picture lies from its sound.\n",
                   argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    Reference reference;
    if (!render_reference(reference) || reference.beat_frames.empty()) {
        std::fputs("vornquix-sync-probe: cannot render the embedded song's sphere scene\n", stderr);
        return 1;
    }
    Offsets offsets;
    for (int i = 1; i < argc; i++) {
        if (!measure_run(argv[i], reference, offsets)) return 1;
    }
    if (offsets.ms.empty()) {
        std::fputs("vornquix-sync-probe: no beat was paired with its picture\n", stderr);
        return 1;
    }
    std::vector<double> absolute;
    for (double ms : offsets.ms) absolute.push_back(std::fabs(ms));
    std::printf("%zu beats paired, %d without a picture, %d runs left out; single beats %+.1f ... %+.1f ms\n",
                offsets.ms.size(), offsets.missed, offsets.runs_left_out, *std::min_element(offsets.ms.begin(), offsets.ms.end()),
                *std::max_element(offsets.ms.begin(), offsets.ms.end()));
    std::printf("sync offset median %.1f ms p95 %.1f ms\n", quantile(offsets.ms, 0.5), quantile(absolute, 0.95));
    return 0;
}
