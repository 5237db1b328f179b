// vornquixdec in real pipelines (the plugin from the build, through
// GST_PLUGIN_PATH), against the library's own players: the frames, formats,
// rates and options it renders, its duration, and where seeks land.
#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "vornquix/vornquix.h"
#include "vq_handles.h"

namespace {

// filesrc plays this same file and song() loads it into the library, so both sides render the same
// module.
const char* const song_path = VORNQUIX_SOURCE_DIR "/data/song.xm";

// The pipeline is taken to the NULL state before its last reference is dropped, so its streaming
// threads are stopped before it is freed.
struct PipelineUnref {
    void operator()(GstElement* e) const {
        gst_element_set_state(e, GST_STATE_NULL);
        gst_object_unref(e);
    }
};
using PipelinePtr = std::unique_ptr<GstElement, PipelineUnref>;

// Each test builds its pipeline with start(), then reads its output through the appsink named
// "sink".
class Pipeline : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    void SetUp() override {
        // Fails every test early when the plugin is not registered; the factory reference found
        // here is released at once.
        GstElementFactory* factory = gst_element_factory_find("vornquixdec");
        ASSERT_NE(factory, nullptr) << "vornquixdec not found: is GST_PLUGIN_PATH the build's gstreamer folder?";
        gst_object_unref(factory);
    }

    // `middle` between filesrc and the appsink, which takes `caps`.
    void start(const std::string& middle, const std::string& caps, GstState state = GST_STATE_PAUSED) {
        // sync=false lets the sink hand over buffers without waiting for the clock, and
        // max-buffers=8 keeps the decoder from running far ahead of the pulls.
        const std::string launch = std::string("filesrc location=\"") + song_path + "\" ! " + middle +
                                   " ! appsink name=sink sync=false max-buffers=8 caps=\"" + caps + "\"";
        GError* error = nullptr;
        pipeline.reset(gst_parse_launch(launch.c_str(), &error));
        // The message is streamed only when the assertion fails, that is, only when error is not
        // null.
        ASSERT_EQ(error, nullptr) << error->message;
        // The pointer stays valid only while the pipeline member holds the sink, so it must not be
        // used after pipeline.reset().
        sink = gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink");
        gst_object_unref(sink);  // the pipeline holds it
        gst_element_set_state(pipeline.get(), state);
        GstState now = GST_STATE_NULL;
        // Waits up to 10 s for the state change to complete (preroll); an ASYNC or FAILURE result
        // fails here, and bus_error() gives the reason.
        ASSERT_EQ(gst_element_get_state(pipeline.get(), &now, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_SUCCESS)
            << bus_error();
        ASSERT_EQ(now, state);
    }

    // Pops the first error message on the bus without waiting; a placeholder is returned when
    // there is none.
    std::string bus_error() {
        GstBus* bus = gst_element_get_bus(pipeline.get());
        GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        gst_object_unref(bus);
        if (message == nullptr) return "no error on the bus";
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        std::string text = error->message;
        g_error_free(error);
        gst_message_unref(message);
        return text;
    }

    // Pulls `frames` frames (fewer at the end), bytes of `frame_size`;
    // `first_pts` and `segment_start` of the first sample.
    std::vector<uint8_t> pull(size_t frames, size_t frame_size, GstClockTime* first_pts = nullptr,
                              GstClockTime* segment_start = nullptr) {
        std::vector<uint8_t> out;
        bool first = true;
        while (out.size() < frames * frame_size) {
            // Returns null on end of stream or after 10 s without a sample; either way the loop
            // stops and fewer bytes are returned.
            GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
            if (sample == nullptr) break;
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            if (first) {
                if (first_pts != nullptr) *first_pts = GST_BUFFER_PTS(buffer);
                // After a seek this is the start of the new segment, which the seek test compares
                // with the frame it expects.
                if (segment_start != nullptr) *segment_start = gst_sample_get_segment(sample)->start;
                first = false;
            }
            GstMapInfo map;
            gst_buffer_map(buffer, &map, GST_MAP_READ);
            out.insert(out.end(), map.data, map.data + map.size);
            gst_buffer_unmap(buffer, &map);
            gst_sample_unref(sample);
        }
        // The last buffer can run past the amount asked for; e.g. 20000 frames of 4 bytes are
        // trimmed to exactly 80000 bytes.
        if (out.size() > frames * frame_size) out.resize(frames * frame_size);
        return out;
    }

    PipelinePtr pipeline;
    GstElement* sink = nullptr;
};

// Uses EXPECT rather than ASSERT because gtest's fatal assertions work only in functions that
// return void; a failed load returns a null module.
ModulePtr song() {
    ModulePtr module(vq_module_load_file(song_path, nullptr));
    EXPECT_NE(module, nullptr);
    return module;
}

// Frames are interleaved stereo: 8 bytes each as two floats, 4 bytes as two int16s. The buffer is
// cut to what the player rendered, and a negative return counts as none.
std::vector<uint8_t> library_frames(vq_player* player, size_t frames, bool f32) {
    std::vector<uint8_t> out(frames * (f32 ? 8 : 4));
    const long got = f32 ? vq_player_render_f32(player, reinterpret_cast<float*>(out.data()), frames)
                         : vq_player_render_s16(player, reinterpret_cast<int16_t*>(out.data()), frames);
    out.resize(static_cast<size_t>(std::max(got, 0L)) * (f32 ? 8 : 4));
    return out;
}

// Converts a frame count to nanoseconds as frame * GST_SECOND / rate without overflowing; 44100
// frames at 44100 Hz give one second.
GstClockTime frame_time(int64_t frame, int rate) {
    return gst_util_uint64_scale_int(static_cast<guint64>(frame), GST_SECOND, rate);
}

// Each case sets the library player to the same rate, format and options as the element, then
// compares both outputs byte for byte up to the end of the stream.
TEST_F(Pipeline, FormatsRatesAndOptionsAreTheLibrarysFrames) {
    struct Case {
        const char* middle;
        const char* caps;
        int rate;
        bool f32;
        int interpolation, separation, repeat;
    };
    const Case cases[] = {
        {"decodebin", "audio/x-raw,format=S16LE", 44100, false, VQ_INTERPOLATION_LINEAR, 100, 0},
        // decodebin links the decoder after its first buffer: made again in the format asked for.
        {"decodebin", "audio/x-raw,format=F32LE,rate=48000", 48000, true, VQ_INTERPOLATION_LINEAR, 100, 0},
        {"vornquixdec", "audio/x-raw,format=F32LE,rate=48000", 48000, true, VQ_INTERPOLATION_LINEAR, 100, 0},
        {"vornquixdec", "audio/x-raw,format=S16LE,rate=22050", 22050, false, VQ_INTERPOLATION_LINEAR, 100, 0},
        {"vornquixdec interpolation=sinc stereo-separation=50", "audio/x-raw,format=S16LE", 44100, false,
         VQ_INTERPOLATION_SINC, 50, 0},
        {"vornquixdec interpolation=cubic repeat=1", "audio/x-raw,format=F32LE", 44100, true,
         VQ_INTERPOLATION_CUBIC, 100, 1},
    };
    ModulePtr module = song();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.middle) + " -> " + c.caps);
        start(c.middle, c.caps, GST_STATE_PLAYING);
        // A fresh player for each case starts from the top of the song, as the new pipeline does.
        PlayerPtr player(vq_player_create(module.get(), c.rate));
        vq_player_set_interpolation(player.get(), c.interpolation);
        vq_player_set_stereo_separation(player.get(), c.separation);
        vq_player_set_repeat(player.get(), c.repeat);
        // The whole song (twice with the repeat), to its last frame.
        const size_t all = 3 * static_cast<size_t>(vq_module_duration_frames(module.get(), c.rate));
        const std::vector<uint8_t> expected = library_frames(player.get(), all, c.f32);
        GstClockTime first_pts = GST_CLOCK_TIME_NONE;
        const std::vector<uint8_t> got = pull(all, c.f32 ? 8 : 4, &first_pts);
        // The stream starts at time 0, with no leading offset.
        EXPECT_EQ(first_pts, 0u);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
        // Once the last frame has been pulled, the sink must already have seen end of stream.
        EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(sink)));
    }
}

