// Browser tests of the page in build-web/: Debian's Chromium, headless, driven
// by puppeteer-core, with the page served from this process on 127.0.0.1.
//
//   node web/test/run.mjs --page build-web --wav EMBEDDED.wav --frames DIR
//                         --module OK.xm --repaired REPAIRED.xm
//                         [--screenshots DIR] [--chromium PATH]
//
// EMBEDDED.wav is what `vornquix-render --embedded` writes; DIR holds the
// scenes as `visuals_bench --screenshots=DIR` draws them offscreen (PPM).
// With --screenshots it photographs the page (start screen and a scene)
// into that folder instead of testing. Ends with "N passed, N failed".
import {Buffer} from 'node:buffer';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import process from 'node:process';
import puppeteer from 'puppeteer-core';

const rate = 44100;
const width = 640;
const height = 480;

// The scenes visuals_bench draws, each from the pictures' start-up state
// (random state 1), for a song position and a millisecond count.
const scenes = [
    {name: 'text_band', order: 0, row: 0, ms: 0},
    {name: 'sphere', order: 2, row: 0, ms: 1700},
    {name: 'helix', order: 4, row: 0, ms: 5890},
    {name: 'lattice', order: 8, row: 0, ms: 2400},
];
// SwiftShader and Mesa's llvmpipe place the edges of the additive sparks a
// little differently: a pixel may differ by this much in a channel, and a
// small share of pixels by more.
const pixelTolerance = 48;
const largeShare = 0.005;
const meanTolerance = 0.5;

// ---------------------------------------------------------------------------
// Arguments.

function parseArguments(argv) {
    const options = {chromium: '/usr/bin/chromium'};
    for (let i = 0; i < argv.length; i++) {
        const name = argv[i];
        if (!name.startsWith('--') || i + 1 >= argv.length) throw new Error('unexpected argument ' + name);
        options[name.slice(2)] = argv[++i];
    }
    const needed = options.screenshots ? ['page'] : ['page', 'wav', 'frames', 'module', 'repaired'];
    for (const key of needed) {
        if (!options[key]) throw new Error('--' + key + ' is needed');
    }
    return options;
}

// ---------------------------------------------------------------------------
// Small XM modules built here: `channels` tracks, speed and BPM, the order
// table, patterns as {rows, notes: [[row, channel, note]]} (instrument 1),
// and, unless `silent`, one instrument with a looped 64-sample square wave.
// Version 1.04, plain (unpacked) cells.

function xmModule({channels = 2, speed = 6, bpm = 125, orders = [0], patterns = [{rows: 64, notes: []}],
    silent = false}) {
    const parts = [];
    const bytes = (length) => {
        const part = Buffer.alloc(length);
        parts.push(part);
        return part;
    };
    const header = bytes(336);
    header.write('Extended Module: ', 0, 'latin1');
    header.write('web test', 17, 'latin1');
    header[37] = 0x1a;
    header.write('vornquix tests', 38, 'latin1');
    header.writeUInt16LE(0x0104, 58);
    header.writeUInt32LE(276, 60);
    header.writeUInt16LE(orders.length, 64);
    header.writeUInt16LE(channels, 68);
    header.writeUInt16LE(patterns.length, 70);
    header.writeUInt16LE(1, 72);
    header.writeUInt16LE(1, 74);  // linear frequencies
    header.writeUInt16LE(speed, 76);
    header.writeUInt16LE(bpm, 78);
    orders.forEach((pattern, i) => { header[80 + i] = pattern; });
    for (const pattern of patterns) {
        const cells = Buffer.alloc(pattern.rows * channels * 5);
        for (const [row, channel, note] of pattern.notes) {
            cells[(row * channels + channel) * 5] = note;
            cells[(row * channels + channel) * 5 + 1] = 1;
        }
        const patternHeader = bytes(9);
        patternHeader.writeUInt32LE(9, 0);
        patternHeader.writeUInt16LE(pattern.rows, 5);
        patternHeader.writeUInt16LE(cells.length, 7);
        parts.push(cells);
    }
    const instrument = bytes(263);
    instrument.writeUInt32LE(263, 0);
    instrument.write('square', 4, 'latin1');
    instrument.writeUInt16LE(1, 27);  // one sample, with or without data
    instrument.writeUInt32LE(40, 29);
    const sampleFrames = silent ? 0 : 64;
    const sample = bytes(40);
    sample.writeUInt32LE(sampleFrames, 0);
    sample.writeUInt32LE(0, 4);
    sample.writeUInt32LE(sampleFrames, 8);
    sample[12] = 64;   // volume
    sample[14] = 1;    // forward loop, 8-bit
    sample[15] = 128;  // panning
    if (!silent) {
        // Delta-coded: +64 for 32 samples, -64 for 32.
        const data = bytes(64);
        data[0] = 64;
        data[32] = 128;
    }
    return Buffer.concat(parts);
}

