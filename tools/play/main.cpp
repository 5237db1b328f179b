// vornquix-play FILE.xm...: plays modules one after the other on the sound
// device through the library, with keys to pause, seek, mute, loop and move
// through the list, and a screen of where the song is that fits any
// terminal.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "platform.h"
#include "play.h"
#include "song.h"
#include "tool.h"

namespace {

constexpr int32_t rate = 44100;
constexpr int max_volume_percent = 200;

const char* const help_text =
    "Usage: vornquix-play [OPTIONS] FILE.xm...\n"
    "       vornquix-play [OPTIONS] --embedded [FILE.xm...]\n"
    "\n"
    "Plays XM modules one after the other on the sound device. Each stops at the end\n"
    "of its song (where it comes back to a row it has played) unless the loop is on;\n"
    "after the last, the program ends.\n"
    "\n"
    "Options:\n"
    "  --embedded   play the song built into vornquix first\n"
    "  --loop       start with the loop on\n"
    "  -h, --help   show this help\n"
    "  --version    show the version\n"
    "\n"
    "Keys:\n"
    "  space        pause / play\n"
    "  Left, Right  previous / next order\n"
    "  Home         start of the song\n"
    "  + -          volume\n"
    "  1-9, 0       mute or unmute track 1-9, 10\n"
    "  l            loop on / off\n"
    "  i            instruments and samples\n"
    "  n p          next / previous file\n"
    "  h ?          the keys\n"
    "  q            quit\n"
    "\n"
    "It needs a sound device: without one it says why and exits with status 1.\n"
    "SDL_AUDIODRIVER chooses SDL's driver ('dummy' plays to no card, at a device's\n"
    "pace). Files it cannot load are named, skipped, and make the exit status 1.\n"
    "\n";

struct Item {
    std::string path;
    bool embedded;
};

enum class Outcome { ended, next, previous, quit, interrupted };

// ---------------------------------------------------------------------------
// The terminal, put back however the program ends.

struct Terminal {
    bool keys_changed = false;
    termios saved{};
    bool screen = false;  // the alternate screen is up
};
Terminal terminal;
volatile std::sig_atomic_t resized = 0;

void on_resize(int) { resized = 1; }

void write_all(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void restore_terminal() {
    if (terminal.screen) {
        write_all("\033[?25h\033[?1049l");
        terminal.screen = false;
    }
    if (terminal.keys_changed) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &terminal.saved);
        terminal.keys_changed = false;
    }
}

// Keys one by one without echo (Ctrl-C still interrupts); on a terminal,
// a screen of its own that leaves the shell's as it was.
void take_terminal(bool screen) {
    if (isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &terminal.saved) == 0) {
        termios keys = terminal.saved;
        keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        keys.c_cc[VMIN] = 0;
        keys.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0) terminal.keys_changed = true;
    }
    if (screen) {
        write_all("\033[?1049h\033[?25l\033[H\033[2J");
        terminal.screen = true;
    }
    std::atexit(restore_terminal);
    struct sigaction action {};
    action.sa_handler = on_resize;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, nullptr);
}

void terminal_size(int& width, int& height) {
    winsize size{};
    width = 80;
    height = 24;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        width = size.ws_col;
        height = size.ws_row;
    }
}

// ---------------------------------------------------------------------------
// Playing one file.

struct Session {
    std::vector<Item> items;
    bool screen = false;  // standard output is a terminal
    bool keys_open = false;
    std::string pending_keys;
    bool loop = false;
    int volume_percent = 100;
    std::vector<std::string> messages;  // said while the screen was up
    AudioDevice* device = nullptr;      // the sound device, once open
    bool any_failed = false;
};

// The platform's device in the feed's shape.
DeviceOps device_ops(AudioDevice* device) {
    return DeviceOps{
        [](void* d, const int16_t* ring, int32_t frames) { platform_audio_start(static_cast<AudioDevice*>(d), ring, frames); },
        [](void* d) { return platform_audio_frames_played(static_cast<AudioDevice*>(d)); },
        [](void* d) { platform_audio_stop(static_cast<AudioDevice*>(d)); },
        device,
    };
}

