// The frames a player has handed over and not yet played: chunks of stereo
// frames ({left, right}: Float32Arrays of one length), played in order.
// Paused, or where the player fell behind, it plays silence and counts no
// song frames. Used by the audio processor (vornquix-worklet.mjs) and, where
// the browser has no AudioWorklet, on the page's own thread.
export class VornquixQueue {
    constructor() {
        this.chunks = [];
        this.offset = 0;  // frames of chunks[0] already played
        this.played = 0;  // song frames played
        this.paused = false;
    }

    push(chunk) {
        this.chunks.push(chunk);
    }

    // Fills both outputs (right may be null), silence where nothing plays.
    play(left, right) {
        const length = left.length;
        let at = 0;
        while (!this.paused && at < length && this.chunks.length > 0) {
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

// The frame of the audio clock that is heard now: the output's timestamp
// where the browser gives one, else the current time less the output's
// latency.
export function heardClockFrame(context) {
    const stamp = context.getOutputTimestamp ? context.getOutputTimestamp() : null;
    if (stamp && stamp.contextTime > 0) {
        const since = Math.max(0, performance.now() - stamp.performanceTime) / 1000;
        return (stamp.contextTime + since) * context.sampleRate;
    }
    return (context.currentTime - (context.outputLatency || context.baseLatency || 0)) * context.sampleRate;
}
