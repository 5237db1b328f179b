// The page's audio processor: plays the chunks of frames the page sends, in
// order, and tells the page how many song frames it has played by which
// frame of the audio clock. Where the page falls behind it plays silence and
// counts no song frames.
'use strict';

class VornquixFeed extends AudioWorkletProcessor {
    constructor() {
        super();
        this.chunks = [];   // {left, right}: Float32Arrays of one length
        this.offset = 0;    // frames of chunks[0] already played
        this.played = 0;    // song frames played
        this.quanta = 0;
        this.stopped = false;
        this.port.onmessage = (event) => {
            const message = event.data;
            if (message.stop) this.stopped = true;
            else this.chunks.push(message);
        };
    }

    process(inputs, outputs) {
        const channels = outputs[0];
        const left = channels[0];
        const right = channels.length > 1 ? channels[1] : null;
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
        // Some forty reports a second: enough for the page to keep ahead
        // and to place the frame being heard.
        this.quanta++;
        if (this.quanta % 8 === 0) {
            this.port.postMessage({played: this.played, clockFrame: currentFrame + length});
        }
        return !this.stopped;
    }
}

registerProcessor('vornquix-feed', VornquixFeed);
