// The display's stop requests through the frame loop, on SDL's offscreen
// video driver (no screen needed): Escape pressed before the first frame
// draws no frame; a window-close request or a quit ends the run.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "app.h"
#include "platform.h"

namespace {

int frames_drawn = 0;
Uint32 push_after_two = 0;  // an event type to push once two frames are drawn

void push(Uint32 type) {
    SDL_Event event{};
    event.type = type;
    if (type == SDL_KEYDOWN) {
        event.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
        event.key.keysym.sym = SDLK_ESCAPE;
        event.key.state = SDL_PRESSED;
    } else if (type == SDL_WINDOWEVENT) {
        event.window.event = SDL_WINDOWEVENT_CLOSE;
    }
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

void count_frame(void*, uint64_t) {
    frames_drawn++;
    if (frames_drawn == 2 && push_after_two != 0) push(push_after_two);
}

const FrameLoopOps display_ops{display_escape_requested, count_frame,           display_finish,
                               display_swap,             platform_monotonic_ns, platform_sleep_until_ns};

class DisplayStops : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        if (display_open(640, 480, "vornquix test", 1, nullptr) == 0) {
            GTEST_SKIP() << "no offscreen display: " << display_error();
        }
        frames_drawn = 0;
        push_after_two = 0;
    }
    void TearDown() override {
        display_close();
        unsetenv("SDL_VIDEODRIVER");
    }
};

TEST_F(DisplayStops, EscapePressedBeforeTheFirstFrameDrawsNoFrame) {
    push(SDL_KEYDOWN);
    EXPECT_EQ(frame_loop(display_ops), 0u);
    EXPECT_EQ(frames_drawn, 0);
}

TEST_F(DisplayStops, AWindowCloseOrAQuitEndsTheRun) {
    for (Uint32 type : {Uint32{SDL_WINDOWEVENT}, Uint32{SDL_QUIT}, Uint32{SDL_KEYDOWN}}) {
        frames_drawn = 0;
        push_after_two = type;
        EXPECT_EQ(frame_loop(display_ops), 2u) << "event " << type;
        display_close();
        ASSERT_EQ(display_open(640, 480, "vornquix test", 1, nullptr), 1) << display_error();
    }
}

TEST_F(DisplayStops, NoEventsNoStop) {
    // Nothing pressed, nothing closed: no frame is refused.
    int ok = 0;
    for (int i = 0; i < 5; i++) ok += display_escape_requested() == 0 ? 1 : 0;
    EXPECT_EQ(ok, 5);
}

}  // namespace
