// vornquix-play FILE.xm...: plays modules one after the other on the sound
// device through the library, with keys to pause, seek, mute and solo, loop
// and move through the list, a tracker view of the rows being heard, and a
// screen of where the song is that fits any terminal.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "audio_device.h"
#include "cli.h"
#include "platform.h"
#include "play.h"
#include "song.h"
#include "tool.h"

namespace {

constexpr int32_t rate = 44100;
constexpr int max_volume_percent = 200;

const char* const help_text =
    "Usage: vornquix-play [OPTIONS] FILE.xm|FOLDER|LIST.m3u|LIST.pls...\n"
    "       vornquix-play [OPTIONS] --embedded [FILE...]\n"
    "\n"
    "Plays XM modules one after the other on the sound device. Each stops at the end\n"
    "of its song (where it comes back to a row it has played) unless it repeats;\n"
    "after the last, the program ends. A folder plays the XM modules in it and in its\n"
    "folders, sorted by path; an m3u or pls playlist the files and folders it lists.\n"
    "\n"
    "Options:\n"
    "  --embedded     play the song built into vornquix first\n"
    "  --shuffle      play the list in a random order\n"
    "  --repeat MODE  off (the default), all (the list again and again) or one (the\n"
    "                 song again and again)\n"
    "  --loop         the same as --repeat one\n"
    "  -h, --help     show this help\n"
    "  --version      show the version\n"
    "\n"
    "Keys:\n"
    "  space          pause / play\n"
    "  Left, Right    back / on 5 seconds\n"
    "  Down, Up       back / on 60 seconds\n"
    "  PgUp, PgDn     previous / next order (also [ and ])\n"
    "  Home           start of the song\n"
    "  + -            volume\n"
    "  t              tracker view: the rows around the one heard, the tracks that fit\n"
    "                 and a level meter for each\n"
    "  , .            track cursor left / right (also Shift-Tab, Tab)\n"
    "  m s            mute / solo the cursor's track (s again: all play)\n"
    "  1-9, 0         mute or unmute track 1-9, 10\n"
    "  i              instruments and samples, following the one struck last\n"
    "  j k            scroll the instruments down / up (i twice: follow again)\n"
    "  w              the loader's warnings about the file, in full\n"
    "  r              repeat: off, all, one\n"
    "  l              repeat this song on / off\n"
    "  z              shuffle on / off\n"
    "  n p            next / previous file\n"
    "  h ?            the keys\n"
    "  q              quit\n"
    "\n"
    "It needs a sound device: without one it says why and exits with status 1.\n"
    "SDL_AUDIODRIVER chooses SDL's driver ('dummy' plays to no card, at a device's\n"
    "pace). Files it cannot load are named, skipped, and make the exit status 1.\n"
    "\n";

struct Item {
    std::string path;
    bool embedded;
};

// `ended` also stands for "nothing to leave the file for" after a key;
// `finished` is a seek past the song's end, which ends it as playing to it
// would.
enum class Outcome { ended, next, previous, quit, interrupted, finished };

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
    std::vector<size_t> order;  // of the items, as they play
    size_t position = 0;        // in `order`
    bool shuffle = false;
    uint32_t seed = 0;
    Repeat repeat = Repeat::off;
    bool screen = false;  // standard output is a terminal
    bool keys_open = false;
    std::string pending_keys;
    int volume_percent = 100;
    bool show_help = false;
    bool show_instruments = false;
    bool show_tracker = false;
    std::vector<std::string> messages;  // said while the screen was up
    size_t shown_from = 0;              // the messages about the file playing
    AudioDevice* device = nullptr;      // the sound device, once open
    DeviceWatch watch;                  // over it, once open
    // What the watch said of the device (on its thread), to be said here.
    struct DeviceLine {
        DeviceNews news;
        std::string line;
        uint64_t frames;  // the device's count then
    };
    std::mutex heard_mutex;
    std::vector<DeviceLine> heard;
    bool any_failed = false;
};

// On the watch's thread: held for the main loop.
void hear_of_the_device(void* context, DeviceNews news, const char* line, uint64_t frames) {
    Session& session = *static_cast<Session*>(context);
    const std::lock_guard<std::mutex> hold(session.heard_mutex);
    session.heard.push_back({news, line, frames});
}

