// The player's audio processor: plays what the player sends through the
// queue and reports how many song frames it has played by which frame of the
// audio clock.
import {VornquixQueue} from './vornquix-queue.mjs';

class VornquixProcessor extends AudioWorkletProcessor {
    constructor() {
        super();
        this.queue = new VornquixQueue();
        this.quanta = 0;
        this.stopped = false;
        this.port.onmessage = (event) => {
            const message = event.data;
            if (message.stop) this.stopped = true;
            else if ('paused' in message) this.queue.paused = message.paused;
            else this.queue.push(message);
        };
    }

    process(inputs, outputs) {
        const channels = outputs[0];
        this.queue.play(channels[0], channels.length > 1 ? channels[1] : null);
        // Some forty reports a second: enough to keep ahead and to place the
        // frame being heard.
        this.quanta++;
        if (this.quanta % 8 === 0) {
            this.port.postMessage({played: this.queue.played, clockFrame: currentFrame + channels[0].length});
        }
        return !this.stopped;
    }
}

registerProcessor('vornquix-player', VornquixProcessor);
