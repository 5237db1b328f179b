/* vornquixdec: reads a whole XM module from upstream, loads it with
 * libvornquix and renders it as interleaved stereo (S16 or F32, native
 * endianness) on a task of its own. A module is not a stream: nothing can be
 * played before the last byte has arrived, so upstream is read to its end
 * first, and seeks are answered here, on the player, never upstream. */
#include "decoder.h"

#include <gst/audio/audio-format.h>
#include <vornquix/vornquix.h>

GST_DEBUG_CATEGORY_STATIC(vornquix_dec_debug);
#define GST_CAT_DEFAULT vornquix_dec_debug

enum {
    default_rate = 44100,
    block_frames = 1024, /* frames of one output buffer */
    default_separation = 100
};
/* The library refuses modules over 2 GiB; upstream is not read past that. */
#define largest_module ((guint64)2 << 30)

enum { prop_0, prop_interpolation, prop_stereo_separation, prop_repeat };

struct _GstVornquixDec {
    GstElement parent;
    GstPad* sinkpad;
    GstPad* srcpad;

    /* Upstream's bytes, gathered until its end (upstream's streaming thread). */
    GByteArray* file;
    guint group_id;
    gboolean have_group_id;

    /* From the load on. The module, rate and segment are read by queries on
     * other threads: they change under the object lock. The player belongs to
     * the task, or to a seek that holds the source pad's stream lock. */
    vq_module* module;
    vq_player* player;
    int rate;            /* frames per second, 0 before the caps are agreed */
    gboolean f32;        /* float frames; 16-bit otherwise */
    gint64 frame;        /* frame (at `rate`) of the output timeline the next buffer starts at */
    GstSegment segment;  /* TIME */
    gboolean sent_stream_start;
    gboolean sent_tags;
    gboolean need_segment;
    gboolean discont;
    gboolean at_end;     /* a seek to or past the end: only EOS is left to send */
    gboolean replay;     /* a buffer downstream refused: the player goes back to its start */
    guint32 seqnum;      /* of the last seek, for the events it caused */
    GstEvent* pending_seek; /* a seek that came before the module had loaded */

    /* The properties (object lock), and what the player has of them. */
    int interpolation;
    int stereo_separation;
    int repeat;
    int applied_interpolation;
    int applied_stereo_separation;
    int applied_repeat;
};

G_DEFINE_TYPE(GstVornquixDec, gst_vornquix_dec, GST_TYPE_ELEMENT)

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-xm"));
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) { " GST_AUDIO_NE(S16) ", " GST_AUDIO_NE(F32) " }, "
                    "layout = (string) interleaved, channels = (int) 2, rate = (int) [ 8000, 192000 ]"));

#define GST_TYPE_VORNQUIX_INTERPOLATION (gst_vornquix_interpolation_get_type())
static GType gst_vornquix_interpolation_get_type(void) {
    static GType type = 0;
    static const GEnumValue values[] = {
        {VQ_INTERPOLATION_LINEAR, "Linear (the player's own sound)", "linear"},
        {VQ_INTERPOLATION_CUBIC, "Four-value cubic (less aliasing)", "cubic"},
        {VQ_INTERPOLATION_SINC, "Eight-value windowed sinc (the least aliasing)", "sinc"},
        {0, NULL, NULL}};
    if (g_once_init_enter(&type)) {
        GType registered = g_enum_register_static("GstVornquixInterpolation", values);
        g_once_init_leave(&type, registered);
    }
    return type;
}

/* ------------------------------------------------------------------------
 * Times and frames */

static GstClockTime frame_time(gint64 frame, int rate) {
    return gst_util_uint64_scale_int((guint64)frame, GST_SECOND, rate);
}

static gint64 time_frame(GstClockTime time, int rate) {
    return (gint64)gst_util_uint64_scale_int_round(time, rate, GST_SECOND);
}

/* The song's length at `rate` in time; GST_CLOCK_TIME_NONE when it plays
 * on (it never ends, or a repeat count makes it longer than one pass). */
static GstClockTime song_duration(GstVornquixDec* self) {
    const int rate = self->rate != 0 ? self->rate : default_rate;
    if (self->module == NULL || self->repeat != 0) return GST_CLOCK_TIME_NONE;
    const int64_t frames = vq_module_duration_frames(self->module, rate);
    return frames < 0 ? GST_CLOCK_TIME_NONE : frame_time(frames, rate);
}

