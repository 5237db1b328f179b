/* meters [--fast] [--once] FILE.xm: renders a module in real time (to no
 * sound device: the frames are dropped) and draws a level bar for each of
 * its tracks in the terminal, with the note each plays, from the library's
 * per-track levels and state. --fast renders as fast as it can; --once, or
 * standard output not being a terminal, prints one line a second of song
 * instead: the time, the order and row, and each track's peak level (0.00
 * to 1.00) over that second. Ends at the song's end. Exit status 0, 1 when
 * the file cannot be played (with the reason), 2 for a command line it
 * cannot use, 130 when interrupted.
 *
 *   cc meters.c -o meters $(pkg-config --cflags --libs vornquix)
 */
#define _POSIX_C_SOURCE 200809L
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <vornquix/vornquix.h>

#define RATE 44100
#define SLICE (RATE / 25) /* frames a picture: 25 pictures a second */
#define BAR 40            /* characters of a bar */
#define MAX_TRACKS 32

static volatile sig_atomic_t interrupted = 0;

static void on_interrupt(int signal_number) {
    (void)signal_number;
    interrupted = 1;
}

/* "C-4" for a note 1..96, "..." for none. */
static void note_name(int note, char out[4]) {
    static const char names[] = "C-C#D-D#E-F-F#G-G#A-A#B-";
    if (note < 1 || note > 96) {
        strcpy(out, "...");
        return;
    }
    out[0] = names[2 * ((note - 1) % 12)];
    out[1] = names[2 * ((note - 1) % 12) + 1];
    out[2] = (char)('0' + (note - 1) / 12);
    out[3] = '\0';
}

/* A level 0..1 as a bar length on a scale of 48 dB. */
static int bar_length(float level) {
    double db;
    if (level <= 0.0f) return 0;
    db = 20.0 * log10(level);
    if (db < -48.0) return 0;
    if (db > 0.0) return BAR;
    return (int)((db + 48.0) / 48.0 * BAR + 0.5);
}

/* One track's line: number, note, instrument, volume and a bar of its louder
 * side: '#' up to the RMS level, '-' on to the peak. */
static void draw_track(int track, const vq_channel* c) {
    char note[4], bar[BAR + 1];
    float peak = c->peak_left > c->peak_right ? c->peak_left : c->peak_right;
    float rms = c->rms_left > c->rms_right ? c->rms_left : c->rms_right;
    int p = bar_length(peak), r = bar_length(rms), i;
    for (i = 0; i < BAR; i++) bar[i] = i < r ? '#' : i < p ? '-' : ' ';
    bar[BAR] = '\0';
    note_name(c->note, note);
    if (c->instrument >= 0)
        printf("%02d %s %02X %2d |%s|%s\x1b[K\n", track + 1, note, c->instrument + 1, c->volume, bar,
               c->muted ? " muted" : "");
    else
        printf("%02d ... .. .. |%s|\x1b[K\n", track + 1, bar);
}

/* Sleeps until `frames` frames of the song are due since `start`. */
static void pace(const struct timespec* start, long frames) {
    struct timespec due = *start;
    long long ns = (long long)due.tv_nsec + (long long)frames * 1000000000LL / RATE;
    due.tv_sec += (time_t)(ns / 1000000000LL);
    due.tv_nsec = (long)(ns % 1000000000LL);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, NULL) != 0 && !interrupted) {
    }
}

int main(int argc, char** argv) {
    static int16_t frames[2 * SLICE];
    const char* path = NULL;
    int fast = 0, lines = !isatty(STDOUT_FILENO), i, tracks, status = 0;
    float second_peaks[MAX_TRACKS] = {0};
    long rendered = 0, got;
    struct timespec start;
    vq_report* report = NULL;
    vq_module* module;
    vq_player* player;
    vq_channel channel;
    vq_position at;

    for (i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--fast") == 0) fast = 1;
        else if (strcmp(argv[i], "--once") == 0) lines = fast = 1;
        else if (argv[i][0] == '-' || path) {
            fprintf(stderr, "usage: meters [--fast] [--once] FILE.xm\n");
            return 2;
        } else path = argv[i];
    }
    if (!path) {
        fprintf(stderr, "usage: meters [--fast] [--once] FILE.xm\n");
        return 2;
    }
    module = vq_module_load_file(path, &report);
    if (!module) {
        fprintf(stderr, "meters: '%s': %s\n", path, report ? vq_report_error(report) : "out of memory");
        vq_report_free(report);
        return 1;
    }
    vq_report_free(report);
    player = vq_player_create(module, RATE);
    if (!player) {
        fprintf(stderr, "meters: out of memory\n");
        vq_module_free(module);
        return 1;
    }
    tracks = vq_module_channels(module);
    if (tracks > MAX_TRACKS) tracks = MAX_TRACKS;
    vq_player_set_levels(player, 1);
    /* Asked once before the first frame, the state is exact from there on. */
    vq_player_channel(player, 0, &channel);
    signal(SIGINT, on_interrupt);
    if (!lines) printf("\x1b[?25l\x1b[2J");
    clock_gettime(CLOCK_MONOTONIC, &start);

    while (!interrupted && (got = vq_player_render_s16(player, frames, SLICE)) > 0) {
        rendered += got;
        vq_player_position(player, &at);
        if (lines) {
            /* A line at each whole second of rendering, and one for the rest. */
            for (i = 0; i < tracks; i++) {
                vq_player_channel(player, i, &channel);
                if (channel.peak_left > second_peaks[i]) second_peaks[i] = channel.peak_left;
                if (channel.peak_right > second_peaks[i]) second_peaks[i] = channel.peak_right;
            }
            if (rendered % RATE == 0 || got < SLICE) {
                printf("%ld:%02ld order %d row %d", rendered / RATE / 60, rendered / RATE % 60, at.order, at.row);
                for (i = 0; i < tracks; i++) {
                    printf(" %.2f", second_peaks[i]);
                    second_peaks[i] = 0.0f;
                }
                printf("\n");
            }
        } else {
            printf("\x1b[H%s  %ld:%02ld  order %d  row %d  speed %d  bpm %d\x1b[K\n", vq_module_name(module),
                   rendered / RATE / 60, rendered / RATE % 60, at.order, at.row, at.speed, at.bpm);
            for (i = 0; i < tracks; i++) {
                vq_player_channel(player, i, &channel);
                draw_track(i, &channel);
            }
            fflush(stdout);
        }
        if (!fast) pace(&start, rendered);
    }
    if (!lines) printf("\x1b[?25h");
    if (interrupted) status = 130;
    printf("meters: %ld frames (%.1f s) rendered%s\n", rendered, (double)rendered / RATE,
           interrupted ? ", interrupted" : "");
    vq_player_destroy(player);
    vq_module_free(module);
    return status;
}
