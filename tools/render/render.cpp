// vornquix-render: plays an XM module through the program's own block mixer,
// with no device and no thread, into a 44,100 Hz 16-bit stereo WAV file,
// and optionally writes the sync record of every block.
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "output.h"
#include "player.h"

namespace {

constexpr int32_t rate = 44100;
constexpr uint64_t max_song_frames = uint64_t{longest_song_seconds} * rate;
constexpr double max_seconds = 6 * 3600;                         // stays inside a WAV's 4 GiB

const char* usage_text =
    "usage: vornquix-render INPUT.xm OUTPUT.wav [--seconds S] [--timeline FILE]\n"
    "       vornquix-render --embedded OUTPUT.wav [--seconds S] [--timeline FILE]\n"
    "       vornquix-render --info INPUT.xm\n"
    "       vornquix-render --help\n"
    "\n"
    "Renders an XM module to a 44,100 Hz 16-bit stereo WAV file through the\n"
    "program's own player and mixer. Without --seconds it stops where the song\n"
    "would play a row it has already played (at most 30 minutes).\n"
    "  --seconds S       render exactly S seconds\n"
    "  --timeline FILE   write one line per 884-frame block: block order row\n"
    "  --embedded        render the song built into the program\n"
    "  --info            print the module's header, the layout read, instruments,\n"
    "                    samples, the samples decoded from a compressed form\n"
    "                    and the loader's repairs; render nothing\n";

struct Options {
    bool help = false;
    bool info = false;
    bool embedded = false;
    std::string input;
    std::string output;
    std::string timeline;
    double seconds = 0;  // 0: until the song repeats
};

int fail(const std::string& message) {
    std::fprintf(stderr, "vornquix-render: %s\n", message.c_str());
    return 1;
}

bool parse_seconds(const char* text, double& seconds) {
    char* end = nullptr;
    errno = 0;
    seconds = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && std::isfinite(seconds) && seconds > 0 &&
           seconds <= max_seconds;
}

// Returns an empty string when the arguments make sense, else the complaint.
std::string parse_options(int argc, char** argv, Options& o) {
    std::vector<std::string> plain;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") o.help = true;
        else if (a == "--info") o.info = true;
        else if (a == "--embedded") o.embedded = true;
        else if (a == "--seconds" || a == "--timeline") {
            if (i + 1 >= argc) return a + " needs a value";
            const char* value = argv[++i];
            if (a == "--timeline") o.timeline = value;
            else if (!parse_seconds(value, o.seconds))
                return "--seconds needs a number of seconds above 0 and at most 21600, not '" + std::string(value) + "'";
        } else if (a.size() > 1 && a[0] == '-') return "unknown option " + a;
        else plain.push_back(a);
    }
    if (o.help) return "";
    if (o.info) {
        if (o.embedded && plain.empty()) return "";
        if (plain.size() != 1) return "--info takes one module file";
        o.input = plain[0];
        return "";
    }
    if (o.embedded) {
        if (plain.size() != 1) return "--embedded takes one output file";
        o.output = plain[0];
        return "";
    }
    if (plain.size() != 2) return "expected an input module and an output WAV file";
    o.input = plain[0];
    o.output = plain[1];
    return "";
}

// Loads the module named on the command line, or the embedded one.
Module* load(const Options& o, LoadReport& report, std::string& error) {
    if (o.embedded) {
        Module* module = module_load_embedded(&report);
        if (!module) error = "cannot load the embedded song: " + report.error;
        return module;
    }
    std::FILE* probe = std::fopen(o.input.c_str(), "rb");
    if (!probe) {
        error = "cannot read '" + o.input + "': " + std::strerror(errno);
        return nullptr;
    }
    std::fclose(probe);
    Module* module = module_load_path(o.input.c_str(), &report);
    if (!module) error = "cannot load '" + o.input + "': " + (report.error.empty() ? "not a playable XM module" : report.error);
    return module;
}

// ---------------------------------------------------------------------------
// --info

