/*
 * Builds small hand-made XM module specs and plays them tick by tick through a player without
 * mixing. A PlayRun writes a spec to bytes, loads it back, starts a player at 44,100 Hz and owns
 * both until destruction. Each tick passes the run's hook to the tick driver. `trace` wraps a run
 * and samples track 0 after every tick.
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
    // A sawtooth repeating every 64 values from -64 up to 62: i=0 gives -64, i=63 gives 62, i=64
    // gives -64 again.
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
    Module* loaded = xm_load_bytes(xm_write(spec), &report);
    // A refusal is recorded but not fatal: start then leaves the player null, so tick and trace do
    // nothing.
    if (loaded == nullptr) ADD_FAILURE() << "module refused: " << report.error;
    start(loaded);
}

PlayRun::PlayRun(Module* loaded) { start(loaded); }

void PlayRun::start(Module* loaded) {
    module = loaded;
    if (module == nullptr) return;
    player = std::make_unique<Player>();
    if (!player_start(*player, *module, 44100)) ADD_FAILURE() << "player_start refused the module";
}

PlayRun::~PlayRun() {
    // The player keeps a pointer to the module, so it goes before the module is freed.
    player.reset();
    if (module != nullptr) module_free(module);
}

void PlayRun::tick(int count) {
    if (player == nullptr) return;
    for (int i = 0; i < count; i++) player_tick(*player, hook);
}

std::vector<int> trace(const XmModuleSpec& spec, int ticks,
                       const std::function<int(const Player&, const Track&)>& probe) {
    PlayRun run(spec);
    std::vector<int> values;
    // A refused module yields an empty trace.
    if (run.player == nullptr) return values;
    for (int i = 0; i < ticks; i++) {
        run.tick();
        values.push_back(probe(*run.player, run.track(0)));
    }
    return values;
}
