// vornquix for the web: XM modules loaded, asked about and played in the
// browser, over the library compiled to WebAssembly (vornquix-core.wasm,
// found beside this file). The package fetches nothing of its own beyond its
// own files and the addresses handed to load().
import createCore from './vornquix-core.mjs';
import {VornquixQueue, heardClockFrame} from './vornquix-queue.mjs';

// ---------------------------------------------------------------------------
// The library.

let corePromise = null;

// The library's one WebAssembly instance, instantiated on first use.
function core() {
    if (!corePromise) {
        corePromise = createCore().catch((error) => {
            corePromise = null;
            throw new VornquixError('io', 'the WebAssembly library did not load (' + error.message + ')');
        });
    }
    return corePromise;
}

const errorNames = {'-1': 'argument', '-2': 'memory', '-3': 'ended', '-4': 'io', '-5': 'format', '-6': 'unsupported'};

// Why a load failed, or the library refused a call: `code` names the kind
// ('io', 'format', 'unsupported', 'memory', 'argument', 'ended'), `reason`
// is the library's own line.
export class VornquixError extends Error {
    constructor(code, reason) {
        super(reason);
        this.name = 'VornquixError';
        this.code = code;
        this.reason = reason;
    }
}

// The library's version, "0.3.0", once it is loaded.
export async function version() {
    const c = await core();
    return c.UTF8ToString(c._vq_version_string());
}

// Runs `use(address)` with `size` bytes of the library's memory.
function withMemory(c, size, use) {
    const at = c._malloc(Math.max(size, 1));
    if (!at) throw new VornquixError('memory', 'out of memory');
    try {
        return use(at);
    } finally {
        c._free(at);
    }
}

// ---------------------------------------------------------------------------
// Loading.

// The bytes of a URL (string or URL), a Blob or File, an ArrayBuffer or a
// typed array.
async function readSource(source, signal) {
    if (source instanceof ArrayBuffer) return new Uint8Array(source);
    if (ArrayBuffer.isView(source)) return new Uint8Array(source.buffer, source.byteOffset, source.byteLength);
    if (typeof Blob !== 'undefined' && source instanceof Blob) {
        try {
            return new Uint8Array(await source.arrayBuffer());
        } catch (error) {
            throw new VornquixError('io', 'the file cannot be read (' + error.message + ')');
        }
    }
    if (typeof source === 'string' || source instanceof URL) {
        let response;
        try {
            response = await fetch(source, {signal});
        } catch (error) {
            if (error.name === 'AbortError') throw error;
            throw new VornquixError('io', String(source) + ' could not be fetched (' + error.message + ')');
        }
        if (!response.ok) {
            throw new VornquixError('io', String(source) + ': the server answered ' + response.status +
                (response.statusText ? ' ' + response.statusText : ''));
        }
        return new Uint8Array(await response.arrayBuffer());
    }
    throw new TypeError('load() takes a URL, a Blob or File, an ArrayBuffer or a typed array');
}

function reportLines(c, report, count, line) {
    const lines = [];
    for (let i = 0; i < count(report); i++) lines.push(c.UTF8ToString(line(report, i)));
    return lines;
}

// Loads a module from a URL, a File or Blob, an ArrayBuffer or a typed
// array. Rejects with a VornquixError carrying the loader's reason when the
// file is refused (or cannot be fetched or read).
export async function load(source, {signal} = {}) {
    const bytes = await readSource(source, signal);
    const c = await core();
    return withMemory(c, bytes.length + 4, (at) => {
        c.HEAPU8.set(bytes, at + 4);
        const module = c._vq_module_load_memory(at + 4, bytes.length, at);
        const report = c.HEAPU32[at >> 2];
        if (!report) {
            c._vq_module_free(module);
            throw new VornquixError('memory', 'out of memory');
        }
        try {
            if (!module) {
                const code = c._vq_report_error_code(report);
                throw new VornquixError(errorNames[code] || 'format', c.UTF8ToString(c._vq_report_error(report)));
            }
            return new Song(loadToken, c, module, {
                repairs: reportLines(c, report, c._vq_report_repair_count, c._vq_report_repair),
                warnings: reportLines(c, report, c._vq_report_warning_count, c._vq_report_warning),
                nothingToPlay: c._vq_report_nothing_to_play(report) === 1,
            });
        } finally {
            c._vq_report_free(report);
        }
    });
}