// Says what the watch said of the device since the last call, and where
// the sound goes on in the song the feed plays (if any); true when it said
// anything.
bool say_what_the_device_did(Session& session, const Feed* feed) {
    std::vector<Session::DeviceLine> lines;
    {
        const std::lock_guard<std::mutex> hold(session.heard_mutex);
        lines.swap(session.heard);
    }
    for (const Session::DeviceLine& said : lines) {
        if (said.news != DeviceNews::found || feed == nullptr) {
            tool_say(said.line);
            continue;
        }
        const vq_position at = feed_position_at(*feed, feed->feeder.base + static_cast<int64_t>(said.frames));
        char seconds[16];
        std::snprintf(seconds, sizeof seconds, "%06.3f", at.seconds - 60.0 * static_cast<int>(at.seconds / 60));
        tool_say(said.line + " at " + std::to_string(static_cast<int>(at.seconds / 60)) + ":" + seconds +
                 " in the song");
    }
    return !lines.empty();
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

// The messages since the file was loaded (the latest three; all are
// repeated on leaving), and the loader's warnings about it apart.
void gather_messages(const Session& session, ScreenState& state) {
    state.messages.clear();
    state.warnings.clear();
    const Item& item = session.items[session.order[session.position]];
    const std::string own = "warning: " + song_label(item.path, item.embedded) + ": ";
    for (size_t i = std::min(session.shown_from, session.messages.size()); i < session.messages.size(); i++) {
        const std::string& message = session.messages[i];
        if (message.rfind(own, 0) == 0) state.warnings.push_back(message.substr(own.size()));
        else state.messages.push_back(message);
    }
    if (state.messages.size() > 3) state.messages.erase(state.messages.begin(), state.messages.end() - 3);
}

void draw(Session& session, ScreenState& state, bool clear) {
    int width = 0;
    int height = 0;
    terminal_size(width, height);
    gather_messages(session, state);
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
    int instrument_top = 0;  // where j and k start from while the list follows what plays
};

// ---------------------------------------------------------------------------
// The keys: one action each; an outcome other than `ended` leaves the file.

void seek_to_order(Playing& p, int order) {
    if (order < vq_module_orders(p.module) && vq_player_seek_order(p.player, order) == VQ_OK) feeder_restart(p.feed.feeder);
}

Outcome toggle_pause(Playing& p, const KeyPress&) {
    if (p.state.paused) feeder_resume(p.feed.feeder);
    else feeder_pause(p.feed.feeder);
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

void apply_mutes(Playing& p, uint32_t muted) {
    for (int t = 0; t < p.channels; t++)
        if (((p.state.muted ^ muted) >> t) & 1u) vq_player_set_track_mute(p.player, t, static_cast<int>((muted >> t) & 1u));
    p.state.muted = muted;
}

Outcome toggle_mute(Playing& p, const KeyPress& press) {
    if (press.track < p.channels) {
        apply_mutes(p, p.state.muted ^ (1u << press.track));
    } else {
        p.session.messages.push_back("no track " + std::to_string(press.track + 1) + ": this module has " +
                                     std::to_string(p.channels));
    }
    return Outcome::ended;
}

void set_repeat(Playing& p, Repeat repeat) {
    p.session.repeat = repeat;
    p.state.repeat = repeat;
    // Repeating one song is the player's own loop; the list's repeat is ours.
    vq_player_set_loop(p.player, repeat == Repeat::one ? 1 : 0);
    if (repeat == Repeat::one) feeder_continue(p.feed.feeder);
}

Outcome toggle_loop(Playing& p, const KeyPress&) {
    set_repeat(p, p.session.repeat == Repeat::one ? Repeat::off : Repeat::one);
    return Outcome::ended;
}

Outcome cycle_repeat(Playing& p, const KeyPress&) {
    const Repeat next = p.session.repeat == Repeat::off ? Repeat::all
                        : p.session.repeat == Repeat::all ? Repeat::one
                                                          : Repeat::off;
    set_repeat(p, next);
    return Outcome::ended;
}

Outcome toggle_shuffle(Playing& p, const KeyPress&) {
    Session& session = p.session;
    const size_t playing = session.order[session.position];
    session.shuffle = !session.shuffle;
    session.seed++;
    // Shuffled, the file playing is first and the rest follow in a new
    // order; in order again, the list goes on after it as listed.
    session.order = play_order(session.items.size(), session.shuffle, playing, session.seed);
    session.position = static_cast<size_t>(std::find(session.order.begin(), session.order.end(), playing) - session.order.begin());
    p.state.shuffle = session.shuffle;
    p.state.file_index = static_cast<int>(session.position);
    return Outcome::ended;
}

Outcome seek_seconds(Playing& p, const KeyPress& press) {
    const double target = seek_target(feed_position(p.feed).seconds, press.seconds, p.state.duration);
    if (target < 0) {
        // Past the end: the song is over, or starts again when it repeats.
        if (p.session.repeat == Repeat::one) {
            seek_to_order(p, 0);
            return Outcome::ended;
        }
        return Outcome::finished;
    }
    if (vq_player_seek_time(p.player, target) == VQ_OK) feeder_restart(p.feed.feeder);
    else p.session.messages.push_back("cannot seek to " + clock_text(target) + " in this song");
    return Outcome::ended;
}

Outcome toggle_tracker(Playing& p, const KeyPress&) {
    p.session.show_tracker = !p.session.show_tracker;
    p.state.show_tracker = p.session.show_tracker;
    // The meters cost a little mixing: measured only while shown.
    feed_levels(p.feed, p.session.show_tracker ? p.channels : 0);
    return Outcome::ended;
}

Outcome cursor_left(Playing& p, const KeyPress&) {
    p.state.cursor = (p.state.cursor + p.channels - 1) % std::max(p.channels, 1);
    return Outcome::ended;
}

Outcome cursor_right(Playing& p, const KeyPress&) {
    p.state.cursor = (p.state.cursor + 1) % std::max(p.channels, 1);
    return Outcome::ended;
}

Outcome mute_cursor(Playing& p, const KeyPress&) {
    apply_mutes(p, p.state.muted ^ (1u << p.state.cursor));
    return Outcome::ended;
}

// Every other track muted; again (when it is so already), all play.
Outcome solo_cursor(Playing& p, const KeyPress&) {
    const uint32_t all = p.channels >= 32 ? 0xFFFFFFFFu : (1u << p.channels) - 1;
    const uint32_t others = all & ~(1u << p.state.cursor);
    apply_mutes(p, p.state.muted == others ? 0 : others);
    return Outcome::ended;
}

Outcome toggle_warnings(Playing& p, const KeyPress&) {
    p.state.show_warnings = !p.state.show_warnings;
    return Outcome::ended;
}

Outcome toggle_instruments(Playing& p, const KeyPress&) {
    p.session.show_instruments = !p.session.show_instruments;
    p.state.show_instruments = p.session.show_instruments;
    p.state.instrument_scroll = -1;  // following what plays again
    return Outcome::ended;
}

Outcome scroll_instruments(Playing& p, int step) {
    if (!p.state.show_instruments) return Outcome::ended;
    const int lines = static_cast<int>(instrument_lines(p.module, nullptr).size());
    const int from = p.state.instrument_scroll >= 0 ? p.state.instrument_scroll : p.instrument_top;
    p.state.instrument_scroll = std::clamp(from + step, 0, std::max(lines - 1, 0));
    return Outcome::ended;
}

Outcome scroll_down(Playing& p, const KeyPress&) { return scroll_instruments(p, 1); }
Outcome scroll_up(Playing& p, const KeyPress&) { return scroll_instruments(p, -1); }

Outcome toggle_help(Playing& p, const KeyPress&) {
    p.session.show_help = !p.session.show_help;
    p.state.show_help = p.session.show_help;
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
    {Key::seek, seek_seconds},
    {Key::tracker, toggle_tracker},
    {Key::cursor_left, cursor_left},
    {Key::cursor_right, cursor_right},
    {Key::mute_cursor, mute_cursor},
    {Key::solo_cursor, solo_cursor},
    {Key::warnings, toggle_warnings},
    {Key::shuffle, toggle_shuffle},
    {Key::repeat, cycle_repeat},
    {Key::scroll_up, scroll_up},
    {Key::scroll_down, scroll_down},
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
    vq_player_set_loop(p.player, session.repeat == Repeat::one ? 1 : 0);
    vq_player_set_master_volume(p.player, session.volume_percent / 100.0);
    ScreenState& state = p.state;
    state.file = item.embedded ? "(the embedded song)" : item.path;
    state.file_index = static_cast<int>(session.position);
    state.file_count = static_cast<int>(session.items.size());
    state.module = p.module;
    state.duration = vq_module_duration(p.module);
    state.repeat = session.repeat;
    state.shuffle = session.shuffle;
    state.volume_percent = session.volume_percent;
    state.show_help = session.show_help;
    state.show_instruments = session.show_instruments;
    state.show_tracker = session.show_tracker;
    p.channels = std::clamp(vq_module_channels(p.module), 0, max_tracks);
    if (!session.screen) print_log_header(state);
    feed_init(p.feed, p.session.watch, p.player, rate);
    if (session.show_tracker) feed_levels(p.feed, p.channels);
    feeder_start(p.feed.feeder);
    return true;
}

// The instrument struck last among the frames heard, for the list to follow.
void follow_instruments(Playing& p) {
    const int64_t heard = vq_player_frames(p.player) - feeder_ahead(p.feed.feeder);
    int64_t latest = -1;
    for (int i = 0; i < vq_module_instruments(p.module); i++) {
        const int64_t struck = vq_player_instrument_struck(p.player, i);
        if (struck >= 0 && struck <= heard && struck >= latest) {
            latest = struck;
            p.state.instrument_playing = i;
        }
    }
    if (p.state.instrument_playing >= 0) {
        std::vector<int> line_of;
        instrument_lines(p.module, &line_of);
        p.instrument_top = line_of[static_cast<size_t>(p.state.instrument_playing)];
    }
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
    if (p.state.show_tracker) p.state.levels = feed_heard_levels(p.feed);
    if (p.state.show_instruments) follow_instruments(p);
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
        feeder_pump(p.feed.feeder);
        if (tool_interrupted()) return Outcome::interrupted;
        if (feeder_finished(p.feed.feeder)) return Outcome::ended;
        const std::vector<KeyPress> presses = read_keys(p.session, 10);
        for (const KeyPress& press : presses) {
            const Outcome outcome = act_on(p, press);
            if (outcome == Outcome::finished) return Outcome::ended;
            if (outcome != Outcome::ended) return outcome;
        }
        const bool said = say_what_the_device_did(p.session, &p.feed);
        const Outcome outcome = show(p, !presses.empty() || said);
        if (outcome != Outcome::ended) return outcome;
    }
}

Outcome play_module(Session& session, size_t index, vq_module* module) {
    Playing p{session, module, vq_player_create(module, rate), {}, ScreenState{}};
    if (!start_playing(p, index)) return Outcome::next;
    const Outcome outcome = play_until_done(p);
    p.state.at = feed_position(p.feed);
    feeder_stop(p.feed.feeder);
    if (outcome == Outcome::quit || outcome == Outcome::interrupted) {
        session.messages.push_back("stopped at " + log_line(p.state) + " in " + quote(p.state.file));
    }
    vq_player_destroy(p.player);
    return outcome;
}

// The next place in the list in the direction of travel: false past
// either end, unless the whole list repeats.
bool step(Session& session, bool backwards) {
    const size_t count = session.order.size();
    if (backwards) {
        if (session.position > 0) session.position--;
        else if (session.repeat == Repeat::all) session.position = count - 1;
        else return false;
    } else {
        if (session.position + 1 < count) session.position++;
        else if (session.repeat == Repeat::all) session.position = 0;
        else return false;
    }
    return true;
}

// Plays the list from the session's position, where `module` is loaded
// already; the exit status.
int play_list(Session& session, vq_module* module) {
    const size_t count = session.order.size();
    bool backwards = false;
    size_t failed_in_a_row = 0;
    for (;;) {
        const size_t index = session.order[session.position];
        const Item& item = session.items[index];
        if (module == nullptr) module = song_load(item.path, item.embedded, true);
        if (module == nullptr) {
            // Skipped in the direction of travel; never round and round.
            session.any_failed = true;
            if (++failed_in_a_row >= count) break;
            if (!step(session, backwards)) {
                if (!backwards) break;
                backwards = false;
                if (!step(session, false)) break;
            }
            continue;
        }
        failed_in_a_row = 0;
        const Outcome outcome = play_module(session, index, module);
        vq_module_free(module);
        module = nullptr;
        // What was said about this file stays off the next one's screen.
        session.shown_from = session.messages.size();
        if (outcome == Outcome::interrupted) return exit_interrupted;
        if (outcome == Outcome::quit) break;
        backwards = outcome == Outcome::previous;
        // The first file again from its start, when there is none before it.
        if (!step(session, backwards) && !backwards) break;
    }
    return session.any_failed ? exit_failure : exit_done;
}

}  // namespace

