// channel-windows [--seconds S] MODULE: renders each channel of MODULE alone
// with vornquix (the library) and with libopenmpt (its interactive extension
// mutes the others), both at 44,100 Hz in stereo with linear interpolation,
// and compares the two renders window by window (10 ms): level, pitch and
// side. Prints one line for the module, read by bench/compare-channels:
//
//   MODULE windows=W audible=A loud=L level=D pitch=P side=S first=KIND@SECONDS order:row ch C "CELL"
//
// W counts channel-windows; A those where either render is audible (above
// -60 dBFS), L those where both are loud (above -40 dBFS). D counts audible
// windows whose levels differ by more than 3 dB in a run of at least three
// windows (a difference over one tick, a glide or an edge, is set aside); P
// loud windows whose pitch estimates differ by more than a semitone in a run
// of at least two; S loud windows heard on opposite sides. The first
// difference names the kind (level, pitch or side), when, and the row,
// channel and cell vornquix was playing there.
//
// libopenmpt mixes at a level of its own: the levels are compared after one
// offset per module, the median difference over the windows both hear.
// Exit 1 when either player cannot open the module.
#include <libopenmpt/libopenmpt.h>
#include <libopenmpt/libopenmpt_ext.h>
#include <vornquix/vornquix.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int rate = 44100;
constexpr int window = rate / 100;  // 10 ms
constexpr double audible_db = -60.0;
constexpr double loud_db = -40.0;
constexpr double floor_db = -120.0;
constexpr double level_limit_db = 3.0;
constexpr double pitch_limit_semitones = 1.0;
constexpr int level_run = 3;  // windows
constexpr int pitch_run = 2;
constexpr double side_balance = 0.2;  // |R - L| / (R + L) of RMS, to count as one side

// One window of one render.
struct Window {
    double db;        // RMS of both sides, dBFS
    double balance;   // (R - L) / (R + L) of the sides' RMS, -1 left .. 1 right
    int crossings;    // zero crossings (with hysteresis) over this window and the one before
    int order = -1, pattern = -1, row = -1;
};

void log_nothing(const char*, void*) {}

// Zero crossings of the mono mix with a dead band of a tenth of the peak, so
// that noise around zero does not count.
int crossings_of(const float* frames, int count) {
    double peak = 0;
    for (int i = 0; i < count; i++) peak = std::max(peak, std::fabs(double(frames[2 * i]) + frames[2 * i + 1]));
    const double band = peak * 0.1;
    int state = 0;
    int crossings = 0;
    for (int i = 0; i < count; i++) {
        const double x = double(frames[2 * i]) + frames[2 * i + 1];
        const int now = x > band ? 1 : x < -band ? -1 : 0;
        if (now != 0 && now != state) {
            if (state != 0) crossings++;
            state = now;
        }
    }
    return crossings;
}

// The windows of a render, `frames` interleaved stereo frames.
std::vector<Window> windows_of(const std::vector<float>& pcm) {
    const int count = static_cast<int>(pcm.size() / 2 / window);
    std::vector<Window> out(static_cast<size_t>(count));
    for (int w = 0; w < count; w++) {
        const float* f = pcm.data() + static_cast<size_t>(w) * window * 2;
        double l = 0, r = 0;
        for (int i = 0; i < window; i++) {
            l += double(f[2 * i]) * f[2 * i];
            r += double(f[2 * i + 1]) * f[2 * i + 1];
        }
        const double mean = (l + r) / (2.0 * window);
        Window& o = out[static_cast<size_t>(w)];
        o.db = mean > 0 ? std::max(floor_db, 10.0 * std::log10(mean)) : floor_db;
        const double rl = std::sqrt(l / window), rr = std::sqrt(r / window);
        o.balance = rl + rr > 0 ? (rr - rl) / (rr + rl) : 0;
        const float* from = w > 0 ? f - window * 2 : f;
        o.crossings = crossings_of(from, w > 0 ? 2 * window : window);
    }
    return out;
}

std::vector<float> render_vornquix(const vq_module* module, int channel, int channels, double seconds,
                                   std::vector<Window>& positions) {
    vq_player* player = vq_player_create(module, rate);
    std::vector<float> pcm;
    if (!player) return pcm;
    for (int c = 0; c < channels; c++) vq_player_set_track_mute(player, c, c != channel);
    const long limit = static_cast<long>(seconds * 100);
    std::vector<float> block(window * 2);
    for (long w = 0; w < limit; w++) {
        const long got = vq_player_render_f32(player, block.data(), window);
        if (got < window) break;
        pcm.insert(pcm.end(), block.begin(), block.end());
        vq_position at{};
        vq_player_position(player, &at);
        positions.push_back(Window{0, 0, 0, at.order, at.pattern, at.row});
    }
    vq_player_destroy(player);
    return pcm;
}

std::vector<float> render_openmpt(const std::vector<char>& bytes, int channel, int channels, double seconds) {
    std::vector<float> pcm;
    int error = 0;
    openmpt_module_ext* ext = openmpt_module_ext_create_from_memory(bytes.data(), bytes.size(), log_nothing, nullptr,
                                                                    nullptr, nullptr, &error, nullptr, nullptr);
    if (!ext) return pcm;
    openmpt_module* module = openmpt_module_ext_get_module(ext);
    openmpt_module_ext_interface_interactive interactive{};
    if (!openmpt_module_ext_get_interface(ext, LIBOPENMPT_EXT_C_INTERFACE_INTERACTIVE, &interactive,
                                          sizeof interactive)) {
        openmpt_module_ext_destroy(ext);
        return pcm;
    }
    for (int c = 0; c < channels; c++) interactive.set_channel_mute_status(ext, c, c != channel);
    openmpt_module_set_repeat_count(module, 0);
    openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 2);
    const long limit = static_cast<long>(seconds * 100);
    std::vector<float> block(window * 2);
    for (long w = 0; w < limit; w++) {
        const size_t got = openmpt_module_read_interleaved_float_stereo(module, rate, window, block.data());
        if (got < static_cast<size_t>(window)) break;
        pcm.insert(pcm.end(), block.begin(), block.end());
    }
    openmpt_module_ext_destroy(ext);
    return pcm;
}