TEST_F(Pipeline, DurationAndSeeksLandWhereTheLibrarysSeeksLand) {
    // Left in PAUSED so the duration can be queried after preroll, before playback starts.
    start("decodebin", "audio/x-raw,format=S16LE,rate=44100");
    ModulePtr module = song();
    const int64_t frames = vq_module_duration_frames(module.get(), 44100);
    gint64 duration = -1;
    ASSERT_TRUE(gst_element_query_duration(pipeline.get(), GST_FORMAT_TIME, &duration));
    // The element's duration must be the library's frame count turned into time at 44100 Hz, not a
    // rounded seconds figure.
    EXPECT_EQ(static_cast<GstClockTime>(duration), frame_time(frames, 44100));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);

    struct Case {
        double seconds;
        bool accurate;
    };
    // Mid-row times (the row start lies before them) and the start. Each
    // seek's frames are those of a new library player seeked there.
    const Case cases[] = {{10.3, false}, {10.3, true}, {97.771, true}, {57.9, false}, {0.0, true}, {0.0, false}};
    const size_t compared = 20000;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + (c.accurate ? " accurate" : " flush"));
        PlayerPtr player(vq_player_create(module.get(), 44100));
        int16_t scratch[2 * 512];
        ASSERT_EQ(vq_player_seek_time(player.get(), c.seconds), VQ_OK);
        vq_position at{};
        vq_player_position(player.get(), &at);
        // The library reports where its seek landed in seconds; rounding at 44100 Hz turns that
        // into a frame.
        const int64_t landed = std::llround(at.seconds * 44100);
        int64_t start_frame = landed;
        if (c.accurate) {
            // The frames between the landing frame and the requested one are rendered and thrown
            // away in chunks of at most 512, the size of scratch, so the player then stands at the
            // requested frame.
            start_frame = std::max(landed, static_cast<int64_t>(std::llround(c.seconds * 44100)));
            for (int64_t left = start_frame - landed; left > 0; left -= 512)
                vq_player_render_s16(player.get(), scratch, static_cast<size_t>(std::min<int64_t>(left, 512)));
        }
        // Past the first second the landing must fall strictly before the request, or the accurate
        // and flush cases could not differ; the 0.0 cases land at the start itself.
        if (c.seconds > 1) {
            EXPECT_LT(landed, std::llround(c.seconds * 44100)) << "the case does not fall between row starts";
        }
        const std::vector<uint8_t> expected = library_frames(player.get(), compared, false);

        // Every seek flushes; only the accurate cases add GST_SEEK_FLAG_ACCURATE.
        const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | (c.accurate ? GST_SEEK_FLAG_ACCURATE : 0));
        ASSERT_TRUE(gst_element_seek_simple(pipeline.get(), GST_FORMAT_TIME, flags,
                                            static_cast<gint64>(std::llround(c.seconds * GST_SECOND))));
        GstClockTime pts = GST_CLOCK_TIME_NONE, segment_start = GST_CLOCK_TIME_NONE;
        const std::vector<uint8_t> got = pull(compared, 4, &pts, &segment_start);
        // Both the first buffer's timestamp and the new segment's start must equal the time of the
        // frame the library version starts at.
        EXPECT_EQ(pts, frame_time(start_frame, 44100));
        EXPECT_EQ(segment_start, frame_time(start_frame, 44100));
        ASSERT_EQ(got.size(), expected.size());
        // std::mismatch finds the first byte that differs; dividing its offset by 4 bytes per
        // frame names the frame.
        const auto differ = std::mismatch(got.begin(), got.end(), expected.begin());
        EXPECT_TRUE(differ.first == got.end()) << "the frames differ from frame " << (differ.first - got.begin()) / 4;
        gint64 position = -1;
        ASSERT_TRUE(gst_element_query_position(pipeline.get(), GST_FORMAT_TIME, &position));
        // The reported position must not lie before where the seek started.
        EXPECT_GE(static_cast<GstClockTime>(position), frame_time(start_frame, 44100));
    }
    // A seek to the end ends the stream.
    ASSERT_TRUE(gst_element_seek_simple(pipeline.get(), GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, duration));
    // A seek to the full duration leaves nothing to render: no sample arrives, and the sink
    // reports end of stream.
    EXPECT_TRUE(pull(1, 4).empty());
    EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(sink)));
}