// Opens the platform's sound device: "" when one plays, else why none does.
// Where no device opens the platform falls back to a silent stand-in and
// says so on stderr in the presentation's words; a player that cannot be
// heard is refused instead, so that line (and whatever the sound libraries
// print on their way) is held back.
std::string open_sound_device(AudioDevice* device) {
    if (device == nullptr) return "out of memory";
    std::fflush(stderr);
    std::FILE* held = std::tmpfile();
    const int saved = dup(STDERR_FILENO);
    const bool diverted = held != nullptr && saved >= 0 && dup2(fileno(held), STDERR_FILENO) >= 0;
    const int opened = platform_audio_open(device, rate);
    if (diverted) {
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
    }
    if (saved >= 0) close(saved);
    if (held != nullptr) std::fclose(held);
    if (opened && !platform_audio_is_silent(device)) return {};
    std::string reason = opened ? printable(platform_audio_silent_reason(device)) : std::string();
    if (opened) platform_audio_close(device);
    return reason.empty() ? "none could be opened" : reason;
}

// Waits up to `ms` for keys; what arrived.
std::vector<KeyPress> read_keys(Session& session, int ms) {
    if (!session.keys_open) {
        poll(nullptr, 0, ms);
        return {};
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, ms) <= 0) return {};
    char bytes[64];
    const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
    if (n <= 0) {
        // No more input (a closed pipe): play on without keys.
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) session.keys_open = false;
        return {};
    }
    session.pending_keys.append(bytes, static_cast<size_t>(n));
    return decode_keys(session.pending_keys);
}

void draw(Session& session, ScreenState& state, bool clear) {
    int width = 0;
    int height = 0;
    terminal_size(width, height);
    // The latest three messages; all of them are repeated on leaving.
    const size_t shown = std::min<size_t>(session.messages.size(), 3);
    state.messages.assign(session.messages.end() - static_cast<long>(shown), session.messages.end());
    std::string text = clear ? "\033[2J\033[H" : "\033[H";
    const std::vector<std::string> lines = screen_lines(state, width, height);
    for (size_t i = 0; i < lines.size(); i++) text += lines[i] + (i + 1 < lines.size() ? "\033[K\r\n" : "\033[K");
    write_all(text + "\033[J");
}

void print_log_header(const ScreenState& state) {
    std::printf("playing %s: %s, %d tracks, %d orders, %s\n", quote(state.file).c_str(),
                quote(vq_module_name(state.module)).c_str(), vq_module_channels(state.module),
                vq_module_orders(state.module),
                state.duration >= 0 ? clock_text(state.duration).c_str() : "no end found");
    std::fflush(stdout);
}

// One file as it plays: its player, the feed to the device and the screen.
struct Playing {
    Session& session;
    vq_module* module;
    vq_player* player;
    Feed feed;
    ScreenState state;
    int channels = 0;
    bool clear = true;       // the screen is drawn afresh next
    uint64_t drawn_ns = 0;   // when it was drawn last
};

// ---------------------------------------------------------------------------
// The keys: one action each; an outcome other than `ended` leaves the file.

void seek_to_order(Playing& p, int order) {
    if (order < vq_module_orders(p.module) && vq_player_seek_order(p.player, order) == VQ_OK) feed_restart(p.feed);
}

Outcome toggle_pause(Playing& p, const KeyPress&) {
    if (p.state.paused) feed_resume(p.feed);
    else feed_pause(p.feed);
    p.state.paused = !p.state.paused;
    return Outcome::ended;
}

Outcome next_order(Playing& p, const KeyPress&) {
    seek_to_order(p, feed_position(p.feed).order + 1);
    return Outcome::ended;
}

Outcome previous_order(Playing& p, const KeyPress&) {
    seek_to_order(p, std::max(feed_position(p.feed).order - 1, 0));
    return Outcome::ended;
}

Outcome restart(Playing& p, const KeyPress&) {
    seek_to_order(p, 0);
    return Outcome::ended;
}

Outcome change_volume(Playing& p, int step) {
    Session& session = p.session;
    session.volume_percent = std::clamp(session.volume_percent + step, 0, max_volume_percent);
    p.state.volume_percent = session.volume_percent;
    vq_player_set_master_volume(p.player, session.volume_percent / 100.0);
    return Outcome::ended;
}

Outcome volume_up(Playing& p, const KeyPress&) { return change_volume(p, 10); }
Outcome volume_down(Playing& p, const KeyPress&) { return change_volume(p, -10); }

