/*
 * Builds small XM modules for the player tests and plays them tick by tick. simple_module turns
 * placed cells into a one-order module with a looped sample. PlayRun writes the spec with
 * xm_write, loads it back with xm_load_bytes, resets playback state in start and frees the song
 * when destroyed. trace records one probe value from track 0 after each tick.
 */
#include "play_fixture.h"

#include <cstring>

XmPatternSpec pattern_with(int rows, int tracks, const std::vector<PlacedCell>& cells) {
    XmPatternSpec pattern = xm_pattern(rows, tracks);
    for (const PlacedCell& cell : cells) xm_cell(pattern, tracks, cell.row, cell.track, cell.note);
    return pattern;
}

XmSampleSpec looped_sample(uint32_t length) {
    XmSampleSpec sample;
    sample.values.resize(length);
    // A sawtooth that repeats every 64 frames, from -64 at i = 0 up to 62 at i = 63.
    for (uint32_t i = 0; i < length; i++) sample.values[i] = static_cast<int16_t>((i % 64) * 2 - 64);
    sample.loop_type = 1;
    sample.loop_start = 0;
    sample.loop_length = length;
    sample.volume = 48;
    sample.panning = 128;
    return sample;
}

XmModuleSpec simple_module(int tracks, int rows, const std::vector<PlacedCell>& cells, int speed) {
    XmModuleSpec spec;
    spec.channels = tracks;
    spec.speed = speed;
    spec.bpm = 125;
    spec.orders = {0};
    spec.patterns = {pattern_with(rows, tracks, cells)};
    spec.instruments = {xm_instrument(looped_sample())};
    return spec;
}

PlayRun::PlayRun(const XmModuleSpec& spec) {
    LoadReport report;
    Song* loaded = xm_load_bytes(xm_write(spec), &report);
    // The failure is recorded without aborting. start then keeps song null, so tick and trace do
    // nothing.
    if (loaded == nullptr) ADD_FAILURE() << "module refused: " << report.error;
    start(loaded);
}

PlayRun::PlayRun(Song* loaded) { start(loaded); }

void PlayRun::start(Song* loaded) {
    song = loaded;
    if (song == nullptr) return;
    mix_rate = 44100;
    ramp_length = 128;
    voice_pool_reset();
    song->global_volume_slide = 0;
    std::memset(channels, 0, sizeof channels);
    song_reset_playback(*song);
}

PlayRun::~PlayRun() {
    if (song != nullptr) song_free(song);
}

void PlayRun::tick(int count) {
    if (song == nullptr) return;
    for (int i = 0; i < count; i++) player_tick(*song);
}

std::vector<int> trace(const XmModuleSpec& spec, int ticks,
                       const std::function<int(const Song&, const Channel&)>& probe) {
    PlayRun run(spec);
    std::vector<int> values;
    if (run.song == nullptr) return values;
    for (int i = 0; i < ticks; i++) {
        run.tick();
        // The probe is read after the tick, so the first value already shows row 0's first tick.
        values.push_back(probe(*run.song, run.track(0)));
    }
    return values;
}