/* Renders `count` frames unheard; FALSE when the song ended first. */
static gboolean skip_frames(vq_player* player, gint64 count) {
    int16_t scratch[2 * block_frames];
    while (count > 0) {
        const long got = vq_player_render_s16(player, scratch, (size_t)MIN(count, block_frames));
        if (got <= 0) return FALSE;
        count -= got;
    }
    return TRUE;
}

/* ------------------------------------------------------------------------
 * Loading */

static void post_error(GstVornquixDec* self, int code, const char* reason) {
    gchar* text = g_strdup_printf("Cannot play this module: %s", reason);
    gchar* debug = code != VQ_OK ? g_strdup_printf("libvornquix: %s (%d)", vq_error_string(code), code) : NULL;
    if (code == VQ_ERROR_FORMAT)
        gst_element_message_full(GST_ELEMENT(self), GST_MESSAGE_ERROR, GST_STREAM_ERROR, GST_STREAM_ERROR_WRONG_TYPE,
                                 text, debug, __FILE__, GST_FUNCTION, __LINE__);
    else
        gst_element_message_full(GST_ELEMENT(self), GST_MESSAGE_ERROR, GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE,
                                 text, debug, __FILE__, GST_FUNCTION, __LINE__);
}

static void add_strings(GstStructure* structure, const char* field, const vq_report* report,
                        int (*count)(const vq_report*), const char* (*item)(const vq_report*, int)) {
    GValue array = G_VALUE_INIT;
    gst_value_array_init(&array, 0);
    for (int i = 0; i < count(report); i++) {
        GValue text = G_VALUE_INIT;
        g_value_init(&text, G_TYPE_STRING);
        g_value_set_string(&text, item(report, i));
        gst_value_array_append_and_take_value(&array, &text);
    }
    gst_structure_take_value(structure, field, &array);
}

/* Says on the bus what the loader repaired and what will not play as the
 * author meant: an info message per repair, a warning per warning, and one
 * element message "vornquix-load" with both lists and the file's layout. */
static void post_report(GstVornquixDec* self, const vq_report* report) {
    for (int i = 0; i < vq_report_repair_count(report); i++) {
        /* gst-launch shows an info message's details, not its text. */
        gchar* text = g_strdup_printf("repaired: %s", vq_report_repair(report, i));
        gst_element_message_full(GST_ELEMENT(self), GST_MESSAGE_INFO, GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE,
                                 text, g_strdup(text), __FILE__, GST_FUNCTION, __LINE__);
    }
    for (int i = 0; i < vq_report_warning_count(report); i++)
        gst_element_message_full(GST_ELEMENT(self), GST_MESSAGE_WARNING, GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE,
                                 g_strdup(vq_report_warning(report, i)), NULL, __FILE__, GST_FUNCTION, __LINE__);
    GstStructure* structure = gst_structure_new("vornquix-load", "layout", G_TYPE_STRING,
                                                vq_module_layout(self->module), NULL);
    add_strings(structure, "repairs", report, vq_report_repair_count, vq_report_repair);
    add_strings(structure, "warnings", report, vq_report_warning_count, vq_report_warning);
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), structure));
}

/* Loads what upstream gave; posts an error with the loader's reason when
 * the library refuses it (or nothing in it can sound). */
static gboolean load(GstVornquixDec* self) {
    vq_report* report = NULL;
    vq_module* module = vq_module_load_memory(self->file->data, self->file->len, &report);
    g_byte_array_set_size(self->file, 0);
    if (module == NULL) {
        const char* reason = report != NULL ? vq_report_error(report) : vq_error_string(VQ_ERROR_MEMORY);
        post_error(self, report != NULL ? vq_report_error_code(report) : VQ_ERROR_MEMORY, reason);
        vq_report_free(report);
        return FALSE;
    }
    GST_OBJECT_LOCK(self);
    self->module = module;
    GST_OBJECT_UNLOCK(self);
    post_report(self, report);
    if (vq_report_nothing_to_play(report)) {
        post_error(self, VQ_OK, "nothing in it can sound (the warning before says why)");
        vq_report_free(report);
        return FALSE;
    }
    vq_report_free(report);
    /* The first duration query plays the song through unheard: here, not in
     * the application's thread. */
    vq_module_duration(module);
    GST_INFO_OBJECT(self, "loaded '%s' (%s), %d channels", vq_module_name(module), vq_module_tracker(module),
                    vq_module_channels(module));
    return TRUE;
}

