/* play IN.xm: plays a module through SDL2's audio, round and round, until
 * Ctrl-C, showing where it is.
 *
 *   cc play.c -o play $(pkg-config --cflags --libs vornquix sdl2)
 */
#include <SDL.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <vornquix/vornquix.h>

static volatile sig_atomic_t interrupted = 0;

static void on_interrupt(int signal_number) {
    (void)signal_number;
    interrupted = 1;
}

/* SDL's audio thread asks for the next frames; the player is its own. */
static void fill(void* player, Uint8* stream, int bytes) {
    long got = vq_player_render_s16(player, (int16_t*)stream, (size_t)bytes / 4);
    if (got < 0) got = 0;
    memset(stream + got * 4, 0, (size_t)bytes - (size_t)got * 4);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: play IN.xm\n");
        return 2;
    }
    vq_report* report = NULL;
    vq_module* module = vq_module_load_file(argv[1], &report);
    if (!module) {
        fprintf(stderr, "play: cannot load '%s': %s\n", argv[1], report ? vq_report_error(report) : "out of memory");
        vq_report_free(report);
        return 1;
    }
    vq_report_free(report);
    vq_player* player = vq_player_create(module, 44100);
    if (!player || SDL_Init(SDL_INIT_AUDIO) != 0) {
        fprintf(stderr, "play: %s\n", player ? SDL_GetError() : "cannot create a player");
        return 1;
    }
    vq_player_set_loop(player, 1);
    SDL_AudioSpec want = {0};
    want.freq = 44100;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = fill;
    want.userdata = player;
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(NULL, 0, &want, NULL, 0);
    if (device == 0) {
        fprintf(stderr, "play: no sound device: %s\n", SDL_GetError());
        return 1;
    }
    signal(SIGINT, on_interrupt);
    printf("%s (%.0f s)\n", vq_module_name(module), vq_module_duration(module));
    SDL_PauseAudioDevice(device, 0);
    while (!interrupted) {
        vq_position at;
        SDL_LockAudioDevice(device); /* the audio thread renders with the player */
        vq_player_position(player, &at);
        SDL_UnlockAudioDevice(device);
        printf("\rorder %3d  pattern %3d  row %3d  %6.1f s", at.order, at.pattern, at.row, at.seconds);
        fflush(stdout);
        SDL_Delay(100);
    }
    printf("\n");
    SDL_CloseAudioDevice(device);
    SDL_Quit();
    vq_player_destroy(player);
    vq_module_free(module);
    return 0;
}