const loadToken = Symbol('load');

// A loaded module: what it holds, down to each pattern cell. Made by load();
// free() gives its memory back (and ends every Renderer and Player on it).
export class Song {
    constructor(token, c, handle, report) {
        if (token !== loadToken) throw new TypeError('songs are made by load()');
        this._c = c;
        this._handle = handle;
        this._users = new Set();
        const text = (f, ...args) => c.UTF8ToString(f(handle, ...args));
        this.title = text(c._vq_module_name);
        this.tracker = text(c._vq_module_tracker);
        this.channels = c._vq_module_channels(handle);
        this.orders = c._vq_module_orders(handle);
        this.restart = c._vq_module_restart(handle);
        this.patterns = c._vq_module_patterns(handle);
        this.instruments = Array.from({length: c._vq_module_instruments(handle)},
            (_, i) => text(c._vq_module_instrument_name, i));
        const seconds = c._vq_module_duration(handle);
        this.duration = seconds < 0 ? Infinity : seconds;
        this.repairs = report.repairs;
        this.warnings = report.warnings;
        this.nothingToPlay = report.nothingToPlay;
    }

    _live() {
        if (!this._handle) throw new Error('the song was freed');
        return this._handle;
    }

    // The pattern order `order` plays.
    orderPattern(order) {
        return checked(this._c._vq_module_order_pattern(this._live(), order), 'order ' + order);
    }

    patternRows(pattern) {
        return checked(this._c._vq_module_pattern_rows(this._live(), pattern), 'pattern ' + pattern);
    }

    // The cell as numbers: note (0 none, 1..96, 97 key-off), instrument
    // (0 none, else 1..128), volume column byte, effect (0..35), parameter.
    cell(pattern, row, channel) {
        const c = this._c;
        return withMemory(c, 20, (at) => {
            checked(c._vq_module_cell(this._live(), pattern, row, channel, at), 'cell ' + pattern + '/' + row + '/' + channel);
            const [note, instrument, volume, effect, param] = c.HEAP32.subarray(at >> 2, (at >> 2) + 5);
            return {note, instrument, volume, effect, param};
        });
    }

    // The cell as tracker text, "C-4 01 40 A0F".
    cellText(pattern, row, channel) {
        const c = this._c;
        return withMemory(c, 16, (at) => {
            checked(c._vq_module_cell_text(this._live(), pattern, row, channel, at, 16), 'cell ' + pattern + '/' + row + '/' + channel);
            return c.UTF8ToString(at);
        });
    }

    // A row's cells from channel `first` on, separated by '|', as many whole
    // cells as fit in `width` characters (all of them by default).
    rowText(pattern, row, {first = 0, width = 14 * this.channels} = {}) {
        const c = this._c;
        const size = Math.max(0, Math.min(width, 4096)) + 1;
        return withMemory(c, size, (at) => {
            checked(c._vq_module_row_text(this._live(), pattern, row, first, size - 1, at, size), 'row ' + pattern + '/' + row);
            return c.UTF8ToString(at);
        });
    }

    free() {
        if (!this._handle) return;
        for (const user of [...this._users]) user.free();
        this._c._vq_module_free(this._handle);
        this._handle = 0;
    }
}

function checked(result, what) {
    if (result < 0) throw new RangeError(what + ' is outside the song');
    return result;
}

// ---------------------------------------------------------------------------
// Rendering.

// A song position: order, pattern, row, speed (ticks per row), bpm, and the
// song time in seconds.
function readPosition(c, at) {
    const ints = c.HEAP32.subarray(at >> 2, (at >> 2) + 5);
    return {order: ints[0], pattern: ints[1], row: ints[2], speed: ints[3], bpm: ints[4], seconds: c.HEAPF64[(at + 24) >> 3]};
}

// vq_channel's fields as the library lays them out.
const channelBytes = 64;
function readChannel(c, at) {
    const i = at >> 2;
    return {
        note: c.HEAP32[i], instrument: c.HEAP32[i + 1], sample: c.HEAP32[i + 2], volume: c.HEAP32[i + 3],
        panning: c.HEAP32[i + 4], frequency: c.HEAPF64[(at + 24) >> 3], sounding: c.HEAP32[i + 8] === 1,
        muted: c.HEAP32[i + 9] === 1, peakLeft: c.HEAPF32[i + 10], peakRight: c.HEAPF32[i + 11],
        rmsLeft: c.HEAPF32[i + 12], rmsRight: c.HEAPF32[i + 13], struckFrame: Number(c.HEAP64[(at + 56) >> 3]),
    };
}

