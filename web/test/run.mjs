// Browser tests of the page in build-web/: Debian's Chromium, headless, driven
// by puppeteer-core, with the page served from this process on 127.0.0.1.
//
//   node web/test/run.mjs --page build-web --wav EMBEDDED.wav --frames DIR
//                         --module OK.xm --repaired REPAIRED.xm
//                         [--screenshots DIR] [--chromium PATH] [--only REGEX]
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

import {check, chromiumFlags, runTests, serve, sleep, waitFor, wavFrames, xmModule} from './common.mjs';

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
// Files the native build wrote.

// A binary PPM (P6) of 8-bit RGB, as visuals_bench writes it.
function readPpm(file) {
    const data = fs.readFileSync(file);
    const header = data.toString('latin1', 0, 64).match(/^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/);
    if (!header || header[3] !== '255') throw new Error(file + ' is not an 8-bit binary PPM');
    return {width: Number(header[1]), height: Number(header[2]), rgb: data.subarray(header[0].length)};
}

// ---------------------------------------------------------------------------
// The browser.

// `viewport` sets the window's size and devicePixelRatio, `address` what
// follows the page's address, `prepare(page)` runs before it loads.
// `withoutWorklet` hides AudioWorklet, as a page that is not a secure
// context sees the browser, so that the page plays from its own thread.
// `frozenClock` stops performance.now (the page's monotonic clock), so that
// each frame is drawn for the moment it starts: no frame lead.
async function openPage(browser, base, {withoutWorklet = false, frozenClock = false, viewport = null, address = '', prepare = null} = {}) {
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
    if (prepare) await prepare(page);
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

async function audio(page) {
    return page.evaluate(() => window.vornquix.audio());
}

async function text(page, selector) {
    return page.$eval(selector, (node) => (node.hidden ? '' : node.textContent));
}

// Gives the page files through its file input.
async function pick(page, ...files) {
    const input = await page.$('#file');
    await input.uploadFile(...files);
}

async function seconds(page) {
    return page.evaluate(() => window.vornquix.position().seconds);
}

async function controls(page) {
    return page.evaluate(() => window.vornquix.controls());
}

// A module of `rows` rows at speed 3: 0.06 s a row.
function shortModule(rows) {
    return xmModule({speed: 3, orders: [0], patterns: [{rows, notes: [[0, 0, 49]]}]});
}

// ---------------------------------------------------------------------------
// The tests.

// After a click the page's audio counter must advance at the song's rate by
// the audio clock, through the AudioWorklet or through the page's fallback.
async function audioCounterTest(browser, base, withoutWorklet) {
    const {page, errors} = await openPage(browser, base, {withoutWorklet});
    await page.click('#stage');
    await waitFor(page, () => window.vornquix.audio().played > 0, 'the first sound');
    const first = await audio(page);
    check(first.worklet === !withoutWorklet, 'the page played through the other way');
    check(first.sampleRate === rate, 'the audio clock runs at ' + first.sampleRate + ' Hz');
    // Frames played against the audio clock, sampled every 50 ms for 3 s. The
    // page reports each pair when a block goes out, and on a loaded machine a
    // late block's pair can sit a block off the line: the rate is the median
    // of the slopes between distinct pairs at least a second apart, which a
    // few late blocks cannot move but a counter at another rate does.
    const samples = await page.evaluate(() => new Promise((resolve) => {
        const taken = [];
        const timer = setInterval(() => {
            const sound = window.vornquix.audio();
            taken.push([sound.clockFrame / sound.sampleRate, sound.played]);
            if (taken.length === 60) {
                clearInterval(timer);
                resolve(taken);
            }
        }, 50);
    }));
    const last = await audio(page);
    const clockSeconds = samples[samples.length - 1][0] - samples[0][0];
    check(clockSeconds > 2, 'the audio clock moved ' + clockSeconds + ' s in 3 s');
    const pairs = samples.filter((sample, i) => i === 0 || sample[1] !== samples[i - 1][1]);
    const slopes = [];
    for (let i = 0; i < pairs.length; i++) {
        for (let j = i + 1; j < pairs.length; j++) {
            const seconds = pairs[j][0] - pairs[i][0];
            if (seconds >= 1) slopes.push((pairs[j][1] - pairs[i][1]) / seconds);
        }
    }
    check(slopes.length >= 10, 'only ' + pairs.length + ' distinct reports in ' + clockSeconds + ' s');
    slopes.sort((a, b) => a - b);
    const perSecond = slopes[Math.floor(slopes.length / 2)];
    console.log(`  ${Math.round(perSecond)} song frames per audio-clock second over ${clockSeconds.toFixed(2)} s ` +
        `(${pairs.length} reports; slopes ${Math.round(slopes[0])} to ${Math.round(slopes[slopes.length - 1])})`);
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

function tests(options, base, browser, server) {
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

        ['an AudioContext the browser suspends holds the song clock, and the sound comes back where it was on a gesture or on return', async () => {
            // The page's AudioContext, kept where the test reaches it.
            const {page, errors} = await openPage(browser, base, {prepare: (p) => p.evaluateOnNewDocument(() => {
                const Original = window.AudioContext;
                window.AudioContext = class extends Original {
                    constructor(...options) {
                        super(...options);
                        window.audioContexts = (window.audioContexts || []).concat(this);
                    }
                };
            })});
            await page.click('#stage');
            for (const how of ['a click on the show', 'Space', 'the page shown again']) {
                await waitFor(page, () => window.vornquix.position().seconds > 1 && window.vornquix.audio().state === 'running',
                    'a second of the song');
                await page.evaluate(() => window.audioContexts[0].suspend());
                await waitFor(page, () => window.vornquix.audio().state === 'suspended', 'the suspension');
                const held = await seconds(page);
                const played = (await audio(page)).played;
                await sleep(800);
                check((await seconds(page)) === held, `${how}: the clock moved while the sound was held`);
                check((await audio(page)).played === played, `${how}: frames were counted while the sound was held`);
                await page.evaluate(() => {
                    window.returned = performance.now();
                });
                if (how === 'Space') await page.keyboard.press('Space');
                else if (how === 'a click on the show') await page.click('#stage');
                else await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
                await waitFor(page, () => window.vornquix.audio().state === 'running', `${how}: the sound to come back`, 5000);
                check(!(await page.evaluate(() => window.vornquix.paused)), `${how}: the gesture paused the song`);
                await sleep(400);
                // On from where it was: the song moved on no more than the
                // time since the gesture (however loaded the machine).
                const [after, since] = await page.evaluate(() =>
                    [window.vornquix.position().seconds, (performance.now() - window.returned) / 1000]);
                check(after > held && after - held < since + 0.1,
                    `${how}: ${since.toFixed(3)} s after the return the song is at ${after} s, held at ${held} s`);
            }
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
            const {page, errors} = await openPage(browser, base, {frozenClock: true});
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
                // Messages and the loader's notes take space kept for them:
                // the show does not move when they come.
                const stage = () => page.$eval('#stage', (node) => JSON.stringify(node.getBoundingClientRect()));
                const stageBefore = await stage();
                const warned = path.join(folder, 'warned.xm');
                fs.writeFileSync(warned, xmModule({orders: [0, 1], patterns: [{rows: 16, notes: [[0, 0, 49]]}]}));
                await pick(page, warned);
                await waitFor(page, () => !document.getElementById('warnings').hidden, 'the warnings');
                const warnings = await text(page, '#warnings');
                check(/1 warning on warned\.xm/.test(warnings) && /names pattern 1, which the file lacks/.test(warnings),
                    'the page says: ' + warnings);
                check((await text(page, '#message')).includes('Playing warned.xm'), 'the warned module did not play');
                check((await stage()) === stageBefore, 'the show moved from ' + stageBefore + ' to ' + await stage());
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

        ['modules dropped on the page together join the playlist, and the first plays', async () => {
            const {page, errors} = await fresh();
            await page.click('#stage');
            const bytes = fs.readFileSync(options.module).toString('base64');
            await page.evaluate((b64, name) => {
                const raw = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
                const transfer = new DataTransfer();
                transfer.items.add(new File([raw], name));
                transfer.items.add(new File([raw], 'also dropped.xm'));
                const stage = document.getElementById('stage');
                stage.dispatchEvent(new DragEvent('dragover', {dataTransfer: transfer, bubbles: true, cancelable: true}));
                stage.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
            }, bytes, 'dropped.xm');
            await waitFor(page, () => window.vornquix.song() && window.vornquix.song().title === 'dropped.xm', 'the dropped module');
            await waitFor(page, () => window.vornquix.audio().played > 22050, 'half a second of the module');
            check((await audio(page)).peak > 0, 'the module played silence');
            const listed = await controls(page);
            check(listed.list.join() === 'dropped.xm,also dropped.xm' && listed.current === 0, 'the list is ' + JSON.stringify(listed));
            check(errors.length === 0, 'console errors: ' + errors.join(' | '));
            await page.close();
        }],

        ['the keys: Space and k pause and play, up and down the volume, m mute, l loop, t the tracker view', async () => {
            const {page, errors} = await fresh();
            await page.keyboard.press('Space');
            await waitFor(page, () => window.vornquix.audio().state === 'running', 'the sound');
            await page.keyboard.press('k');
            await waitFor(page, () => window.vornquix.paused && window.vornquix.audio().state === 'suspended', 'the pause');
            check((await page.$eval('#play', (b) => b.getAttribute('aria-label'))) === 'play', 'the button does not offer play');
            await page.keyboard.press('Space');
            await waitFor(page, () => !window.vornquix.paused && window.vornquix.audio().state === 'running', 'play again');
            const gainAfter = (key, times) => page.evaluate(async (k, n) => {
                for (let i = 0; i < n; i++) window.dispatchEvent(new KeyboardEvent('keydown', {key: k}));
                await new Promise((resolve) => setTimeout(resolve, 250));
                return [window.vornquix.controls(), window.vornquix.audio().gain];
            }, key, times);
            let [state, gain] = await gainAfter('ArrowDown', 3);
            check(Math.abs(state.volume - 0.7) < 1e-9 && Math.abs(gain - 0.49) < 0.01, `3 x down: volume ${state.volume}, gain ${gain}`);
            [state, gain] = await gainAfter('ArrowUp', 5);
            check(state.volume === 1 && Math.abs(gain - 1) < 0.01, `5 x up: volume ${state.volume}, gain ${gain}`);
            [state, gain] = await gainAfter('m', 1);
            check(state.muted && gain < 0.01, `m: muted ${state.muted}, gain ${gain}`);
            [state, gain] = await gainAfter('m', 1);
            check(!state.muted && Math.abs(gain - 1) < 0.01, `m again: muted ${state.muted}, gain ${gain}`);
            await page.keyboard.press('l');
            check((await controls(page)).loop, 'l did not loop the song');
            check((await page.$eval('#loop', (b) => b.getAttribute('aria-pressed'))) === 'true', 'the loop button says off');
            await page.keyboard.press('t');
            check((await controls(page)).tracking, 't did not show the tracker view');
            await sleep(300);
            const tracker = await page.$eval('#tracker', (c) => [c.getBoundingClientRect().width, c.width]);
            check(tracker[0] > 100 && Math.abs(tracker[1] - tracker[0]) <= 1, 'the tracker view is ' + tracker.join(' / ') + ' px wide');
            // The view draws the playing pattern: some of its pixels are lit.
            const lit = await page.$eval('#tracker', (c) => {
                const pixels = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
                let count = 0;
                for (let i = 0; i < pixels.length; i += 4) if (pixels[i] > 128) count++;
                return count;
            });
            check(lit > 500, 'the tracker view shows ' + lit + ' lit pixels');
            await page.keyboard.press('t');
            check(!(await controls(page)).tracking, 't again left the tracker view');
            check(errors.length === 0, 'console errors: ' + errors.join(' | '));
            await page.close();
        }],

        ['a seek moves the clock: right 5 s on, the seek bar, left 5 s back, Home to the start', async () => {
            const {page, errors} = await fresh();
            await page.keyboard.press('Space');
            await waitFor(page, () => window.vornquix.position().seconds > 0.3, 'the song');
            const before = await seconds(page);
            await page.keyboard.press('ArrowRight');
            await waitFor(page, (b) => window.vornquix.position().seconds > b + 4, 'the clock 5 s on', 5000, before);
            const after = await seconds(page);
            check(after < before + 6.5, `right moved the clock from ${before} to ${after} s`);
            await page.$eval('#seek', (bar) => {
                bar.value = '60';
                bar.dispatchEvent(new Event('change'));
            });
            await waitFor(page, () => window.vornquix.position().seconds >= 59.5, 'the clock at a minute', 5000);
            check((await seconds(page)) < 62, 'the seek bar moved the clock to ' + await seconds(page));
            await waitFor(page, () => /^order \d+ · row \d+ · 1:0\d \/ 2:\d\d$/.test(document.getElementById('position').textContent),
                'the footer to show 1:0x', 5000);
            await page.keyboard.press('ArrowLeft');
            await waitFor(page, () => window.vornquix.position().seconds < 58, 'the clock 5 s back', 5000);
            check((await seconds(page)) > 53, 'left moved the clock to ' + await seconds(page));
            await page.keyboard.press('Home');
            await waitFor(page, () => window.vornquix.position().seconds < 2, 'the clock at the start', 5000);
            const at = await page.evaluate(() => window.vornquix.position());
            check(at.order === 0, 'Home went to order ' + at.order);
            check(errors.length === 0, 'console errors: ' + errors.join(' | '));
            await page.close();
        }],

        ['paused, the clock and the picture hold (a seek draws one frame), and play moves on from there', async () => {
            const {page, errors} = await fresh();
            await page.click('#stage');
            await waitFor(page, () => window.vornquix.position().seconds > 1, 'a second of the song');
            await page.click('#play');
            await waitFor(page, () => window.vornquix.audio().state === 'suspended', 'the pause');
            const held = await seconds(page);
            await sleep(200);  // the footer shows what it held at the next display frame
            const footer = await text(page, '#position');
            await sleep(1000);
            check((await seconds(page)) === held, `the clock moved from ${held} to ${await seconds(page)} s while paused`);
            check((await text(page, '#position')) === footer, 'the footer moved while paused');
            check(await page.$eval('#overlay', (node) => node.hidden), 'a pause shows the start screen');
            // The picture holds too: no frame is drawn while paused, but one
            // after a seek, for where it landed.
            await page.evaluate(() => {
                window.drawn = 0;
                Module.vornquixFrameShown = () => window.drawn++;
            });
            await sleep(500);
            check((await page.evaluate(() => window.drawn)) === 0, 'frames were drawn while paused');
            await page.keyboard.press('ArrowRight');
            await waitFor(page, (h) => window.vornquix.position().seconds > h + 4, 'the seek while paused', 5000, held);
            await sleep(300);
            check((await page.evaluate(() => window.drawn)) === 1, 'a seek while paused drew ' + await page.evaluate(() => window.drawn) + ' frames');
            check(await page.evaluate(() => window.vornquix.paused), 'the seek ended the pause');
            await page.keyboard.press('ArrowLeft');
            await waitFor(page, (h) => window.vornquix.position().seconds <= h + 0.1, 'the seek back', 5000, held);
            await page.click('#play');
            const from = await seconds(page);
            await waitFor(page, (h) => window.vornquix.position().seconds > h + 0.3, 'the clock to move on', 5000, from);
            check((await seconds(page)) < from + 2, 'the song jumped on from ' + from);
            check(errors.length === 0, 'console errors: ' + errors.join(' | '));
            await page.close();
        }],

        ['?url= plays the module at that address and the address names it; a missing one is refused in words', async () => {
            server.modules.set('linked song.xm', shortModule(64));
            const {page, errors} = await openPage(browser, base, {address: '?url=modules/linked%20song.xm'});
            await waitFor(page, () => window.vornquix.song() && window.vornquix.song().title === 'linked song.xm', 'the linked module');
            const address = await page.evaluate(() => location.search);
            check(address === '?url=' + encodeURIComponent('modules/linked song.xm'), 'the address is ' + address);
            const title = await page.title();
            check(title.startsWith('web test'), 'the title is ' + title);
            check((await controls(page)).link === 'modules/linked song.xm', 'the page does not know the link');
            await page.click('#stage');
            await waitFor(page, () => window.vornquix.audio().peak > 0, 'the linked module to sound');
            check(errors.length === 0, 'console errors: ' + errors.join(' | '));
            await page.close();

            const missing = await openPage(browser, base, {address: '?url=modules/missing.xm'});
            await waitFor(missing.page, () => document.getElementById('message').classList.contains('refused'), 'the refusal');
            const message = await text(missing.page, '#message');
            check(message.includes('Refused missing.xm: the server answered 404 Not Found'), 'the page says: ' + message);
            check((await text(missing.page, '#song')).includes('the built-in song'), 'the built-in song is gone');
            await missing.page.close();
        }],

        ['files picked together make a playlist that moves on at each song\'s end, stops after the last, and is kept', async () => {
            const {page, errors} = await fresh();
            const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vornquix-list-'));
            try {
                const first = path.join(folder, 'first.xm');
                const second = path.join(folder, 'second.xm');
                fs.writeFileSync(first, shortModule(8));
                fs.writeFileSync(second, shortModule(12));
                await pick(page, first, second);
                await waitFor(page, () => window.vornquix.song() && window.vornquix.song().title === 'first.xm', 'the first song');
            } finally {
                fs.rmSync(folder, {recursive: true, force: true});
            }
            await waitFor(page, () => window.vornquix.song().title === 'second.xm', 'the list to move on', 10000);
            await waitFor(page, () => window.vornquix.stopped, 'the stop after the last song', 10000);
            const overlay = await text(page, '#overlay');
            check(/The song has ended/.test(overlay), 'the start screen says: ' + overlay);
            const listed = await controls(page);
            check(listed.list.join() === 'first.xm,second.xm' && listed.current === 1, 'the list is ' + JSON.stringify(listed));
            check((await text(page, '#list')).includes('Playlist (2)'), 'the list says ' + await text(page, '#list'));
            // The next visit finds the list, the files' bytes and the song it was at.
            await page.reload({waitUntil: 'load'});
            await waitFor(page, () => window.vornquix.ready && window.vornquix.song() &&
                window.vornquix.song().title === 'second.xm', 'the kept song');
            check((await controls(page)).list.join() === 'first.xm,second.xm', 'the list was not kept');
            await page.keyboard.press('Space');
            await page.keyboard.press('p');
            await waitFor(page, () => window.vornquix.song().title === 'first.xm', 'p to the previous song');
            await page.keyboard.press('n');
            await waitFor(page, () => window.vornquix.song().title === 'second.xm', 'n to the next song');
            // Taken out of the list, a song is gone on the next visit too.
            await page.click('#list summary');
            await page.click('#playlist li:first-child .remove');
            const left = await controls(page);
            check(left.list.join() === 'second.xm' && left.current === 0, 'after the removal: ' + JSON.stringify(left));
            await page.reload({waitUntil: 'load'});
            await waitFor(page, () => window.vornquix.ready && window.vornquix.song() &&
                window.vornquix.song().title === 'second.xm', 'the kept song after the removal');
            check((await controls(page)).list.join() === 'second.xm', 'the removal was not kept');
            check(errors.length === 0, 'console errors: ' + errors.join(' | '));
            await page.close();
        }],

        ['at devicePixelRatio 2 the canvases\' backing stores hold twice the CSS pixels', async () => {
            const {page, errors} = await openPage(browser, base, {viewport: {width: 900, height: 700, deviceScaleFactor: 2}});
            await page.click('#tracker-button');
            await sleep(300);
            for (const id of ['canvas', 'tracker']) {
                const [cssWidth, cssHeight, width, height] = await page.$eval('#' + id, (c) => {
                    const box = c.getBoundingClientRect();
                    return [box.width, box.height, c.width, c.height];
                });
                check(cssWidth > 100 && Math.abs(width - cssWidth * 2) <= 1 && Math.abs(height - cssHeight * 2) <= 1,
                    `#${id}: ${width}x${height} pixels for ${cssWidth}x${cssHeight} CSS pixels`);
            }
            check(errors.length === 0, 'console errors: ' + errors.join(' | '));
            await page.close();
        }],

        ['with reduced motion the pictures are dimmed and the notice says so; touch screens get words for taps', async () => {
            const {page, errors} = await openPage(browser, base, {prepare: async (p) => {
                await p.emulateMediaFeatures([{name: 'prefers-reduced-motion', value: 'reduce'}]);
                const session = await p.createCDPSession();
                await session.send('Emulation.setTouchEmulationEnabled', {enabled: true, maxTouchPoints: 1});
            }});
            const [soft, filter] = await page.$eval('#canvas', (c) => [document.body.classList.contains('soft'), getComputedStyle(c).filter]);
            check(soft && /brightness\(0\.5\)/.test(filter), 'the picture is not dimmed: ' + filter);
            const overlay = await text(page, '#overlay');
            check(/flashing images/.test(overlay) && /reduced motion, so the pictures are dimmed/.test(overlay), 'the notice says: ' + overlay);
            check(/Tap to start/.test(overlay) && !/press a key/.test(overlay), 'a touch screen is told: ' + overlay);
            check(/^Tap/.test(await text(page, '#hint')), 'the hint says: ' + await text(page, '#hint'));
            await page.close();
            // Without those, the pictures are as drawn and the words are for keys.
            const plain = await fresh();
            check(await plain.page.$eval('#canvas', (c) => getComputedStyle(c).filter === 'none'), 'the picture is dimmed');
            check(/Click or press a key to start/.test(await text(plain.page, '#overlay')), 'the start screen talks of taps');
            check(errors.length === 0 && plain.errors.length === 0, 'console errors: ' + errors.concat(plain.errors).join(' | '));
            await plain.page.close();
        }],

        ['a visitor\'s basics: what the page is, controls at 3:1 contrast, a manifest, the song named in the title and Media Session', async () => {
            const {page, errors} = await fresh();
            check(/plays XM modules/.test(await text(page, '#about')), 'the page does not say what it is');
            // Text and borders of every control against what lies behind them.
            const low = await page.evaluate(() => {
                const rgb = (text) => text.match(/[\d.]+/g).map(Number);
                const luminance = ([r, g, b]) => {
                    const linear = (c) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
                    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
                };
                const ratio = (a, b) => {
                    const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
                    return (x + 0.05) / (y + 0.05);
                };
                const behind = (node) => {
                    for (let at = node; at; at = at.parentElement) {
                        const colour = rgb(getComputedStyle(at).backgroundColor);
                        if (colour.length < 4 || colour[3] === 1) return colour.slice(0, 3);
                    }
                    return [0, 0, 0];
                };
                const found = [];
                for (const node of document.querySelectorAll('#panel button:not(:disabled), #panel .file, #panel summary, #song, #position, #hint')) {
                    const style = getComputedStyle(node);
                    const text = ratio(rgb(style.color), behind(node));
                    if (text < 3) found.push(`${node.id || node.className || node.tagName} text ${text.toFixed(2)}`);
                    if (parseFloat(style.borderTopWidth) > 0) {
                        const border = ratio(rgb(style.borderTopColor), behind(node.parentElement));
                        if (border < 3) found.push(`${node.id || node.className} border ${border.toFixed(2)}`);
                    }
                }
                return found;
            });
            check(low.length === 0, 'below 3:1: ' + low.join(', '));
            const manifest = await page.evaluate(async () => {
                const link = document.querySelector('link[rel=manifest]');
                return (await fetch(link.href)).json();
            });
            check(manifest.name === 'vornquix' && manifest.start_url && manifest.display === 'standalone' &&
                manifest.icons.length > 0, 'the manifest is ' + JSON.stringify(manifest));
            const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vornquix-title-'));
            try {
                const named = path.join(folder, 'named.xm');
                fs.writeFileSync(named, shortModule(64));
                await pick(page, named);
                await waitFor(page, () => window.vornquix.song() && window.vornquix.song().title === 'named.xm', 'the module');
            } finally {
                fs.rmSync(folder, {recursive: true, force: true});
            }
            check((await page.title()) === 'web test \u00b7 vornquix', 'the title is ' + await page.title());
            const session = await page.evaluate(() => [navigator.mediaSession.metadata.title, navigator.mediaSession.playbackState]);
            check(session[0] === 'web test', 'Media Session names ' + session[0]);
            await waitFor(page, () => navigator.mediaSession.playbackState === 'playing', 'Media Session to say playing');
            check(errors.length === 0, 'console errors: ' + errors.join(' | '));
            await page.close();
        }],

        ['after one visit the page reloads and plays with its server gone (service worker)', async () => {
            const own = await serve(options.page);
            const address = `http://127.0.0.1:${own.address().port}/`;
            let closed = false;
            const {page} = await openPage(browser, address);
            try {
                await page.evaluate(() => navigator.serviceWorker.ready);
                await waitFor(page, () => navigator.serviceWorker.controller !== null, 'the service worker to take the page');
                own.close();
                own.closeAllConnections();
                closed = true;
                await page.reload({waitUntil: 'load'});
                await page.waitForFunction(() => window.vornquix && window.vornquix.ready, {timeout: 30000});
                const song = await text(page, '#song');
                check(song.includes('the built-in song'), 'offline, the song line says: ' + song);
                await page.click('#stage');
                await waitFor(page, () => window.vornquix.audio().played > 22050, 'half a second of sound offline');
            } finally {
                if (!closed) own.close();
                await page.close();
            }
        }],

        ['scripts/serve-page.py sends the .br and .gz copies with their encodings and types', async () => {
            const script = path.join(path.dirname(new URL(import.meta.url).pathname), '..', '..', 'scripts', 'serve-page.py');
            const {spawn} = await import('node:child_process');
            const child = spawn('python3', [script, '--port', '0', options.page], {stdio: ['ignore', 'pipe', 'ignore']});
            try {
                const port = await new Promise((resolve, reject) => {
                    child.stdout.on('data', (data) => {
                        const found = String(data).match(/127\.0\.0\.1:(\d+)/);
                        if (found) resolve(Number(found[1]));
                    });
                    child.on('exit', () => reject(new Error('serve-page.py ended')));
                });
                const get = (name, encoding) => new Promise((resolve, reject) => {
                    http.get({host: '127.0.0.1', port, path: '/' + name, headers: {'Accept-Encoding': encoding}}, (response) => {
                        const parts = [];
                        response.on('data', (part) => parts.push(part));
                        response.on('end', () => resolve({headers: response.headers, status: response.statusCode,
                            body: Buffer.concat(parts)}));
                    }).on('error', reject);
                });
                const zlib = await import('node:zlib');
                const wasm = fs.readFileSync(path.join(options.page, 'vornquix.wasm'));
                const cases = [
                    ['vornquix.wasm', 'gzip, deflate, br', 'application/wasm', fs.existsSync(path.join(options.page, 'vornquix.wasm.br')) ? 'br' : 'gzip'],
                    ['vornquix.wasm', 'gzip', 'application/wasm', 'gzip'],
                    ['vornquix.wasm', 'identity', 'application/wasm', undefined],
                    ['', 'gzip', 'text/html; charset=utf-8', 'gzip'],
                    ['manifest.webmanifest', 'gzip', 'application/manifest+json', 'gzip'],
                ];
                for (const [name, accept, type, encoding] of cases) {
                    const got = await get(name, accept);
                    check(got.status === 200 && got.headers['content-type'] === type && got.headers['content-encoding'] === encoding,
                        `/${name} with ${accept}: ${got.status}, ${got.headers['content-type']}, ${got.headers['content-encoding']}`);
                    if (name === 'vornquix.wasm') {
                        const body = encoding === 'br' ? zlib.brotliDecompressSync(got.body) :
                            encoding === 'gzip' ? zlib.gunzipSync(got.body) : got.body;
                        check(body.equals(wasm), `/${name} with ${accept} is not the file`);
                    }
                }
                for (const name of ['vornquix.wasm.gz', '../CMakeLists.txt', '%2e%2e/%2e%2e/CMakeLists.txt', 'nothing.js']) {
                    check((await get(name, 'gzip')).status === 404, name + ' was served');
                }
            } finally {
                child.kill();
            }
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
    // The player with the tracker view, on a phone and on a large screen at
    // twice the pixels.
    for (const [name, viewport] of [['web-tracker-360x640.png', {width: 360, height: 640, deviceScaleFactor: 1}],
        ['web-tracker-1920x1080@2x.png', {width: 1920, height: 1080, deviceScaleFactor: 2}]]) {
        const {page: player} = await openPage(browser, base, {viewport});
        await player.keyboard.press('Space');
        await player.keyboard.press('t');
        // Paused on the first frame of order 2 from row 8 on whose middle
        // is lit (not a beat's empty frame): a pause holds the picture.
        await player.evaluate(() => new Promise((resolve) => {
            const canvas = document.getElementById('canvas');
            const gl = canvas.getContext('webgl');
            const pixels = new Uint8Array(200 * 200 * 4);
            Module.vornquixFrameShown = () => {
                const at = window.vornquix.position();
                if (at.order < 2 || at.row < 8) return;
                gl.readPixels((canvas.width >> 1) - 100, (canvas.height >> 1) - 100, 200, 200, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
                let lit = 0;
                for (let i = 0; i < pixels.length; i += 4) if (pixels[i] > 32) lit++;
                if (lit < 4000) return;
                Module.vornquixFrameShown = null;
                window.dispatchEvent(new KeyboardEvent('keydown', {key: 'k'}));
                resolve();
            };
        }));
        await sleep(300);
        await player.screenshot({path: path.join(options.screenshots, name)});
        await player.close();
    }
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
        ({passed, failed} = await runTests(tests(options, base, browser, server), options.only));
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