/* ------------------------------------------------------------------------
 * The task */

/* Hands the properties to the player where they changed. */
static void apply_options(GstVornquixDec* self, vq_player* player) {
    GST_OBJECT_LOCK(self);
    const int interpolation = self->interpolation;
    const int separation = self->stereo_separation;
    const int repeat = self->repeat;
    GST_OBJECT_UNLOCK(self);
    if (interpolation != self->applied_interpolation &&
        vq_player_set_interpolation(player, interpolation) == VQ_OK)
        self->applied_interpolation = interpolation;
    if (separation != self->applied_stereo_separation &&
        vq_player_set_stereo_separation(player, separation) == VQ_OK)
        self->applied_stereo_separation = separation;
    if (repeat != self->applied_repeat && vq_player_set_repeat(player, repeat) == VQ_OK)
        self->applied_repeat = repeat;
}

/* A new player at `rate` where the output stands (the start, the first
 * time): seeked to the row start before the next frame, then played on to
 * it unheard, so that the song goes on as if nothing had changed. */
static vq_player* player_at(GstVornquixDec* self, int rate) {
    vq_player* player = vq_player_create(self->module, rate);
    if (player == NULL) return NULL;
    /* The options first: the frames mixed ahead keep those they were mixed with. */
    self->applied_interpolation = self->applied_stereo_separation = self->applied_repeat = -2;
    apply_options(self, player);
    if (self->player == NULL) return player;
    double seconds = (double)frame_time(self->frame, self->rate) / GST_SECOND;
    GST_OBJECT_LOCK(self);
    const GstClockTime duration = song_duration(self);
    GST_OBJECT_UNLOCK(self);
    if (!GST_CLOCK_TIME_IS_VALID(duration) || seconds * GST_SECOND >= (double)duration) {
        /* Past the first pass of a repeating song: its row start will do. */
        vq_position position;
        vq_player_position(self->player, &position);
        seconds = position.seconds;
    }
    if (seconds <= 0 || vq_player_seek_time(player, seconds) != VQ_OK) return player;
    vq_position landed;
    vq_player_position(player, &landed);
    skip_frames(player, (gint64)(seconds * rate + 0.5) - (gint64)(landed.seconds * rate + 0.5));
    return player;
}

/* Agrees a format and rate with downstream (44,100 Hz and 16-bit where it
 * leaves the choice), and makes the player for it. A new rate in the middle
 * of the song starts a player there at the row the old one plays. */
static gboolean negotiate(GstVornquixDec* self) {
    GstCaps* template_caps = gst_pad_get_pad_template_caps(self->srcpad);
    GstCaps* caps = gst_pad_peer_query_caps(self->srcpad, template_caps);
    gst_caps_unref(template_caps);
    if (gst_caps_is_empty(caps)) {
        gst_caps_unref(caps);
        return FALSE;
    }
    caps = gst_caps_truncate(caps);
    caps = gst_caps_make_writable(caps);
    GstStructure* structure = gst_caps_get_structure(caps, 0);
    gst_structure_fixate_field_nearest_int(structure, "rate", default_rate);
    gst_structure_fixate_field_string(structure, "format", GST_AUDIO_NE(S16));
    caps = gst_caps_fixate(caps);
    structure = gst_caps_get_structure(caps, 0);
    int rate = 0;
    const char* format = gst_structure_get_string(structure, "format");
    if (!gst_structure_get_int(structure, "rate", &rate) || format == NULL) {
        gst_caps_unref(caps);
        return FALSE;
    }
    const gboolean f32 = g_strcmp0(format, GST_AUDIO_NE(F32)) == 0;

    if (self->player == NULL || rate != self->rate || self->replay) {
        vq_player* player = player_at(self, rate);
        if (player == NULL) {
            gst_caps_unref(caps);
            return FALSE;
        }
        vq_player_destroy(self->player);
        GST_OBJECT_LOCK(self);
        if (self->rate != 0) self->frame = (gint64)gst_util_uint64_scale_int((guint64)self->frame, rate, self->rate);
        self->player = player;
        self->rate = rate;
        GST_OBJECT_UNLOCK(self);
        self->replay = FALSE;
    }
    self->f32 = f32;
    GST_DEBUG_OBJECT(self, "output: %s at %d Hz", format, rate);
    const gboolean pushed = gst_pad_push_event(self->srcpad, gst_event_new_caps(caps));
    gst_caps_unref(caps);
    return pushed;
}

