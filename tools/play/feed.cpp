// The feed: a library player as the source of the output's feeder, with
// where the song stood at each block's end (and the tracks' peaks there) in
// the library's own terms, so the screen shows what is heard, not what is
// rendered.
#include <algorithm>

#include "play.h"

namespace {

// Ahead of the device by a few of its buffers: keys act within about this.
constexpr int32_t lead_divisor = 6;  // a sixth of a second
constexpr int32_t ring_seconds = 1;

int32_t render_player(void* context, int16_t* pcm, int32_t frames, FeedMark& mark) {
    Feed& feed = *static_cast<Feed*>(context);
    const long got = vq_player_render_s16(feed.player, pcm, static_cast<size_t>(frames));
    vq_position at{};
    vq_player_position(feed.player, &at);
    mark.spot = {at.order, at.pattern, at.row, at.speed, at.bpm, at.seconds};
    for (int t = 0; t < feed.tracks; t++) {
        vq_channel channel{};
        if (vq_player_channel(feed.player, t, &channel) == VQ_OK)
            mark.levels[static_cast<size_t>(t)] = std::max(channel.peak_left, channel.peak_right);
    }
    return got > 0 ? static_cast<int32_t>(got) : 0;
}

}  // namespace

void feed_init(Feed& feed, DeviceWatch& watch, vq_player* player, int32_t rate) {
    feed.player = player;
    feed.tracks = 0;
    const int32_t block = block_length_for(rate);
    feeder_init(feed.feeder, watch, FeedSource{render_player, &feed}, rate, ring_seconds * rate / block,
                rate / lead_divisor);
}

vq_position feed_position(const Feed& feed) { return feed_position_at(feed, feeder_heard(feed.feeder)); }

vq_position feed_position_at(const Feed& feed, int64_t frame) {
    vq_position at{};
    SongSpot spot{};
    if (!feeder_spot_at(feed.feeder, frame, spot)) {
        vq_player_position(feed.player, &at);  // before any block: the start
        return at;
    }
    return {spot.order, spot.pattern, spot.row, spot.speed, spot.bpm, spot.seconds};
}

std::array<float, max_tracks> feed_heard_levels(const Feed& feed) {
    const FeedMark* mark = feeder_mark_at(feed.feeder, feeder_heard(feed.feeder));
    return mark != nullptr ? mark->levels : std::array<float, max_tracks>{};
}

void feed_levels(Feed& feed, int tracks) {
    feed.tracks = std::clamp(tracks, 0, max_tracks);
    vq_player_set_levels(feed.player, feed.tracks > 0 ? 1 : 0);
}
