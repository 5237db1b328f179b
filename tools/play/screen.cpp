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

// One table entry: the bytes a terminal sends and the key press decode_keys reports when the input
// starts with exactly those bytes; the table is tried in order and the first full match wins.
struct Sequence {
    const char* bytes;
    KeyPress press;
};

// What terminals send for the arrows, Home, Page Up and Down and Shift-Tab,
// in normal and application cursor mode. The arrows seek as in the common
// media players: Left and Right 5 s, Down and Up 60 s.
constexpr Sequence sequences[] = {
    {"\033[C", {Key::seek, 0, 5}},          {"\033OC", {Key::seek, 0, 5}},
    {"\033[D", {Key::seek, 0, -5}},         {"\033OD", {Key::seek, 0, -5}},
    {"\033[A", {Key::seek, 0, 60}},         {"\033OA", {Key::seek, 0, 60}},
    {"\033[B", {Key::seek, 0, -60}},        {"\033OB", {Key::seek, 0, -60}},
    {"\033[5~", {Key::previous_order, 0, 0}}, {"\033[6~", {Key::next_order, 0, 0}},
    {"\033[H", {Key::restart, 0, 0}},       {"\033OH", {Key::restart, 0, 0}},
    {"\033[1~", {Key::restart, 0, 0}},      {"\033[7~", {Key::restart, 0, 0}},
    {"\033[Z", {Key::cursor_left, 0, 0}},
};

// Maps one plain byte to a key, with upper and lower case letters alike; digits never reach here,
// since decode_keys turns them into Key::mute first. Tab moves the cursor right, while Shift-Tab
// arrives as the escape sequence mapped to cursor_left.
Key plain_key(char c) {
    switch (c) {
    case ' ': return Key::pause;
    case '+': case '=': return Key::volume_up;
    case '-': case '_': return Key::volume_down;
    case '[': return Key::previous_order;
    case ']': return Key::next_order;
    case 'l': case 'L': return Key::loop;
    case 'i': case 'I': return Key::instruments;
    case 'j': case 'J': return Key::scroll_down;
    case 'k': case 'K': return Key::scroll_up;
    case 'n': case 'N': return Key::next_file;
    case 'p': case 'P': return Key::previous_file;
    case 'q': case 'Q': return Key::quit;
    case 'h': case 'H': case '?': return Key::help;
    case 't': case 'T': return Key::tracker;
    case ',': case '<': return Key::cursor_left;
    case '.': case '>': case '\t': return Key::cursor_right;
    case 'm': case 'M': return Key::mute_cursor;
    case 's': case 'S': return Key::solo_cursor;
    case 'w': case 'W': return Key::warnings;
    case 'z': case 'Z': return Key::shuffle;
    case 'r': case 'R': return Key::repeat;
    case '\014': return Key::redraw;  // Ctrl-L
    default: return Key::none;
    }
}

}  // namespace

// Clamps at the start, then checks the end: now 3.2, step -5 gives max(-1.8, 0) = 0; now 100, step
// 60, duration 150 gives 160 >= 150, so -1; with a negative duration the target is returned
// however large.
double seek_target(double now, int step, double duration) {
    const double target = std::max(now + step, 0.0);
    return duration >= 0 && target >= duration ? -1 : target;
}

