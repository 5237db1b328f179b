// The capture's command line.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "capture.h"

const char* const capture_usage =
    "usage: vornquix-capture OUTPUT.mp4|OUTPUT.webm [--seconds S] [--fps N] [--size WxH]\n"
    "  Renders the presentation offscreen, frame by frame with its music, into a video file:\n"
    "  H.264 + AAC for .mp4, VP9 + Opus for .webm (needs ffmpeg).\n"
    "  --seconds S  length to capture (default: the whole song once)\n"
    "  --fps N      frames per second, 1..240 (default 60)\n"
    "  --size WxH   frame size, even numbers 16..4096 (default 640x480)\n";

namespace {

constexpr double longest_seconds = static_cast<double>(longest_song_frames) / capture_rate;

bool whole_number(const std::string& text, long& value) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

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

bool ends_with(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); i++) {
        const auto c = static_cast<unsigned char>(text[text.size() - suffix.size() + i]);
        if (std::tolower(c) != suffix[i]) return false;
    }
    return true;
}

}  // namespace

bool parse_capture_arguments(int argc, const char* const* argv, CaptureSettings& settings, bool& help,
                             std::string& error) {
    settings = CaptureSettings{};
    help = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
            return true;
        }
        if (arg.rfind("--", 0) != 0 || arg == "--") {
            if (arg == "--" && i + 1 < argc) arg = argv[++i];
            if (!settings.output.empty()) {
                error = "more than one output file given ('" + settings.output + "' and '" + arg + "')";
                return false;
            }
            settings.output = arg;
            continue;
        }
        std::string value;
        const size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
        } else if (arg == "--seconds" || arg == "--fps" || arg == "--size") {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        if (arg == "--seconds") {
            char* end = nullptr;
            const double s = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !std::isfinite(s) || s <= 0.0 || s > longest_seconds) {
                error = "--seconds wants a number above 0 and at most " +
                        std::to_string(static_cast<int>(longest_seconds)) + ", not '" + value + "'";
                return false;
            }
            settings.seconds = s;
        } else if (arg == "--fps") {
            long fps = 0;
            if (!whole_number(value, fps) || fps < 1 || fps > 240) {
                error = "--fps wants a whole number from 1 to 240, not '" + value + "'";
                return false;
            }
            settings.fps = static_cast<int32_t>(fps);
        } else if (arg == "--size") {
            if (!parse_size(value, settings.width, settings.height)) {
                error = "--size wants WIDTHxHEIGHT, both even and from 16 to 4096, not '" + value + "'";
                return false;
            }
        } else {
            error = "unknown option '" + arg + "'";
            return false;
        }
    }
    if (settings.output.empty()) {
        error = "no output file given";
        return false;
    }
    if (ends_with(settings.output, ".webm")) {
        settings.format = VideoFormat::webm;
    } else if (ends_with(settings.output, ".mp4")) {
        settings.format = VideoFormat::mp4;
    } else {
        error = "the output file must end in .mp4 (H.264 + AAC) or .webm (VP9 + Opus): '" + settings.output + "'";
        return false;
    }
    return true;
}