static void push_tags(GstVornquixDec* self) {
    GstTagList* tags = gst_tag_list_new_empty();
    const char* name = vq_module_name(self->module);
    const char* tracker = vq_module_tracker(self->module);
    if (name != NULL && *name != '\0') gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TITLE, name, NULL);
    if (tracker != NULL && *tracker != '\0')
        gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_APPLICATION_NAME, tracker, NULL);
    gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_AUDIO_CODEC, "XM (Extended Module)",
                     VORNQUIX_TAG_MODULE_CHANNELS, (guint)vq_module_channels(self->module), NULL);
    gst_tag_list_set_scope(tags, GST_TAG_SCOPE_GLOBAL);
    gst_pad_push_event(self->srcpad, gst_event_new_tag(tags));
}

static void push_segment(GstVornquixDec* self) {
    GstEvent* event = gst_event_new_segment(&self->segment);
    if (self->seqnum != GST_SEQNUM_INVALID) gst_event_set_seqnum(event, self->seqnum);
    gst_pad_push_event(self->srcpad, event);
    self->need_segment = FALSE;
}

/* The end of the song or of the segment asked for: EOS, or segment-done
 * for a segment seek. */
static void push_end(GstVornquixDec* self) {
    gst_pad_pause_task(self->srcpad);
    if (self->segment.flags & GST_SEGMENT_FLAG_SEGMENT) {
        const GstClockTime position = self->segment.position;
        GstMessage* message =
            gst_message_new_segment_done(GST_OBJECT(self), GST_FORMAT_TIME, (gint64)position);
        GstEvent* event = gst_event_new_segment_done(GST_FORMAT_TIME, (gint64)position);
        if (self->seqnum != GST_SEQNUM_INVALID) {
            gst_message_set_seqnum(message, self->seqnum);
            gst_event_set_seqnum(event, self->seqnum);
        }
        gst_element_post_message(GST_ELEMENT(self), message);
        gst_pad_push_event(self->srcpad, event);
        return;
    }
    GstEvent* event = gst_event_new_eos();
    if (self->seqnum != GST_SEQNUM_INVALID) gst_event_set_seqnum(event, self->seqnum);
    gst_pad_push_event(self->srcpad, event);
}

static gboolean seek_player(GstVornquixDec* self, GstEvent* event);