// Walks `bytes` with `at`, and at the end erases only the bytes it consumed, so whatever a break
// left behind (a cut sequence) is decoded again with the next read's bytes appended. Bytes that
// map to no key are consumed and dropped.
std::vector<KeyPress> decode_keys(std::string& bytes) {
    std::vector<KeyPress> keys;
    size_t at = 0;
    while (at < bytes.size()) {
        const char c = bytes[at];
        if (c == '\033') {
            // A copy from the ESC on, so each table entry can be compared against the bytes that
            // follow it.
            const std::string rest = bytes.substr(at);
            bool matched = false;
            bool partial = false;
            for (const Sequence& s : sequences) {
                const std::string seq = s.bytes;
                // When `rest` is shorter than the sequence, compare sees the shorter text and
                // reports no match; the partial test below covers that case.
                if (rest.compare(0, seq.size(), seq) == 0) {
                    keys.push_back(s.press);
                    at += seq.size();
                    matched = true;
                    break;
                }
                // Partial means `rest` is a proper prefix of some sequence, e.g. a read ending in
                // "\033[". A lone ESC at the end also counts as partial, so it waits in `bytes`
                // for the next read.
                if (rest.size() < seq.size() && seq.compare(0, rest.size(), rest) == 0) partial = true;
            }
            if (matched) continue;
            if (partial) break;  // the rest comes with the next read
            // A sequence we do not use: skip it whole (ESC [ ... final byte).
            size_t end = at + 1;
            // An unknown CSI or SS3 sequence is skipped up to its final byte in 0x40..0x7E:
            // "\033[15~" skips five bytes, its '1' and '5' being parameters. After an ESC not
            // followed by '[' or 'O', only the ESC is skipped and the next byte is decoded as a
            // plain key.
            if (end < bytes.size() && (bytes[end] == '[' || bytes[end] == 'O')) {
                end++;
                while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) end++;
                // No final byte yet: stop here so the sequence, from its ESC, stays in `bytes`.
                if (end >= bytes.size()) break;
                end++;
            }
            at = end;
            continue;
        }
        // '1'..'9' give tracks 0..8 by subtracting '1'; '0' gives track 9.
        if (c >= '1' && c <= '9') keys.push_back({Key::mute, c - '1', 0});
        else if (c == '0') keys.push_back({Key::mute, 9, 0});
        else if (const Key key = plain_key(c); key != Key::none) keys.push_back({key, 0, 0});
        at++;
    }
    bytes.erase(0, at);
    return keys;
}

// ---------------------------------------------------------------------------
// Lines.

std::string cut_to_width(const std::string& text, int width) {
    // Counts only the bytes that start a character and returns the byte prefix before character
    // width+1, so a kept multibyte character stays whole: "héllo" at width 2 is "hé", three bytes.
    if (width <= 0) return {};
    int columns = 0;
    for (size_t i = 0; i < text.size(); i++) {
        // A byte that starts a character (not a UTF-8 continuation byte).
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Checked before counting, so the cut falls at the start of the first character that
            // would not fit.
            if (columns == width) return text.substr(0, i);
            columns++;
        }
    }
    return text;
}

std::string clock_text(double seconds) {
    // Truncated to tenths, negatives shown as zero: 125.37 s is 1253 tenths, "2:05.3". Minutes
    // have no upper bound; there is no hours field.
    const auto tenths = static_cast<long>(std::max(seconds, 0.0) * 10);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
    return text;
}

std::string progress_bar(double done, int width) {
    // Below 3 columns there is no room for both brackets and one cell. Width 12 at done 0.5:
    // inside 10, full 5, "[#####-----]"; truncation fills the last cell only at 1.
    if (width < 3) return {};
    const int inside = width - 2;
    const int full = static_cast<int>(std::clamp(done, 0.0, 1.0) * inside);
    return std::string("[").append(static_cast<size_t>(full), '#').append(static_cast<size_t>(inside - full), '-') + "]";
}

