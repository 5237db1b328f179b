// What vornquix-play shows, as lines cut to the terminal's width (a line
// that wraps would push the screen up on every redraw), and the keys it
// reads.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "play.h"
#include "tool.h"

// ---------------------------------------------------------------------------
// Keys.

namespace {

struct Sequence {
    const char* bytes;
    Key key;
};

// What terminals send for the arrows and Home, in normal and application
// cursor mode.
constexpr Sequence sequences[] = {
    {"\033[C", Key::next_order},     {"\033OC", Key::next_order},  {"\033[D", Key::previous_order},
    {"\033OD", Key::previous_order}, {"\033[H", Key::restart},     {"\033OH", Key::restart},
    {"\033[1~", Key::restart},       {"\033[7~", Key::restart},
};

Key plain_key(char c) {
    switch (c) {
    case ' ': return Key::pause;
    case '+': case '=': return Key::volume_up;
    case '-': case '_': return Key::volume_down;
    case 'l': case 'L': return Key::loop;
    case 'i': case 'I': return Key::instruments;
    case 'n': case 'N': return Key::next_file;
    case 'p': case 'P': return Key::previous_file;
    case 'q': case 'Q': return Key::quit;
    case 'h': case 'H': case '?': return Key::help;
    case '\014': return Key::redraw;  // Ctrl-L
    default: return Key::none;
    }
}

}  // namespace

std::vector<KeyPress> decode_keys(std::string& bytes) {
    std::vector<KeyPress> keys;
    size_t at = 0;
    while (at < bytes.size()) {
        const char c = bytes[at];
        if (c == '\033') {
            const std::string rest = bytes.substr(at);
            bool matched = false;
            bool partial = false;
            for (const Sequence& s : sequences) {
                const std::string seq = s.bytes;
                if (rest.compare(0, seq.size(), seq) == 0) {
                    keys.push_back({s.key, 0});
                    at += seq.size();
                    matched = true;
                    break;
                }
                if (rest.size() < seq.size() && seq.compare(0, rest.size(), rest) == 0) partial = true;
            }
            if (matched) continue;
            if (partial) break;  // the rest comes with the next read
            // A sequence we do not use: skip it whole (ESC [ ... final byte).
            size_t end = at + 1;
            if (end < bytes.size() && (bytes[end] == '[' || bytes[end] == 'O')) {
                end++;
                while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) end++;
                if (end >= bytes.size()) break;
                end++;
            }
            at = end;
            continue;
        }
        if (c >= '1' && c <= '9') keys.push_back({Key::mute, c - '1'});
        else if (c == '0') keys.push_back({Key::mute, 9});
        else if (const Key key = plain_key(c); key != Key::none) keys.push_back({key, 0});
        at++;
    }
    bytes.erase(0, at);
    return keys;
}

// ---------------------------------------------------------------------------
// Lines.

std::string cut_to_width(const std::string& text, int width) {
    if (width <= 0) return {};
    int columns = 0;
    for (size_t i = 0; i < text.size(); i++) {
        // A byte that starts a character (not a UTF-8 continuation byte).
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (columns == width) return text.substr(0, i);
            columns++;
        }
    }
    return text;
}

std::string clock_text(double seconds) {
    const auto tenths = static_cast<long>(std::max(seconds, 0.0) * 10);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
    return text;
}

std::string progress_bar(double done, int width) {
    if (width < 3) return {};
    const int inside = width - 2;
    const int full = static_cast<int>(std::clamp(done, 0.0, 1.0) * inside);
    return std::string("[").append(static_cast<size_t>(full), '#').append(static_cast<size_t>(inside - full), '-') + "]";
}

namespace {

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return text;
}

std::string position_line(const ScreenState& s) {
    const int orders = vq_module_orders(s.module);
    const int rows = vq_module_pattern_rows(s.module, s.at.pattern);
    return format("order %d/%d  pattern %d  row %d/%d  speed %d  bpm %d", s.at.order, orders, s.at.pattern, s.at.row,
                  rows, s.at.speed, s.at.bpm);
}

std::string total_text(const ScreenState& s) {
    return s.duration >= 0 ? clock_text(s.duration) : std::string("no end");
}

std::string muted_text(const ScreenState& s) {
    std::string text;
    for (int t = 0; t < 32; t++)
        if ((s.muted >> t) & 1u) text.append(text.empty() ? "" : " ").append(std::to_string(t + 1));
    return text.empty() ? "none" : text;
}

const char* const key_lines[] = {
    "space      pause / play",
    "<- ->      previous / next order",
    "Home       start of the song",
    "+ -        volume",
    "1-9, 0     mute track 1-9, 10",
    "l          loop on / off",
    "i          instruments and samples",
    "n p        next / previous file",
    "h ?        these keys",
    "q          quit",
};

}  // namespace

std::vector<std::string> screen_lines(const ScreenState& s, int width, int height) {
    std::vector<std::string> lines;
    lines.push_back(format("vornquix-play  %d/%d  ", s.file_index + 1, s.file_count) + quote(s.file));
    lines.push_back(quote(vq_module_name(s.module)) + "  " + printable(vq_module_tracker(s.module)) + "  " +
                    format("%d tracks  %d orders  %d instruments", vq_module_channels(s.module),
                           vq_module_orders(s.module), vq_module_instruments(s.module)));
    lines.push_back(position_line(s));
    const std::string times = clock_text(s.at.seconds) + " / " + total_text(s) + " ";
    const double done = s.duration > 0 ? s.at.seconds / s.duration : 0.0;
    lines.push_back(times + progress_bar(done, std::min(width - static_cast<int>(times.size()), 60)));
    lines.push_back(format("volume %d%%  loop %s  muted: ", s.volume_percent, s.loop ? "on" : "off") + muted_text(s) +
                    (s.paused ? "  [paused]" : ""));
    for (const std::string& message : s.messages) lines.push_back("! " + printable(message));
    if (s.show_help) {
        lines.emplace_back("keys:");
        for (const char* line : key_lines) lines.push_back(std::string("  ") + line);
    } else {
        lines.emplace_back("h or ? for the keys, q quits");
    }
    if (s.show_instruments) {
        lines.emplace_back("instruments and samples:");
        for (int i = 0; i < vq_module_instruments(s.module); i++) {
            lines.push_back(format("  %3d ", i + 1) + quote(vq_module_instrument_name(s.module, i)));
            for (int j = 0; j < vq_module_samples(s.module, i); j++)
                lines.push_back(format("        %2d ", j + 1) + quote(vq_module_sample_name(s.module, i, j)));
        }
    }
    if (height > 0 && static_cast<int>(lines.size()) > height) lines.resize(static_cast<size_t>(height));
    for (std::string& line : lines) line = cut_to_width(line, width);
    return lines;
}

std::string log_line(const ScreenState& s) {
    return position_line(s) + "  time " + clock_text(s.at.seconds) + " / " + total_text(s) + (s.paused ? "  paused" : "");
}
