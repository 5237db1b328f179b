// vornquix-render: plays an XM module through the library, with no device
// and no thread, into a sound file (WAV, FLAC, Ogg Vorbis or Opus, by the
// name's extension, through libsndfile), or describes the module.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "output.h"  // the block length and the song limit
#include "song.h"
#include "tool.h"
#include "vornquix/vornquix.h"
#include "wav.h"

namespace {

// The rate for WAV, FLAC and Ogg Vorbis, and the rate --info counts frames at when no --rate is
// given.
constexpr int default_rate = 44100;
constexpr int opus_rate = 48000;              // Opus takes 8, 12, 16, 24 or 48 kHz
// Six hours, 21600 seconds, is the largest value that --seconds and --start accept.
constexpr double max_seconds = 6 * 3600;
// The pcm buffer in render holds this many blocks, so each write covers up to this many blocks of
// mixing.
constexpr int blocks_per_write = 32;  // about two thirds of a second at 44,100 Hz

// parse_options appends exit_codes_text to this text before it hands it to the command-line setup.
const char* const help_text =
    "Usage: vornquix-render [OPTIONS] INPUT.xm OUTPUT\n"
    "       vornquix-render [OPTIONS] --embedded OUTPUT\n"
    "       vornquix-render --info [--rate HZ] INPUT.xm | --info [--rate HZ] --embedded\n"
    "\n"
    "Renders an XM module to a 16-bit stereo sound file through vornquix's own player\n"
    "and mixer. The format follows OUTPUT's extension: .wav, .flac, .ogg (Vorbis) or\n"
    ".opus; '-' streams WAV to standard output (| aplay, | sox -t wav - ...). Without\n"
    "--seconds it stops where the song comes back to a row it has already played (at\n"
    "most 30 minutes).\n"
    "\n"
    "Options:\n"
    "  --seconds S      render exactly S seconds (playing on past the song's end)\n"
    "  --start TIME     start at the row playing at TIME of song time: seconds (75.5)\n"
    "                   or minutes and seconds (1:15.5)\n"
    "  --start-order N  start at order N (0 is the first), row 0\n"
    "  --rate HZ        frames per second, 8000 to 192000 (default 44100; 48000 for\n"
    "                   .opus, which takes only 8000, 12000, 16000, 24000 or 48000)\n"
    "  --timeline FILE  write one line per block of a fiftieth of a second:\n"
    "                   block order row\n"
    "  --interpolation linear|cubic|sinc\n"
    "                   how samples are read between their values: linear (the\n"
    "                   default, the player's own sound), cubic or an 8-value sinc\n"
    "                   (less aliasing, more mixing time)\n"
    "  --stereo-separation PERCENT\n"
    "                   stereo width, 0 (mono) to 200 (twice as wide); default 100\n"
    "  --embedded       the song built into vornquix instead of INPUT.xm\n"
    "  --info           print what the module holds and how long it plays (in frames\n"
    "                   at --rate); render nothing\n"
    "  -h, --help       show this help\n"
    "  --version        show the version\n"
    "\n"
    "The loader's repairs and warnings go to standard error. A module with nothing to\n"
    "play is refused.\n"
    "\n";

struct Options {
    bool info = false;
    bool embedded = false;
    // These are the positional arguments. The module is the first unless --embedded is given, and
    // the output is the last unless --info is given.
    std::vector<std::string> files;
    std::string input;
    std::string output;
    std::string timeline;
    double seconds = 0;  // 0: until the song repeats
    double start = -1;   // song time to start at; negative: the start
    int start_order = -1;  // order to start at; negative: the start
    int rate = 0;        // 0: the format's default
    std::string interpolation = "linear";
    int stereo_separation = 100;  // percent
};

// This pairs a libsndfile major and sub format with the rate used when --rate is absent. The name
// appears only in failure messages.
struct OutputFormat {
    int sndfile_format;
    int rate;  // the default
    const char* name;
};

// The format the output's name asks for; false when it names none we write.
bool output_format_for(const std::string& path, OutputFormat& format) {
    // The order of this table matters: "-" takes the first entry, and the first extension that
    // matches wins.
    static const struct {
        const char* extension;
        OutputFormat format;
    } formats[] = {
        {".wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_16, default_rate, "WAV"}},
        {".flac", {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, default_rate, "FLAC"}},
        {".ogg", {SF_FORMAT_OGG | SF_FORMAT_VORBIS, default_rate, "Ogg Vorbis"}},
        {".oga", {SF_FORMAT_OGG | SF_FORMAT_VORBIS, default_rate, "Ogg Vorbis"}},
        {".opus", {SF_FORMAT_OGG | SF_FORMAT_OPUS, opus_rate, "Opus"}},
    };
    // "-" is checked before any extension. StreamOutput writes the WAV header and samples itself,
    // so standard output is always WAV.
    if (path == "-") {
        format = formats[0].format;
        return true;
    }
    for (const auto& f : formats) {
        // The match ignores case, so "SONG.FLAC" picks FLAC the same way "song.flac" does.
        if (ends_with_ignoring_case(path, f.extension)) {
            format = f.format;
            return true;
        }
    }
    return false;
}

bool opus_takes(int rate) {
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

// "75.5" or "1:15.5" (minutes, then seconds below 60) into `seconds`;
// false for anything else.
bool parse_song_time(const std::string& text, double& seconds) {
    // The lambda allows only digits and dots, so "-5", "1e3" and " 7" fail. strtod must use up the
    // whole part, so "1.2.3" fails because parsing stops at the second dot.
    const auto number = [](const std::string& part, double& value) {
        if (part.empty() || part.find_first_not_of("0123456789.") != std::string::npos) return false;
        char* end = nullptr;
        value = std::strtod(part.c_str(), &end);
        return end == part.c_str() + part.size() && std::isfinite(value);
    };
    // Only the first colon splits the text. "1:2:3" leaves "2:3", which fails the digit check.
    const size_t colon = text.find(':');
    double minutes = 0;
    double rest = 0;
    // Without a colon, any number of seconds up to the cap is taken, so "75" passes. With a colon,
    // the minutes must be whole and the seconds below 60, so "1.5:10" and "1:75" are refused.
    if (colon == std::string::npos) {
        if (!number(text, rest)) return false;
    } else if (!number(text.substr(0, colon), minutes) || text.substr(0, colon).find('.') != std::string::npos ||
               !number(text.substr(colon + 1), rest) || rest >= 60) {
        return false;
    }
    // For example, "1:15.5" gives 1 * 60 + 15.5 = 75.5. A value over 21600 seconds is refused even
    // though it parsed.
    seconds = minutes * 60 + rest;
    return seconds <= max_seconds;
}

// Fills `o` from argv: -1 to go on, else the exit code.
int parse_options(int argc, char** argv, Options& o) {
    CommandLine command_line;
    cli_setup(command_line, std::string(help_text) + exit_codes_text + "\n");
    CLI::App& app = command_line.app;
    app.add_option("FILES", o.files);
    app.add_flag("--info", o.info);
    app.add_flag("--embedded", o.embedded);
    // The check takes values above 0 and up to max_seconds. That is why 0 can stand for "until the
    // song repeats".
    app.add_option("--seconds", o.seconds)->check(cli_number_above(0, max_seconds));
    app.add_option("--rate", o.rate)->check(cli_whole_number(8000, 192000));
    app.add_option("--timeline", o.timeline);
    std::string start;
    CLI::Option* start_time = app.add_option("--start", start);
    // The two start options exclude each other, so seek_start never has to choose between them.
    app.add_option("--start-order", o.start_order)->check(cli_whole_number(0, 255))->excludes(start_time);
    app.add_option("--interpolation", o.interpolation)->check(cli_one_of({"linear", "cubic", "sinc"}));
    app.add_option("--stereo-separation", o.stereo_separation)->check(cli_whole_number(0, 200));
    // A non-negative result means parsing has already decided the exit, for example after --help
    // or a bad value.
    const int parsed = cli_parse(command_line, argc, argv);
    if (parsed >= 0) return parsed;

    // This counts the positional arguments needed. A plain render needs 2 (module and output),
    // --embedded needs 1 (output), --info needs 1 (module), and --info --embedded needs 0.
    const size_t wanted = (o.info ? 0 : 1) + (o.embedded ? 0 : 1);
    if (o.files.size() != wanted) {
        if (o.files.empty()) return tool_usage_error(o.embedded ? "no output file given" : "no module given");
        if (o.files.size() < wanted) return tool_usage_error("no output file given");
        // Only the first extra argument is named, at index wanted.
        return tool_usage_error("one argument too many: " + quote(o.files[wanted]));
    }
    if (!o.embedded) o.input = o.files[0];
    if (!start.empty() && !parse_song_time(start, o.start))
        return tool_usage_error("--start wants seconds (75.5) or minutes and seconds (1:15.5), not " + quote(start));
    // The render-only options are compared with their defaults. Writing "--interpolation linear"
    // or "--stereo-separation 100" explicitly still passes with --info.
    if (o.info) {
        if (o.seconds > 0 || !o.timeline.empty() || o.start >= 0 || o.start_order >= 0)
            return tool_usage_error("--info renders nothing: --seconds, --start, --start-order and --timeline do not go with it");
        if (o.interpolation != "linear" || o.stereo_separation != 100)
            return tool_usage_error("--info renders nothing: --interpolation and --stereo-separation do not go with it");
        return -1;
    }
    // The output is the last positional argument. With --embedded it is also the only one.
    o.output = o.files.back();
    OutputFormat format{};
    if (!output_format_for(o.output, format))
        return tool_usage_error("cannot tell the format of " + quote(o.output) +
                                ": name it .wav, .flac, .ogg or .opus, or '-' for WAV on standard output");
    // This is checked only when --rate was given. Otherwise .opus takes 48000 from the table,
    // which Opus accepts.
    if (o.rate > 0 && (format.sndfile_format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS && !opus_takes(o.rate))
        return tool_usage_error("--rate " + std::to_string(o.rate) +
                                " does not go with .opus: it takes 8000, 12000, 16000, 24000 or 48000");
    return -1;
}

// ---------------------------------------------------------------------------
// --info

std::string clock_text(double seconds) {
    // The seconds are split into whole minutes and a remainder. For example, 75.5 gives
    // "1:15.500", and %06.3f pads 5.25 to "0:05.250".
    const auto minutes = static_cast<long>(seconds / 60);
    char text[48];
    std::snprintf(text, sizeof text, "%ld:%06.3f", minutes, seconds - 60.0 * static_cast<double>(minutes));
    return text;
}

void print_info(const vq_module* module, int rate) {
    std::printf("name:            %s\n", quote(vq_module_name(module)).c_str());
    std::printf("tracker:         %s\n", quote(vq_module_tracker(module)).c_str());
    std::printf("layout:          %s\n", vq_module_layout(module));
    const int decoded = vq_module_decoded_count(module);
    std::printf("decoded samples: %d\n", decoded);
    for (int i = 0; i < decoded; i++) std::printf("  %s\n", vq_module_decoded(module, i));
    std::printf("channels:        %d\n", vq_module_channels(module));
    const int orders = vq_module_orders(module);
    // A negative pattern count gives an empty vector. Order entries outside 0 to count-1 are
    // skipped, so they are never counted as named.
    std::vector<bool> named(static_cast<size_t>(std::max(vq_module_patterns(module), 0)), false);
    for (int i = 0; i < orders; i++) {
        const int pattern = vq_module_order_pattern(module, i);
        if (pattern >= 0 && pattern < static_cast<int>(named.size())) named[static_cast<size_t>(pattern)] = true;
    }
    // One line for the patterns; what the file lacks of them is the load's
    // warning, on stderr.
    std::printf("patterns:        %d, %d of them named by the order table\n", vq_module_patterns(module),
                static_cast<int>(std::count(named.begin(), named.end(), true)));
    std::printf("orders:          %d, restart at %d\n", orders, vq_module_restart(module));
    std::printf("order table:    ");
    for (int i = 0; i < orders; i++) std::printf(" %d", vq_module_order_pattern(module, i));
    std::printf("\nspeed:           %d\nbpm:             %d\n", vq_module_initial_speed(module),
                vq_module_initial_bpm(module));
    // Any nonzero value reads as the linear table.
    std::printf("frequency table: %s\n", vq_module_linear_frequencies(module) ? "linear" : "Amiga");
    // Counted at the rate itself: tick lengths round to whole frames at each
    // rate, so the length in frames is not the same time at every rate.
    const int64_t frames = vq_module_duration_frames(module, rate);
    // A negative frame count is reported as no end within the song limit, in whole minutes.
    if (frames >= 0)
        std::printf("duration:        %s (%lld frames at %d Hz)\n",
                    clock_text(static_cast<double>(frames) / rate).c_str(), static_cast<long long>(frames), rate);
    else
        std::printf("duration:        no end within %d minutes\n", static_cast<int>(longest_song_seconds / 60));
    const int instruments = vq_module_instruments(module);
    std::printf("instruments:     %d\n", instruments);
    for (int i = 0; i < instruments; i++) {
        const int samples = vq_module_samples(module, i);
        std::printf("  %3d %-24s %d sample%s\n", i + 1, quote(vq_module_instrument_name(module, i)).c_str(), samples,
                    samples == 1 ? "" : "s");
        for (int j = 0; j < samples; j++)
            std::printf("        sample %2d %s\n", j + 1, quote(vq_module_sample_name(module, i, j)).c_str());
    }
}

// ---------------------------------------------------------------------------
// Rendering

void show_progress(double seconds, const vq_position& at, bool done) {
    // The leading \r returns to the start of the line, so each call overwrites the last. Only the
    // final call ends the line.
    std::fprintf(stderr, "\rrendering: %7.1f s  order %3d  row %3d", seconds, at.order, at.row);
    if (done) std::fputc('\n', stderr);
}

// The file is always two channels at the given rate. On failure this returns null, and render then
// reports sf_strerror(nullptr).
SNDFILE* open_output(const Options& o, const OutputFormat& format, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = format.sndfile_format;
    return sf_open(o.output.c_str(), SFM_WRITE, &info);
}

// WAV on standard output, written as it is mixed. A pipe cannot take the
// sizes afterwards, so the header declares a stream of unknown length, as
// sox writes into a pipe; a file standard output was sent to (> song.wav)
// gets its real sizes at the end.
struct StreamOutput {
    int fd = STDOUT_FILENO;
    // A value of -1 means stream_finish leaves the header with its unknown length.
    off_t start = -1;  // where the header is, when it can be written again
    // This counts the sample bytes written, for the real sizes in the final header.
    uint64_t data_bytes = 0;
    // The conversion buffer is reused across writes, so it only grows.
    std::vector<uint8_t> bytes;
};

// Every byte, across short writes and interrupted ones; errno on failure.
bool write_all(int fd, const uint8_t* data, size_t count) {
    while (count > 0) {
        const ssize_t n = write(fd, data, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A short write advances past the bytes taken and the loop retries with the rest.
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool stream_begin(StreamOutput& out, int rate) {
    struct stat info {};
    // Appended writes would put the header at the end, not back at the start.
    if (fstat(out.fd, &info) == 0 && S_ISREG(info.st_mode) && (fcntl(out.fd, F_GETFL) & O_APPEND) == 0)
        out.start = lseek(out.fd, 0, SEEK_CUR);
    // A reader that goes away shows as a failed write, said in words,
    // instead of ending the program without a message.
    std::signal(SIGPIPE, SIG_IGN);
    // The header goes out before any samples, marked with an unknown length, so a reader can start
    // playing at once.
    uint8_t header[wav_header_bytes];
    wav_header_fill(header, static_cast<uint32_t>(rate), wav_unknown_data_bytes);
    return write_all(out.fd, header, sizeof header);
}

bool stream_write(StreamOutput& out, const int16_t* frames, size_t count) {
    // Each frame is two 16-bit samples, 4 bytes. For example, 882 frames take 3528 bytes.
    out.bytes.resize(count * 4);
    wav_samples_to_bytes(frames, count, out.bytes.data());
    out.data_bytes += count * 4;
    return write_all(out.fd, out.bytes.data(), out.bytes.size());
}

// With no recorded offset there is nothing to patch, so a pipe counts as finished. pwrite writes
// the header at its offset without moving the file position.
bool stream_finish(StreamOutput& out, int rate) {
    if (out.start < 0) return true;
    uint8_t header[wav_header_bytes];
    wav_header_fill(header, static_cast<uint32_t>(rate), out.data_bytes);
    return pwrite(out.fd, header, sizeof header, out.start) == static_cast<ssize_t>(sizeof header);
}

std::string write_error_text(int error) {
    if (error == EPIPE) return "the program reading it stopped (broken pipe)";
    return errno_text(error);
}

// Moves the player to where --start or --start-order asks, through the
// library's seek: "" when it is there, else why it cannot be.
std::string seek_start(const Options& o, const vq_module* module, vq_player* player) {
    // The order is checked against the order count first, so the message gives the real range.
    // With 3 orders it reads "orders 0 to 2".
    if (o.start_order >= 0) {
        const int orders = vq_module_orders(module);
        if (o.start_order >= orders || vq_player_seek_order(player, o.start_order) != VQ_OK)
            return "--start-order " + std::to_string(o.start_order) + ": the song has orders 0 to " +
                   std::to_string(orders - 1);
    } else if (o.start > 0) {
        if (vq_player_seek_time(player, o.start) != VQ_OK) {
            // A negative duration is reported as "cannot be timed that far" rather than as a time.
            const double length = vq_module_duration(module);
            return "--start " + clock_text(o.start) + ": the song " +
                   (length >= 0 ? "ends at " + clock_text(length) : std::string("cannot be timed that far"));
        }
    }
    return "";
}

// Returns the process exit code. Every path after vq_player_create destroys the player before it
// returns.
int render(const Options& o, const vq_module* module) {
    OutputFormat format{};
    // The result is ignored because parse_options has already refused names that match no format.
    output_format_for(o.output, format);
    // For example, "song.opus" with no --rate plays at 48000, and "song.wav" plays at 44100.
    const int rate = o.rate > 0 ? o.rate : format.rate;
    const std::string label = o.output == "-" ? std::string("standard output") : quote(o.output);
    // Writability and terminal output are checked before the player is set up, so these failures
    // cost no mixing.
    if (o.output != "-") {
        const std::string reason = unwritable_reason(o.output);
        if (!reason.empty()) return tool_fail("cannot write " + label + ": " + reason);
    } else if (isatty(STDOUT_FILENO) == 1) {
        return tool_fail("standard output is a terminal: send the sound to a file or a program (| aplay)");
    }
    vq_player* player = vq_player_create(module, rate);
    if (player == nullptr) return tool_fail("cannot set up the player at " + std::to_string(rate) + " Hz");
    if (const std::string refused = seek_start(o, module, player); !refused.empty()) {
        vq_player_destroy(player);
        return tool_fail(refused);
    }
    // Asked for a length, it plays on past the song's end as long as asked.
    if (o.seconds > 0) vq_player_set_loop(player, 1);
    const int interpolation = o.interpolation == "cubic"  ? VQ_INTERPOLATION_CUBIC
                              : o.interpolation == "sinc" ? VQ_INTERPOLATION_SINC
                                                          : VQ_INTERPOLATION_LINEAR;
    if (vq_player_set_interpolation(player, interpolation) != VQ_OK ||
        vq_player_set_stereo_separation(player, o.stereo_separation) != VQ_OK) {
        vq_player_destroy(player);
        return tool_fail("cannot set the player's sound options");
    }
    // This is the frame count to stop at. For example, --seconds 10 at 44100 Hz gives 441000.
    // Without --seconds, the song limit caps a song that never ends.
    const int64_t wanted = std::llround((o.seconds > 0 ? o.seconds : static_cast<double>(longest_song_seconds)) * rate);

    const bool stream = o.output == "-";
    StreamOutput out;
    SNDFILE* file = nullptr;
    // Either the stream header is written or the file is opened. On a stream failure, errno comes
    // from the failed write in stream_begin.
    if (stream ? !stream_begin(out, rate) : (file = open_output(o, format, rate)) == nullptr) {
        const std::string reason = stream ? write_error_text(errno) : sf_strerror(nullptr);
        vq_player_destroy(player);
        return tool_fail("cannot write " + label + " as " + format.name + ": " + reason);
    }
    std::FILE* timeline = nullptr;
    // The timeline opens after the output, so its failure must close the sound file. A stream has
    // nothing to close.
    if (!o.timeline.empty() && (timeline = std::fopen(o.timeline.c_str(), "w")) == nullptr) {
        const std::string reason = unwritable_reason(o.timeline);
        if (file != nullptr) sf_close(file);
        vq_player_destroy(player);
        return tool_fail("cannot write " + quote(o.timeline) + (reason.empty() ? "" : ": " + reason));
    }

    tool_catch_interrupts();
    const int block = block_length_for(rate);
    // Blocks are gathered and written many at a time: one write per block
    // would cost more in calls into the system than the mixing of it.
    std::vector<int16_t> pcm(static_cast<size_t>(block) * 2 * blocks_per_write);
    int64_t pending = 0;  // frames in pcm not yet written
    // flush resets pending even when the write fails, and it returns true when nothing is pending.
    const auto flush = [&] {
        bool written = true;
        if (pending > 0)
            written = stream ? stream_write(out, pcm.data(), static_cast<size_t>(pending))
                             : sf_writef_short(file, pcm.data(), pending) == pending;
        pending = 0;
        return written;
    };
    // This reads errno or the file's error right after the failed write, before other calls can
    // change it.
    const auto write_failure = [&] {
        return "writing " + label + " failed: " + (stream ? write_error_text(errno) : std::string(sf_strerror(file)));
    };
    // Progress is shown only on a terminal, so stderr sent to a file gets no carriage-return
    // lines.
    const bool progress = isatty(STDERR_FILENO) == 1;
    vq_position at{};
    int64_t done = 0;
    std::string failure;
    // index counts blocks, starting at 0, for the timeline and progress lines. Ctrl-C stops the
    // loop between blocks.
    for (int64_t index = 0; done < wanted && !tool_interrupted(); index++) {
        // The last block is cut to what remains. For example, with wanted 1000, block 882 and done
        // 882, asked is 118.
        const auto asked = static_cast<size_t>(std::min<int64_t>(block, wanted - done));
        // The buffer is flushed when another full block would not fit after the pending frames, so
        // the render below never writes past its end.
        if (pending + block > static_cast<int64_t>(pcm.size() / 2) && !flush()) {
            failure = write_failure();
            break;
        }
        // Frames are mixed straight into the buffer after the pending ones, at 2 samples per
        // frame.
        const long got = vq_player_render_s16(player, pcm.data() + 2 * pending, asked);
        if (got < 0) {
            failure = "the player failed (error " + std::to_string(got) + ")";
            break;
        }
        pending += got;
        done += got;
        vq_player_position(player, &at);
        // Each line holds the block index and the position after that block has played. A block
        // that yields no frames gets no line.
        if (timeline != nullptr && got > 0) std::fprintf(timeline, "%lld %d %d\n", static_cast<long long>(index), at.order, at.row);
        // Progress is shown every 50th block, and on the first one.
        if (progress && index % 50 == 0) show_progress(static_cast<double>(done) / rate, at, false);
        // Fewer frames than asked means the player has ended. With looping on, only the reaching
        // of wanted stops the loop.
        if (static_cast<size_t>(got) < asked) break;  // the song's end
    }
    // Frames left in the buffer are written even after an interrupt or failure. The first failure
    // found is the one kept.
    if (!flush() && failure.empty()) failure = write_failure();
    if (progress) show_progress(static_cast<double>(done) / rate, at, true);
    // The warning is given only when the loop reached the limit without --seconds. That means no
    // short block ever arrived.
    if (failure.empty() && o.seconds <= 0 && done >= wanted)
        tool_warn(label + ": the song never comes back to a row it has played: cut after " +
                  std::to_string(longest_song_seconds / 60) + " minutes");
    vq_player_destroy(player);
    // The output is finished or closed even after an earlier failure, so a partial file keeps what
    // was written.
    if (stream ? !stream_finish(out, rate) : sf_close(file) != 0) {
        if (failure.empty()) failure = "writing " + label + " failed";
    }
    if (timeline != nullptr && std::fclose(timeline) != 0 && failure.empty())
        failure = "writing " + quote(o.timeline) + " failed";
    if (!failure.empty()) return tool_fail(failure);
    // An interrupt without a write failure still ends with its own exit code and a note that the
    // output is incomplete.
    if (tool_interrupted()) {
        tool_say("interrupted; " + label + " is incomplete");
        return exit_interrupted;
    }
    return exit_done;
}

}  // namespace

int main(int argc, char** argv) {
    tool_start("vornquix-render");
    Options o;
    const int parsed = parse_options(argc, argv, o);
    if (parsed >= 0) return parsed;
    // The third argument is true except for --info.
    vq_module* module = song_load(o.input, o.embedded, !o.info);
    if (module == nullptr) return exit_failure;
    int result = exit_done;
    // --info has no output, so it uses --rate or 44100, never the 48000 of .opus.
    if (o.info) print_info(module, o.rate > 0 ? o.rate : default_rate);
    else result = render(o, module);
    vq_module_free(module);
    return result;
}