static void loop(gpointer user) {
    GstVornquixDec* self = GST_VORNQUIX_DEC(user);
    if (!self->sent_stream_start) {
        gchar* id = gst_pad_create_stream_id(self->srcpad, GST_ELEMENT(self), NULL);
        GstEvent* event = gst_event_new_stream_start(id);
        g_free(id);
        if (!self->have_group_id) {
            self->group_id = gst_util_group_id_next();
            self->have_group_id = TRUE;
        }
        gst_event_set_group_id(event, self->group_id);
        gst_pad_push_event(self->srcpad, event);
        self->sent_stream_start = TRUE;
    }
    if (self->player == NULL || gst_pad_check_reconfigure(self->srcpad)) {
        if (!negotiate(self)) {
            gst_pad_mark_reconfigure(self->srcpad);
            if (GST_PAD_IS_FLUSHING(self->srcpad)) {
                gst_pad_pause_task(self->srcpad);
                return;
            }
            GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (NULL),
                              ("downstream takes none of the raw audio formats offered"));
            gst_pad_pause_task(self->srcpad);
            gst_pad_push_event(self->srcpad, gst_event_new_eos());
            return;
        }
    }
    if (!self->sent_tags) {
        push_tags(self);
        self->sent_tags = TRUE;
    }
    if (self->pending_seek != NULL) {
        GstEvent* seek = self->pending_seek;
        self->pending_seek = NULL;
        seek_player(self, seek);
        gst_event_unref(seek);
    }
    if (self->need_segment) push_segment(self);
    apply_options(self, self->player);
    if (self->at_end) {
        push_end(self);
        return;
    }

    gint64 count = block_frames;
    if (GST_CLOCK_TIME_IS_VALID(self->segment.stop)) {
        const gint64 stop = time_frame(self->segment.stop, self->rate);
        if (self->frame >= stop) {
            push_end(self);
            return;
        }
        count = MIN(count, stop - self->frame);
    }
    const size_t frame_bytes = self->f32 ? 2 * sizeof(float) : 2 * sizeof(int16_t);
    GstBuffer* buffer = gst_buffer_new_allocate(NULL, (gsize)count * frame_bytes, NULL);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    const long got = self->f32 ? vq_player_render_f32(self->player, (float*)map.data, (size_t)count)
                               : vq_player_render_s16(self->player, (int16_t*)map.data, (size_t)count);
    gst_buffer_unmap(buffer, &map);
    if (got <= 0) {
        gst_buffer_unref(buffer);
        push_end(self);
        return;
    }
    gst_buffer_set_size(buffer, (gsize)got * frame_bytes);
    const GstClockTime start = frame_time(self->frame, self->rate);
    const GstClockTime end = frame_time(self->frame + got, self->rate);
    GST_BUFFER_PTS(buffer) = start;
    GST_BUFFER_DURATION(buffer) = end - start;
    GST_BUFFER_OFFSET(buffer) = (guint64)self->frame;
    GST_BUFFER_OFFSET_END(buffer) = (guint64)(self->frame + got);
    if (self->discont) {
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        self->discont = FALSE;
    }
    GST_OBJECT_LOCK(self);
    self->frame += got;
    self->segment.position = end;
    GST_OBJECT_UNLOCK(self);

    const GstFlowReturn flow = gst_pad_push(self->srcpad, buffer);
    if (flow == GST_FLOW_OK) return;
    if (flow == GST_FLOW_NOT_NEGOTIATED && gst_pad_needs_reconfigure(self->srcpad)) {
        /* Linked meanwhile to a peer that wants another format (decodebin
         * exposes its pads so): the buffer is made again in that one. */
        GST_OBJECT_LOCK(self);
        self->frame -= got;
        self->segment.position = start;
        GST_OBJECT_UNLOCK(self);
        self->replay = TRUE;
        self->discont = TRUE;
        return;
    }
    GST_DEBUG_OBJECT(self, "pausing: %s", gst_flow_get_name(flow));
    gst_pad_pause_task(self->srcpad);
    if (flow == GST_FLOW_EOS) {
        push_end(self);
    } else if (flow == GST_FLOW_NOT_LINKED || flow < GST_FLOW_EOS) {
        GST_ELEMENT_FLOW_ERROR(self, flow);
        gst_pad_push_event(self->srcpad, gst_event_new_eos());
    }
}

/* ------------------------------------------------------------------------
 * Seeking */

/* Moves the player and the segment where `event` asks. A seek lands where
 * vq_player_seek_time lands: the row start at or before the time asked for;
 * an accurate one then plays on unheard to the frame asked for. Runs on the
 * task, or with it stopped under the source pad's stream lock. */
static gboolean seek_player(GstVornquixDec* self, GstEvent* event) {
    gdouble rate;
    GstFormat format;
    GstSeekFlags flags;
    GstSeekType start_type, stop_type;
    gint64 start, stop;
    gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);

    GstSegment segment = self->segment;
    gboolean update = FALSE;
    if (!gst_segment_do_seek(&segment, rate, format, flags, start_type, (guint64)start, stop_type, (guint64)stop,
                             &update))
        return FALSE;
    const GstClockTime target = segment.position;
    GST_OBJECT_LOCK(self);
    const GstClockTime duration = song_duration(self);
    GST_OBJECT_UNLOCK(self);
    gint64 frame = time_frame(target, self->rate);
    gboolean at_end = GST_CLOCK_TIME_IS_VALID(duration) && target >= duration;
    if (!at_end) {
        /* A player of its own for each seek: what follows a seek then
         * depends on the place only, never on what played before it. */
        vq_player* player = vq_player_create(self->module, self->rate);
        if (player == NULL) return FALSE;
        self->applied_interpolation = self->applied_stereo_separation = self->applied_repeat = -2;
        apply_options(self, player);
        if (vq_player_seek_time(player, (double)target / GST_SECOND) != VQ_OK) {
            vq_player_destroy(player);
            self->applied_interpolation = self->applied_stereo_separation = self->applied_repeat = -2;
            return FALSE;
        }
        vq_player_destroy(self->player);
        self->player = player;
        vq_position position;
        vq_player_position(player, &position);
        const gint64 landed = (gint64)(position.seconds * self->rate + 0.5);
        if (flags & GST_SEEK_FLAG_ACCURATE) {
            /* Plays from the row start to the frame asked for, unheard. */
            frame = MAX(frame, landed);
            at_end = !skip_frames(player, frame - landed);
        } else {
            frame = landed;
        }
    }
    segment.start = segment.time = segment.position = frame_time(frame, self->rate);
    if (GST_CLOCK_TIME_IS_VALID(segment.stop) && segment.stop < segment.start) segment.stop = segment.start;
    GST_DEBUG_OBJECT(self, "seek to %" GST_TIME_FORMAT " lands at %" GST_TIME_FORMAT, GST_TIME_ARGS(target),
                     GST_TIME_ARGS(segment.start));
    GST_OBJECT_LOCK(self);
    self->segment = segment;
    self->frame = frame;
    GST_OBJECT_UNLOCK(self);
    self->at_end = at_end;
    self->need_segment = TRUE;
    self->discont = TRUE;
    self->seqnum = gst_event_get_seqnum(event);
    if (flags & GST_SEEK_FLAG_SEGMENT) {
        GstMessage* message = gst_message_new_segment_start(GST_OBJECT(self), GST_FORMAT_TIME, (gint64)segment.start);
        gst_message_set_seqnum(message, self->seqnum);
        gst_element_post_message(GST_ELEMENT(self), message);
    }
    return TRUE;
}