// Renders a song to frames on demand, as vornquix-render does: interleaved
// stereo, left first, at `rate` frames per second (8,000 to 192,000). Frames
// are counted on the renderer's own clock (frames rendered since it was
// made; seeks do not reset it).
export class Renderer {
    constructor(song, {rate = 44100} = {}) {
        const c = song._c;
        this._c = c;
        this._song = song;
        this.rate = rate;
        this._handle = c._vq_player_create(song._live(), rate);
        if (!this._handle) throw new RangeError('a renderer cannot run at ' + rate + ' frames a second (8,000 to 192,000)');
        this._buffer = 0;
        this._room = 0;  // bytes at _buffer
        this._scratch = c._malloc(channelBytes);
        song._users.add(this);
    }

    _live() {
        if (!this._handle) throw new Error('the renderer was freed');
        return this._handle;
    }

    _render(frames, bytesPerValue, f) {
        const c = this._c;
        const bytes = Math.max(0, Math.floor(frames)) * 2 * bytesPerValue;
        if (bytes > this._room) {
            c._free(this._buffer);
            this._buffer = c._malloc(bytes);
            this._room = this._buffer ? bytes : 0;
            if (!this._buffer) throw new VornquixError('memory', 'out of memory');
        }
        const written = f(this._live(), this._buffer, bytes / (2 * bytesPerValue));
        return written < 0 ? 0 : written;
    }

    // The next `frames` frames as 16-bit values (2 per frame): fewer, down to
    // none, only where the song ends.
    render(frames) {
        const n = this._render(frames, 2, this._c._vq_player_render_s16);
        return this._c.HEAP16.slice(this._buffer >> 1, (this._buffer >> 1) + 2 * n);
    }

    // The same as floats, full scale 1.0 (not clipped).
    renderFloat(frames) {
        const n = this._render(frames, 4, this._c._vq_player_render_f32);
        return this._c.HEAPF32.slice(this._buffer >> 2, (this._buffer >> 2) + 2 * n);
    }

    // Plays on from the last row start at or before `seconds`.
    seek(seconds) {
        checked(this._c._vq_player_seek_time(this._live(), seconds), 'time ' + seconds);
    }

    // Plays on from row `row` of order `order`.
    seekOrder(order, row = 0) {
        checked(this._c._vq_player_seek(this._live(), order, row), 'order ' + order + ' row ' + row);
    }

    // Where the last rendered frame stands.
    get position() {
        this._c._vq_player_position(this._live(), this._scratch);
        return readPosition(this._c, this._scratch);
    }

    // Where frame `frame` (of the renderer's clock) stood; null for one not
    // rendered yet or too long ago.
    positionAt(frame) {
        if (!(frame >= 0) || !Number.isFinite(frame)) return null;
        const ok = this._c._vq_player_position_at(this._live(), BigInt(Math.floor(frame)), this._scratch);
        return ok === 0 ? readPosition(this._c, this._scratch) : null;
    }

    // Frames rendered so far.
    get frames() {
        return Number(this._c._vq_player_frames(this._live()));
    }

    // True once the song has come back to a row it played.
    get ended() {
        return this._c._vq_player_ended(this._live()) === 1;
    }

    // How often the song plays again after its first pass: 0 once, Infinity
    // (or -1) without end.
    set repeat(count) {
        const n = count === Infinity ? -1 : count;
        if (!Number.isInteger(n) || n < -1) throw new RangeError('a repeat count of ' + count + ' (0 or more, or Infinity)');
        checked(this._c._vq_player_set_repeat(this._live(), n), 'a repeat count of ' + count);
    }

    // A gain on the whole mix, 0 to 4, faded in from the next block mixed.
    set volume(gain) {
        checked(this._c._vq_player_set_master_volume(this._live(), gain), 'a volume of ' + gain);
    }

    // Levels are measured only once asked for (they cost mixing time).
    set measureLevels(on) {
        this._c._vq_player_set_levels(this._live(), on ? 1 : 0);
    }

    // What track `channel` plays at the last rendered frame: note,
    // instrument, sample, volume, panning, frequency, sounding, muted, the
    // peak and RMS (left and right, full scale 1.0) of the last render call
    // while levels are measured, and the frame its note began.
    channel(channel) {
        checked(this._c._vq_player_channel(this._live(), channel, this._scratch), 'channel ' + channel);
        return readChannel(this._c, this._scratch);
    }

