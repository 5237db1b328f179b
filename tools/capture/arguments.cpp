// The capture's command line, through the shared parser.
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "capture.h"

const char* const capture_help =
    "Usage: vornquix-capture [OPTIONS] [INPUT.xm] OUTPUT.mp4|OUTPUT.webm\n"
    "\n"
    "Renders the presentation offscreen, frame by frame with its music, into a video\n"
    "file: H.264 + AAC for .mp4, VP9 + Opus for .webm (needs ffmpeg). With INPUT.xm\n"
    "the pictures follow that module, as 'vornquix INPUT.xm' shows it. The module and\n"
    "the output's folder are checked before any work starts.\n"
    "\n"
    "Options:\n"
    "  --seconds S   length to capture (default: the whole song once)\n"
    "  --fps N       frames per second, 1 to 240 (default 60)\n"
    "  --size WxH    frame size, even numbers 16 to 4096 (default 640x480)\n"
    "  --embedded    the song built into vornquix (the presentation's own; the default\n"
    "                without INPUT.xm)\n"
    "  -h, --help    show this help\n"
    "  --version     show the version\n"
    "\n";

namespace {

// The longest song the player will render, in seconds, used as the upper bound for --seconds; it
// is longest_song_frames divided back by the 44,100 Hz rate.
constexpr double longest_seconds = static_cast<double>(longest_song_frames) / capture_rate;

// Rejects text that does not start with a digit, which strtol alone would accept: an empty string,
// a leading sign or leading whitespace. errno catches values too large for a long, and *end
// rejects trailing characters. So "007" gives 7, while "-4", " 4" and "12a" all fail.
bool whole_number(const std::string& text, long& value) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

// Splits at the first x or X: "640x480" gives 640 and 480, but "640x480x2" fails because "480x2"
// is not a whole number. The outputs are written only after both values pass the range and
// evenness test, so a failed parse leaves them as they were.
bool parse_size(const std::string& text, int32_t& width, int32_t& height) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    long w = 0;
    long h = 0;
    if (!whole_number(text.substr(0, x), w) || !whole_number(text.substr(x + 1), h)) return false;
    if (w < 16 || h < 16 || w > 4096 || h > 4096 || w % 2 != 0 || h % 2 != 0) return false;
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return true;
}

}  // namespace

Parsed parse_capture_arguments(int argc, const char* const* argv, CaptureSettings& settings, std::string& error) {
    // The settings are reset first, so any option not given keeps its default.
    settings = CaptureSettings{};
    CommandLine command_line;
    cli_setup(command_line, capture_help);
    CLI::App& app = command_line.app;
    std::vector<std::string> files;
    std::string size;
    bool embedded = false;
    // All positional words are collected here and counted further down; there is no fixed arity.
    app.add_option("FILES", files);
    app.add_option("--seconds", settings.seconds)->check(cli_number_above(0, longest_seconds));
    app.add_option("--fps", settings.fps)->check(cli_whole_number(1, 240));
    // The validator only checks the text; the parsed values are discarded. An empty string means
    // the text is accepted; any other string is the complaint.
    app.add_option("--size", size)->check(CLI::Validator(
        [](std::string& text) {
            int32_t w = 0;
            int32_t h = 0;
            return parse_size(text, w, h) ? std::string()
                                          : "wants WIDTHxHEIGHT, both even and from 16 to 4096, not " + quote(text);
        },
        ""));
    app.add_flag("--embedded", embedded);
    const Parsed parsed = cli_read(command_line, argc, argv, error);
    if (parsed != Parsed::go_on) return parsed;
    // The size has already passed the validator, so this parse cannot fail. An empty size means
    // --size was absent, which keeps the 640x480 default.
    if (!size.empty()) parse_size(size, settings.width, settings.height);
    if (files.empty()) {
        error = "no output file given";
        return Parsed::complaint;
    }
    // files[2] is the first word beyond the module and the output file.
    if (files.size() > 2) {
        error = "one argument too many: " + quote(files[2]) + " (give a module and an output file)";
        return Parsed::complaint;
    }
    if (files.size() == 2 && embedded) {
        error = "--embedded and the module " + quote(files[0]) + " do not go together: give one of them";
        return Parsed::complaint;
    }
    // With a single file, that file is the output, and input stays empty, which selects the
    // embedded song.
    if (files.size() == 2) settings.input = files[0];
    settings.output = files.back();
    // The suffix check ignores case, so "OUT.WEBM" selects webm. An output with neither suffix is
    // refused before any work starts.
    if (ends_with_ignoring_case(settings.output, ".webm")) {
        settings.format = VideoFormat::webm;
    } else if (ends_with_ignoring_case(settings.output, ".mp4")) {
        settings.format = VideoFormat::mp4;
    } else {
        error = "the output file must end in .mp4 (H.264 + AAC) or .webm (VP9 + Opus): " + quote(settings.output);
        return Parsed::complaint;
    }
    return Parsed::go_on;
}