static gboolean handle_seek(GstVornquixDec* self, GstEvent* event) {
    gdouble rate;
    GstFormat format;
    GstSeekFlags flags;
    gst_event_parse_seek(event, &rate, &format, &flags, NULL, NULL, NULL, NULL);
    if (format != GST_FORMAT_TIME || rate != 1.0) {
        GST_DEBUG_OBJECT(self, "only seeks in time at rate 1.0 are taken");
        return FALSE;
    }
    GST_OBJECT_LOCK(self);
    const gboolean loaded = self->module != NULL;
    GST_OBJECT_UNLOCK(self);
    if (!loaded) {
        /* Before the module has arrived: done once it plays. */
        GST_PAD_STREAM_LOCK(self->srcpad);
        gst_event_replace(&self->pending_seek, event);
        GST_PAD_STREAM_UNLOCK(self->srcpad);
        return TRUE;
    }
    const guint32 seqnum = gst_event_get_seqnum(event);
    const gboolean flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
    if (flush) {
        GstEvent* start = gst_event_new_flush_start();
        gst_event_set_seqnum(start, seqnum);
        gst_pad_push_event(self->srcpad, start);
    } else {
        gst_pad_pause_task(self->srcpad);
    }
    GST_PAD_STREAM_LOCK(self->srcpad);
    if (flush) {
        GstEvent* stop = gst_event_new_flush_stop(TRUE);
        gst_event_set_seqnum(stop, seqnum);
        gst_pad_push_event(self->srcpad, stop);
    }
    gboolean done = FALSE;
    if (self->player == NULL) {
        /* Loaded but not started yet: the task seeks first thing. */
        gst_event_replace(&self->pending_seek, event);
        done = TRUE;
    } else {
        done = seek_player(self, event);
    }
    gst_pad_start_task(self->srcpad, loop, self, NULL);
    GST_PAD_STREAM_UNLOCK(self->srcpad);
    return done;
}

/* ------------------------------------------------------------------------
 * Pads */

static gboolean src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    GstVornquixDec* self = GST_VORNQUIX_DEC(parent);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
        const gboolean done = handle_seek(self, event);
        gst_event_unref(event);
        return done;
    }
    /* Upstream has been read to its end: nothing is asked of it any more. */
    if (GST_EVENT_TYPE(event) == GST_EVENT_RECONFIGURE || GST_EVENT_TYPE(event) == GST_EVENT_QOS ||
        GST_EVENT_TYPE(event) == GST_EVENT_LATENCY || GST_EVENT_TYPE(event) == GST_EVENT_NAVIGATION) {
        gst_event_unref(event);
        return TRUE;
    }
    return gst_pad_event_default(pad, parent, event);
}

