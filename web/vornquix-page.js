// The page around the presentation: the start gesture, the audio (blocks
// pulled from the player and handed to an audio processor), the song's name
// and position, modules picked or dropped, and the end on Escape. The
// WebAssembly side (vornquix.js) draws the pictures and asks this page which
// song frame is being heard.
'use strict';

(function () {
    const rate = 44100;        // the player's frames per second
    const leadSeconds = 1.0;   // sound handed over ahead of the audio clock
    const chunkBlocks = 10;    // blocks per message to the audio processor
    const largestModule = 64 << 20;

    const element = (id) => document.getElementById(id);
    const view = {
        stage: element('stage'), overlay: element('overlay'), overlayText: element('overlay-text'),
        song: element('song'), position: element('position'), file: element('file'),
        message: element('message'), repairs: element('repairs'), warnings: element('warnings'),
    };

    const page = {
        ready: false,     // the WebAssembly side runs
        started: false,   // the start gesture came
        ended: false,     // Escape was pressed
        context: null,    // the AudioContext
        audioReady: false, // its processor is loaded
        stream: null,     // the playing song's audio
        song: null,       // {title, name, orders, channels}
        shown: '',
    };

    // -----------------------------------------------------------------------
    // The player's side.

    function report(title) {
        const lines = (count, line) => {
            const all = [];
            for (let i = 0; i < count(); i++) all.push(UTF8ToString(line(i)));
            return all;
        };
        return {
            title: title,
            error: UTF8ToString(Module._page_report_error()),
            name: UTF8ToString(Module._page_report_name()).trim(),
            orders: Module._page_report_orders(),
            channels: Module._page_report_channels(),
            repairs: lines(Module._page_report_repair_count, Module._page_report_repair),
            warnings: lines(Module._page_report_warning_count, Module._page_report_warning),
        };
    }

    // The next `blocks` blocks of the song: 16-bit stereo frames, left first.
    function pullBlocks(blocks) {
        const at = Module._page_render(blocks) >> 1;
        const frames = Module._page_rendered_frames();
        return Module.HEAP16.slice(at, at + frames * 2);
    }

    function positionAt(frame) {
        const packed = Module._page_position(frame);
        return {order: packed >> 8, row: packed & 255};
    }

    // -----------------------------------------------------------------------
    // Audio: one stream per song. The processor plays what it is sent and
    // reports the song frames played by a frame of the audio clock; the page
    // keeps about a second ahead of it.

    function workletStream(context) {
        const node = new AudioWorkletNode(context, 'vornquix-feed',
            {numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2]});
        const stream = newStreamState();
        node.port.onmessage = (event) => {
            stream.played = event.data.played;
            stream.clockFrame = event.data.clockFrame;
            stream.reported = true;
            feed();
        };
        node.connect(context.destination);
        stream.send = (left, right) => node.port.postMessage({left, right}, [left.buffer, right.buffer]);
        stream.close = () => {
            node.port.postMessage({stop: true});
            node.disconnect();
        };
        return stream;
    }

    // Where the page is not a secure context there is no AudioWorklet: the
    // older processor node, run on the page's own thread.
    function scriptStream(context) {
        const node = context.createScriptProcessor(4096, 0, 2);
        const stream = newStreamState();
        const queue = new VornquixQueue();  // from vornquix-audio.js
        node.onaudioprocess = (event) => {
            const output = event.outputBuffer;
            queue.play(output.getChannelData(0), output.getChannelData(1));
            stream.played = queue.played;
            stream.clockFrame = Math.round(event.playbackTime * context.sampleRate) + output.length;
            stream.reported = true;
            feed();
        };
        node.connect(context.destination);
        stream.send = (left, right) => queue.push({left, right});
        stream.close = () => {
            node.onaudioprocess = null;
            node.disconnect();
        };
        return stream;
    }

    function newStreamState() {
        return {handed: 0, played: 0, clockFrame: 0, reported: false, heard: 0, peak: 0, send: null, close: null};
    }

    // Hands over blocks until the stream is a second ahead of what it played.
    function feed() {
        const stream = page.stream;
        if (!stream || page.ended) return;
        const lead = Math.round(leadSeconds * rate);
        while (stream.handed - stream.played < lead) {
            const frames = pullBlocks(chunkBlocks);
            const count = frames.length >> 1;
            if (count === 0) return;
            const left = new Float32Array(count);
            const right = new Float32Array(count);
            let peak = stream.peak;
            for (let i = 0; i < count; i++) {
                const l = frames[2 * i];
                const r = frames[2 * i + 1];
                left[i] = l / 32768;
                right[i] = r / 32768;
                peak = Math.max(peak, Math.abs(l), Math.abs(r));
            }
            stream.peak = peak;
            stream.send(left, right);
            stream.handed += count;
        }
    }

    function startStream() {
        if (page.stream) page.stream.close();
        page.stream = null;
        if (!page.context || page.ended) return;
        const context = page.context;
        page.stream = context.audioWorklet ? workletStream(context) : scriptStream(context);
        feed();
    }

    // The song frame being heard now: the audio clock's output frame, placed
    // against the processor's last report.
    function audibleFrame() {
        const stream = page.stream;
        const context = page.context;
        if (!stream || !stream.reported || !context) return stream ? stream.heard : 0;
        let clock;
        const stamp = context.getOutputTimestamp ? context.getOutputTimestamp() : null;
        if (stamp && stamp.contextTime > 0) {
            const since = Math.max(0, performance.now() - stamp.performanceTime) / 1000;
            clock = (stamp.contextTime + since) * context.sampleRate;
        } else {
            clock = (context.currentTime - (context.outputLatency || context.baseLatency || 0)) * context.sampleRate;
        }
        const frame = stream.played - (stream.clockFrame - clock);
        stream.heard = Math.min(Math.max(frame, stream.heard), stream.played);
        return stream.heard;
    }

    // The first click or key: browsers start sound only after a gesture.
    function begin() {
        if (page.started || page.ended || !page.ready) return;
        page.started = true;
        let context;
        try {
            context = new AudioContext({sampleRate: rate, latencyHint: 'playback'});
        } catch (error) {
            say('This browser cannot play sound here (' + error.message + '); the pictures run silent.', true);
            view.overlay.hidden = true;
            return;
        }
        page.context = context;
        // Without a gesture the browser may hold the sound back: the start
        // screen stays until it runs.
        const showState = () => {
            if (!page.ended) view.overlay.hidden = context.state === 'running';
        };
        context.onstatechange = showState;
        context.resume();
        showState();
        if (context.sampleRate !== rate) {
            say('The browser mixes at ' + context.sampleRate + ' Hz and resamples the song\'s ' + rate + ' Hz.');
        }
        const loaded = context.audioWorklet ? context.audioWorklet.addModule('vornquix-audio.js') : Promise.resolve();
        loaded.then(() => {
            page.audioReady = true;
            startStream();
        }, (error) => {
            say('The audio processor did not load (' + error.message + '); the pictures run silent.', true);
        });
    }

    // A click or key: the start, or the sound the browser held back.
    function gesture() {
        if (page.context && page.context.state === 'suspended' && !page.ended) page.context.resume();
        else begin();
    }

    // -----------------------------------------------------------------------
    // Modules picked or dropped.

    async function playFile(file) {
        if (!file || page.ended) return;
        if (!page.ready) {
            say('The page is still loading; give the file again in a moment.', true);
            return;
        }
        if (file.size > largestModule) {
            refuse(file.name, 'the file is larger than any XM module (' + file.size + ' bytes)');
            return;
        }
        let bytes;
        try {
            bytes = new Uint8Array(await file.arrayBuffer());
        } catch (error) {
            refuse(file.name, 'the file cannot be read (' + error.message + ')');
            return;
        }
        if (page.ended) return;
        const at = Module._malloc(Math.max(bytes.length, 1));
        Module.HEAPU8.set(bytes, at);
        const played = Module._page_load_module(at, bytes.length);
        Module._free(at);
        const loaded = report(file.name);
        if (!played) {
            refuse(file.name, loaded.error);
            return;
        }
        showSong(loaded);
        say('Playing ' + file.name + '.');
        // Until the processor is loaded, the stream it starts takes this song.
        if (page.audioReady) startStream();
        else if (!page.started) begin();
    }

    function refuse(title, why) {
        say('Refused ' + title + ': ' + why + '. The song before plays on.', true);
    }

    // -----------------------------------------------------------------------
    // What the page says.

    function say(text, refused) {
        view.message.textContent = text;
        view.message.classList.toggle('refused', Boolean(refused));
    }

    function showSong(song) {
        page.song = song;
        const name = song.name && song.name !== song.title ? ' \u201c' + song.name + '\u201d' : '';
        view.song.textContent = song.title + name;
        view.song.title = song.orders + ' orders, ' + song.channels + ' channels';
        const repairs = song.repairs.length === 1 ? ' repair' : ' repairs';
        showLines(view.repairs, song.repairs, 'The loader made ' + song.repairs.length + repairs + ' to ' + song.title);
        const warnings = song.warnings.length === 1 ? ' warning' : ' warnings';
        showLines(view.warnings, song.warnings, 'The loader has ' + song.warnings.length + warnings + ' on ' + song.title);
        page.shown = '';
    }

    // A list of the loader's lines under its summary; hidden when empty.
    function showLines(details, lines, summary) {
        const list = details.querySelector('ul');
        list.textContent = '';
        details.hidden = lines.length === 0;
        details.querySelector('summary').textContent = summary;
        for (const line of lines.slice(0, 200)) {
            const item = document.createElement('li');
            item.textContent = line;
            list.appendChild(item);
        }
        if (lines.length > 200) {
            const item = document.createElement('li');
            item.textContent = '\u2026 and ' + (lines.length - 200) + ' more';
            list.appendChild(item);
        }
    }

    function clockText(seconds) {
        const whole = Math.floor(seconds);
        return Math.floor(whole / 60) + ':' + String(whole % 60).padStart(2, '0');
    }

    function showPosition() {
        if (!page.ready || page.ended) return;
        const frame = audibleFrame();
        const at = positionAt(frame);
        const text = 'order ' + at.order + ' \u00b7 row ' + at.row + ' \u00b7 ' + clockText(frame / rate);
        if (text !== page.shown) {
            view.position.textContent = text;
            page.shown = text;
        }
        requestAnimationFrame(showPosition);
    }

    function endShow() {
        if (page.ended) return;
        page.ended = true;
        if (page.stream) page.stream.close();
        page.stream = null;
        if (page.context) page.context.close();
        view.file.disabled = true;
        view.overlayText.innerHTML = 'The show has ended: Escape was pressed.<small>Reload the page to watch it again.</small>';
        view.overlay.hidden = false;
        view.position.textContent = 'ended';
        say('The show has ended.');
    }

    // -----------------------------------------------------------------------
    // Wiring.

    view.stage.addEventListener('click', gesture);
    window.addEventListener('keydown', (event) => {
        if (event.key !== 'Escape' && !event.ctrlKey && !event.altKey && !event.metaKey) gesture();
    });
    view.file.addEventListener('change', () => {
        playFile(view.file.files[0]);
        view.file.value = '';
    });
    window.addEventListener('dragover', (event) => {
        event.preventDefault();
        event.dataTransfer.dropEffect = page.ended ? 'none' : 'copy';
        document.body.classList.add('dropping');
    });
    window.addEventListener('dragleave', (event) => {
        if (event.target === document.documentElement || event.relatedTarget === null) {
            document.body.classList.remove('dropping');
        }
    });
    window.addEventListener('drop', (event) => {
        event.preventDefault();
        document.body.classList.remove('dropping');
        const files = event.dataTransfer ? event.dataTransfer.files : null;
        if (files && files.length > 0) playFile(files[0]);
    });

    const Module = window.Module = {
        canvas: element('canvas'),
        print: (text) => console.log(text),
        // The emulation's notes that it is an emulation are for developers.
        printErr: (text) => {
            if (!text.startsWith('WARNING: using emscripten GL')) console.warn(text);
        },
        vornquixAudibleFrame: audibleFrame,
        vornquixEnded: endShow,
        vornquixNoPicture: (why) => say('No pictures in this browser (' + why + '); the music plays.', true),
        onAbort: (what) => {
            view.overlayText.textContent = 'The presentation could not start: ' + what;
            view.overlay.hidden = false;
        },
        postRun: [() => {
            page.ready = true;
            const song = report('the built-in song');
            if (song.error) say('The built-in song does not play: ' + song.error, true);
            else showSong(song);
            if (!page.ended) {
                view.overlayText.innerHTML = 'Click or press a key to start<small>Escape ends the show</small>';
            }
            requestAnimationFrame(showPosition);
        }],
    };
    function UTF8ToString(pointer) {
        return Module.UTF8ToString(pointer);
    }

    if (location.protocol === 'file:') {
        view.overlayText.textContent =
            'A page opened as a file cannot load its WebAssembly. Serve this folder, e.g. with python3 -m http.server.';
    }

    // For the browser tests and the curious: the page's state and the
    // player's frames.
    window.vornquix = {
        get ready() { return page.ready; },
        get started() { return page.started; },
        get ended() { return page.ended; },
        blockFrames: () => Module._page_block_frames(),
        pullBlocks: pullBlocks,
        audio: () => {
            const stream = page.stream;
            const context = page.context;
            return {
                sampleRate: context ? context.sampleRate : 0,
                state: context ? context.state : 'none',
                worklet: Boolean(context && context.audioWorklet),
                handed: stream ? stream.handed : 0,
                played: stream ? stream.played : 0,
                clockFrame: stream ? stream.clockFrame : 0,
                heard: stream ? stream.heard : 0,
                peak: stream ? stream.peak : 0,  // largest sample handed over
            };
        },
        position: () => positionAt(audibleFrame()),
        song: () => page.song,
        testFrame: (order, row, tickMs, random) => {
            const at = Module._page_test_frame(order, row, tickMs, random);
            return at ? Module.HEAPU8.slice(at, at + 640 * 480 * 4) : null;
        },
    };
})();
