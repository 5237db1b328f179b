// The page's audio processor: plays the chunks of frames the page sends, in
// order, and tells the page how many song frames it has played by which
// frame of the audio clock. Where the page falls behind it plays silence and
// counts no song frames. The page loads this file too, for the queue, where
// it has no audio processor and plays from its own thread.
'use strict';

// Chunks of stereo frames ({left, right}: Float32Arrays of one length),
// played in order.
class VornquixQueue {
    constructor() {
        this.chunks = [];
        this.offset = 0;  // frames of chunks[0] already played
        this.played = 0;  // song frames played
    }

    push(chunk) {
        this.chunks.push(chunk);
    }

    // Fills both outputs (right may be null), silence where the queue ran dry.
    play(left, right) {
        const length = left.length;
        let at = 0;
        while (at < length && this.chunks.length > 0) {
            const chunk = this.chunks[0];
            const take = Math.min(length - at, chunk.left.length - this.offset);
            left.set(chunk.left.subarray(this.offset, this.offset + take), at);
            if (right) right.set(chunk.right.subarray(this.offset, this.offset + take), at);
            at += take;
            this.offset += take;
            if (this.offset === chunk.left.length) {
                this.chunks.shift();
                this.offset = 0;
            }
        }
        left.fill(0, at);
        if (right) right.fill(0, at);
        this.played += at;
    }
}

if (typeof registerProcessor === 'function') {
    class VornquixFeed extends AudioWorkletProcessor {
        constructor() {
            super();
            this.queue = new VornquixQueue();
            this.quanta = 0;
            this.stopped = false;
            this.port.onmessage = (event) => {
                if (event.data.stop) this.stopped = true;
                else this.queue.push(event.data);
            };
        }

        process(inputs, outputs) {
            const channels = outputs[0];
            this.queue.play(channels[0], channels.length > 1 ? channels[1] : null);
            // Some forty reports a second: enough for the page to keep ahead
            // and to place the frame being heard.
            this.quanta++;
            if (this.quanta % 8 === 0) {
                this.port.postMessage({played: this.queue.played, clockFrame: currentFrame + channels[0].length});
            }
            return !this.stopped;
        }
    }

    registerProcessor('vornquix-feed', VornquixFeed);
}