const char* loop_name(uint8_t mode) {
    switch (mode) {
    case loop_forward: return "forward";
    case loop_pingpong: return "ping-pong";
    default: return "none";
    }
}

void print_info(const Module& song, const LoadReport& report) {
    std::printf("name:            %s\n", report.module_name.c_str());
    std::printf("version:         %x.%02x\n", report.version >> 8, report.version & 0xFF);
    std::printf("layout:          %s\n", report.layout.c_str());
    std::printf("channels:        %d\n", song.channel_count);
    std::printf("patterns:        %d (file says %d)\n", song.pattern_count, report.file_pattern_count);
    std::printf("instruments:     %d\n", song.instrument_count);
    std::printf("orders:          %d, restart at %d\n", song.song_length, song.restart_position);
    std::printf("order table:    ");
    for (int i = 0; i < song.song_length && i < 256; i++) std::printf(" %d", song.order_table[i]);
    std::printf("\nspeed:           %d\nbpm:             %d\n", song.default_speed, song.default_bpm);
    std::printf("global volume:   %d\n", song.default_global_volume);
    std::printf("frequency table: %s\n", (song.song_flags & 1) ? "linear" : "Amiga");
    // Found by running the ticks without mixing.
    const SongLength length = module_duration(song, rate);
    const double seconds = static_cast<double>(length.frames) / rate;
    if (length.ends)
        std::printf("duration:        %d:%06.3f (%lld frames)\n", static_cast<int>(seconds) / 60,
                    seconds - 60.0 * (static_cast<int>(seconds) / 60), static_cast<long long>(length.frames));
    else
        std::printf("duration:        no end within %lld minutes\n", static_cast<long long>(longest_song_seconds / 60));
    for (int i = 0; i < song.instrument_count; i++) {
        const Instrument& inst = song.instruments[i];
        std::printf("instrument %d: %u sample(s), fadeout %u, volume envelope %u point(s), panning envelope %u point(s)\n",
                    i + 1, inst.sample_count, inst.fadeout, inst.volume_envelope.point_count,
                    inst.panning_envelope.point_count);
        for (uint32_t j = 0; j < inst.sample_count && j < max_instrument_samples; j++) {
            const Sample* s = inst.samples[j];
            if (!s) continue;
            std::printf("  sample %u: length %u, loop %s from %u length %u, %u-bit, volume %u, finetune %d, "
                        "relative note %d, panning %u\n",
                        j, s->length, loop_name(s->loop_mode), s->loop_start, s->loop_length, s->bits,
                        s->default_volume, s->finetune, s->relative_note, s->default_panning);
        }
    }
    std::printf("decoded samples: %zu\n", report.decoded.size());
    for (const std::string& line : report.decoded) std::printf("  %s\n", line.c_str());
    std::printf("repairs:         %zu\n", report.repairs.size());
    for (const std::string& line : report.repairs) std::printf("  %s\n", line.c_str());
}

// ---------------------------------------------------------------------------
// Rendering

struct WavFile {
    std::FILE* file = nullptr;
    uint64_t frames = 0;
    std::vector<int16_t> pending;  // frames not yet written, left then right
};

// Blocks are gathered and written some seventy at a time: one system call
// per block costs more than the mixing of a quiet block.
constexpr size_t wav_flush_frames = size_t{1} << 16;

bool wav_flush(WavFile& wav) {
    const size_t values = wav.pending.size();
    const bool ok = values == 0 || std::fwrite(wav.pending.data(), sizeof(int16_t), values, wav.file) == values;
    wav.pending.clear();
    return ok;
}

bool wav_append(WavFile& wav, const int16_t* pcm, uint64_t frames) {
    wav.pending.insert(wav.pending.end(), pcm, pcm + frames * 2);
    wav.frames += frames;
    return wav.pending.size() < wav_flush_frames * 2 || wav_flush(wav);
}

void put_le(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; i++) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

