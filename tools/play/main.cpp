// vornquix-play FILE.xm: plays any XM module through the presentation's own
// output stream and mixer thread, showing the audible position in the
// terminal until q or Ctrl-C.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <memory>

#include "audio_device.h"
#include "output.h"
#include "platform.h"

namespace {

const char* const usage =
    "usage: vornquix-play FILE.xm\n"
    "  Plays an XM module and shows its audible order, row and time; q or Ctrl-C stops.\n";

volatile std::sig_atomic_t stop_signal = 0;

void on_stop_signal(int) { stop_signal = 1; }

// The terminal as we found it, put back however the program ends.
struct TerminalState {
    bool keys_changed = false;
    termios saved{};
    bool cursor_hidden = false;
};
TerminalState terminal;

void restore_terminal() {
    if (terminal.keys_changed) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &terminal.saved);
        terminal.keys_changed = false;
    }
    if (terminal.cursor_hidden) {
        std::fputs("\033[?25h", stdout);
        std::fflush(stdout);
        terminal.cursor_hidden = false;
    }
}

// Keys arrive one by one without echo; Ctrl-C still raises SIGINT.
void take_terminal(bool status_in_place) {
    if (isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &terminal.saved) == 0) {
        termios keys = terminal.saved;
        keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        keys.c_cc[VMIN] = 0;
        keys.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0) terminal.keys_changed = true;
    }
    if (status_in_place) {
        std::fputs("\033[?25l", stdout);
        terminal.cursor_hidden = true;
    }
    std::atexit(restore_terminal);
}

void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the wait for a key ends at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

// A module's name is outside input: only printable ASCII reaches the terminal.
std::string printable(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        if (c == '\0') break;
        shown += c >= 0x20 && c < 0x7F ? c : '?';
    }
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    return shown;
}

// Why a path cannot be read, or empty when it can.
std::string unreadable_reason(const char* path) {
    struct stat info {};
    if (stat(path, &info) != 0) return std::strerror(errno);
    if (S_ISDIR(info.st_mode)) return "it is a folder, not a module";
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return std::strerror(errno);
    std::fclose(file);
    return {};
}

int pattern_rows_at(const Module& song, int order) {
    if (order < 0 || order >= song.song_length || order > 255) return -1;
    const int pattern = song.order_table[order];
    if (song.patterns == nullptr || pattern >= song.pattern_count) return -1;
    return song.patterns[pattern].rows;
}

void print_header(const char* path, const Module& song, const LoadReport& report) {
    std::printf("vornquix-play: %s\n", path);
    std::printf("  name      \"%s\"\n", printable(report.module_name).c_str());
    std::printf("  channels  %d    patterns %d    orders %d    instruments %d\n", song.channel_count,
                song.pattern_count, song.song_length, song.instrument_count);
    std::printf("  speed     %d    %d BPM    %s frequencies\n", song.default_speed, song.default_bpm,
                (song.song_flags & 1) != 0 ? "linear" : "Amiga");
    constexpr size_t repairs_shown = 8;
    for (size_t i = 0; i < report.repairs.size() && i < repairs_shown; i++) {
        std::printf("  repaired  %s\n", printable(report.repairs[i]).c_str());
    }
    if (report.repairs.size() > repairs_shown) {
        std::printf("  repaired  ... and %zu more\n", report.repairs.size() - repairs_shown);
    }
    std::printf("  q or Ctrl-C stops\n");
    std::fflush(stdout);
}

constexpr int32_t rate = 44100;

std::string time_text(uint64_t frames) {
    const uint64_t tenths = frames * 10 / rate;
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu.%llu", static_cast<unsigned long long>(tenths / 600),
                  static_cast<unsigned long long>(tenths / 10 % 60), static_cast<unsigned long long>(tenths % 10));
    return text;
}

std::string status_line(const Stream& stream, const Module* song) {
    const SyncRecord audible = stream_audible(stream);
    const int order = audible.order;
    const int row = audible.row;
    const int rows = pattern_rows_at(*song, order);
    const int pattern = order < 256 ? song->order_table[order] : 0;
    char text[128];
    std::snprintf(text, sizeof text, "order %3d/%-3d  pattern %3d  row %3d/%-3d  time %s", order, song->song_length,
                  pattern, row, rows < 0 ? 0 : rows, time_text(platform_audio_frames_played()).c_str());
    return text;
}

// Waits up to `ms` for a key; true when the key asks to stop.
bool quit_key(int ms, bool& keys_open) {
    if (!keys_open) {
        poll(nullptr, 0, ms);
        return false;
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, ms) <= 0) return false;
    char keys[64];
    const ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
    if (n <= 0) {
        // No more input (a closed pipe): play on until a signal.
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) keys_open = false;
        return false;
    }
    for (ssize_t i = 0; i < n; i++) {
        if (keys[i] == 'q' || keys[i] == 'Q') return true;
    }
    return false;
}

int play(Stream& stream, Playback& playback) {
    const Module* song = playback.player.module;
    const bool in_place = isatty(STDOUT_FILENO) == 1;
    catch_stop_signals();
    take_terminal(in_place);
    if (!stream_play(stream, playback)) {
        restore_terminal();
        std::fprintf(stderr, "vornquix-play: the module cannot be played\n");
        return 1;
    }
    bool keys_open = true;
    uint64_t printed_ns = 0;
    std::string line;
    while (!stop_signal) {
        line = status_line(stream, song);
        if (in_place) {
            std::printf("\r\033[K%s", line.c_str());
            std::fflush(stdout);
        } else if (platform_monotonic_ns() - printed_ns >= 1'000'000'000ull) {
            // Not a terminal: one line a second.
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
            printed_ns = platform_monotonic_ns();
        }
        if (quit_key(50, keys_open)) break;
    }
    stream_stop(stream);
    restore_terminal();
    std::printf("%sstopped at %s\n", in_place ? "\n" : "", line.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc != 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    const char* path = argv[1];
    const std::string reason = unreadable_reason(path);
    if (!reason.empty()) {
        std::fprintf(stderr, "vornquix-play: cannot read %s: %s\n", path, reason.c_str());
        return 1;
    }
    LoadReport report;
    Module* song = module_load_path(path, &report);
    if (song == nullptr) {
        std::fprintf(stderr, "vornquix-play: cannot load %s: %s\n", path, report.error.c_str());
        return 1;
    }
    auto stream = std::make_unique<Stream>();
    auto playback = std::make_unique<Playback>();
    if (!stream_open(*stream, platform_audio_device(), rate) || !playback_start(*playback, *song, rate)) {
        module_free(song);
        std::fprintf(stderr, "vornquix-play: cannot open the sound output\n");
        return 1;
    }
    print_header(path, *song, report);
    const int result = play(*stream, *playback);
    stream_close(*stream);
    module_free(song);
    return result;
}