int main(int argc, char** argv) {
    tool_start("vornquix-play");
    Session session;
    std::vector<std::string> files;
    bool embedded = false;
    bool loop = false;
    std::string repeat;
    CommandLine command_line;
    cli_setup(command_line, std::string(help_text) + exit_codes_text + "\n");
    command_line.app.add_option("FILES", files);
    command_line.app.add_flag("--embedded", embedded);
    command_line.app.add_flag("--loop", loop);
    command_line.app.add_flag("--shuffle", session.shuffle);
    command_line.app.add_option("--repeat", repeat)
        ->check(CLI::Validator(
            [](std::string& text) {
                return text == "off" || text == "all" || text == "one" ? std::string()
                                                                       : "wants off, all or one, not " + quote(text);
            },
            ""));
    const int parsed = cli_parse(command_line, argc, argv);
    if (parsed >= 0) return parsed;
    if (loop && !repeat.empty() && repeat != "one") return tool_usage_error("--loop is --repeat one, not --repeat " + repeat);
    session.repeat = repeat == "all" ? Repeat::all : repeat == "one" || loop ? Repeat::one : Repeat::off;
    if (!embedded && files.empty()) return tool_usage_error("no module given");

    // On a terminal, what is said from here on shows on the screen of the
    // file it is about (and again on leaving): the list's bad entries and
    // the first file's warnings too.
    session.screen = isatty(STDOUT_FILENO) == 1;
    if (session.screen) tool_divert_messages(&session.messages);
    const auto say_held = [&session] {
        tool_divert_messages(nullptr);
        for (const std::string& message : session.messages) tool_say(message);
        session.messages.clear();
    };
    std::vector<std::string> problems;
    if (embedded) session.items.push_back({"", true});
    for (const std::string& file : expand_arguments(files, problems)) session.items.push_back({file, false});
    for (const std::string& problem : problems) tool_say(problem);
    session.any_failed = !problems.empty();
    if (session.items.empty()) {
        tool_say("nothing to play");
        say_held();
        return exit_failure;
    }
    session.seed = std::random_device{}();
    session.order = play_order(session.items.size(), session.shuffle, session.items.size(), session.seed);

    // The first file that loads is found before the device and the
    // terminal are taken, so that a single bad file is named plainly.
    vq_module* module = nullptr;
    for (; session.position < session.order.size(); session.position++) {
        const Item& item = session.items[session.order[session.position]];
        module = song_load(item.path, item.embedded, true);
        if (module != nullptr) break;
        session.any_failed = true;
    }
    if (module == nullptr) {
        say_held();
        return exit_failure;
    }
    session.device = platform_audio_create();
    if (const std::string reason = open_sound_device(session.device); !reason.empty()) {
        say_held();
        platform_audio_destroy(session.device);
        vq_module_free(module);
        return tool_fail("no sound device: " + reason);
    }

    tool_catch_interrupts();
    // A closed pipe on standard output is an error to see, not a signal
    // that ends the program with the terminal still taken.
    std::signal(SIGPIPE, SIG_IGN);
    session.keys_open = isatty(STDIN_FILENO) == 1;
    session.watch.say = hear_of_the_device;
    session.watch.say_context = &session;
    if (!device_watch_begin(session.watch, platform_audio_device(), session.device, rate)) {
        say_held();
        platform_audio_destroy(session.device);
        vq_module_free(module);
        return tool_fail("cannot start a thread to watch the sound device");
    }
    take_terminal(session.screen);
    const int status = play_list(session, module);
    tool_divert_messages(nullptr);
    restore_terminal();
    device_watch_end(session.watch);
    say_what_the_device_did(session, nullptr);
    std::string lost_reason;
    uint64_t lost_since = 0;
    if (device_watch_lost(session.watch, lost_reason, lost_since)) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(watch_now_ns() - lost_since) / 1e9);
        tool_say("the sound device did not come back (" + lost_reason + "): the last " + seconds +
                 " s played silently");
    }
    platform_audio_destroy(session.device);
    // What was said while the screen was up, now where it stays.
    for (const std::string& message : session.messages) {
        if (message.rfind("stopped at ", 0) == 0) std::printf("%s\n", message.c_str());
        else tool_say(message);
    }
    return status;
}