static gboolean src_query(GstPad* pad, GstObject* parent, GstQuery* query) {
    GstVornquixDec* self = GST_VORNQUIX_DEC(parent);
    GstFormat format;
    switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_DURATION: {
        gst_query_parse_duration(query, &format, NULL);
        GST_OBJECT_LOCK(self);
        const GstClockTime duration = song_duration(self);
        GST_OBJECT_UNLOCK(self);
        if (format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(duration)) return FALSE;
        gst_query_set_duration(query, GST_FORMAT_TIME, (gint64)duration);
        return TRUE;
    }
    case GST_QUERY_POSITION: {
        gst_query_parse_position(query, &format, NULL);
        GST_OBJECT_LOCK(self);
        const gboolean loaded = self->module != NULL;
        const GstClockTime position = self->segment.position;
        GST_OBJECT_UNLOCK(self);
        if (format != GST_FORMAT_TIME || !loaded) return FALSE;
        gst_query_set_position(query, GST_FORMAT_TIME, (gint64)position);
        return TRUE;
    }
    case GST_QUERY_SEEKING: {
        gst_query_parse_seeking(query, &format, NULL, NULL, NULL);
        if (format != GST_FORMAT_TIME) return FALSE;
        GST_OBJECT_LOCK(self);
        const gboolean loaded = self->module != NULL;
        const GstClockTime duration = song_duration(self);
        GST_OBJECT_UNLOCK(self);
        gst_query_set_seeking(query, GST_FORMAT_TIME, loaded, 0,
                              GST_CLOCK_TIME_IS_VALID(duration) ? (gint64)duration : -1);
        return TRUE;
    }
    case GST_QUERY_SEGMENT: {
        GST_OBJECT_LOCK(self);
        const GstSegment segment = self->segment;
        GST_OBJECT_UNLOCK(self);
        const gint64 start = (gint64)gst_segment_to_stream_time(&segment, GST_FORMAT_TIME, segment.start);
        const gint64 stop = GST_CLOCK_TIME_IS_VALID(segment.stop)
                                ? (gint64)gst_segment_to_stream_time(&segment, GST_FORMAT_TIME, segment.stop)
                                : -1;
        gst_query_set_segment(query, segment.rate, GST_FORMAT_TIME, start, stop);
        return TRUE;
    }
    default:
        return gst_pad_query_default(pad, parent, query);
    }
}

/* The task runs only while the source pad is active. */
static gboolean src_activate_mode(GstPad* pad, GstObject* parent, GstPadMode mode, gboolean active) {
    (void)parent;
    if (mode != GST_PAD_MODE_PUSH) return FALSE;
    return active ? TRUE : gst_pad_stop_task(pad);
}

static GstFlowReturn sink_chain(GstPad* pad, GstObject* parent, GstBuffer* buffer) {
    (void)pad;
    GstVornquixDec* self = GST_VORNQUIX_DEC(parent);
    if (self->module != NULL) {
        gst_buffer_unref(buffer);
        return GST_FLOW_EOS;
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        gst_buffer_unref(buffer);
        GST_ELEMENT_ERROR(self, STREAM, FAILED, (NULL), ("cannot read an input buffer"));
        return GST_FLOW_ERROR;
    }
    const gboolean too_large = (guint64)self->file->len + map.size > largest_module;
    if (!too_large) g_byte_array_append(self->file, map.data, (guint)map.size);
    gst_buffer_unmap(buffer, &map);
    gst_buffer_unref(buffer);
    if (too_large) {
        post_error(self, VQ_ERROR_UNSUPPORTED, "larger than 2 GiB");
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

static gboolean sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    (void)pad;
    GstVornquixDec* self = GST_VORNQUIX_DEC(parent);
    gboolean done = TRUE;
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_STREAM_START:
        self->have_group_id = gst_event_parse_group_id(event, &self->group_id);
        break;
    case GST_EVENT_FLUSH_STOP:
        if (self->module == NULL) g_byte_array_set_size(self->file, 0);
        break;
    case GST_EVENT_EOS:
        if (self->module == NULL) {
            /* A refusal has been posted as an error: the application stops. */
            if (load(self)) done = gst_pad_start_task(self->srcpad, loop, self, NULL);
        }
        break;
    default:
        /* Upstream's caps, byte segment and tags say nothing downstream needs. */
        break;
    }
    gst_event_unref(event);
    return done;
}

/* ------------------------------------------------------------------------
 * The element */