// Marks the windows of runs of at least `run` marked windows; clears the rest.
void keep_runs(std::vector<bool>& marks, int run) {
    size_t i = 0;
    while (i < marks.size()) {
        if (!marks[i]) {
            i++;
            continue;
        }
        size_t end = i;
        while (end < marks.size() && marks[end]) end++;
        if (static_cast<int>(end - i) < run)
            for (size_t k = i; k < end; k++) marks[k] = false;
        i = end;
    }
}

struct Channel {
    std::vector<Window> ours, theirs, positions;
};

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    if (argc == 4 && std::strcmp(argv[1], "--seconds") == 0) {
        seconds = std::atof(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc != 2 || !(seconds > 0)) {
        std::fprintf(stderr, "usage: channel-windows [--seconds S] MODULE\n");
        return 2;
    }
    const char* path = argv[1];
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        std::perror(path);
        return 1;
    }
    std::vector<char> bytes;
    char chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);

    vq_module* module = vq_module_load_memory(bytes.data(), bytes.size(), nullptr);
    if (!module) {
        std::printf("%s refused-by-vornquix\n", path);
        return 1;
    }
    int error = 0;
    openmpt_module* probe = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), log_nothing, nullptr,
                                                               nullptr, nullptr, &error, nullptr, nullptr);
    if (!probe) {
        std::printf("%s refused-by-libopenmpt\n", path);
        vq_module_free(module);
        return 1;
    }
    openmpt_module_destroy(probe);

    const int channels = vq_module_channels(module);
    std::vector<Channel> all(static_cast<size_t>(channels));
    std::vector<double> differences;
    for (int c = 0; c < channels; c++) {
        Channel& ch = all[static_cast<size_t>(c)];
        const std::vector<float> ours = render_vornquix(module, c, channels, seconds, ch.positions);
        const std::vector<float> theirs = render_openmpt(bytes, c, channels, seconds);
        ch.ours = windows_of(ours);
        ch.theirs = windows_of(theirs);
        const size_t n = std::min(ch.ours.size(), ch.theirs.size());
        ch.ours.resize(n);
        ch.theirs.resize(n);
        for (size_t w = 0; w < n; w++)
            if (ch.ours[w].db > loud_db && ch.theirs[w].db > loud_db)
                differences.push_back(ch.theirs[w].db - ch.ours[w].db);
    }
    double offset = 0;
    if (!differences.empty()) {
        std::nth_element(differences.begin(), differences.begin() + differences.size() / 2, differences.end());
        offset = differences[differences.size() / 2];
    }

    long windows = 0, audible = 0, loud = 0, level = 0, pitch = 0, side = 0;
    long first_window = -1;
    int first_channel = -1;
    const char* first_kind = "";
    auto note_first = [&](long w, int c, const char* kind) {
        if (first_window < 0 || w < first_window) {
            first_window = w;
            first_channel = c;
            first_kind = kind;
        }
    };
    for (int c = 0; c < channels; c++) {
        const Channel& ch = all[static_cast<size_t>(c)];
        const size_t n = ch.ours.size();
        std::vector<bool> level_marks(n), pitch_marks(n);
        for (size_t w = 0; w < n; w++) {
            const Window& a = ch.ours[w];
            Window b = ch.theirs[w];
            b.db = std::max(floor_db, b.db - offset);
            windows++;
            const bool is_audible = a.db > audible_db || b.db > audible_db;
            const bool is_loud = a.db > loud_db && b.db > loud_db;
            audible += is_audible;
            loud += is_loud;
            level_marks[w] = is_audible && std::fabs(a.db - b.db) > level_limit_db;
            if (is_loud && a.crossings >= 4 && b.crossings >= 4) {
                const double semitones = 12.0 * std::log2(double(a.crossings) / b.crossings);
                pitch_marks[w] = std::fabs(semitones) > pitch_limit_semitones;
            }
            if (is_loud && a.balance * b.balance < 0 && std::fabs(a.balance) > side_balance &&
                std::fabs(b.balance) > side_balance) {
                side++;
                note_first(static_cast<long>(w), c, "side");
            }
        }
        keep_runs(level_marks, level_run);
        keep_runs(pitch_marks, pitch_run);
        for (size_t w = 0; w < n; w++) {
            if (level_marks[w]) {
                level++;
                note_first(static_cast<long>(w), c, "level");
            }
            if (pitch_marks[w]) {
                pitch++;
                note_first(static_cast<long>(w), c, "pitch");
            }
        }
    }

    std::printf("%s windows=%ld audible=%ld loud=%ld level=%ld pitch=%ld side=%ld offset=%.1fdB", path, windows,
                audible, loud, level, pitch, side, offset);
    if (first_window >= 0) {
        const Window& at = all[static_cast<size_t>(first_channel)].positions[static_cast<size_t>(first_window)];
        char cell[VQ_CELL_TEXT_LENGTH + 1] = "";
        if (at.pattern >= 0) vq_module_cell_text(module, at.pattern, at.row, first_channel, cell, sizeof cell);
        std::printf(" first=%s@%.2fs %d:%d ch%d \"%s\"", first_kind, static_cast<double>(first_window) / 100.0,
                    at.order, at.row, first_channel + 1, cell);
    }
    std::printf("\n");
    vq_module_free(module);
    return 0;
}