    setMute(channel, muted) {
        checked(this._c._vq_player_set_track_mute(this._live(), channel, muted ? 1 : 0), 'channel ' + channel);
    }

    free() {
        if (!this._handle) return;
        this._c._vq_player_destroy(this._handle);
        this._c._free(this._buffer);
        this._c._free(this._scratch);
        this._handle = 0;
        this._song._users.delete(this);
    }
}

// ---------------------------------------------------------------------------
// Playing.

const sliceFrames = 1024;     // frames per render call: the levels' grain
const chunkSlices = 8;        // render calls per message to the audio processor
const keptSlices = 512;       // levels kept: more than any lead a player keeps
const worklets = new WeakMap();  // AudioContext -> the processor's loading

function workletLoaded(context) {
    let loading = worklets.get(context);
    if (!loading) {
        loading = context.audioWorklet.addModule(new URL('./vornquix-worklet.mjs', import.meta.url)).catch((error) => {
            worklets.delete(context);
            throw new VornquixError('io', 'the audio processor did not load (' + error.message + ')');
        });
        worklets.set(context, loading);
    }
    return loading;
}

// Plays a song through an AudioContext (the player's own unless one is
// given), in an AudioWorklet, or in a ScriptProcessorNode where the browser
// has no AudioWorklet. It keeps `lead` seconds of sound handed over ahead of
// what is heard; its position, row events and levels follow what is heard.
// Events: 'statechange' (see state), 'row' (detail: the position),
// 'ended'.
export class Player extends EventTarget {
    constructor(song, {context = null, destination = null, repeat = 0, volume = 1, lead = 0.5, levels = false} = {}) {
        super();
        this.song = song;
        this._ownContext = !context;
        this.context = context || new AudioContext();
        this.renderer = new Renderer(song, {rate: this.context.sampleRate});
        this.renderer.repeat = repeat;
        this._repeat = repeat;
        this.renderer.measureLevels = levels;
        this._levels = levels;
        this._lead = Math.max(0.1, lead);
        this._gain = this.context.createGain();
        this._gain.connect(destination || this.context.destination);
        this._volume = 1;
        this.volume = volume;
        this._state = 'stopped';
        this._stream = null;
        this._heldFrame = 0;
        this._shownRow = -1;
        this._history = [];
        this._nextSlice = 0;
        this._frameRequest = 0;
        this._onState = () => this._contextChanged();
        this.context.addEventListener('statechange', this._onState);
        this._wake = () => this._resumeContext();
        this._awake = false;
        song._users.add(this);
    }

    // 'playing', 'paused', 'stopped' (at the start, or where a seek put it)
    // or 'ended'. While 'playing' with the AudioContext suspended or
    // interrupted by the browser, the clock holds and the player resumes it
    // when the page shows again or at the next click, tap or key.
    get state() {
        return this._state;
    }

    get duration() {
        return this.song.duration;
    }

    // The song position heard now: order, pattern, row, speed, bpm, seconds.
    get position() {
        return this.renderer.positionAt(this._audibleFrame()) || this.renderer.position;
    }

    get currentTime() {
        return this.position.seconds;
    }

    // The volume, a gain on the sound (1 as the song is).
    get volume() {
        return this._volume;
    }

    set volume(gain) {
        if (!(gain >= 0)) throw new RangeError('a volume of ' + gain);
        this._volume = gain;
        this._gain.gain.setTargetAtTime(gain, this.context.currentTime, 0.01);
    }

    // How often the song plays again after its first pass: 0 once, Infinity
    // (or -1) without end.
    get repeat() {
        return this._repeat;
    }

    set repeat(count) {
        this.renderer.repeat = count;
        this._repeat = count;
        // Raised after the song's end was handed over, it plays on.
        if (this._stream && this._stream.drained) {
            this._stream.drained = false;
            this._feed();
        }
    }

    // Starts or resumes the sound; after the end, from the start. Resolves
    // once the sound is handed to the browser.
    async play() {
        if (this._state === 'ended') this.renderer.seek(0);
        if (this.context.audioWorklet) await workletLoaded(this.context);
        if (this._state === 'playing') return;
        const resuming = this._state === 'paused' && this._stream;
        this._setState('playing');
        if (resuming) this._stream.pause(false);
        else this._startStream();
        this._resumeContext();
        this._tick();
    }