// ---------------------------------------------------------------------------
// A static server for the page folder, on loopback only.

const types = {
    '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
    '.wasm': 'application/wasm', '.css': 'text/css', '.svg': 'image/svg+xml',
    '.webmanifest': 'application/manifest+json', '.xm': 'application/octet-stream',
};

function serve(folder) {
    const root = path.resolve(folder);
    const server = http.createServer((request, response) => {
        const url = new URL(request.url, 'http://127.0.0.1');
        const name = url.pathname === '/' ? '/index.html' : decodeURIComponent(url.pathname);
        const file = path.resolve(root, '.' + name);
        if (request.method !== 'GET' || !file.startsWith(root + path.sep) || !fs.existsSync(file) ||
            !fs.statSync(file).isFile()) {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, {'Content-Type': types[path.extname(file)] || 'application/octet-stream'});
        fs.createReadStream(file).pipe(response);
    });
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// ---------------------------------------------------------------------------
// Files the native build wrote.

function wavFrames(file) {
    const data = fs.readFileSync(file);
    if (data.toString('ascii', 0, 4) !== 'RIFF' || data.toString('ascii', 8, 12) !== 'WAVE') {
        throw new Error(file + ' is not a WAV file');
    }
    for (let at = 12; at + 8 <= data.length;) {
        const id = data.toString('ascii', at, at + 4);
        const size = data.readUInt32LE(at + 4);
        if (id === 'data') return data.subarray(at + 8, Math.min(data.length, at + 8 + size));
        at += 8 + size + (size & 1);
    }
    throw new Error(file + ' has no data chunk');
}

// A binary PPM (P6) of 8-bit RGB, as visuals_bench writes it.
function readPpm(file) {
    const data = fs.readFileSync(file);
    const header = data.toString('latin1', 0, 64).match(/^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/);
    if (!header || header[3] !== '255') throw new Error(file + ' is not an 8-bit binary PPM');
    return {width: Number(header[1]), height: Number(header[2]), rgb: data.subarray(header[0].length)};
}

// ---------------------------------------------------------------------------
// The browser.

const chromiumFlags = [
    '--headless=new', '--no-sandbox', '--use-gl=angle', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
    '--autoplay-policy=no-user-gesture-required', '--disable-gpu-sandbox', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic',
];

// `withoutWorklet` hides AudioWorklet, as a page that is not a secure
// context sees the browser, so that the page plays from its own thread.
// `frozenClock` stops performance.now (the page's monotonic clock), so that
// each frame is drawn for the moment it starts: no frame lead.
async function openPage(browser, base, withoutWorklet = false, frozenClock = false, viewport = null, address = '') {
    // Each page in a context of its own: its own storage, playlist and
    // service worker.
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    const closePage = page.close.bind(page);
    page.close = async () => {
        await closePage();
        await context.close();
    };
    if (frozenClock) {
        await page.evaluateOnNewDocument(() => {
            const now = performance.now();
            performance.now = () => now;
        });
    }
    if (withoutWorklet) {
        await page.evaluateOnNewDocument(() => {
            Object.defineProperty(BaseAudioContext.prototype, 'audioWorklet', {get: () => undefined});
        });
    }
    await page.setViewport(viewport || {width: 960, height: 780});
    const errors = [];
    page.on('console', (message) => {
        if (message.type() === 'error') errors.push(message.text());
    });
    page.on('pageerror', (error) => errors.push(String(error)));
    page.on('requestfailed', (request) => errors.push('failed to load ' + request.url()));
    await page.goto(base + address, {waitUntil: 'load'});
    await page.waitForFunction(() => window.vornquix && window.vornquix.ready, {timeout: 30000});
    return {page, errors};
}

// Page values that are typed arrays come back as base64.
async function pageBytes(page, expression, ...args) {
    const text = await page.evaluate(`(async (...args) => {
        const array = await (${expression})(...args);
        if (!array) return null;
        const bytes = new Uint8Array(array.buffer, array.byteOffset, array.byteLength);
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) {
            text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        }
        return btoa(text);
    })(...${JSON.stringify(args)})`);
    return text === null ? null : Buffer.from(text, 'base64');
}

async function waitFor(page, predicate, what, timeout = 15000, ...args) {
    try {
        await page.waitForFunction(predicate, {timeout, polling: 50}, ...args);
    } catch (error) {
        throw new Error('timed out waiting for ' + what);
    }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function check(condition, message) {
    if (!condition) throw new Error(message);
}

async function audio(page) {
    return page.evaluate(() => window.vornquix.audio());
}

async function text(page, selector) {
    return page.$eval(selector, (node) => (node.hidden ? '' : node.textContent));
}

// Gives the page a file through its file input.
async function pick(page, file) {
    const input = await page.$('#file');
    await input.uploadFile(file);
}

// ---------------------------------------------------------------------------
// The tests.

// After a click the page's audio counter must advance at the song's rate by
// the audio clock, through the AudioWorklet or through the page's fallback.
async function audioCounterTest(browser, base, withoutWorklet) {
    const {page, errors} = await openPage(browser, base, withoutWorklet);
    await page.click('#stage');
    await waitFor(page, () => window.vornquix.audio().played > 0, 'the first sound');
    const first = await audio(page);
    check(first.worklet === !withoutWorklet, 'the page played through the other way');
    check(first.sampleRate === rate, 'the audio clock runs at ' + first.sampleRate + ' Hz');
    // Frames played against the audio clock, sampled for 2.5 s: the slope of
    // the line through them, so that a report's jitter averages out.
    const samples = await page.evaluate(() => new Promise((resolve) => {
        const taken = [];
        const timer = setInterval(() => {
            const sound = window.vornquix.audio();
            taken.push([sound.clockFrame / sound.sampleRate, sound.played]);
            if (taken.length === 50) {
                clearInterval(timer);
                resolve(taken);
            }
        }, 50);
    }));
    const last = await audio(page);
    const clockSeconds = samples[samples.length - 1][0] - samples[0][0];
    check(clockSeconds > 1.5, 'the audio clock moved ' + clockSeconds + ' s in 2.5 s');
    const mean = (i) => samples.reduce((sum, sample) => sum + sample[i], 0) / samples.length;
    const [clockMean, playedMean] = [mean(0), mean(1)];
    let covariance = 0;
    let variance = 0;
    for (const [clock, played] of samples) {
        covariance += (clock - clockMean) * (played - playedMean);
        variance += (clock - clockMean) * (clock - clockMean);
    }
    const perSecond = covariance / variance;
    console.log(`  ${Math.round(perSecond)} song frames per audio-clock second over ${clockSeconds.toFixed(2)} s`);
    check(Math.abs(perSecond - rate) <= rate * 0.01, 'the counter advanced ' + perSecond + ' frames a second');
    // The frame heard trails the frames played by the output's latency.
    const lag = (last.played - last.heard) / rate;
    check(lag >= 0 && lag < 0.5, 'the frame heard is ' + lag + ' s behind the frames played');
    const at = await page.evaluate(() => window.vornquix.position());
    check(at.order > 0 || at.row > 8, 'the song position stayed at order ' + at.order + ' row ' + at.row);
    const position = await text(page, '#position');
    check(new RegExp('order ' + at.order + ' ').test(position), 'the page shows ' + position);
    check(errors.length === 0, 'console errors: ' + errors.join(' | '));
    await page.close();
}

function tests(options, base, browser) {
    const fresh = () => openPage(browser, base);

    return [
        ['the page starts without errors and asks for a start gesture', async () => {
            const {page, errors} = await fresh();
            await sleep(1500);
            check(errors.length === 0, 'console errors: ' + errors.join(' | '));
            const overlay = await text(page, '#overlay');
            check(/Click or press a key to start/.test(overlay), 'start screen says: ' + overlay);
            const song = await text(page, '#song');
            check(song.includes('the built-in song'), 'song line says: ' + song);
            check(!(await page.evaluate(() => window.vornquix.started)), 'sound started without a gesture');
            await page.close();
        }],

        ['the first seconds of sound equal vornquix-render --embedded', async () => {
            const {page, errors} = await fresh();
            const expected = wavFrames(options.wav);
            const blockFrames = await page.evaluate(() => window.vornquix.blockFrames());
            const blocks = Math.ceil(3 * rate / blockFrames);
            const pulled = await pageBytes(page, '(n) => window.vornquix.pullBlocks(n)', blocks);
            check(pulled.length === blocks * blockFrames * 4, 'pulled ' + pulled.length + ' bytes');
            const compared = Math.min(pulled.length, expected.length);
            check(compared >= 3 * rate * 4, 'the reference holds only ' + expected.length / 4 + ' frames');
            check(expected.subarray(0, compared).some((b) => b !== 0), 'the reference is silent');
            for (let i = 0; i < compared; i++) {
                if (pulled[i] !== expected[i]) {
                    throw new Error('frame ' + Math.floor(i / 4) + ' differs (of ' + compared / 4 + ' compared)');
                }
            }
            check(errors.length === 0, 'console errors: ' + errors.join(' | '));
            await page.close();
        }],

        ['frames drawn for fixed song positions match the native offscreen frames', async () => {
            const {page, errors} = await fresh();
            const problems = [];
            for (const scene of scenes) {
                const native = readPpm(path.join(options.frames, scene.name + '.ppm'));
                check(native.width === width && native.height === height, scene.name + ': native frame size');
                const rgba = await pageBytes(page, '(o, r, ms, s) => window.vornquix.testFrame(o, r, ms, s)',
                    scene.order, scene.row, scene.ms, 1);
                check(rgba && rgba.length === width * height * 4, scene.name + ': no frame from the page');
                let large = 0;
                let sum = 0;
                let lit = 0;
                for (let p = 0; p < width * height; p++) {
                    let worst = 0;
                    for (let c = 0; c < 3; c++) {
                        const d = Math.abs(rgba[p * 4 + c] - native.rgb[p * 3 + c]);
                        worst = Math.max(worst, d);
                        sum += d;
                    }
                    if (worst > pixelTolerance) large++;
                    if (native.rgb[p * 3] > 32) lit++;
                }
                const mean = sum / (width * height * 3);
                const share = large / (width * height);
                console.log(`  ${scene.name}: mean difference ${mean.toFixed(3)}, ${(share * 100).toFixed(3)} % ` +
                    `of pixels off by more than ${pixelTolerance}, ${lit} lit pixels`);
                if (lit < 1000) problems.push(scene.name + ': the native frame is nearly black');
                if (mean > meanTolerance || share > largeShare) problems.push(scene.name + ' differs');
            }
            check(problems.length === 0, problems.join('; '));
            check(errors.length === 0, 'console errors: ' + errors.join(' | '));
            await page.close();
        }],

        ...[['an AudioWorklet', false], ['a ScriptProcessorNode', true]].map(([how, withoutWorklet]) => [
            `after a click the audio counter advances at 44,100 frames per second of the audio clock (${how})`,
            () => audioCounterTest(browser, base, withoutWorklet)]),

        ['Escape goes back to the start screen with the song at its start, and a key plays it again', async () => {
            const {page, errors} = await fresh();
            await page.keyboard.press('Space');
            await waitFor(page, () => window.vornquix.position().seconds > 1.5, 'a second and a half of the song');
            await page.keyboard.press('Escape');
            await waitFor(page, () => window.vornquix.stopped, 'the stop');
            const overlay = await text(page, '#overlay');
            check(/Stopped\. Click or press a key to play again/.test(overlay), 'the start screen says: ' + overlay);
            await waitFor(page, () => window.vornquix.audio().state === 'suspended', 'the sound to stop');
            check((await page.evaluate(() => window.vornquix.position().seconds)) === 0, 'the song is not at its start');
            check(/0:00 \//.test(await text(page, '#position')), 'the clock says ' + await text(page, '#position'));
            // The page lives on: a key plays the song again from its start.
            await page.keyboard.press('x');
            await waitFor(page, () => !window.vornquix.stopped && window.vornquix.audio().state === 'running', 'the restart');
            check(await page.$eval('#overlay', (node) => node.hidden), 'the start screen stays');
            await waitFor(page, () => window.vornquix.position().seconds > 0.5, 'the song to play again');
            check((await page.evaluate(() => window.vornquix.position().seconds)) < 5, 'the song did not start over');
            check(errors.length === 0, 'console errors: ' + errors.join(' | '));
            await page.close();
        }],

        ['a module picked through the file input plays, with its name shown', async () => {
            const {page, errors} = await fresh();
            const title = path.basename(options.module);
            await pick(page, options.module);
            await waitFor(page, (t) => window.vornquix.song() && window.vornquix.song().title === t, 'the module', 15000, title);
            await waitFor(page, () => window.vornquix.audio().played > 22050, 'half a second of the module');
            const sound = await audio(page);
            check(sound.peak > 0, 'the module played silence');
            const song = await text(page, '#song');
            check(song.includes(title), 'the song line says: ' + song);
            check(errors.length === 0, 'console errors: ' + errors.join(' | '));
            await page.close();
        }],

        ['a module with faults shows the loader\'s repairs', async () => {
            const {page, errors} = await fresh();
            await pick(page, options.repaired);
            await waitFor(page, () => !document.getElementById('repairs').hidden, 'the repairs');
            const repairs = await text(page, '#repairs');
            check(/1 repair/.test(repairs) && /loop end cut back/.test(repairs), 'the page says: ' + repairs);
            check(errors.length === 0, 'console errors: ' + errors.join(' | '));
            await page.close();
        }],

        ['a junk file shows its refusal and the song before plays on', async () => {
            const {page, errors} = await fresh();
            const junk = path.join(os.tmpdir(), `junk-${process.pid}.xm`);
            fs.writeFileSync(junk, Buffer.from(Array.from({length: 3000}, (_, i) => (i * 7919 + 13) & 255)));
            try {
                await pick(page, junk);
                await waitFor(page, () => document.getElementById('message').classList.contains('refused'), 'the refusal');
            } finally {
                fs.rmSync(junk, {force: true});
            }
            const message = await text(page, '#message');
            check(message.includes('Refused ' + path.basename(junk)) && /not an XM module/.test(message),
                'the page says: ' + message);
            const song = await text(page, '#song');
            check(song.includes('the built-in song'), 'the song line says: ' + song);
            check(errors.length === 0, 'console errors: ' + errors.join(' | '));
            await page.close();
        }],

        ['the first frame drawn at a row start shows that row, to the frame', async () => {
            // Speed 1 at 125 BPM: a row every 882 frames, against 884-frame
            // blocks. Order 2 row 3 (the sphere's beat, an empty frame)
            // begins at frame 11 x 882 = 9702, inside the block of frames
            // 8840 to 9723; order 2 row 2 (a full sphere) holds up to 9701.
            const {page, errors} = await openPage(browser, base, false, true);
            const module = xmModule({channels: 2, speed: 1, bpm: 125, orders: [0, 0, 0, 0],
                patterns: [{rows: 4, notes: [[0, 0, 49]]}]});
            const loaded = await page.evaluate((b64) => {
                const raw = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
                const at = Module._malloc(raw.length);
                Module.HEAPU8.set(raw, at);
                const played = Module._page_load_module(at, raw.length);
                Module._free(at);
                // The blocks the page would hand to the audio, and their records.
                window.vornquix.pullBlocks(20);
                // Each frame drawn: the song frame it was drawn for and its lit pixels.
                window.drawnFor = 0;
                window.frames = [];
                const gl = document.getElementById('canvas').getContext('webgl');
                const pixels = new Uint8Array(640 * 480 * 4);
                Module.vornquixAudibleFrame = () => window.drawnFor;
                Module.vornquixFrameShown = () => {
                    gl.readPixels(0, 0, 640, 480, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
                    let lit = 0;
                    for (let i = 0; i < pixels.length; i += 4) if (pixels[i] > 32) lit++;
                    window.frames.push({frame: window.drawnFor, lit});
                };
                return played;
            }, module.toString('base64'));
            check(loaded === 1, 'the module was refused');
            const firstFrameAt = async (frame) => {
                await page.evaluate((f) => { window.frames = []; window.drawnFor = f; }, frame);
                await waitFor(page, (f) => window.frames.some((d) => d.frame === f), 'a frame for ' + frame, 15000, frame);
                return page.evaluate((f) => window.frames.find((d) => d.frame === f), frame);
            };
            for (const [frame, full, what] of [[8840, true, 'the block\'s first frame, row 2'],
                [9701, true, 'the last frame of row 2'], [9702, false, 'the first frame of row 3, a beat'],
                [9600, true, 'row 2 again']]) {
                const drawn = await firstFrameAt(frame);
                console.log(`  frame ${frame}: ${drawn.lit} lit pixels`);
                check(full ? drawn.lit > 1000 : drawn.lit === 0,
                    `${what} (frame ${frame}) drew ${drawn.lit} lit pixels: ` + (full ? 'not the sphere' : 'not the beat\'s empty frame'));
            }
            check(errors.length === 0, 'console errors: ' + errors.join(' | '));
            await page.close();
        }],

        ['a module with warnings shows them and plays; one where nothing can sound is refused with the reason', async () => {
            const {page, errors} = await fresh();
            const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vornquix-web-'));
            try {
                // The order table names pattern 1, which the file lacks.
                const warned = path.join(folder, 'warned.xm');
                fs.writeFileSync(warned, xmModule({orders: [0, 1], patterns: [{rows: 16, notes: [[0, 0, 49]]}]}));
                await pick(page, warned);
                await waitFor(page, () => !document.getElementById('warnings').hidden, 'the warnings');
                const warnings = await text(page, '#warnings');
                check(/1 warning on warned\.xm/.test(warnings) && /names pattern 1, which the file lacks/.test(warnings),
                    'the page says: ' + warnings);
                check((await text(page, '#message')).includes('Playing warned.xm'), 'the warned module did not play');
                // Notes, but no sample data anywhere.
                const silent = path.join(folder, 'silent.xm');
                fs.writeFileSync(silent, xmModule({patterns: [{rows: 16, notes: [[0, 0, 49]]}], silent: true}));
                await pick(page, silent);
                await waitFor(page, () => document.getElementById('message').classList.contains('refused'), 'the refusal');
            } finally {
                fs.rmSync(folder, {recursive: true, force: true});
            }
            const message = await text(page, '#message');
            check(message.includes('Refused silent.xm: nothing in it can sound (no instrument holds sample data)'),
                'the page says: ' + message);
            const song = await text(page, '#song');
            check(song.includes('warned.xm'), 'the song line says: ' + song);
            check(errors.length === 0, 'console errors: ' + errors.join(' | '));
            await page.close();
        }],

        ['a module dropped on the page plays', async () => {
            const {page, errors} = await fresh();
            await page.click('#stage');
            const bytes = fs.readFileSync(options.module).toString('base64');
            await page.evaluate((b64, name) => {
                const raw = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
                const transfer = new DataTransfer();
                transfer.items.add(new File([raw], name));
                const stage = document.getElementById('stage');
                stage.dispatchEvent(new DragEvent('dragover', {dataTransfer: transfer, bubbles: true, cancelable: true}));
                stage.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
            }, bytes, 'dropped.xm');
            await waitFor(page, () => window.vornquix.song() && window.vornquix.song().title === 'dropped.xm', 'the dropped module');
            await waitFor(page, () => window.vornquix.audio().played > 22050, 'half a second of the module');
            check((await audio(page)).peak > 0, 'the module played silence');
            check(errors.length === 0, 'console errors: ' + errors.join(' | '));
            await page.close();
        }],
    ];
}

// ---------------------------------------------------------------------------
// Screenshots for the README: the start screen, and a scene once the song
// reaches order 2 (the sphere), some twenty seconds in.

async function screenshots(options, base, browser) {
    fs.mkdirSync(options.screenshots, {recursive: true});
    const {page} = await openPage(browser, base);
    await sleep(1000);
    await page.screenshot({path: path.join(options.screenshots, 'web-start.png')});
    await page.click('#stage');
    await waitFor(page, () => window.vornquix.position().order >= 2 && window.vornquix.position().row >= 6,
        'order 2 of the song', 60000);
    await page.screenshot({path: path.join(options.screenshots, 'web-scene.png')});
    await page.close();
    console.log('screenshots in ' + options.screenshots);
}

// ---------------------------------------------------------------------------

async function main() {
    const options = parseArguments(process.argv.slice(2));
    const server = await serve(options.page);
    const base = `http://127.0.0.1:${server.address().port}/`;
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vornquix-chromium-'));
    let browser = null;
    let failed = 0;
    let passed = 0;
    try {
        browser = await puppeteer.launch({
            executablePath: options.chromium, headless: true, args: chromiumFlags, userDataDir: profile,
        });
        if (options.screenshots) {
            await screenshots(options, base, browser);
            return 0;
        }
        for (const [name, run] of tests(options, base, browser)) {
            const started = Date.now();
            try {
                await run();
                passed++;
                console.log(`ok   ${name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
            } catch (error) {
                failed++;
                console.log(`FAIL ${name}: ${error.message}`);
            }
        }
    } finally {
        if (browser) await browser.close();
        server.close();
        fs.rmSync(profile, {recursive: true, force: true});
    }
    console.log(`${passed} passed, ${failed} failed`);
    return failed === 0 ? 0 : 1;
}

main().then((code) => process.exit(code), (error) => {
    console.error('web tests: ' + error.message);
    console.log('0 passed, 1 failed');
    process.exit(1);
});
