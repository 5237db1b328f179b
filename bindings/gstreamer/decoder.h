/* vornquixdec: XM modules in, raw stereo audio out, through libvornquix. */
#ifndef VORNQUIX_GST_DECODER_H
#define VORNQUIX_GST_DECODER_H

#include <gst/gst.h>

G_BEGIN_DECLS

#define GST_TYPE_VORNQUIX_DEC (gst_vornquix_dec_get_type())
G_DECLARE_FINAL_TYPE(GstVornquixDec, gst_vornquix_dec, GST, VORNQUIX_DEC, GstElement)

/* The tag that carries the module's number of tracks (pattern channels). */
#define VORNQUIX_TAG_MODULE_CHANNELS "module-channels"

G_END_DECLS

#endif