Outcome toggle_mute(Playing& p, const KeyPress& press) {
    if (press.track < p.channels) {
        p.state.muted ^= 1u << press.track;
        vq_player_set_track_mute(p.player, press.track, static_cast<int>((p.state.muted >> press.track) & 1u));
    } else {
        p.session.messages.push_back("no track " + std::to_string(press.track + 1) + ": this module has " +
                                     std::to_string(p.channels));
    }
    return Outcome::ended;
}

Outcome toggle_loop(Playing& p, const KeyPress&) {
    p.session.loop = !p.session.loop;
    p.state.loop = p.session.loop;
    vq_player_set_loop(p.player, p.session.loop ? 1 : 0);
    if (p.session.loop) feed_continue(p.feed);
    return Outcome::ended;
}

Outcome toggle_instruments(Playing& p, const KeyPress&) {
    p.state.show_instruments = !p.state.show_instruments;
    return Outcome::ended;
}

Outcome toggle_help(Playing& p, const KeyPress&) {
    p.state.show_help = !p.state.show_help;
    return Outcome::ended;
}

Outcome redraw(Playing& p, const KeyPress&) {
    p.clear = true;
    return Outcome::ended;
}

Outcome next_file(Playing&, const KeyPress&) { return Outcome::next; }
Outcome previous_file(Playing&, const KeyPress&) { return Outcome::previous; }
Outcome quit(Playing&, const KeyPress&) { return Outcome::quit; }

using KeyAction = Outcome (*)(Playing&, const KeyPress&);

constexpr struct {
    Key key;
    KeyAction act;
} key_actions[] = {
    {Key::pause, toggle_pause},
    {Key::next_order, next_order},
    {Key::previous_order, previous_order},
    {Key::restart, restart},
    {Key::volume_up, volume_up},
    {Key::volume_down, volume_down},
    {Key::mute, toggle_mute},
    {Key::loop, toggle_loop},
    {Key::instruments, toggle_instruments},
    {Key::help, toggle_help},
    {Key::redraw, redraw},
    {Key::next_file, next_file},
    {Key::previous_file, previous_file},
    {Key::quit, quit},
};

Outcome act_on(Playing& p, const KeyPress& press) {
    for (const auto& action : key_actions)
        if (action.key == press.key) return action.act(p, press);
    return Outcome::ended;  // Key::none
}

// ---------------------------------------------------------------------------
// Playing one file.

// The player and the screen for the file at `index`; false (and said) when
// no player can be set up.
bool start_playing(Playing& p, size_t index) {
    Session& session = p.session;
    const Item& item = session.items[index];
    if (p.player == nullptr) {
        tool_say("cannot set up a player for " + song_label(item.path, item.embedded));
        session.any_failed = true;
        return false;
    }
    vq_player_set_loop(p.player, session.loop ? 1 : 0);
    vq_player_set_master_volume(p.player, session.volume_percent / 100.0);
    ScreenState& state = p.state;
    state.file = item.embedded ? "(the embedded song)" : item.path;
    state.file_index = static_cast<int>(index);
    state.file_count = static_cast<int>(session.items.size());
    state.module = p.module;
    state.duration = vq_module_duration(p.module);
    state.loop = session.loop;
    state.volume_percent = session.volume_percent;
    p.channels = vq_module_channels(p.module);
    if (!session.screen) print_log_header(state);
    feed_init(p.feed, device_ops(p.session.device), p.player, rate);
    feed_start(p.feed);
    return true;
}

// The screen (or a log line) when something changed, the window was resized
// or it is time; `quit` where nobody reads the log any more.
Outcome show(Playing& p, bool changed) {
    Session& session = p.session;
    const uint64_t now = platform_monotonic_ns();
    const uint64_t every = session.screen ? 50'000'000ull : 1'000'000'000ull;
    if (!changed && !resized && now - p.drawn_ns < every) return Outcome::ended;
    p.state.at = feed_position(p.feed);
    p.drawn_ns = now;
    if (session.screen) {
        draw(session, p.state, p.clear || resized);
        p.clear = false;
        resized = 0;
        return Outcome::ended;
    }
    std::printf("%s\n", log_line(p.state).c_str());
    // Nobody reads any more (the pipe closed): stop as with q.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return Outcome::quit;
    return Outcome::ended;
}