// Reads every message queued on the bus after preroll, looking for the tags and the element's load
// report.
TEST_F(Pipeline, TagsAndLoadReportReachTheBus) {
    start("decodebin", "audio/x-raw");
    GstBus* bus = gst_element_get_bus(pipeline.get());
    bool report = false;
    std::string title, tracker;
    guint channels = 0;
    // gst_bus_pop does not wait, so the loop ends once the queue is empty.
    while (GstMessage* message = gst_bus_pop(bus)) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_TAG) {
            GstTagList* tags = nullptr;
            gst_message_parse_tag(message, &tags);
            gchar* text = nullptr;
            if (gst_tag_list_get_string(tags, GST_TAG_TITLE, &text)) title = text;
            g_free(text);
            if (gst_tag_list_get_string(tags, GST_TAG_APPLICATION_NAME, &text)) tracker = text;
            g_free(text);
            // A tag of the element's own; channels stays 0 if it is absent, and the check at the
            // end then fails.
            gst_tag_list_get_uint(tags, "module-channels", &channels);
            gst_tag_list_unref(tags);
        }
        const GstStructure* s = gst_message_get_structure(message);
        // The element message named "vornquix-load" carries the load report: the module's layout
        // string and an array of warnings.
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT && gst_structure_has_name(s, "vornquix-load")) {
            report = true;
            ModulePtr module = song();
            EXPECT_STREQ(gst_structure_get_string(s, "layout"), vq_module_layout(module.get()));
            EXPECT_EQ(gst_value_array_get_size(gst_structure_get_value(s, "warnings")), 0u);
        }
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    EXPECT_TRUE(report);
    // These are the title, writing program and channel count stored in data/song.xm.
    EXPECT_EQ(title, "vornquix");
    EXPECT_EQ(tracker, "vornquix-compose");
    EXPECT_EQ(channels, 16u);
}

}  // namespace