namespace {

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
// printf-style text through a 512-byte buffer, where vsnprintf cuts anything longer; the attribute
// lets the compiler check the arguments against the pattern.
std::string format(const char* pattern, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return text;
}

// Order, pattern, row, speed and bpm come from the player's position; the order and row totals
// come from the module, the rows for the pattern now playing.
std::string position_line(const ScreenState& s) {
    const int orders = vq_module_orders(s.module);
    const int rows = vq_module_pattern_rows(s.module, s.at.pattern);
    return format("order %d/%d  pattern %d  row %d/%d  speed %d  bpm %d", s.at.order, orders, s.at.pattern, s.at.row,
                  rows, s.at.speed, s.at.bpm);
}

std::string total_text(const ScreenState& s) {
    return s.duration >= 0 ? clock_text(s.duration) : std::string("no end");
}

// "1 3 5-9": runs of three or more as ranges, so 31 muted tracks fit.
std::string muted_text(const ScreenState& s) {
    // Bit t is track t+1 on screen. Bits 0, 2, 4..8 give "1 3 5-9"; a run of two, bits 0 and 1,
    // gives "1 2", since it is not folded.
    std::string text;
    for (int t = 0; t < max_tracks; t++) {
        if (((s.muted >> t) & 1u) == 0) continue;
        int last = t;
        while (last + 1 < max_tracks && ((s.muted >> (last + 1)) & 1u)) last++;
        text.append(text.empty() ? "" : " ").append(std::to_string(t + 1));
        if (last >= t + 2) text.append("-").append(std::to_string(last + 1));
        else last = t;
        t = last;
    }
    return text.empty() ? "none" : text;
}

// Shown under "keys:" when help is on, each indented two spaces.
const char* const key_lines[] = {
    "space      pause / play",
    "<- ->      back / on 5 seconds",
    "Down Up    back / on 60 seconds",
    "PgUp PgDn  previous / next order (also [ ])",
    "Home       start of the song",
    "+ -        volume",
    "t          tracker view: rows, tracks and their levels",
    ", .        track cursor left / right (also Shift-Tab, Tab)",
    "m s        mute / solo the cursor's track",
    "1-9, 0     mute track 1-9, 10",
    "i          instruments (follow what plays)",
    "j k        scroll the instruments down / up",
    "w          the loader's warnings",
    "r          repeat: off, all, one",
    "l          loop this song on / off (repeat one)",
    "z          shuffle on / off",
    "n p        next / previous file",
    "h ?        these keys",
    "q          quit",
};

// Columns of one track in the tracker view (a cell and its '|').
constexpr int track_columns = VQ_CELL_TEXT_LENGTH + 1;
// The meters' range below full scale.
constexpr double meter_range_db = 40;
// Before each row: the playing mark and the row number.
constexpr int row_prefix = 5;

// Counts columns by the same rule as cut_to_width: one per byte that is not a UTF-8 continuation
// byte.
int columns_of(const std::string& text) {
    int n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// `text` split into lines of `width` columns, for messages shown in full.
std::vector<std::string> wrapped(const std::string& text, int width) {
    // Width 10 and 25 columns: 10 columns, then "  " plus 15, still too wide, so 10 more, then the
    // last 9. At width 2 or less the indent would keep the rest from shrinking, so the text stays
    // one line.
    std::vector<std::string> lines;
    std::string rest = text;
    // Each line takes more than the two columns the next one's indent adds.
    while (width > 2 && columns_of(rest) > width) {
        const std::string line = cut_to_width(rest, width);
        lines.push_back(line);
        // cut_to_width returns a byte prefix, so its size is the byte offset where the rest
        // starts.
        rest = "  " + rest.substr(line.size());
    }
    lines.push_back(rest);
    return lines;
}

// The first track the tracker view shows: pages of `shown` tracks, the
// cursor's on screen.
int first_track(int cursor, int shown, int tracks) {
    // Cursor 9, 4 shown of 10 tracks: page start 8, pulled back to 10-4 = 6 so the last page is
    // full and still holds the cursor. With fewer tracks than shown the result is 0.
    if (shown <= 0) return 0;
    return std::max(0, std::min(cursor / shown * shown, tracks - shown));
}

// A track's head above its column: the cursor mark, its number, M when
// muted and its level as a bar.
std::string track_head(const ScreenState& s, int t) {
    // The mark, two-digit number, M and space take five columns, so the head is one cell wide for
    // track numbers below 100.
    constexpr int bar = VQ_CELL_TEXT_LENGTH - 5;
    const float level = t < max_tracks ? s.levels[static_cast<size_t>(t)] : 0.0f;
    // In decibels, from -40 dB (empty) to full scale, so quiet tracks show too.
    const double db = level > 0 ? 20 * std::log10(static_cast<double>(level)) : -100.0;
    // Level 0.1 is -20 dB, half the bar; 1.0 fills it; anything below 0.01, or silence at -100 dB,
    // clamps to empty.
    const int full = std::clamp(static_cast<int>(std::lround((db + meter_range_db) / meter_range_db * bar)), 0, bar);
    return format("%c%2d%c ", t == s.cursor ? '>' : ' ', t + 1, (s.muted >> t) & 1u ? 'M' : ' ') +
           std::string(static_cast<size_t>(full), '#') + std::string(static_cast<size_t>(bar - full), '.');
}

// The rows around the playing one, `height` lines with the heads.
void add_tracker(std::vector<std::string>& lines, const ScreenState& s, int width, int height) {
    const int tracks = vq_module_channels(s.module);
    // The last track has no '|', hence the extra column; at least one track is shown and never
    // more than the module has.
    const int shown = std::min(std::max((width - row_prefix + 1) / track_columns, 1), tracks);
    const int first = first_track(s.cursor, shown, tracks);
    std::string heads = std::string(row_prefix, ' ');
    for (int t = first; t < first + shown; t++) {
        // Appended one by one: GCC 12 at -O3 takes "|" + a string for an overlapping copy (-Wrestrict).
        if (t > first) heads += '|';
        heads += track_head(s, t);
    }
    lines.push_back(heads);
    // Rows below the heads, at least one.
    const int rows = std::max(height - 1, 1);
    const int pattern_rows = vq_module_pattern_rows(s.module, s.at.pattern);
    // Centres the playing row: 9 rows put it 4 below the top. Rows outside the pattern become
    // empty lines so the playing row keeps its place.
    const int top = s.at.row - (rows - 1) / 2;
    char text[max_tracks * track_columns + 1];
    for (int row = top; row < top + rows; row++) {
        if (row < 0 || row >= pattern_rows) {
            lines.emplace_back();
            continue;
        }
        // The shown cells joined by '|', without a trailing one.
        const int wide = shown * track_columns - 1;
        // A negative result leaves the row's text empty.
        if (vq_module_row_text(s.module, s.at.pattern, row, first, wide, text, sizeof text) < 0) text[0] = '\0';
        lines.push_back(format("%c%3d ", row == s.at.row ? '>' : ' ', row) + text);
    }
}

void add_instruments(std::vector<std::string>& lines, const ScreenState& s, int height) {
    std::vector<int> line_of;
    const std::vector<std::string> list = instrument_lines(s.module, &line_of);
    const int count = static_cast<int>(list.size());
    const int room = std::max(height - 1, 1);
    int top = s.instrument_scroll;
    if (top < 0 && s.instrument_playing >= 0 && s.instrument_playing < static_cast<int>(line_of.size()))
        top = line_of[static_cast<size_t>(s.instrument_playing)] - room / 3;  // following: a third down
    top = std::clamp(top, 0, std::max(count - room, 0));
    const int last = std::min(top + room, count);
    // The range is shown from 1; an empty list shows 0-0.
    lines.push_back(format("instruments and samples %d-%d of %d lines%s:", count > 0 ? top + 1 : 0, last, count,
                           s.instrument_scroll < 0 ? " (following what plays; j k scroll)" : " (j k scroll)"));
    for (int i = top; i < last; i++) {
        std::string line = list[static_cast<size_t>(i)];
        if (s.instrument_playing >= 0 && s.instrument_playing < static_cast<int>(line_of.size()) &&
            line_of[static_cast<size_t>(s.instrument_playing)] == i)
            line[0] = '>';
        lines.push_back(line);
    }
}

}  // namespace

const char* repeat_name(Repeat repeat) {
    switch (repeat) {
    case Repeat::all: return "all";
    case Repeat::one: return "one";
    default: return "off";
    }
}

// "music/albums/long/song.xm" at width 20: the name takes 7, keep = 10, head 5, so "music" and
// "long/" around the dots give "music...long/song.xm", exactly 20 columns.
std::string cut_path(const std::string& path, int width) {
    if (width <= 0) return {};
    if (columns_of(path) <= width) return path;
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string folders = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const int name_columns = columns_of(name);
    // Below 4 columns "..." and one character cannot fit, so only the name's start is shown.
    if (width < 4) return cut_to_width(name, width);
    // The folders' start and end around "...", the name whole.
    if (name_columns + 4 <= width && !folders.empty()) {
        const int keep = width - name_columns - 3;
        const int head = (keep + 1) / 2;
        const std::string start = cut_to_width(folders, head);
        // The end of the folders: the last `keep - head` characters.
        std::string end = folders;
        while (columns_of(end) > keep - head) {
            // Drops one whole character from the front: its lead byte and any continuation bytes.
            size_t cut = 1;
            while (cut < end.size() && (static_cast<unsigned char>(end[cut]) & 0xC0) == 0x80) cut++;
            end.erase(0, cut);
        }
        return start + "..." + end + name;
    }
    if (name_columns <= width) return name;
    // Even the name is too long: its start and its end (the extension).
    const int head = (width - 3 + 1) / 2;
    std::string end = name;
    while (columns_of(end) > width - 3 - head) {
        size_t cut = 1;
        while (cut < end.size() && (static_cast<unsigned char>(end[cut]) & 0xC0) == 0x80) cut++;
        end.erase(0, cut);
    }
    return cut_to_width(name, head) + "..." + end;
}

// Instrument lines start with two spaces and a 1-based number, samples are indented further; each
// instrument's index is recorded before its samples are added. The index vector may be null and is
// appended to, not cleared.
std::vector<std::string> instrument_lines(const vq_module* module, std::vector<int>* line_of_instrument) {
    std::vector<std::string> lines;
    for (int i = 0; i < vq_module_instruments(module); i++) {
        if (line_of_instrument != nullptr) line_of_instrument->push_back(static_cast<int>(lines.size()));
        lines.push_back(format("  %3d ", i + 1) + quote(vq_module_instrument_name(module, i)));
        for (int j = 0; j < vq_module_samples(module, i); j++)
            lines.push_back(format("        %2d ", j + 1) + quote(vq_module_sample_name(module, i, j)));
    }
    return lines;
}

// Fixed lines come first (file, module, position, time, state), then messages, help and warnings;
// the instrument list and tracker view take what height remains. A non-positive height sets no
// limit: the list gets 1000 lines of room, the tracker 64.
std::vector<std::string> screen_lines(const ScreenState& s, int width, int height) {
    std::vector<std::string> lines;
    const std::string head = format("vornquix-play  %d/%d  ", s.file_index + 1, s.file_count);
    // Two columns are kept for the quotes around the path.
    lines.push_back(head + "'" + cut_path(printable(s.file), width - columns_of(head) - 2) + "'");
    lines.push_back(quote(vq_module_name(s.module)) + "  " + printable(vq_module_tracker(s.module)) + "  " +
                    format("%d tracks  %d orders  %d instruments", vq_module_channels(s.module),
                           vq_module_orders(s.module), vq_module_instruments(s.module)));
    lines.push_back(position_line(s));
    const std::string times = clock_text(s.at.seconds) + " / " + total_text(s) + " ";
    // With no end, or a zero duration, the bar stays empty.
    const double done = s.duration > 0 ? s.at.seconds / s.duration : 0.0;
    // The bar is at most 60 columns; when fewer than 3 are left it is omitted.
    lines.push_back(times + progress_bar(done, std::min(width - static_cast<int>(times.size()), 60)));
    lines.push_back(format("volume %d%%  repeat %s  shuffle %s  muted: ", s.volume_percent, repeat_name(s.repeat),
                           s.shuffle ? "on" : "off") +
                    muted_text(s) + (s.paused ? "  [paused]" : ""));
    for (const std::string& message : s.messages) lines.push_back("! " + printable(message));
    if (!s.warnings.empty() && !s.show_warnings)
        lines.push_back(format("! %zu warning%s from the loader: w shows %s", s.warnings.size(),
                               s.warnings.size() == 1 ? "" : "s", s.warnings.size() == 1 ? "it" : "them"));
    if (s.show_help) {
        lines.emplace_back("keys:");
        for (const char* line : key_lines) lines.push_back(std::string("  ") + line);
    } else {
        lines.emplace_back("h or ? for the keys, q quits");
    }
    if (s.show_warnings) {
        lines.push_back(s.warnings.empty() ? std::string("the loader has no warnings about this file")
                                           : format("the loader's warnings about this file (%zu):", s.warnings.size()));
        for (const std::string& warning : s.warnings)
            for (const std::string& line : wrapped("  " + printable(warning), width)) lines.push_back(line);
    }
    const int room = height > 0 ? height - static_cast<int>(lines.size()) : 1000;
    if (s.show_instruments && room >= 2) {
        // Beside the tracker view, the list takes half of what is left.
        add_instruments(lines, s, s.show_tracker ? room / 2 : room);
    }
    // Measured again after the list, so the tracker gets only what the list left.
    const int tracker_room = height > 0 ? height - static_cast<int>(lines.size()) : 64;
    if (s.show_tracker && tracker_room >= 2) add_tracker(lines, s, width, tracker_room);
    // Cut from the bottom, so tracker rows go first and the head lines stay.
    if (height > 0 && static_cast<int>(lines.size()) > height) lines.resize(static_cast<size_t>(height));
    // Every line is cut, the tracker rows and wrapped warnings included, so none wraps on the
    // terminal.
    for (std::string& line : lines) line = cut_to_width(line, width);
    return lines;
}

// The position and times with no cut to any width.
std::string log_line(const ScreenState& s) {
    return position_line(s) + "  time " + clock_text(s.at.seconds) + " / " + total_text(s) + (s.paused ? "  paused" : "");
}
