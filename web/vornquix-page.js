// The page around the presentation: the start gesture, the audio (blocks
// pulled from the player and handed to an audio processor), the controls and
// their keys, the playlist kept across visits, modules from links, the
// tracker view, and the start screen that Escape goes back to. The
// WebAssembly side (vornquix.js) draws the pictures and asks this page which
// song frame is being heard.
'use strict';

(function () {
    const rate = 44100;        // the player's frames per second
    const leadSeconds = 1.0;   // sound handed over ahead of the audio clock
    const chunkBlocks = 10;    // blocks per message to the audio processor
    const largestModule = 64 << 20;
    const seekStep = 5;        // seconds, for the arrow keys
    const volumeStep = 0.1;
    const listKey = 'vornquix-playlist';   // localStorage: the list's names and IndexedDB keys
    const settingsKey = 'vornquix-settings';

    const coarse = window.matchMedia('(pointer: coarse)').matches;
    const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');
    const startWords = coarse ? 'Tap to start' : 'Click or press a key to start';
    const againWords = coarse ? 'Tap to play again' : 'Click or press a key to play again';

    const element = (id) => document.getElementById(id);
    const view = {
        stage: element('stage'), canvas: element('canvas'), tracker: element('tracker'),
        overlay: element('overlay'), overlayText: element('overlay-text'), flashes: element('flashes'),
        song: element('song'), position: element('position'), file: element('file'),
        play: element('play'), previous: element('previous'), next: element('next'), seek: element('seek'),
        loop: element('loop'), mute: element('mute'), volume: element('volume'), trackerButton: element('tracker-button'),
        list: element('list'), playlist: element('playlist'), hint: element('hint'),
        message: element('message'), repairs: element('repairs'), warnings: element('warnings'),
    };

    const page = {
        ready: false,      // the WebAssembly side runs
        started: false,    // the first gesture came: there is an AudioContext
        paused: false,
        stopped: false,    // back at the start screen (Escape, or the end of the last song)
        stopReason: '',
        context: null,     // the AudioContext
        gain: null,        // the volume, between the processor and the speakers
        audioReady: false, // the processor is loaded
        audio: null,       // the npm package's queue and audio clock (vornquix-queue.mjs)
        stream: null,      // the playing song's audio since its start or last seek
        heldFrame: 0,      // the frame heard while there is no stream
        song: null,        // {title, name, orders, channels, repairs, warnings}
        duration: -1,      // seconds; negative when the song never ends
        volume: 1,
        muted: false,
        loop: false,
        tracking: false,   // the tracker view shows
        list: [],          // the playlist: {name, key (IndexedDB), bytes (once read)}
        current: -1,       // the playing entry; -1 for the built-in song or a link
        link: null,        // the address the playing song came from
        seeking: false,    // the seek bar is held
        redraw: false,     // a held picture is drawn once more (after a seek)
        waking: false,     // a gesture asked for the sound the browser held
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

    // The next `blocks` blocks of the song: 16-bit stereo frames, left first;
    // fewer at the song's end.
    function pullBlocks(blocks) {
        const at = Module._page_render(blocks) >> 1;
        const frames = Module._page_rendered_frames();
        return Module.HEAP16.slice(at, at + frames * 2);
    }

    function positionAt(frame) {
        const packed = Module._page_position(frame);
        return {order: packed >> 8, row: packed & 255, seconds: Module._page_position_seconds(frame)};
    }

    // -----------------------------------------------------------------------
    // Audio: one stream per song start or seek, so that a seek is heard at
    // once. The processor plays what it is sent and reports the frames played
    // by a frame of the audio clock; the page keeps about a second ahead.
    // Stream frames count from the stream's start; `base` places them on the
    // player's clock.

    function workletStream(context) {
        const node = new AudioWorkletNode(context, 'vornquix-player',
            {numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2]});
        const stream = newStreamState();
        node.port.onmessage = (event) => {
            if (page.stream !== stream) return;
            stream.played = event.data.played;
            stream.clockFrame = event.data.clockFrame;
            stream.reported = true;
            feed();
        };
        node.connect(page.gain);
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
        const queue = new page.audio.VornquixQueue();
        node.onaudioprocess = (event) => {
            const output = event.outputBuffer;
            queue.play(output.getChannelData(0), output.getChannelData(1));
            stream.played = queue.played;
            stream.clockFrame = Math.round(event.playbackTime * context.sampleRate) + output.length;
            stream.reported = true;
            feed();
        };
        node.connect(page.gain);
        stream.send = (left, right) => queue.push({left, right});
        stream.close = () => {
            node.onaudioprocess = null;
            node.disconnect();
        };
        return stream;
    }

    function newStreamState() {
        return {base: Module._page_frames(), handed: 0, played: 0, clockFrame: 0, reported: false, heard: 0,
            peak: 0, drained: false, finished: false, send: null, close: null};
    }

    // Hands over blocks until the stream is a second ahead of what it
    // played; once everything handed over has played after the song's end,
    // the next song.
    function feed() {
        const stream = page.stream;
        if (!stream) return;
        const lead = Math.round(leadSeconds * rate);
        const full = chunkBlocks * Module._page_block_frames();
        while (!stream.drained && stream.handed - stream.played < lead) {
            const frames = pullBlocks(chunkBlocks);
            const count = frames.length >> 1;
            if (count < full) stream.drained = true;
            if (count === 0) break;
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
        if (stream.drained && !stream.finished && stream.played >= stream.handed && !page.stopped) {
            // Out of this call: the next song replaces the stream.
            stream.finished = true;
            setTimeout(songEnded, 0);
        }
    }

    function startStream() {
        if (page.stream) page.stream.close();
        page.stream = null;
        page.heldFrame = Module._page_frames();
        if (!page.context || !page.audioReady) return;
        const context = page.context;
        page.stream = context.audioWorklet ? workletStream(context) : scriptStream(context);
        feed();
    }

    // The frame of the player's clock being heard now: the audio clock's
    // output frame, placed against the processor's last report. Paused or
    // stopped, it holds.
    function audibleFrame() {
        const stream = page.stream;
        const context = page.context;
        if (!stream) return page.heldFrame;
        if (!stream.reported || !context || page.paused || page.stopped || context.state !== 'running') {
            return stream.base + stream.heard;
        }
        const frame = stream.played - (stream.clockFrame - page.audio.heardClockFrame(context));
        stream.heard = Math.min(Math.max(frame, stream.heard), stream.played);
        return stream.base + stream.heard;
    }

    // The first gesture: browsers start sound only after one.
    function begin() {
        if (page.started || !page.ready) return;
        page.started = true;
        let context;
        try {
            context = new AudioContext({sampleRate: rate, latencyHint: 'playback'});
        } catch (error) {
            say('This browser cannot play sound here (' + error.message + '); the pictures run silent.', true);
            showOverlay();
            return;
        }
        page.context = context;
        page.gain = context.createGain();
        page.gain.connect(context.destination);
        applyVolume();
        // Without a gesture the browser may hold the sound back: the start
        // screen stays until it runs.
        context.onstatechange = contextChanged;
        context.resume();
        showOverlay();
        if (context.sampleRate !== rate) {
            say('The browser mixes at ' + context.sampleRate + ' Hz and resamples the song\'s ' + rate + ' Hz.');
        }
        // The npm package's audio processor, queue and clock: one of each in
        // the browser.
        const loaded = Promise.all([import('./vornquix-queue.mjs').then((audio) => { page.audio = audio; }),
            context.audioWorklet ? context.audioWorklet.addModule('vornquix-worklet.mjs') : null]);
        loaded.then(() => {
            page.audioReady = true;
            startStream();
        }, (error) => {
            say('The audio processor did not load (' + error.message + '); the pictures run silent.', true);
        });
        showControls();
    }

    // The browser suspends or interrupts the sound (another tab's sound, a
    // call, the page hidden): the song's clock holds (audibleFrame), and the
    // sound is asked for again when the page shows or at the next gesture,
    // from where it was.
    function contextChanged() {
        const context = page.context;
        const held = context.state !== 'running' && context.state !== 'closed' && !page.paused && !page.stopped;
        for (const type of ['click', 'keydown']) {
            if (held) window.addEventListener(type, resumeSound, true);
            else window.removeEventListener(type, resumeSound, true);
        }
        if (held) document.addEventListener('visibilitychange', resumeSound);
        else document.removeEventListener('visibilitychange', resumeSound);
        showOverlay();
    }

    function resumeSound(event) {
        if (!page.context || page.paused || page.stopped || document.hidden) return;
        page.context.resume().catch(() => {});
        // The gesture that brings the sound back does only that: a click on
        // the show or Space does not pause it again.
        if (event.type !== 'visibilitychange') {
            page.waking = true;
            setTimeout(() => {
                page.waking = false;
            }, 0);
        }
    }

    // -----------------------------------------------------------------------
    // The controls.

    function play() {
        if (!page.ready) return;
        page.paused = false;
        page.stopped = false;
        if (!page.started) begin();
        else if (page.context) page.context.resume();
        showOverlay();
        showControls();
    }

    function pause() {
        if (!page.started || page.stopped || page.paused) return;
        audibleFrame();  // the frame heard when it stopped
        page.paused = true;
        if (page.context) page.context.suspend();
        showControls();
    }

    function togglePlay() {
        // Held by the browser, a press asks for the sound again.
        const held = page.waking || (page.context && page.context.state !== 'running');
        if (!page.started || page.paused || page.stopped || held) play();
        else pause();
    }

    // Back to the start screen: the song at its start, silent until a click,
    // tap or key.
    function stop(reason) {
        if (!page.ready) return;
        page.stopped = true;
        page.paused = false;
        page.stopReason = reason;
        if (page.context) page.context.suspend();
        Module._page_seek(0);
        page.redraw = true;
        startStream();
        showOverlay();
        showControls();
    }

    function songSeconds() {
        return page.ready ? positionAt(audibleFrame()).seconds : 0;
    }

    // Plays on from `seconds` into the song; past its end, the song ends.
    function seekTo(seconds) {
        if (!page.ready) return;
        seconds = Math.max(0, seconds);
        if (page.duration >= 0 && seconds >= page.duration) {
            songEnded();
            return;
        }
        if (!Module._page_seek(seconds)) return;
        page.redraw = true;
        startStream();
        page.shown = '';
    }

    function setVolume(volume) {
        page.volume = Math.round(Math.min(1, Math.max(0, volume)) * 100) / 100;
        if (page.volume > 0) page.muted = false;
        applyVolume();
    }

    function applyVolume() {
        if (page.gain) {
            const gain = page.muted ? 0 : page.volume * page.volume;  // a gentler curve near the top
            page.gain.gain.setTargetAtTime(gain, page.context.currentTime, 0.015);
        }
        view.volume.value = String(page.volume);
        view.mute.setAttribute('aria-pressed', String(page.muted));
        saveSettings();
    }

    function setLoop(on) {
        page.loop = on;
        Module._page_set_loop(on ? 1 : 0);
        // Switched on after the song's end, it plays on from where it loops.
        if (on && page.stream && page.stream.drained) {
            page.stream.drained = false;
            feed();
        }
        view.loop.setAttribute('aria-pressed', String(on));
        saveSettings();
    }

    function setTracking(on) {
        page.tracking = on;
        Module._page_set_levels(on ? 1 : 0);
        document.body.classList.toggle('tracking', on);
        view.trackerButton.setAttribute('aria-pressed', String(on));
        saveSettings();
    }

    function songEnded() {
        if (page.stopped) return;
        if (!page.loop && page.link === null && page.current >= 0) {
            for (let next = page.current + 1; next < page.list.length; next++) {
                // A refused entry is passed over.
                if (!page.list[next].refused) {
                    playEntry(next, true);
                    return;
                }
            }
        }
        stop('The song has ended.');
    }

    function step(direction) {
        if (page.list.length === 0) return;
        let index = page.current < 0 ? (direction > 0 ? 0 : page.list.length - 1) : page.current + direction;
        index = (index + page.list.length) % page.list.length;
        playEntry(index, true);
    }

    // -----------------------------------------------------------------------
    // Songs: loaded from bytes, picked, dropped, linked or kept.

    // Plays `bytes` in place of the song before; false when the loader
    // refused it (the song before plays on). `start`: a gesture asked for
    // it, so the sound starts too.
    function loadBytes(title, bytes, start) {
        const at = Module._malloc(Math.max(bytes.length, 1));
        Module.HEAPU8.set(bytes, at);
        const played = Module._page_load_module(at, bytes.length);
        Module._free(at);
        const loaded = report(title);
        if (!played) {
            refuse(title, loaded.error);
            return false;
        }
        page.duration = Module._page_duration();
        showSong(loaded);
        say('Playing ' + title + '.');
        startStream();
        if (start) play();
        return true;
    }

    async function readFile(file) {
        if (file.size > largestModule) throw new Error('the file is larger than any XM module (' + file.size + ' bytes)');
        try {
            return new Uint8Array(await file.arrayBuffer());
        } catch (error) {
            throw new Error('the file cannot be read (' + error.message + ')');
        }
    }

    // Files picked or dropped join the list; the first of them plays.
    async function addFiles(files) {
        if (!page.ready) {
            say('The page is still loading; give the files again in a moment.', true);
            return;
        }
        const first = page.list.length;
        for (const file of files) {
            let bytes;
            try {
                bytes = await readFile(file);
            } catch (error) {
                refuse(file.name, error.message);
                continue;
            }
            const entry = {name: file.name, key: null, bytes};
            page.list.push(entry);
            entry.key = await storeFile(file.name, bytes);
        }
        saveList();
        showList();
        if (page.list.length > first) playEntry(first, true);
    }

    async function playEntry(index, start) {
        const entry = page.list[index];
        if (!entry) return;
        if (!entry.bytes) {
            try {
                entry.bytes = await fetchStored(entry.key);
            } catch (error) {
                refuse(entry.name, error.message);
                return;
            }
        }
        if (!loadBytes(entry.name, entry.bytes, start)) {
            entry.refused = true;
            showList();
            return;
        }
        page.current = index;
        page.link = null;
        if (new URLSearchParams(location.search).has('url')) history.replaceState(null, '', location.pathname);
        saveList();
        showList();
    }

    function removeEntry(index) {
        const [entry] = page.list.splice(index, 1);
        if (entry && entry.key !== null) forgetFile(entry.key);
        if (page.current === index) page.current = -1;
        else if (page.current > index) page.current--;
        saveList();
        showList();
    }

    // ?url=NAME: the module at that address, relative to the page.
    async function loadLink(link) {
        let address;
        try {
            address = new URL(link, location.href);
        } catch (error) {
            refuse(link, 'that is not a web address');
            return;
        }
        if (address.protocol !== 'http:' && address.protocol !== 'https:') {
            refuse(link, 'only http and https addresses are fetched');
            return;
        }
        const title = decodeURIComponent(address.pathname.split('/').pop() || address.hostname);
        say('Fetching ' + link + '\u2026');
        let bytes;
        try {
            const response = await fetch(address);
            if (!response.ok) {
                refuse(title, 'the server answered ' + response.status + (response.statusText ? ' ' + response.statusText : ''));
                return;
            }
            const size = Number(response.headers.get('Content-Length'));
            if (size > largestModule) {
                refuse(title, 'the file is larger than any XM module (' + size + ' bytes)');
                return;
            }
            bytes = new Uint8Array(await response.arrayBuffer());
        } catch (error) {
            refuse(title, 'it could not be fetched (' + error.message + '; is the address right, and does its ' +
                'server allow this page to read it?)');
            return;
        }
        if (bytes.length > largestModule) {
            refuse(title, 'the file is larger than any XM module (' + bytes.length + ' bytes)');
            return;
        }
        if (!loadBytes(title, bytes, page.started)) return;
        page.link = link;
        page.current = -1;
        showList();
        // The address names the song, for bookmarks and sharing.
        history.replaceState(null, '', location.pathname + '?url=' + encodeURIComponent(link));
    }

    function refuse(title, why) {
        say('Refused ' + title + ': ' + why + '. The song before plays on.', true);
    }

    // -----------------------------------------------------------------------
    // What is kept across visits: the list's names and order in
    // localStorage, the files' bytes in IndexedDB. Without storage the list
    // lasts for the visit.

    let database = null;

    function openDatabase() {
        if (!database) {
            database = new Promise((resolve, reject) => {
                if (!window.indexedDB) {
                    reject(new Error('this browser keeps no files'));
                    return;
                }
                const request = indexedDB.open('vornquix', 1);
                request.onupgradeneeded = () => request.result.createObjectStore('files', {autoIncrement: true});
                request.onsuccess = () => resolve(request.result);
                request.onerror = () => reject(request.error || new Error('the file store did not open'));
            });
        }
        return database;
    }

    function fileStore(mode, use) {
        return openDatabase().then((db) => new Promise((resolve, reject) => {
            const transaction = db.transaction('files', mode);
            const request = use(transaction.objectStore('files'));
            transaction.oncomplete = () => resolve(request.result);
            transaction.onerror = () => reject(transaction.error || new Error('the file store failed'));
            transaction.onabort = () => reject(transaction.error || new Error('the file store is full'));
        }));
    }

    async function storeFile(name, bytes) {
        try {
            return await fileStore('readwrite', (store) => store.add({name, bytes}));
        } catch (error) {
            say('The list keeps ' + name + ' for this visit only (' + error.message + ').');
            return null;
        }
    }

    async function fetchStored(key) {
        if (key === null) throw new Error('the file was kept for one visit only');
        const record = await fileStore('readonly', (store) => store.get(key));
        if (!record || !record.bytes) throw new Error('the page\'s storage no longer holds it');
        return new Uint8Array(record.bytes);
    }

    function forgetFile(key) {
        fileStore('readwrite', (store) => store.delete(key)).catch(() => {});
    }

    function saveList() {
        try {
            localStorage.setItem(listKey, JSON.stringify({
                entries: page.list.filter((e) => e.key !== null).map((e) => ({name: e.name, key: e.key})),
                current: page.list[page.current] && page.list[page.current].key !== null ?
                    page.list.filter((e) => e.key !== null).indexOf(page.list[page.current]) : -1,
            }));
        } catch (error) {
            // Storage off or full: the list lasts for the visit.
        }
    }

    function restoreList() {
        let kept = null;
        try {
            kept = JSON.parse(localStorage.getItem(listKey) || 'null');
        } catch (error) {
            kept = null;
        }
        if (!kept || !Array.isArray(kept.entries)) return -1;
        page.list = kept.entries.filter((e) => e && typeof e.name === 'string' && Number.isInteger(e.key))
            .map((e) => ({name: e.name, key: e.key, bytes: null}));
        showList();
        return Number.isInteger(kept.current) && kept.current < page.list.length ? kept.current : -1;
    }

    function saveSettings() {
        try {
            localStorage.setItem(settingsKey, JSON.stringify(
                {volume: page.volume, muted: page.muted, loop: page.loop, tracking: page.tracking}));
        } catch (error) {
            // Not kept; the page works the same.
        }
    }

    function restoreSettings() {
        let kept = null;
        try {
            kept = JSON.parse(localStorage.getItem(settingsKey) || 'null');
        } catch (error) {
            kept = null;
        }
        if (!kept) return;
        if (typeof kept.volume === 'number' && kept.volume >= 0 && kept.volume <= 1) page.volume = kept.volume;
        page.muted = kept.muted === true;
        applyVolume();
        setLoop(kept.loop === true);
        setTracking(kept.tracking === true);
    }

    // -----------------------------------------------------------------------
    // What the page shows.

    function say(text, refused) {
        view.message.textContent = text;
        view.message.title = text;
        view.message.classList.toggle('refused', Boolean(refused));
    }

    function songName(song) {
        return song.name && song.name !== song.title ? song.title + ' \u201c' + song.name + '\u201d' : song.title;
    }

    function showSong(song) {
        page.song = song;
        view.song.textContent = songName(song);
        view.song.title = song.orders + ' orders, ' + song.channels + ' channels';
        const named = song.name || song.title;
        document.title = named === 'vornquix' ? named : named + ' \u00b7 vornquix';
        const repairs = song.repairs.length === 1 ? ' repair' : ' repairs';
        showLines(view.repairs, song.repairs, 'The loader made ' + song.repairs.length + repairs + ' to ' + song.title);
        const warnings = song.warnings.length === 1 ? ' warning' : ' warnings';
        showLines(view.warnings, song.warnings, 'The loader has ' + song.warnings.length + warnings + ' on ' + song.title);
        view.seek.max = String(Math.max(page.duration, 0.1));
        view.seek.disabled = page.duration < 0;
        if ('mediaSession' in navigator && window.MediaMetadata) {
            navigator.mediaSession.metadata = new MediaMetadata({title: song.name || song.title, artist: 'vornquix',
                album: song.title, artwork: [{src: 'icon.svg', sizes: 'any', type: 'image/svg+xml'}]});
        }
        page.shown = '';
    }

    // A list of the loader's lines under its summary; hidden when empty.
    function showLines(details, lines, summary) {
        const list = details.querySelector('ul');
        list.textContent = '';
        details.hidden = lines.length === 0;
        details.open = false;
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

    function showList() {
        view.list.querySelector('summary').textContent = 'Playlist (' + page.list.length + ')';
        view.playlist.textContent = '';
        page.list.forEach((entry, index) => {
            const item = document.createElement('li');
            item.textContent = entry.name + (entry.refused ? ' (refused)' : '');
            item.classList.toggle('current', index === page.current);
            item.title = coarse ? 'Tap to play' : 'Click or Enter to play; Delete removes it';
            item.tabIndex = 0;
            item.addEventListener('click', () => playEntry(index, true));
            item.addEventListener('keydown', (event) => {
                if (event.key === 'Enter') playEntry(index, true);
                if (event.key === 'Delete' || event.key === 'Backspace') removeEntry(index);
                event.stopPropagation();
            });
            const remove = document.createElement('button');
            remove.type = 'button';
            remove.className = 'remove';
            remove.textContent = '\u00d7';
            remove.setAttribute('aria-label', 'remove ' + entry.name + ' from the list');
            remove.addEventListener('click', (event) => {
                event.stopPropagation();
                removeEntry(index);
            });
            item.appendChild(remove);
            view.playlist.appendChild(item);
        });
        view.next.disabled = page.list.length === 0;
        view.previous.disabled = page.list.length === 0;
    }

    function showOverlay() {
        if (!page.ready) return;
        const held = page.context && page.context.state !== 'running' && !page.paused;
        const shown = !page.started || page.stopped || held;
        view.overlay.hidden = !shown;
        view.overlayText.textContent = page.stopped ? page.stopReason + ' ' + againWords : startWords;
        if ('mediaSession' in navigator) navigator.mediaSession.playbackState = shown || page.paused ? 'paused' : 'playing';
    }

    function showControls() {
        const playing = page.started && !page.paused && !page.stopped;
        view.play.querySelector('path').setAttribute('d', playing ? 'M3 2h4v12H3zM9 2h4v12H9z' : 'M4 2v12l10-6z');
        view.play.setAttribute('aria-label', playing ? 'pause' : 'play');
    }

    function showFlashes() {
        const soft = reducedMotion.matches;
        document.body.classList.toggle('soft', soft);
        view.flashes.textContent = soft ?
            'The show has flashing images. Your system asks for reduced motion, so the pictures are dimmed to soften the flashes.' :
            'The show has flashing images. (Where the system asks for reduced motion, the page dims them.)';
    }

    function clockText(seconds) {
        if (!(seconds >= 0)) return '-:--';
        const whole = Math.floor(seconds);
        return Math.floor(whole / 60) + ':' + String(whole % 60).padStart(2, '0');
    }

    function showPosition() {
        requestAnimationFrame(showPosition);
        fitCanvas(view.canvas);
        if (!page.ready) return;
        const frame = audibleFrame();
        const at = positionAt(frame);
        const text = 'order ' + at.order + ' \u00b7 row ' + at.row + ' \u00b7 ' + clockText(at.seconds) + ' / ' +
            clockText(page.duration);
        if (text !== page.shown) {
            view.position.textContent = text;
            page.shown = text;
            if (!page.seeking) view.seek.value = String(at.seconds);
            if ('mediaSession' in navigator && navigator.mediaSession.setPositionState && page.duration > 0) {
                try {
                    navigator.mediaSession.setPositionState({duration: page.duration, position: Math.min(at.seconds, page.duration)});
                } catch (error) {
                    // A position the browser does not take: it shows none.
                }
            }
        }
        if (page.tracking) drawTracker(frame, at);
    }

    // A canvas's backing store at its size on the screen in device pixels;
    // true when that changed it.
    function fitCanvas(canvas) {
        const box = canvas.getBoundingClientRect();
        const ratio = window.devicePixelRatio || 1;
        const width = Math.max(1, Math.round(box.width * ratio));
        const height = Math.max(1, Math.round(box.height * ratio));
        if (canvas.width === width && canvas.height === height) return false;
        canvas.width = width;
        canvas.height = height;
        return true;
    }

    // The tracker view: the playing pattern's rows around the row heard,
    // as many channels as fit, with each channel's level above its column.
    function drawTracker(frame, at) {
        const canvas = view.tracker;
        fitCanvas(canvas);
        const ratio = window.devicePixelRatio || 1;
        const width = canvas.width / ratio;
        const height = canvas.height / ratio;
        const g = canvas.getContext('2d');
        g.setTransform(ratio, 0, 0, ratio, 0, 0);
        g.fillStyle = '#0b0b12';
        g.fillRect(0, 0, width, height);
        // Some 45 rows in the panel's height, within a readable range.
        const size = Math.min(15, Math.max(10, Math.round(height / 45)));
        g.font = size + 'px ui-monospace, "DejaVu Sans Mono", monospace';
        g.textBaseline = 'top';
        const charWidth = g.measureText('0').width;
        const line = Math.round(size * 1.35);
        const pad = 6;
        const gutter = 4 * charWidth;
        const chars = Math.floor((width - 2 * pad - gutter) / charWidth);
        const channels = page.song ? page.song.channels : 0;
        const fit = Math.max(0, Math.min(channels, Math.floor((chars + 1) / 14)));
        const pattern = Module._page_pattern(at.order);
        const rows = pattern >= 0 ? Module._page_pattern_rows(pattern) : 0;
        // The channels' numbers and level bars.
        const barTop = pad;
        const barHeight = 8;
        for (let c = 0; c < fit; c++) {
            const x = pad + gutter + c * 14 * charWidth;
            const barWidth = 13 * charWidth;
            const peak = Math.min(1, Module._page_channel_peak(frame, c));
            g.fillStyle = '#22222e';
            g.fillRect(x, barTop, barWidth, barHeight);
            g.fillStyle = peak > 0.9 ? '#ff8a6a' : peak > 0.5 ? '#e8d070' : '#70d890';
            g.fillRect(x, barTop, barWidth * peak, barHeight);
            g.fillStyle = '#9a9aa8';
            g.fillText(String(c + 1), x, barTop + barHeight + 3);
        }
        if (fit < channels) {
            g.fillStyle = '#9a9aa8';
            g.fillText('+' + (channels - fit), pad, barTop + barHeight + 3);
        }
        const top = barTop + barHeight + 3 + line + 4;
        const visible = Math.max(1, Math.floor((height - top - pad) / line));
        const middle = Math.floor(visible / 2);
        for (let i = 0; i < visible; i++) {
            const row = at.row - middle + i;
            if (row < 0 || row >= rows) continue;
            const y = top + i * line;
            if (row === at.row) {
                g.fillStyle = '#2c2c48';
                g.fillRect(0, y - 2, width, line);
            }
            g.fillStyle = row === at.row ? '#ffffff' : row % 4 === 0 ? '#c8c8d8' : '#9a9aa8';
            g.fillText(String(row).padStart(3, ' '), pad, y);
            if (fit > 0) g.fillText(UTF8ToString(Module._page_row_text(pattern, row, 0, fit * 14 - 1)), pad + gutter, y);
        }
    }

    // -----------------------------------------------------------------------
    // Wiring.

    // Keys that need the page to be running, by key.
    const keys = {
        ' ': togglePlay,
        'k': togglePlay,
        'ArrowLeft': () => seekTo(songSeconds() - seekStep),
        'ArrowRight': () => seekTo(songSeconds() + seekStep),
        'Home': () => seekTo(0),
        'ArrowUp': () => setVolume(page.volume + volumeStep),
        'ArrowDown': () => setVolume(page.volume - volumeStep),
        'm': () => {
            page.muted = !page.muted;
            applyVolume();
        },
        'l': () => setLoop(!page.loop),
        'n': () => step(1),
        'p': () => step(-1),
        't': () => setTracking(!page.tracking),
        'Escape': () => {
            if (page.started) stop('Stopped.');
        },
    };

    window.addEventListener('keydown', (event) => {
        if (event.ctrlKey || event.altKey || event.metaKey || !page.ready) return;
        const target = event.target;
        const typing = target instanceof HTMLInputElement && target.type === 'range' &&
            event.key.startsWith('Arrow');
        if (typing) return;
        const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
        // On the start screen any key plays (Escape and Tab aside).
        if ((!page.started || page.stopped) && key !== 'Escape' && key !== 'Tab' && key !== 'Shift') {
            if (target instanceof HTMLButtonElement && (key === ' ' || key === 'Enter')) return;
            event.preventDefault();
            play();
            return;
        }
        const action = keys[key];
        if (!action) return;
        if (target instanceof HTMLButtonElement && key === ' ') return;  // the button's own press
        event.preventDefault();
        action();
    });
    view.stage.addEventListener('click', togglePlay);
    view.play.addEventListener('click', togglePlay);
    view.previous.addEventListener('click', () => step(-1));
    view.next.addEventListener('click', () => step(1));
    view.loop.addEventListener('click', () => setLoop(!page.loop));
    view.mute.addEventListener('click', keys.m);
    view.trackerButton.addEventListener('click', keys.t);
    view.volume.addEventListener('input', () => setVolume(Number(view.volume.value)));
    view.seek.addEventListener('input', () => {
        page.seeking = true;
    });
    view.seek.addEventListener('change', () => {
        page.seeking = false;
        seekTo(Number(view.seek.value));
    });
    view.file.addEventListener('change', () => {
        addFiles(Array.from(view.file.files));
        view.file.value = '';
    });
    window.addEventListener('dragover', (event) => {
        event.preventDefault();
        event.dataTransfer.dropEffect = 'copy';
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
        const files = event.dataTransfer ? Array.from(event.dataTransfer.files) : [];
        if (files.length > 0) addFiles(files);
    });
    reducedMotion.addEventListener('change', showFlashes);
    showFlashes();
    view.hint.textContent = coarse ? 'Tap the show to play or pause' :
        'Space play/pause \u00b7 \u2190 \u2192 seek \u00b7 \u2191 \u2193 volume \u00b7 m mute \u00b7 l loop \u00b7 ' +
        'n p next/previous \u00b7 t tracker \u00b7 Esc stop';
    if ('mediaSession' in navigator) {
        const handlers = {
            play: play, pause: pause, stop: () => stop('Stopped.'),
            previoustrack: () => step(-1), nexttrack: () => step(1),
            seekbackward: () => seekTo(songSeconds() - seekStep), seekforward: () => seekTo(songSeconds() + seekStep),
            seekto: (details) => seekTo(details.seekTime),
        };
        for (const [action, handler] of Object.entries(handlers)) {
            try {
                navigator.mediaSession.setActionHandler(action, handler);
            } catch (error) {
                // An action this browser does not know.
            }
        }
    }

    const Module = window.Module = {
        canvas: view.canvas,
        print: (text) => console.log(text),
        // The emulation's notes that it is an emulation are for developers.
        printErr: (text) => {
            if (!text.startsWith('WARNING: using emscripten GL')) console.warn(text);
        },
        vornquixAudibleFrame: audibleFrame,
        // Held, the picture is drawn once more after a seek, for where it landed.
        vornquixHeld: () => {
            const redraw = page.redraw;
            page.redraw = false;
            return !redraw && (page.paused || page.stopped);
        },
        vornquixEnded: () => say('The pictures stopped; the music plays on.', true),
        vornquixNoPicture: (why) => say('No pictures in this browser (' + why + '); the music plays.', true),
        onAbort: (what) => {
            view.overlayText.textContent = 'The presentation could not start: ' + what;
            view.overlay.hidden = false;
        },
        postRun: [() => {
            page.ready = true;
            page.duration = Module._page_duration();
            const song = report('the built-in song');
            if (song.error) say('The built-in song does not play: ' + song.error, true);
            else showSong(song);
            restoreSettings();
            const kept = restoreList();
            const link = new URLSearchParams(location.search).get('url');
            if (link) loadLink(link);
            else if (kept >= 0) playEntry(kept, false);
            showOverlay();
            showControls();
        }],
    };
    function UTF8ToString(pointer) {
        return Module.UTF8ToString(pointer);
    }

    showList();
    requestAnimationFrame(showPosition);
    if (location.protocol === 'file:') {
        view.overlayText.textContent =
            'A page opened as a file cannot load its WebAssembly. Serve this folder, e.g. with python3 -m http.server.';
    } else if ('serviceWorker' in navigator) {
        // Installs the page and keeps it for visits without a network.
        navigator.serviceWorker.register('sw.js').catch((error) => console.log('no offline copy: ' + error.message));
    }

    // For the browser tests and the curious: the page's state and the
    // player's frames.
    window.vornquix = {
        get ready() { return page.ready; },
        get started() { return page.started; },
        get stopped() { return page.stopped; },
        get paused() { return page.paused; },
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
                gain: page.gain ? page.gain.gain.value : 1,
            };
        },
        position: () => positionAt(audibleFrame()),
        song: () => page.song,
        controls: () => ({volume: page.volume, muted: page.muted, loop: page.loop, tracking: page.tracking,
            duration: page.duration, current: page.current, list: page.list.map((e) => e.name), link: page.link}),
        testFrame: (order, row, tickMs, random) => {
            const at = Module._page_test_frame(order, row, tickMs, random);
            return at ? Module.HEAPU8.slice(at, at + 640 * 480 * 4) : null;
        },
    };
})();
