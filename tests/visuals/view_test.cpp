// Where the picture goes in drawables of other sizes: the largest centred
// 4:3 area, bars left and right or above and below.
#include <gtest/gtest.h>

#include "visuals.h"

namespace {

TEST(ViewArea, TheLargestCentredAreaOfThePicturesShape) {
    struct Case {
        int32_t width, height;
        ViewArea area;
    };
    const Case cases[] = {
        {640, 480, {0, 0, 640, 480}},        // the picture's own size
        {1280, 720, {160, 0, 960, 720}},     // wide: bars left and right
        {1366, 768, {171, 0, 1024, 768}},    // an odd bar width rounds down on the left
        {1280, 1024, {0, 32, 1280, 960}},    // tall: bars above and below
        {801, 600, {0, 0, 800, 600}},        // a spare column stays on the right
        {3, 2, {0, 0, 2, 2}},
        {0, 480, {0, 0, 0, 0}},              // nothing to draw into
        {640, -1, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const ViewArea got = view_area_for(c.width, c.height);
        EXPECT_EQ(got.x, c.area.x) << c.width << "x" << c.height;
        EXPECT_EQ(got.y, c.area.y) << c.width << "x" << c.height;
        EXPECT_EQ(got.width, c.area.width) << c.width << "x" << c.height;
        EXPECT_EQ(got.height, c.area.height) << c.width << "x" << c.height;
    }
}

}  // namespace
