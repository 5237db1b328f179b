// What every platform's presentation shares: the frame loop and its lead,
// the frame drawn for the song position, and which modules it takes.
#include <algorithm>

#include "app.h"
#include "platform.h"

namespace {

// A frame slower than this is not taken as a guess for the next one.
constexpr uint64_t longest_lead_ns = 250000000;
// How much further ahead than the frame before a frame may look: a guess
// that leaps after one slow frame would pass over a whole short row.
constexpr uint64_t lead_step_ns = 20000000;

uint64_t elapsed(uint64_t from, uint64_t to) { return std::min(to > from ? to - from : 0, longest_lead_ns); }

}  // namespace

int frame_loop_step(FrameLoop& loop, const FrameLoopOps& ops) {
    // Escape is checked before drawing, so no frame follows it.
    if (ops.stop_requested() != 0) return 0;
    const uint64_t start = ops.now_ns();
    // The moment a frame stands for never goes back, however the guesses
    // vary, and moves on with the clock plus at most a small step.
    uint64_t moment = start + loop.draw_ns + loop.swap_ns + loop.period_ns / 2;
    if (loop.frames > 0) {
        moment = std::clamp(moment, loop.last_moment, loop.last_moment + (start - loop.last_start) + lead_step_ns);
    }
    loop.last_start = start;
    loop.last_moment = moment;
    ops.draw(ops.context, moment - start);
    ops.finish();
    const uint64_t drawn = ops.now_ns();
    // A frame of another kind, far quicker than the last (a beat's empty
    // frame after a full sphere), waits; the ordinary wobble of drawing
    // times does not, which would only slow every frame to the slowest.
    if (drawn < start + loop.draw_ns / 2) ops.sleep_until_ns(start + loop.draw_ns);
    const uint64_t swap_start = ops.now_ns();
    const uint64_t shown = ops.swap();
    loop.draw_ns = elapsed(start, drawn);
    loop.swap_ns = elapsed(swap_start, shown);
    loop.period_ns = loop.frames > 0 ? elapsed(loop.last_shown, shown) : 0;
    loop.last_shown = shown;
    loop.frames++;
    return 1;
}

uint64_t frame_loop(const FrameLoopOps& ops) {
    FrameLoop loop;
    while (frame_loop_step(loop, ops) != 0) {
    }
    return loop.frames;
}

void presentation_init(Presentation& presentation) {
    view_state_init();
    credits_texture_build(presentation.visuals, credits_picture, credits_picture_width, credits_picture_height);
}

void presentation_draw(void* context, uint64_t ahead_ns) {
    Presentation& presentation = *static_cast<Presentation*>(context);
    int32_t width = 0;
    int32_t height = 0;
    display_drawable_size(&width, &height);
    if (width != presentation.fitted_width || height != presentation.fitted_height) {
        view_fit(width, height);
        presentation.fitted_width = width;
        presentation.fitted_height = height;
    }
    const SongClock& clock = presentation.clock;
    const SongPosition at = clock.position_ahead ? clock.position_ahead(clock.context, ahead_ns) : SongPosition{0, 0};
    const auto ahead_ms = static_cast<uint32_t>(ahead_ns / 1000000u);
    director_frame_at(presentation.visuals, static_cast<uint32_t>(at.order), static_cast<uint32_t>(at.row),
                      platform_tick_count_ms() + ahead_ms);
}

std::string song_unplayable(const LoadReport& report) {
    if (!report.nothing_to_play) return "";
    // The loader's warnings say why; they start "nothing to play: ".
    const std::string lead = "nothing to play: ";
    std::string reasons;
    for (const std::string& warning : report.warnings) {
        if (warning.rfind(lead, 0) != 0) continue;
        reasons += (reasons.empty() ? "" : "; ") + warning.substr(lead.size());
    }
    return "nothing in it can sound" + (reasons.empty() ? "" : " (" + reasons + ")");
}

Module* song_accept(Module* module, const LoadReport& report, std::string& why) {
    if (module == nullptr) {
        why = report.error.empty() ? "not a playable XM module" : report.error;
        return nullptr;
    }
    why = song_unplayable(report);
    if (why.empty()) return module;
    module_free(module);
    return nullptr;
}
