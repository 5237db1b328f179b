// Playbacks are instances: two of them, on two threads, each over its own
// module (or one module shared), sound exactly as each does alone.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "output.h"
#include "xm_writer.h"

namespace {

// A small module whose tracks slide, loop and change tempo, so that any state
// shared between two playbacks would show.
std::vector<uint8_t> busy_module(int variant) {
    XmModuleSpec spec;
    spec.channels = 3;
    spec.speed = 3 + variant;
    spec.bpm = 110 + 20 * variant;
    spec.orders = {0, 1, 0};
    spec.patterns = {xm_pattern(16, 3), xm_pattern(16, 3)};
    for (int r = 0; r < 16; r++) {
        xm_cell(spec.patterns[0], 3, r, r % 3, Cell{static_cast<uint8_t>(37 + (r * 5 + variant) % 24), 1, 0, fx_vibrato, 0x46});
        xm_cell(spec.patterns[1], 3, r, (r + 1) % 3, Cell{static_cast<uint8_t>(49 + r % 12), 1, 0x40, fx_extended, static_cast<uint8_t>(0x50 + r % 16)});
    }
    xm_cell(spec.patterns[1], 3, 8, 2, Cell{0, 0, 0, fx_speed, static_cast<uint8_t>(150 + variant)});
    XmSampleSpec sample;
    for (int i = 0; i < 300; i++) sample.values.push_back(static_cast<int16_t>((i * (7 + variant)) % 200 - 100));
    sample.loop_type = variant == 0 ? 1 : 2;
    sample.loop_start = 40;
    sample.loop_length = 200;
    spec.instruments = {xm_instrument(sample)};
    return xm_write(spec);
}

std::vector<int16_t> render(const Module& module, int blocks) {
    auto playback = std::make_unique<Playback>();
    if (!playback_start(*playback, module, 44100)) return {};
    std::vector<int16_t> pcm(static_cast<size_t>(blocks) * playback->block_length * 2);
    for (int b = 0; b < blocks; b++) playback_render_block(*playback, pcm.data() + static_cast<size_t>(b) * playback->block_length * 2);
    return pcm;
}

TEST(Instances, TwoPlaybacksOnTwoThreadsSoundAsEachAlone) {
    constexpr int blocks = 400;  // eight seconds: both songs repeat, E5 included
    Module* first = xm_load_bytes(busy_module(0));
    Module* second = xm_load_bytes(busy_module(1));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const std::vector<int16_t> first_alone = render(*first, blocks);
    const std::vector<int16_t> second_alone = render(*second, blocks);
    ASSERT_NE(first_alone, second_alone);

    for (const auto& [a, b] : {std::pair{first, second}, std::pair{first, first}}) {
        std::vector<int16_t> on_a, on_b;
        std::thread thread_a([&, a = a] { on_a = render(*a, blocks); });
        std::thread thread_b([&, b = b] { on_b = render(*b, blocks); });
        thread_a.join();
        thread_b.join();
        EXPECT_EQ(on_a, a == first ? first_alone : second_alone);
        EXPECT_EQ(on_b, b == first ? first_alone : second_alone) << (a == b ? "one module shared" : "two modules");
    }
    module_free(first);
    module_free(second);
}

}  // namespace