// Plays until the song ends, a key leaves the file or the program is
// interrupted.
Outcome play_until_done(Playing& p) {
    for (;;) {
        feed_pump(p.feed);
        if (tool_interrupted()) return Outcome::interrupted;
        if (feed_finished(p.feed)) return Outcome::ended;
        const std::vector<KeyPress> presses = read_keys(p.session, 10);
        for (const KeyPress& press : presses) {
            const Outcome outcome = act_on(p, press);
            if (outcome != Outcome::ended) return outcome;
        }
        const Outcome outcome = show(p, !presses.empty());
        if (outcome != Outcome::ended) return outcome;
    }
}

Outcome play_module(Session& session, size_t index, vq_module* module) {
    Playing p{session, module, vq_player_create(module, rate), Feed{}, ScreenState{}};
    if (!start_playing(p, index)) return Outcome::next;
    const Outcome outcome = play_until_done(p);
    p.state.at = feed_position(p.feed);
    feed_stop(p.feed);
    if (outcome == Outcome::quit || outcome == Outcome::interrupted) {
        session.messages.push_back("stopped at " + log_line(p.state) + " in " + quote(p.state.file));
    }
    vq_player_destroy(p.player);
    return outcome;
}

// Plays the list from `index`, where `module` is loaded already; the exit
// status.
int play_list(Session& session, size_t index, vq_module* module) {
    const size_t count = session.items.size();
    bool backwards = false;
    size_t failed_in_a_row = 0;
    for (;;) {
        const Item& item = session.items[index];
        if (module == nullptr) module = song_load(item.path, item.embedded, true);
        if (module == nullptr) {
            // Skipped in the direction of travel; never round and round.
            session.any_failed = true;
            if (++failed_in_a_row >= count) break;
            if (backwards && index > 0) index--;
            else if (index + 1 < count) index++, backwards = false;
            else break;
            continue;
        }
        failed_in_a_row = 0;
        const Outcome outcome = play_module(session, index, module);
        vq_module_free(module);
        module = nullptr;
        if (outcome == Outcome::interrupted) return exit_interrupted;
        if (outcome == Outcome::quit) break;
        backwards = outcome == Outcome::previous;
        if (backwards) {
            if (index > 0) index--;  // the first file again from its start
        } else if (index + 1 < count) {
            index++;
        } else {
            break;
        }
    }
    return session.any_failed ? exit_failure : exit_done;
}

}  // namespace

int main(int argc, char** argv) {
    tool_start("vornquix-play");
    Session session;
    std::vector<std::string> files;
    bool embedded = false;
    CommandLine command_line;
    cli_setup(command_line, std::string(help_text) + exit_codes_text + "\n");
    command_line.app.add_option("FILES", files);
    command_line.app.add_flag("--embedded", embedded);
    command_line.app.add_flag("--loop", session.loop);
    const int parsed = cli_parse(command_line, argc, argv);
    if (parsed >= 0) return parsed;
    if (embedded) session.items.push_back({"", true});
    for (const std::string& file : files) session.items.push_back({file, false});
    if (session.items.empty()) return tool_usage_error("no module given");

    // The first file that loads is found before the device and the
    // terminal are taken, so that a single bad file is named plainly.
    size_t first = 0;
    vq_module* module = nullptr;
    for (; first < session.items.size(); first++) {
        module = song_load(session.items[first].path, session.items[first].embedded, true);
        if (module != nullptr) break;
        session.any_failed = true;
    }
    if (module == nullptr) return exit_failure;
    session.device = platform_audio_create();
    if (const std::string reason = open_sound_device(session.device); !reason.empty()) {
        platform_audio_destroy(session.device);
        vq_module_free(module);
        return tool_fail("no sound device: " + reason);
    }

    tool_catch_interrupts();
    // A closed pipe on standard output is an error to see, not a signal
    // that ends the program with the terminal still taken.
    std::signal(SIGPIPE, SIG_IGN);
    session.screen = isatty(STDOUT_FILENO) == 1;
    session.keys_open = isatty(STDIN_FILENO) == 1;
    take_terminal(session.screen);
    if (session.screen) tool_divert_messages(&session.messages);
    const int status = play_list(session, first, module);
    tool_divert_messages(nullptr);
    restore_terminal();
    platform_audio_destroy(session.device);
    // What was said while the screen was up, now where it stays.
    for (const std::string& message : session.messages) {
        if (message.rfind("stopped at ", 0) == 0) std::printf("%s\n", message.c_str());
        else tool_say(message);
    }
    return status;
}