static void reset(GstVornquixDec* self) {
    vq_player_destroy(self->player);
    GST_OBJECT_LOCK(self);
    vq_module_free(self->module);
    self->module = NULL;
    self->player = NULL;
    self->rate = 0;
    self->frame = 0;
    gst_segment_init(&self->segment, GST_FORMAT_TIME);
    GST_OBJECT_UNLOCK(self);
    g_byte_array_set_size(self->file, 0);
    gst_event_replace(&self->pending_seek, NULL);
    self->f32 = FALSE;
    self->have_group_id = FALSE;
    self->sent_stream_start = FALSE;
    self->sent_tags = FALSE;
    self->need_segment = TRUE;
    self->discont = TRUE;
    self->at_end = FALSE;
    self->replay = FALSE;
    self->seqnum = GST_SEQNUM_INVALID;
    self->applied_interpolation = self->applied_stereo_separation = self->applied_repeat = -2;
}

static GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
    GstVornquixDec* self = GST_VORNQUIX_DEC(element);
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) reset(self);
    const GstStateChangeReturn result =
        GST_ELEMENT_CLASS(gst_vornquix_dec_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) reset(self);
    return result;
}

static void set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    GstVornquixDec* self = GST_VORNQUIX_DEC(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
    case prop_interpolation: self->interpolation = g_value_get_enum(value); break;
    case prop_stereo_separation: self->stereo_separation = g_value_get_int(value); break;
    case prop_repeat: self->repeat = g_value_get_int(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    GstVornquixDec* self = GST_VORNQUIX_DEC(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
    case prop_interpolation: g_value_set_enum(value, self->interpolation); break;
    case prop_stereo_separation: g_value_set_int(value, self->stereo_separation); break;
    case prop_repeat: g_value_set_int(value, self->repeat); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void finalize(GObject* object) {
    GstVornquixDec* self = GST_VORNQUIX_DEC(object);
    vq_player_destroy(self->player);
    vq_module_free(self->module);
    gst_event_replace(&self->pending_seek, NULL);
    g_byte_array_unref(self->file);
    G_OBJECT_CLASS(gst_vornquix_dec_parent_class)->finalize(object);
}

static void gst_vornquix_dec_class_init(GstVornquixDecClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GST_DEBUG_CATEGORY_INIT(vornquix_dec_debug, "vornquixdec", 0, "vornquix XM decoder");
    object_class->set_property = set_property;
    object_class->get_property = get_property;
    object_class->finalize = finalize;
    element_class->change_state = change_state;

    const GParamFlags flags = (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
    g_object_class_install_property(object_class, prop_interpolation,
        g_param_spec_enum("interpolation", "Interpolation", "How samples are read between their values",
                          GST_TYPE_VORNQUIX_INTERPOLATION, VQ_INTERPOLATION_LINEAR, flags));
    g_object_class_install_property(object_class, prop_stereo_separation,
        g_param_spec_int("stereo-separation", "Stereo separation",
                         "Stereo width in percent: 0 mono, 100 as the module pans, 200 twice as wide", 0, 200,
                         default_separation, flags));
    g_object_class_install_property(object_class, prop_repeat,
        g_param_spec_int("repeat", "Repeat",
                         "How often the song plays again after its first pass (-1: for ever); "
                         "with a repeat the duration is unknown",
                         VQ_REPEAT_FOREVER, G_MAXINT, 0, flags));

    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(element_class, "vornquix XM decoder", "Codec/Decoder/Audio",
                                          "Plays XM (Extended Module) songs with the vornquix player and mixer",
                                          "The vornquix developers <vornquix@localhost>");
    gst_type_mark_as_plugin_api(GST_TYPE_VORNQUIX_INTERPOLATION, 0);
}

static void gst_vornquix_dec_init(GstVornquixDec* self) {
    self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
    gst_pad_set_chain_function(self->sinkpad, sink_chain);
    gst_pad_set_event_function(self->sinkpad, sink_event);
    gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);

    self->srcpad = gst_pad_new_from_static_template(&src_template, "src");
    gst_pad_set_event_function(self->srcpad, src_event);
    gst_pad_set_query_function(self->srcpad, src_query);
    gst_pad_set_activatemode_function(self->srcpad, src_activate_mode);
    gst_element_add_pad(GST_ELEMENT(self), self->srcpad);

    self->file = g_byte_array_new();
    self->interpolation = VQ_INTERPOLATION_LINEAR;
    self->stereo_separation = default_separation;
    self->repeat = 0;
    reset(self);
}
