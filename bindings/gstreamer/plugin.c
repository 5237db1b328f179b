/* The vornquix GStreamer plugin: the XM type finder and the decoder, both
 * ranked above the other module players' so that decodebin and playbin
 * hand XM files to vornquix. */
#include <gst/gst.h>
#include <vornquix/vornquix.h>

#include "decoder.h"

/* Above the other module decoders (PRIMARY + 2 at most in GStreamer's own
 * plugins) and, for the type finder, above the generic module one, which
 * calls an XM file audio/x-mod. */
#define vornquix_rank (GST_RANK_PRIMARY + 10)

/* An XM module this player reads, by the library's own probe of the first
 * bytes: only those come to vornquixdec; a version or channel count it
 * cannot play is left to the generic module type and its decoders. */
static void find_xm(GstTypeFind* find, gpointer caps) {
    guint64 size = VQ_PROBE_SIZE;
    const guint8* data = gst_type_find_peek(find, 0, VQ_PROBE_SIZE);
    if (data == NULL) {
        const guint64 length = gst_type_find_get_length(find);
        if (length == 0 || length >= VQ_PROBE_SIZE) return;
        size = length;
        data = gst_type_find_peek(find, 0, (guint)length);
        if (data == NULL) return;
    }
    if (vq_probe(data, (size_t)size, NULL) == VQ_PROBE_XM)
        gst_type_find_suggest(find, GST_TYPE_FIND_MAXIMUM, (GstCaps*)caps);
}

static gboolean plugin_init(GstPlugin* plugin) {
    gst_tag_register(VORNQUIX_TAG_MODULE_CHANNELS, GST_TAG_FLAG_META, G_TYPE_UINT, "module channels",
                     "number of tracks (channels) of the module's patterns", gst_tag_merge_use_first);
    GstCaps* caps = gst_caps_new_empty_simple("audio/x-xm");
    const gboolean found = gst_type_find_register(plugin, "audio/x-xm", vornquix_rank, find_xm, "xm", caps,
                                                  caps, (GDestroyNotify)gst_caps_unref);
    return found && gst_element_register(plugin, "vornquixdec", vornquix_rank, GST_TYPE_VORNQUIX_DEC);
}

/* GStreamer's own macro leaves its reserved fields to be zeroed. */
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, vornquix,
                  "XM (Extended Module) songs played by the vornquix library", plugin_init, VORNQUIX_VERSION,
                  GST_LICENSE_UNKNOWN, "vornquix", "vornquix")
