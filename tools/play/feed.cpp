// The feed: a library player rendered block by block into the ring a sound
// device loops, a little ahead of what is heard, with where the song stood
// at each block's end so the screen shows what is heard, not what is mixed.
#include <algorithm>
#include <cstring>

#include "play.h"

namespace {

// Ahead of the device by a few of its buffers: keys act within about this.
constexpr int32_t lead_divisor = 6;  // a sixth of a second
constexpr int32_t ring_divisor = 1;  // the ring holds a second

// Copies `frames` frames into the ring at absolute frame `at`, wrapping.
void put(Feed& feed, int64_t at, const int16_t* pcm, int64_t frames) {
    int64_t index = (at - feed.base) % feed.ring_frames;
    while (frames > 0) {
        const int64_t n = std::min<int64_t>(frames, feed.ring_frames - index);
        if (pcm != nullptr) {
            std::memcpy(&feed.ring[static_cast<size_t>(index) * 2], pcm, static_cast<size_t>(n) * 4);
            pcm += n * 2;
        } else {
            std::memset(&feed.ring[static_cast<size_t>(index) * 2], 0, static_cast<size_t>(n) * 4);
        }
        frames -= n;
        index = 0;
    }
}

// Renders one block of the song (or silence past its end) into the ring.
void render_block(Feed& feed) {
    if (feed.song_end >= 0) {
        put(feed, feed.silent, nullptr, feed.block);
        feed.silent += feed.block;
        return;
    }
    const long got = vq_player_render_s16(feed.player, feed.scratch.data(), static_cast<size_t>(feed.block));
    const int64_t frames = got > 0 ? got : 0;
    if (frames > 0) {
        put(feed, feed.filled, feed.scratch.data(), frames);
        feed.filled += frames;
        BlockMark mark{feed.filled, {}, {}};
        vq_player_position(feed.player, &mark.position);
        for (int t = 0; t < feed.tracks; t++) {
            vq_channel channel{};
            if (vq_player_channel(feed.player, t, &channel) == VQ_OK)
                mark.levels[static_cast<size_t>(t)] = std::max(channel.peak_left, channel.peak_right);
        }
        feed.marks.push_back(mark);
    }
    if (frames < feed.block) {
        feed.song_end = feed.filled;
        feed.silent = feed.filled;
    }
}

// Everything rendered is dropped; the ring starts at `at`.
void rebase(Feed& feed, int64_t at) {
    feed.base = at;
    feed.filled = at;
    feed.silent = at;
    feed.marks.clear();
}

void fill(Feed& feed, int64_t heard) {
    const int64_t wanted = heard + feed.lead;
    while ((feed.song_end >= 0 ? feed.silent : feed.filled) < wanted) render_block(feed);
}

}  // namespace

void feed_init(Feed& feed, DeviceWatch& device, vq_player* player, int32_t rate) {
    feed = Feed{};
    feed.device = &device;
    feed.player = player;
    feed.rate = rate;
    feed.block = block_length_for(rate);
    feed.lead = rate / lead_divisor;
    feed.ring_frames = rate / ring_divisor;
    feed.ring.assign(static_cast<size_t>(feed.ring_frames) * 2, 0);
    feed.scratch.assign(static_cast<size_t>(feed.block) * 2, 0);
}

void feed_start(Feed& feed) {
    rebase(feed, 0);
    fill(feed, 0);
    device_watch_play(*feed.device, feed.ring.data(), feed.ring_frames);
}

int64_t feed_audible(const Feed& feed) {
    if (feed.held >= 0) return feed.held;
    // Should the pump fall behind the device, the frames it missed are
    // rendered unheard and play goes on in step with the device.
    return feed.base + static_cast<int64_t>(device_watch_played(*feed.device));
}

void feed_pump(Feed& feed) {
    if (feed.held >= 0) return;
    const int64_t heard = feed_audible(feed);
    while (feed.marks.size() > 1 && feed.marks.front().end <= heard) feed.marks.pop_front();
    fill(feed, heard);
}

vq_position feed_position(const Feed& feed) { return feed_position_at(feed, feed_audible(feed)); }

vq_position feed_position_at(const Feed& feed, int64_t heard) {
    vq_position at{};
    vq_player_position(feed.player, &at);  // before any block: the start
    for (const BlockMark& mark : feed.marks) {
        at = mark.position;
        if (mark.end > heard) {
            at.seconds -= static_cast<double>(mark.end - heard) / feed.rate;
            break;
        }
    }
    if (at.seconds < 0) at.seconds = 0;
    return at;
}

std::array<float, max_tracks> feed_heard_levels(const Feed& feed) {
    const int64_t heard = feed_audible(feed);
    for (const BlockMark& mark : feed.marks)
        if (mark.end > heard) return mark.levels;
    return feed.marks.empty() ? std::array<float, max_tracks>{} : feed.marks.back().levels;
}

void feed_levels(Feed& feed, int tracks) {
    feed.tracks = std::clamp(tracks, 0, max_tracks);
    vq_player_set_levels(feed.player, feed.tracks > 0 ? 1 : 0);
}

int64_t feed_ahead(const Feed& feed) {
    const int64_t end = feed.song_end >= 0 ? feed.song_end : feed.filled;
    return std::max<int64_t>(end - feed_audible(feed), 0);
}

bool feed_finished(const Feed& feed) { return feed.song_end >= 0 && feed_audible(feed) >= feed.song_end; }

void feed_pause(Feed& feed) {
    if (feed.held >= 0) return;
    device_watch_stop(*feed.device);
    feed.held = feed_audible(feed);
}

void feed_resume(Feed& feed) {
    if (feed.held < 0) return;
    const int64_t at = feed.held;
    feed.held = -1;
    // What was rendered but not heard moves to the ring's start, where the
    // device begins again.
    const int64_t offset = (at - feed.base) % feed.ring_frames;
    std::rotate(feed.ring.begin(), feed.ring.begin() + offset * 2, feed.ring.end());
    feed.base = at;
    fill(feed, at);
    device_watch_play(*feed.device, feed.ring.data(), feed.ring_frames);
}

void feed_restart(Feed& feed) {
    const bool paused = feed.held >= 0;
    const int64_t at = feed_audible(feed);
    if (!paused) device_watch_stop(*feed.device);
    rebase(feed, at);
    feed.song_end = -1;
    fill(feed, at);
    if (paused) {
        feed.held = at;
        // Resuming moves the ring by the hold's offset: none here.
        return;
    }
    device_watch_play(*feed.device, feed.ring.data(), feed.ring_frames);
}

void feed_continue(Feed& feed) {
    if (feed.song_end < 0) return;
    // The silence written after the end is rendered over.
    feed.song_end = -1;
    feed.silent = feed.filled;
    if (feed.held < 0) fill(feed, feed_audible(feed));
}

void feed_stop(Feed& feed) {
    device_watch_stop(*feed.device);
    feed.held = -1;
}