bool write_wav_header(WavFile& wav) {
    const auto data_bytes = static_cast<uint32_t>(wav.frames * 4);
    std::vector<uint8_t> h;
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    put_le(h, 36 + data_bytes, 4);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(h, 16, 4);
    put_le(h, 1, 2);  // PCM
    put_le(h, 2, 2);  // stereo
    put_le(h, rate, 4);
    put_le(h, rate * 4, 4);
    put_le(h, 4, 2);   // bytes per frame
    put_le(h, 16, 2);  // bits per sample
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    put_le(h, data_bytes, 4);
    return std::fseek(wav.file, 0, SEEK_SET) == 0 && std::fwrite(h.data(), 1, h.size(), wav.file) == h.size();
}

void show_progress(uint64_t frames, const SyncRecord& at, bool done) {
    std::fprintf(stderr, "\rrendering: %7.1f s  order %3d  row %3d", static_cast<double>(frames) / rate, at.order,
                 at.row);
    if (done) std::fputc('\n', stderr);
}

int render(const Options& o, const Module& module) {
    static_assert(std::endian::native == std::endian::little, "the WAV data is written as it lies in memory");
    auto owned = std::make_unique<Playback>();
    Playback& playback = *owned;
    if (!playback_start(playback, module, rate)) return fail("cannot set up the mixer");
    const int32_t block_length = playback.block_length;
    std::vector<int16_t> pcm(static_cast<size_t>(block_length) * 2);
    const auto end_frame = [&] {
        return playback.end_frame >= 0 ? static_cast<uint64_t>(playback.end_frame) : UINT64_MAX;
    };
    const uint64_t wanted = o.seconds > 0 ? static_cast<uint64_t>(std::llround(o.seconds * rate)) : max_song_frames;

    WavFile wav;
    wav.file = std::fopen(o.output.c_str(), "wb");
    if (!wav.file) return fail("cannot write '" + o.output + "': " + std::strerror(errno));
    std::FILE* timeline = nullptr;
    if (!o.timeline.empty() && !(timeline = std::fopen(o.timeline.c_str(), "w"))) {
        std::fclose(wav.file);
        return fail("cannot write '" + o.timeline + "': " + std::strerror(errno));
    }
    // The stream's own buffer would only copy the large writes once more.
    std::setvbuf(wav.file, nullptr, _IONBF, 0);
    wav.pending.reserve(wav_flush_frames * 2 + static_cast<size_t>(block_length) * 2);
    bool ok = write_wav_header(wav);
    const bool progress = isatty(STDERR_FILENO) != 0;
    SyncRecord last{};
    for (uint64_t block = 0; ok; block++) {
        const uint64_t target = o.seconds > 0 ? wanted : std::min(wanted, end_frame());
        if (wav.frames >= target) break;
        last = playback_render_block(playback, pcm.data());
        const uint64_t limit = o.seconds > 0 ? wanted : std::min(wanted, end_frame());
        const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(block_length), limit - wav.frames);
        ok = wav_append(wav, pcm.data(), n);
        if (timeline) std::fprintf(timeline, "%llu %d %d\n", static_cast<unsigned long long>(block), last.order, last.row);
        if (progress && block % 50 == 0) show_progress(wav.frames, last, false);
    }
    if (progress) show_progress(wav.frames, last, true);
    ok = ok && wav_flush(wav) && write_wav_header(wav);
    ok = (std::fclose(wav.file) == 0) && ok;
    if (timeline) ok = (std::fclose(timeline) == 0) && ok;
    if (!ok) return fail("writing '" + o.output + "' failed: " + std::strerror(errno));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const std::string complaint = parse_options(argc, argv, o);
    if (!complaint.empty()) {
        std::fprintf(stderr, "vornquix-render: %s\n\n%s", complaint.c_str(), usage_text);
        return 2;
    }
    if (o.help || argc < 2) {
        std::fputs(usage_text, o.help ? stdout : stderr);
        return o.help ? 0 : 2;
    }
    LoadReport report;
    std::string error;
    Module* module = load(o, report, error);
    if (!module) return fail(error);
    const int result = o.info ? (print_info(*module, report), 0) : render(o, *module);
    module_free(module);
    return result;
}
