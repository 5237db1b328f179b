// The sound options through the shared library: a track's volume, the
// stereo width and the interpolation, each against renders of the same
// module with the options left alone; aliasing measured on a sine played
// high; hostile modules through every option.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hostile_modules.h"
#include "vornquix/vornquix.h"
#include "vq_handles.h"
#include "xm_writer.h"

namespace {

constexpr int32_t rate = 44100;
constexpr double two_pi = 6.283185307179586;

using Options = std::function<void(vq_player*)>;

ModulePtr load_bytes(const std::vector<uint8_t>& bytes) {
    return ModulePtr(vq_module_load_memory(bytes.data(), bytes.size(), nullptr));
}

// `frames` frames of floats, the options set right after the player is made.
std::vector<float> render(const vq_module* module, const Options& setup, size_t frames) {
    PlayerPtr player(vq_player_create(module, rate));
    EXPECT_TRUE(player);
    if (!player) return {};
    setup(player.get());
    std::vector<float> out(frames * 2);
    const long got = vq_player_render_f32(player.get(), out.data(), frames);
    EXPECT_EQ(got, static_cast<long>(frames));
    return out;
}

XmSampleSpec wave(int length, int cycles, int16_t top, bool noisy) {
    XmSampleSpec s;
    for (int i = 0; i < length; i++) {
        const double x = top * std::sin(two_pi * cycles * i / length) + (noisy ? top / 4 * ((i * 7) % 5 - 2) / 2 : 0);
        s.values.push_back(static_cast<int16_t>(std::lrint(x)));
    }
    s.sixteen_bit = true;
    s.loop_type = 1;
    s.loop_length = static_cast<uint32_t>(length);
    return s;
}

// Three tracks, panned left, a little right and hard right (8xx), playing
// a rough looped wave and a ping-pong one; new notes every few rows.
ModulePtr three_tracks() {
    XmModuleSpec m;
    m.channels = 3;
    m.speed = 4;
    XmSampleSpec pingpong = wave(48, 3, 12000, true);
    pingpong.loop_type = 2;
    pingpong.loop_start = 8;
    pingpong.loop_length = 40;
    m.instruments = {xm_instrument(wave(64, 1, 9000, true)), xm_instrument(pingpong)};
    XmPatternSpec p = xm_pattern(16, 3);
    for (int r = 0; r < 16; r += 4) {
        xm_cell(p, 3, r, 0, cell_of(49 + r, 1, 0, 0x08, 0x20));
        xm_cell(p, 3, r + 1, 1, cell_of(61 - r, 2, 0, 0x08, 0xA0));
        xm_cell(p, 3, r + 2, 2, cell_of(37 + r, 1, 0x30, 0x08, 0xFF));
    }
    m.patterns = {p};
    return load_bytes(xm_write(m));
}

constexpr size_t song_frames = 16 * 4 * 882;

TEST(SoundOptions, DefaultsAndNeutralValuesLeaveTheSoundAlone) {
    const ModulePtr module = three_tracks();
    ASSERT_TRUE(module);
    const std::vector<float> plain = render(module.get(), [](vq_player*) {}, song_frames);
    const Options neutral = [](vq_player* p) {
        ASSERT_EQ(vq_player_set_interpolation(p, VQ_INTERPOLATION_SINC), VQ_OK);
        ASSERT_EQ(vq_player_set_stereo_separation(p, 40), VQ_OK);
        ASSERT_EQ(vq_player_set_channel_volume(p, 1, 0.25), VQ_OK);
        // ... and back.
        ASSERT_EQ(vq_player_set_interpolation(p, VQ_INTERPOLATION_LINEAR), VQ_OK);
        ASSERT_EQ(vq_player_set_stereo_separation(p, 100), VQ_OK);
        ASSERT_EQ(vq_player_set_channel_volume(p, 1, 1.0), VQ_OK);
    };
    EXPECT_TRUE(render(module.get(), neutral, song_frames) == plain);
}

TEST(SoundOptions, ArgumentsOutOfRangeAreRefusedAndChangeNothing) {
    const ModulePtr module = three_tracks();
    ASSERT_TRUE(module);
    EXPECT_EQ(vq_player_set_channel_volume(nullptr, 0, 0.5), VQ_ERROR_ARGUMENT);
    EXPECT_EQ(vq_player_set_stereo_separation(nullptr, 50), VQ_ERROR_ARGUMENT);
    EXPECT_EQ(vq_player_set_interpolation(nullptr, VQ_INTERPOLATION_CUBIC), VQ_ERROR_ARGUMENT);
    const std::vector<float> plain = render(module.get(), [](vq_player*) {}, song_frames);
    const Options refused = [](vq_player* p) {
        for (const int track : {-1, 3, 64}) EXPECT_EQ(vq_player_set_channel_volume(p, track, 0.5), VQ_ERROR_ARGUMENT);
        for (const double volume : {-0.01, 1.01, std::nan(""), 1e300})
            EXPECT_EQ(vq_player_set_channel_volume(p, 0, volume), VQ_ERROR_ARGUMENT) << volume;
        for (const int percent : {-1, 201, 100000}) EXPECT_EQ(vq_player_set_stereo_separation(p, percent), VQ_ERROR_ARGUMENT);
        for (const int mode : {-1, 3, 99}) EXPECT_EQ(vq_player_set_interpolation(p, mode), VQ_ERROR_ARGUMENT);
    };
    EXPECT_TRUE(render(module.get(), refused, song_frames) == plain);
}

// A track at volume 0 leaves exactly what the others play; at volume 0.5
// the track's part is half of its solo render (its gains are whole steps).
TEST(SoundOptions, ChannelVolumeScalesOnlyItsTrack) {
    const ModulePtr module = three_tracks();
    ASSERT_TRUE(module);
    const std::vector<float> all = render(module.get(), [](vq_player*) {}, song_frames);
    const auto solo = [](int track) {
        return [track](vq_player* p) {
            for (int t = 0; t < 3; t++)
                if (t != track) vq_player_set_track_mute(p, t, 1);
        };
    };
    for (int track = 0; track < 3; track++) {
        SCOPED_TRACE(track);
        const std::vector<float> alone = render(module.get(), solo(track), song_frames);
        const std::vector<float> without =
            render(module.get(), [track](vq_player* p) { vq_player_set_channel_volume(p, track, 0.0); }, song_frames);
        const std::vector<float> half =
            render(module.get(), [track](vq_player* p) { vq_player_set_channel_volume(p, track, 0.5); }, song_frames);
        double peak = 0, worst_zero = 0, worst_half = 0;
        for (size_t i = 0; i < all.size(); i++) {
            peak = std::max(peak, static_cast<double>(std::fabs(alone[i])));
            worst_zero = std::max(worst_zero, static_cast<double>(std::fabs(all[i] - alone[i] - without[i])));
            worst_half = std::max(worst_half, std::fabs(all[i] - 0.5 * alone[i] - half[i]));
        }
        ASSERT_GT(peak, 0.05);  // the track plays
        EXPECT_LT(worst_zero, 1e-5);
        // A gain of g becomes lrint(g / 2): off by at most half a step of 1/255.
        EXPECT_LT(worst_half, peak * 0.02 + 1e-5);
    }
}

// Changed while playing, a track's volume fades as a mute does: volume 0
// from a frame on is the same bits as a mute from that frame on, and back
// at 1 the same as the unmute.
TEST(SoundOptions, ChannelVolumeFadesLikeAMute) {
    const ModulePtr module = three_tracks();
    ASSERT_TRUE(module);
    const auto play = [&](const std::function<void(vq_player*, int)>& set) {
        PlayerPtr player(vq_player_create(module.get(), rate));
        std::vector<float> out;
        std::vector<float> slice(2 * 5000);
        for (int s = 0; s < 8; s++) {
            set(player.get(), s);
            EXPECT_EQ(vq_player_render_f32(player.get(), slice.data(), 5000), 5000);
            out.insert(out.end(), slice.begin(), slice.end());
        }
        return out;
    };
    const std::vector<float> muted = play([](vq_player* p, int s) {
        if (s == 2) vq_player_set_track_mute(p, 1, 1);
        if (s == 5) vq_player_set_track_mute(p, 1, 0);
    });
    const std::vector<float> silenced = play([](vq_player* p, int s) {
        if (s == 2) vq_player_set_channel_volume(p, 1, 0.0);
        if (s == 5) vq_player_set_channel_volume(p, 1, 1.0);
    });
    EXPECT_TRUE(muted == silenced);
    EXPECT_FALSE(muted == play([](vq_player*, int) {}));
}

TEST(SoundOptions, StereoSeparation) {
    const ModulePtr module = three_tracks();
    ASSERT_TRUE(module);
    const auto at = [&](int percent) {
        return render(module.get(), [percent](vq_player* p) { ASSERT_EQ(vq_player_set_stereo_separation(p, percent), VQ_OK); },
                      song_frames);
    };
    const std::vector<float> plain = render(module.get(), [](vq_player*) {}, song_frames);
    EXPECT_TRUE(at(100) == plain);
    const std::vector<float> mono = at(0);
    const std::vector<float> wide = at(200);
    double side_plain = 0, side_wide = 0, mid_plain = 0, mid_mono = 0;
    for (size_t f = 0; f < song_frames; f++) {
        ASSERT_EQ(mono[2 * f], mono[2 * f + 1]) << "frame " << f;
        side_plain += std::pow(plain[2 * f] - plain[2 * f + 1], 2);
        side_wide += std::pow(wide[2 * f] - wide[2 * f + 1], 2);
        mid_plain += std::pow(plain[2 * f] + plain[2 * f + 1], 2);
        mid_mono += std::pow(mono[2 * f] + mono[2 * f + 1], 2);
    }
    // Twice the side, less where a hard-panned voice's far gain stops at 0.
    EXPECT_GT(side_wide, 2.0 * side_plain);
    EXPECT_LT(side_wide, 4.0 * side_plain);
    // The mid stays (each gain rounds down by less than one step).
    EXPECT_NEAR(mid_mono / mid_plain, 1.0, 0.03);
}

// ---------------------------------------------------------------------------
// Interpolation.

// One note held for the whole render on a looped sample.
ModulePtr held_note(const XmSampleSpec& sample, int pitch) {
    XmModuleSpec m;
    m.channels = 1;
    m.speed = 31;
    m.instruments = {xm_instrument(sample)};
    XmPatternSpec p = xm_pattern(64, 1);
    xm_cell(p, 1, 0, 0, cell_of(pitch, 1));
    m.patterns = {p};
    return load_bytes(xm_write(m));
}

std::vector<float> left_of(const std::vector<float>& frames, size_t from) {
    std::vector<float> left;
    for (size_t f = from; 2 * f < frames.size(); f++) left.push_back(frames[2 * f]);
    return left;
}

// On a smooth sample every interpolation is close to the sine itself, so
// the better two differ from the linear one only a little: also across a
// forward loop's wrap, a ping-pong loop's turns at both ends and the end of
// a sample without a loop (which all three read as silence after it).
TEST(SoundOptions, BetterInterpolationsTrackLinearOnASmoothSample) {
    XmSampleSpec forward = wave(256, 4, 16000, false);  // 64 values a cycle
    XmSampleSpec pingpong = wave(256, 4, 16000, false);
    pingpong.loop_type = 2;
    pingpong.loop_start = 48;  // a turn at a crest and one at a trough
    pingpong.loop_length = 160;
    XmSampleSpec unlooped = wave(4096, 64, 16000, false);
    unlooped.loop_type = 0;
    unlooped.loop_length = 0;
    const struct {
        const char* name;
        XmSampleSpec sample;
        int pitch;
    } cases[] = {{"forward", forward, 49}, {"ping-pong", pingpong, 61}, {"unlooped", unlooped, 61}};
    for (const auto& c : cases) {
        const ModulePtr module = held_note(c.sample, c.pitch);
        ASSERT_TRUE(module) << c.name;
        const std::vector<float> linear = left_of(render(module.get(), [](vq_player*) {}, 20000), 1000);
        for (const int mode : {VQ_INTERPOLATION_CUBIC, VQ_INTERPOLATION_SINC}) {
            const std::vector<float> other = left_of(
                render(module.get(), [mode](vq_player* p) { vq_player_set_interpolation(p, mode); }, 20000), 1000);
            double difference = 0, energy = 0, worst = 0;
            for (size_t i = 0; i < linear.size(); i++) {
                const double d = static_cast<double>(other[i]) - linear[i];
                difference += d * d;
                energy += static_cast<double>(linear[i]) * linear[i];
                worst = std::max(worst, std::fabs(d));
            }
            EXPECT_GT(difference, 0.0) << c.name << " " << mode << ": the mode changed nothing";
            EXPECT_LT(std::sqrt(difference / energy), 0.01) << c.name << " " << mode;
            // No click anywhere: full scale here is about 0.24.
            EXPECT_LT(worst, 0.01) << c.name << " " << mode;
        }
    }
}

// What is left of `y` after the best fit of a sine of `omega` radians a
// frame: its energy over the sine's, in dB.
double residual_db(const std::vector<float>& y, double omega) {
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t n = 0; n < y.size(); n++) {
        const double x = omega * static_cast<double>(n);
        const double s = std::sin(x), c = std::cos(x);
        ss += s * s, sc += s * c, cc += c * c, ys += y[n] * s, yc += y[n] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double rest = 0, tone = 0;
    for (size_t n = 0; n < y.size(); n++) {
        const double x = omega * static_cast<double>(n);
        const double fit = a * std::sin(x) + b * std::cos(x);
        tone += fit * fit;
        rest += (y[n] - fit) * (y[n] - fit);
    }
    return 10.0 * std::log10(rest / tone);
}

// Sines of 3 to 19 cycles in 64 values (0.05 to 0.3 of the sample's rate)
// played at a low and a high note: every image that interpolation leaves
// folds into the output. The alias energy, averaged over the sweep, per mode.
TEST(SoundOptions, CubicAndSincAliasFarLessThanLinear) {
    const int cycles[] = {3, 7, 13, 19};
    const int notes[] = {37, 73};
    const int modes[] = {VQ_INTERPOLATION_LINEAR, VQ_INTERPOLATION_CUBIC, VQ_INTERPOLATION_SINC};
    constexpr double runs = std::size(cycles) * std::size(notes);
    double alias_db[3] = {};
    for (const int c : cycles) {
        for (const int pitch : notes) {
            const ModulePtr module = held_note(wave(64, c, 20000, false), pitch);
            ASSERT_TRUE(module);
            for (int m = 0; m < 3; m++) {
                PlayerPtr player(vq_player_create(module.get(), rate));
                ASSERT_TRUE(player);
                vq_player_set_interpolation(player.get(), modes[m]);
                std::vector<float> frames(2 * 12000);
                ASSERT_EQ(vq_player_render_f32(player.get(), frames.data(), 12000), 12000);
                vq_channel channel{};
                ASSERT_EQ(vq_player_channel(player.get(), 0, &channel), VQ_OK);
                // The frequency is the voice's step times the rate: exact.
                const double omega = two_pi * c / 64.0 * channel.frequency / rate;
                const double db = residual_db(left_of(frames, 2000), omega);
                std::printf("%2d cycles in 64, note %d, mode %d: %.1f dB\n", c, pitch, modes[m], db);
                alias_db[m] += db / runs;
            }
        }
    }
    std::printf("alias energy, mean of the sweep: linear %.1f dB, cubic %.1f dB, sinc %.1f dB\n", alias_db[0],
                alias_db[1], alias_db[2]);
    EXPECT_LT(alias_db[1], alias_db[0] - 6.0);
    EXPECT_LT(alias_db[2], alias_db[0] - 30.0);
}

// ---------------------------------------------------------------------------
// Hostile modules: every one that loads plays through every option (under
// the sanitizers, no read outside a sample).

TEST(SoundOptions, HostileModulesPlayThroughEveryOption) {
    const Options setups[] = {
        [](vq_player* p) { vq_player_set_interpolation(p, VQ_INTERPOLATION_CUBIC); },
        [](vq_player* p) {
            vq_player_set_interpolation(p, VQ_INTERPOLATION_SINC);
            vq_player_set_stereo_separation(p, 200);
        },
        [](vq_player* p) {
            vq_player_set_interpolation(p, VQ_INTERPOLATION_SINC);
            vq_player_set_stereo_separation(p, 0);
            for (int t = 0; t < 32; t += 2) vq_player_set_channel_volume(p, t, 0.3);
        },
    };
    std::vector<std::pair<std::string, std::vector<uint8_t>>> modules;
    for (const HostileCase& c : hostile_cases()) modules.emplace_back(c.name, c.bytes);
    // And the play corpus: crafted, hostile and real-song seeds.
    const std::filesystem::path corpus = std::filesystem::path(VORNQUIX_SOURCE_DIR) / "fuzz/corpus/fuzz_play";
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        modules.emplace_back(entry.path().filename().string(),
                             std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    ASSERT_GT(modules.size(), 100u);
    int played = 0;
    for (const auto& [name, bytes] : modules) {
        const ModulePtr module = load_bytes(bytes);
        if (!module) continue;
        for (const Options& setup : setups) {
            PlayerPtr player(vq_player_create(module.get(), rate));
            ASSERT_TRUE(player) << name;
            setup(player.get());
            vq_player_set_loop(player.get(), 1);
            std::vector<float> frames(2 * 4410);
            for (int slice = 0; slice < 5; slice++)
                ASSERT_GE(vq_player_render_f32(player.get(), frames.data(), 4410), 0) << name;
            for (const float x : frames) ASSERT_TRUE(std::isfinite(x)) << name;
        }
        played++;
    }
    EXPECT_GT(played, 100);
}

}  // namespace