    // Holds the sound where it is; play() goes on from there.
    pause() {
        if (this._state !== 'playing') return;
        this._audibleFrame();
        if (this._stream) this._stream.pause(true);
        this._setState('paused');
    }

    // Silent, back at the song's start.
    stop() {
        this._closeStream();
        this.renderer.seek(0);
        this._heldFrame = this.renderer.frames;
        this._setState('stopped');
    }

    // Plays on (or holds, when paused) from the last row start at or before
    // `seconds`; a RangeError outside the song.
    seek(seconds) {
        this.renderer.seek(seconds);
        this._afterSeek();
    }

    // Plays on from row `row` of order `order`.
    seekOrder(order, row = 0) {
        this.renderer.seekOrder(order, row);
        this._afterSeek();
    }

    // Each channel's level in the sound heard now: peakLeft, peakRight,
    // rmsLeft, rmsRight (full scale 1.0). The first call starts measuring:
    // until then levels read 0, and the sound already handed over keeps 0
    // (pass levels: true to measure from the start).
    levels() {
        if (!this._levels) {
            this._levels = true;
            this.renderer.measureLevels = true;
        }
        const frame = this._audibleFrame();
        const slice = this._history.find((s) => s && frame >= s.first && frame < s.first + s.frames);
        return Array.from({length: this.song.channels}, (_, i) => {
            const v = slice ? slice.levels.subarray(4 * i, 4 * i + 4) : [0, 0, 0, 0];
            return {peakLeft: v[0], peakRight: v[1], rmsLeft: v[2], rmsRight: v[3]};
        });
    }

    // Ends the player (and the AudioContext it made); the song lives on.
    destroy() {
        if (!this.song._users.delete(this)) return;
        this._closeStream();
        this._sleep();
        this.context.removeEventListener('statechange', this._onState);
        this._gain.disconnect();
        if (this._ownContext) this.context.close();
        this.renderer.free();
        this._state = 'stopped';
    }

    free() {
        this.destroy();
    }

    _setState(state) {
        if (state === this._state) return;
        this._state = state;
        this.dispatchEvent(new Event('statechange'));
    }

    _afterSeek() {
        if (this._state === 'ended') this._setState('stopped');
        if (this._state === 'stopped') {
            this._heldFrame = this.renderer.frames;
        } else {
            this._startStream();
        }
        this._tick();
    }

