/* render [--interpolation linear|cubic|sinc] [--separation PERCENT] IN.xm OUT.wav:
 * renders a module to its end as a 44,100 Hz 16-bit stereo WAV file through
 * libvornquix, with the library's linear interpolation and full stereo
 * unless told otherwise (separation 0 is mono, 200 twice as wide).
 *
 *   cc render.c -o render $(pkg-config --cflags --libs vornquix)
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vornquix/vornquix.h>

/* Writes a placeholder header first, then renders the song in slices of up to 4,096 frames and
   appends each sample byte by byte. Once the frame count is known, it seeks back and rewrites the
   header with that count. Options come as flag and value pairs before the two paths. */
enum { rate = 44100, slice = 4096 };
/* 30 × 60 × 44,100 = 79,380,000 frames, or 317,520,000 data bytes, so every size in the header
   fits a uint32_t. */
static const uint32_t longest = 30u * 60u * rate; /* a song that never ends stops here */

/* Lowest byte first: WAV stores its numbers little-endian. */
static void put(FILE* file, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; i++) fputc((int)(value >> (8 * i)) & 0xFF, file);
}

/* The standard 44-byte PCM header: format 1, two channels, 16 bits, 4 bytes a frame, 176,400 bytes
   a second. The RIFF size is the 36 header bytes after it plus the data. */
static void wav_header(FILE* file, uint32_t frames) {
    fputs("RIFF", file), put(file, 36 + frames * 4, 4), fputs("WAVEfmt ", file);
    put(file, 16, 4), put(file, 1, 2), put(file, 2, 2), put(file, rate, 4), put(file, rate * 4, 4);
    put(file, 4, 2), put(file, 16, 2), fputs("data", file), put(file, frames * 4, 4);
}

static int usage(void) {
    fprintf(stderr, "usage: render [--interpolation linear|cubic|sinc] [--separation PERCENT] IN.xm OUT.wav\n");
    return 2;
}

int main(int argc, char** argv) {
    int interpolation = VQ_INTERPOLATION_LINEAR, separation = 100, arg = 1;
    /* A flag is only taken while a value follows it, and the loop ends at the first argument that
       does not start with "--". */
    for (; arg + 1 < argc && strncmp(argv[arg], "--", 2) == 0; arg += 2) {
        const char* value = argv[arg + 1];
        char* end = NULL;
        if (strcmp(argv[arg], "--interpolation") == 0) {
            if (strcmp(value, "linear") == 0) interpolation = VQ_INTERPOLATION_LINEAR;
            else if (strcmp(value, "cubic") == 0) interpolation = VQ_INTERPOLATION_CUBIC;
            else if (strcmp(value, "sinc") == 0) interpolation = VQ_INTERPOLATION_SINC;
            else return usage();
        } else if (strcmp(argv[arg], "--separation") == 0) {
            long percent = strtol(value, &end, 10);
            /* Rejects an empty value, trailing characters, and anything outside 0..200. */
            if (end == value || *end != '\0' || percent < 0 || percent > 200) return usage();
            separation = (int)percent;
        } else {
            return usage();
        }
    }
    if (argc - arg != 2) return usage();
    const char* in = argv[arg];
    const char* out_path = argv[arg + 1];
    vq_report* report = NULL;
    vq_module* module = vq_module_load_file(in, &report);
    if (!module) {
        fprintf(stderr, "render: cannot load '%s': %s\n", in, report ? vq_report_error(report) : "out of memory");
        vq_report_free(report);
        return 1;
    }
    /* A module that loads can still come with warnings. */
    for (int i = 0; i < vq_report_warning_count(report); i++)
        fprintf(stderr, "render: warning: %s\n", vq_report_warning(report, i));
    vq_report_free(report);

    vq_player* player = vq_player_create(module, rate);
    if (!player || vq_player_set_interpolation(player, interpolation) != VQ_OK ||
        vq_player_set_stereo_separation(player, separation) != VQ_OK) {
        fprintf(stderr, "render: cannot create a player\n");
        vq_player_destroy(player);
        vq_module_free(module);
        return 1;
    }
    FILE* out = fopen(out_path, "wb");
    if (!out) {
        fprintf(stderr, "render: cannot write '%s'\n", out_path);
        vq_player_destroy(player);
        vq_module_free(module);
        return 1;
    }
    wav_header(out, 0);
    int16_t frames[2 * slice];
    uint32_t total = 0;
    long n;
    while (total < longest && (n = vq_player_render_s16(player, frames, slice)) > 0) {
        /* Trims the last slice so the total stops exactly at the limit. */
        if (n > (long)(longest - total)) n = (long)(longest - total);
        /* The uint16_t cast keeps the sample's two's-complement bits for put. */
        for (long i = 0; i < 2 * n; i++) put(out, (uint16_t)frames[i], 2);
        total += (uint32_t)n;
    }
    fseek(out, 0, SEEK_SET);
    wav_header(out, total);
    /* A plain | makes fclose run even when ferror already reports a failure. */
    int failed = ferror(out) | fclose(out);
    vq_player_destroy(player);
    vq_module_free(module);
    if (failed) fprintf(stderr, "render: writing '%s' failed\n", out_path);
    return failed ? 1 : 0;
}
