/* inspect FILE.xm [ORDER [WIDTH]]: says what a file is from its first bytes,
 * loads it through callbacks over a stdio stream, and prints the pattern
 * that ORDER (default 0) plays as a tracker shows it, WIDTH (default 80)
 * characters wide. Exit status 0, or 1 with the reason when the file is not a
 * module it can play, 2 for a command line it cannot use.
 *
 *   cc inspect.c -o inspect $(pkg-config --cflags --libs vornquix)
 */
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <vornquix/vornquix.h>

/* The three callbacks over a FILE*. */
static int64_t file_read(void* user, void* buffer, size_t count) {
    size_t got = fread(buffer, 1, count, (FILE*)user);
    return ferror((FILE*)user) ? -1 : (int64_t)got;
}

static int file_seek(void* user, int64_t offset, int whence) {
    int origin = whence == VQ_SEEK_SET ? SEEK_SET : whence == VQ_SEEK_CUR ? SEEK_CUR : SEEK_END;
    if (offset < LONG_MIN || offset > LONG_MAX) return -1;
    return fseek((FILE*)user, (long)offset, origin) == 0 ? 0 : -1;
}

static int64_t file_tell(void* user) { return (int64_t)ftell((FILE*)user); }

/* Says what the first bytes are; 0 when they are a module to load. */
static int probe(FILE* file, const char* path) {
    unsigned char head[VQ_PROBE_SIZE];
    size_t size = fread(head, 1, sizeof head, file);
    vq_probe_info info;
    int verdict = vq_probe(head, size, &info);
    rewind(file);
    if (verdict == VQ_PROBE_XM) {
        printf("%s: XM %d.%02d, %d channels (%s)\n", path, info.version >> 8, info.version & 0xFF, info.channels,
               info.layout);
        return 0;
    }
    /* A file shorter than the probe's bytes that still agrees: let the load say. */
    if (verdict == VQ_PROBE_MORE) return 0;
    fprintf(stderr, "inspect: '%s': %s\n", path, vq_error_string(verdict));
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        fprintf(stderr, "usage: inspect FILE.xm [ORDER [WIDTH]]\n");
        return 2;
    }
    int order = argc > 2 ? atoi(argv[2]) : 0;
    int width = argc > 3 ? atoi(argv[3]) : 80;
    FILE* file = fopen(argv[1], "rb");
    if (!file) {
        fprintf(stderr, "inspect: cannot open '%s'\n", argv[1]);
        return 1;
    }
    if (probe(file, argv[1]) != 0) {
        fclose(file);
        return 1;
    }

    vq_report* report = NULL;
    vq_module* module = vq_module_load_callbacks(file_read, file_seek, file_tell, file, &report);
    fclose(file);
    if (!module) {
        int code = report ? vq_report_error_code(report) : VQ_ERROR_MEMORY;
        fprintf(stderr, "inspect: '%s': %s (%s)\n", argv[1], report ? vq_report_error(report) : "out of memory",
                vq_error_string(code));
        vq_report_free(report);
        return 1;
    }
    vq_report_free(report);

    int pattern = vq_module_order_pattern(module, order);
    if (pattern < 0) {
        fprintf(stderr, "inspect: no order %d (the song has %d)\n", order, vq_module_orders(module));
        vq_module_free(module);
        return 2;
    }
    printf("'%s', order %d plays pattern %d of %d rows, %d channels\n", vq_module_name(module), order, pattern,
           vq_module_pattern_rows(module, pattern), vq_module_channels(module));
    /* Each line: the row number in hex, then as many channels as fit. */
    char line[1024];
    int room = width - 3;
    for (int row = 0; row < vq_module_pattern_rows(module, pattern); row++) {
        int shown = vq_module_row_text(module, pattern, row, 0, room, line, sizeof line);
        if (shown < 0) break;
        printf("%02X %s\n", row, line);
    }
    vq_module_free(module);
    return 0;
}