    // One stream per start or seek, so that a seek is heard at once. Stream
    // frames count from its start; `base` places them on the renderer's
    // clock.
    _startStream() {
        this._closeStream();
        const stream = {base: this.renderer.frames, handed: 0, played: 0, clockFrame: 0, reported: false, heard: 0,
            drained: false, send: null, pause: null, close: null};
        const report = (played, clockFrame) => {
            if (this._stream !== stream) return;
            stream.played = played;
            stream.clockFrame = clockFrame;
            stream.reported = true;
            this._feed();
            this._tick();
        };
        const context = this.context;
        if (context.audioWorklet) {
            const node = new AudioWorkletNode(context, 'vornquix-player',
                {numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2]});
            node.port.onmessage = (event) => report(event.data.played, event.data.clockFrame);
            node.connect(this._gain);
            stream.send = (left, right) => node.port.postMessage({left, right}, [left.buffer, right.buffer]);
            stream.pause = (paused) => node.port.postMessage({paused});
            stream.close = () => {
                node.port.postMessage({stop: true});
                node.disconnect();
            };
        } else {
            const node = context.createScriptProcessor(4096, 0, 2);
            const queue = new VornquixQueue();
            node.onaudioprocess = (event) => {
                const output = event.outputBuffer;
                queue.play(output.getChannelData(0), output.getChannelData(1));
                report(queue.played, Math.round(event.playbackTime * context.sampleRate) + output.length);
            };
            node.connect(this._gain);
            stream.send = (left, right) => queue.push({left, right});
            stream.pause = (paused) => {
                queue.paused = paused;
            };
            stream.close = () => {
                node.onaudioprocess = null;
                node.disconnect();
            };
        }
        this._stream = stream;
        if (this._state === 'paused') stream.pause(true);
        this._feed();
    }

    _closeStream() {
        const stream = this._stream;
        if (!stream) return;
        this._heldFrame = stream.base + stream.heard;
        stream.close();
        this._stream = null;
    }

    // Hands over sound until the stream is `lead` seconds ahead of what it
    // played.
    _feed() {
        const stream = this._stream;
        if (!stream) return;
        const lead = Math.round(this._lead * this.context.sampleRate);
        const renderer = this.renderer;
        while (!stream.drained && stream.handed - stream.played < lead) {
            const left = new Float32Array(sliceFrames * chunkSlices);
            const right = new Float32Array(sliceFrames * chunkSlices);
            let count = 0;
            for (let s = 0; s < chunkSlices; s++) {
                const first = renderer.frames;
                const frames = renderer.renderFloat(sliceFrames);
                const n = frames.length >> 1;
                for (let i = 0; i < n; i++) {
                    left[count + i] = frames[2 * i];
                    right[count + i] = frames[2 * i + 1];
                }
                count += n;
                if (n > 0 && this._levels) this._keepLevels(first, n);
                if (n < sliceFrames) {
                    stream.drained = true;
                    break;
                }
            }
            if (count === 0) break;
            stream.send(left.subarray(0, count).slice(), right.subarray(0, count).slice());
            stream.handed += count;
        }
    }

    _keepLevels(first, frames) {
        const channels = this.song.channels;
        const levels = new Float32Array(4 * channels);
        for (let i = 0; i < channels; i++) {
            const c = this.renderer.channel(i);
            levels.set([c.peakLeft, c.peakRight, c.rmsLeft, c.rmsRight], 4 * i);
        }
        this._history[this._nextSlice] = {first, frames, levels};
        this._nextSlice = (this._nextSlice + 1) % keptSlices;
    }

    // The frame of the renderer's clock heard now: the audio clock's output
    // frame placed against the processor's last report. It holds while the
    // player is paused or the AudioContext is not running.
    _audibleFrame() {
        const stream = this._stream;
        const context = this.context;
        if (!stream) return this._heldFrame;
        if (!stream.reported || this._state !== 'playing' || context.state !== 'running') {
            return stream.base + stream.heard;
        }
        const frame = stream.played - (stream.clockFrame - heardClockFrame(context));
        stream.heard = Math.min(Math.max(frame, stream.heard), stream.played);
        return stream.base + stream.heard;
    }

    // Row events and the end, on each report of the processor and each
    // display frame while playing.
    _tick() {
        const stream = this._stream;
        const at = this.position;
        const row = at.order * 256 + at.row;
        if (row !== this._shownRow) {
            this._shownRow = row;
            this.dispatchEvent(new CustomEvent('row', {detail: at}));
        }
        if (stream && stream.drained && stream.reported && stream.played >= stream.handed && this._state === 'playing') {
            this._closeStream();
            this._setState('ended');
            this.dispatchEvent(new Event('ended'));
        }
        if (this._state === 'playing' && !this._frameRequest && typeof requestAnimationFrame === 'function') {
            this._frameRequest = requestAnimationFrame(() => {
                this._frameRequest = 0;
                if (this._stream || this._state === 'playing') this._tick();
            });
        }
    }

    // The browser suspended or interrupted the AudioContext (another tab's
    // sound, a call, the page hidden): the clock holds, and the player asks
    // for the sound again when the page shows or at the next gesture.
    _contextChanged() {
        if (this.context.state === 'running') this._sleep();
        else if (this.context.state !== 'closed' && this._state === 'playing') this._watchForReturn();
        this._tick();
    }

    _watchForReturn() {
        if (this._awake || typeof document === 'undefined') return;
        this._awake = true;
        document.addEventListener('visibilitychange', this._wake);
        for (const type of ['pointerdown', 'keydown', 'touchend']) window.addEventListener(type, this._wake, true);
    }

    _sleep() {
        if (!this._awake) return;
        this._awake = false;
        document.removeEventListener('visibilitychange', this._wake);
        for (const type of ['pointerdown', 'keydown', 'touchend']) window.removeEventListener(type, this._wake, true);
    }

    _resumeContext() {
        const context = this.context;
        if (this._state !== 'playing' || context.state === 'running' || context.state === 'closed') return;
        if (typeof OfflineAudioContext !== 'undefined' && context instanceof OfflineAudioContext) return;
        this._watchForReturn();
        if (typeof document === 'undefined' || !document.hidden) context.resume().catch(() => {});
    }
}
