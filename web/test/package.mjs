// Tests of the npm package as a web developer meets it: the packed tarball
// installed into a scratch app (npm install ./vornquix-X.Y.Z.tgz, no
// registry), served from this process on 127.0.0.1 and driven in Debian's
// Chromium through puppeteer-core; its types compiled with tsc against a
// usage file.
//
//   node web/test/package.mjs --tarball build-web/vornquix-X.Y.Z.tgz
//                             --module SONG.xm --render vornquix-render
//                             [--chromium PATH] [--only REGEX]
//
// SONG.xm is a module that sounds from its start; vornquix-render renders the
// references from it. Ends with "N passed, N failed".
import {Buffer} from 'node:buffer';
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import {createRequire} from 'node:module';
import os from 'node:os';
import path from 'node:path';
import process from 'node:process';
import puppeteer from 'puppeteer-core';

import {check, chromiumFlags, runTests, serve, sleep, waitFor, wavFrames, xmModule} from './common.mjs';

const rate = 44100;
const here = path.dirname(new URL(import.meta.url).pathname);

function parseArguments(argv) {
    const options = {chromium: '/usr/bin/chromium'};
    for (let i = 0; i < argv.length; i++) {
        const name = argv[i];
        if (!name.startsWith('--') || i + 1 >= argv.length) throw new Error('unexpected argument ' + name);
        options[name.slice(2)] = argv[++i];
    }
    for (const key of ['tarball', 'module', 'render']) {
        if (!options[key]) throw new Error('--' + key + ' is needed');
    }
    return options;
}

// The scratch app: the tarball installed as a dependency, a page that
// imports the package by its name (an import map to the file its "exports"
// name), and the modules the tests load.
function scratchApp(options, folder) {
    fs.writeFileSync(path.join(folder, 'package.json'), JSON.stringify({name: 'scratch', private: true, type: 'module'}));
    execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--loglevel=error', path.resolve(options.tarball)],
        {cwd: folder, stdio: ['ignore', 'ignore', 'inherit']});
    const entry = createRequire(path.join(folder, 'package.json')).resolve('vornquix');
    const address = '/' + path.relative(folder, entry).split(path.sep).join('/');
    fs.writeFileSync(path.join(folder, 'index.html'), `<!doctype html>
<meta charset="utf-8"><title>scratch</title><link rel="icon" href="data:,">
<script type="importmap">{"imports": {"vornquix": "${address}"}}</script>
<script type="module">
import * as vornquix from 'vornquix';
window.vornquix = vornquix;
</script>
`);
    fs.copyFileSync(options.module, path.join(folder, 'song.xm'));
    // 8 rows at speed 3: 0.48 s. Track 1 plays a note, track 2 none.
    fs.writeFileSync(path.join(folder, 'short.xm'), xmModule({speed: 3, orders: [0], patterns: [{rows: 8, notes: [[0, 0, 49]]}]}));
    // The order table names pattern 1, which the file lacks.
    fs.writeFileSync(path.join(folder, 'lacking.xm'), xmModule({orders: [0, 1], patterns: [{rows: 4, notes: [[0, 0, 49]]}]}));
    fs.writeFileSync(path.join(folder, 'junk.xm'), Buffer.from(Array.from({length: 3000}, (_, i) => (i * 7919 + 13) & 255)));
}

// What vornquix-render writes for `args` (its frames, 16-bit stereo).
function reference(options, folder, name, args) {
    const file = path.join(folder, name + '.wav');
    execFileSync(options.render, [...args, options.module, file], {stdio: ['ignore', 'ignore', 'inherit']});
    return wavFrames(file);
}

async function openPage(browser, base, {withoutWorklet = false} = {}) {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    const closePage = page.close.bind(page);
    page.close = async () => {
        await closePage();
        await context.close();
    };
    if (withoutWorklet) {
        await page.evaluateOnNewDocument(() => {
            Object.defineProperty(BaseAudioContext.prototype, 'audioWorklet', {get: () => undefined});
        });
    }
    const errors = [];
    page.on('console', (message) => {
        if (message.type() === 'error') errors.push(message.text());
    });
    page.on('pageerror', (error) => errors.push(String(error)));
    page.on('requestfailed', (request) => errors.push('failed to load ' + request.url()));
    await page.goto(base, {waitUntil: 'load'});
    await page.waitForFunction(() => window.vornquix, {timeout: 30000});
    page.errors = errors;
    return page;
}

// 16-bit frames from the page (an Int16Array there) as bytes here.
async function pageFrames(page, expression, ...args) {
    const text = await page.evaluate(`(async (...args) => {
        const array = await (${expression})(...args);
        const bytes = new Uint8Array(array.buffer, array.byteOffset, array.byteLength);
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        return btoa(text);
    })(...${JSON.stringify(args)})`);
    return Buffer.from(text, 'base64');
}

function sameFrames(got, expected, what) {
    check(expected.length > 0 && expected.some((b) => b !== 0), what + ': the reference is silent');
    check(got.length === expected.length, what + ': ' + got.length / 4 + ' frames against ' + expected.length / 4);
    for (let i = 0; i < got.length; i++) {
        if (got[i] !== expected[i]) throw new Error(what + ': frame ' + Math.floor(i / 4) + ' differs');
    }
}

// Starts a player on `name` in the page (window.player), with `options`.
async function startPlayer(page, name, options = {}) {
    await page.evaluate(async (n, o) => {
        const {load, Player} = window.vornquix;
        window.song = await load(n);
        window.player = new Player(window.song, o);
        window.events = [];
        for (const type of ['row', 'statechange', 'ended']) {
            window.player.addEventListener(type, (e) => window.events.push(
                {type, state: window.player.state, at: performance.now(), row: e.detail ? e.detail.row : -1,
                    order: e.detail ? e.detail.order : -1}));
        }
        window.started = performance.now();
        await window.player.play();
    }, name, options);
}

const seconds = (page) => page.evaluate(() => window.player.position.seconds);

function tests(options, base, browser, folder) {
    return [
        ['the first four seconds rendered through the package equal vornquix-render\'s', async () => {
            const page = await openPage(browser, base);
            const expected = reference(options, folder, 'start', ['--seconds', '4']);
            // In uneven pieces: the frames do not depend on the slicing.
            const got = await pageFrames(page, async (frames) => {
                const {load, Renderer} = window.vornquix;
                const renderer = new Renderer(await load('song.xm'), {rate: 44100});
                const all = new Int16Array(frames * 2);
                for (let at = 0; at < frames;) {
                    const part = renderer.render(Math.min(997, frames - at));
                    all.set(part, at * 2);
                    at += part.length / 2;
                }
                return all;
            }, expected.length / 4);
            sameFrames(got, expected, 'the package\'s render');
            check(page.errors.length === 0, 'console errors: ' + page.errors.join(' | '));
            await page.close();
        }],

        ['the AudioWorklet player\'s output equals vornquix-render\'s, tapped in an OfflineAudioContext', async () => {
            const page = await openPage(browser, base);
            const expected = reference(options, folder, 'tapped', ['--seconds', '2']);
            const got = await pageFrames(page, async (frames) => {
                const {load, Player} = window.vornquix;
                const context = new OfflineAudioContext(2, frames, 44100);
                // All of it handed over before the offline clock runs.
                const player = new Player(await load('song.xm'), {context, lead: frames / 44100 + 1});
                await player.play();
                const buffer = await context.startRendering();
                const left = buffer.getChannelData(0);
                const right = buffer.getChannelData(1);
                // As the library packs 16-bit frames: rounded half to even, clipped.
                const pcm = (x) => {
                    const v = x * 32768;
                    let r = Math.round(v);
                    if (r - v === 0.5 && r % 2 !== 0) r -= 1;
                    return Math.max(-32768, Math.min(32767, r));
                };
                const out = new Int16Array(frames * 2);
                for (let i = 0; i < frames; i++) {
                    out[2 * i] = pcm(left[i]);
                    out[2 * i + 1] = pcm(right[i]);
                }
                return out;
            }, expected.length / 4);
            sameFrames(got, expected, 'the worklet\'s output');
            check(page.errors.length === 0, 'console errors: ' + page.errors.join(' | '));
            await page.close();
        }],

        ['seeks land where vornquix-render --start and --start-order land', async () => {
            const page = await openPage(browser, base);
            const cases = [
                ['10.3 seconds', ['--start', '10.3'], 'r.seek(10.3)'],
                ['order 3', ['--start-order', '3'], 'r.seekOrder(3)'],
            ];
            for (const [what, args, seek] of cases) {
                const expected = reference(options, folder, 'seek', [...args, '--seconds', '2']);
                const got = await pageFrames(page, `async (frames) => {
                    const {load, Renderer} = window.vornquix;
                    const r = new Renderer(await load('song.xm'));
                    ${seek};
                    return r.render(frames);
                }`, expected.length / 4);
                sameFrames(got, expected, what);
            }
            // The player's position after a seek is where the library's seek
            // put the song, and the sound goes on from there.
            await startPlayer(page, 'song.xm');
            await waitFor(page, () => window.player.position.seconds > 0.5, 'the song to play');
            const [landed, library] = await page.evaluate(() => {
                window.player.seek(20);
                const renderer = new window.vornquix.Renderer(window.song);
                renderer.seek(20);
                return [window.player.position, renderer.position];
            });
            check(landed.seconds === library.seconds && landed.order === library.order && landed.row === library.row,
                'the player landed at ' + JSON.stringify(landed) + ', the library at ' + JSON.stringify(library));
            check(landed.seconds <= 20 && landed.seconds > 19, 'the seek landed at ' + landed.seconds + ' s');
            await waitFor(page, (s) => window.player.position.seconds > s + 0.3, 'the song to go on after the seek', 15000, landed.seconds);
            check((await seconds(page)) < landed.seconds + 3, 'the song ran ahead after the seek');
            check(page.errors.length === 0, 'console errors: ' + page.errors.join(' | '));
            await page.close();
        }],

        ...[['an AudioWorklet', false], ['a ScriptProcessorNode', true]].map(([how, withoutWorklet]) => [
            `pause holds the position heard and play goes on from it (${how})`, async () => {
                const page = await openPage(browser, base, {withoutWorklet});
                await startPlayer(page, 'song.xm');
                check((await page.evaluate(() => Boolean(window.player.context.audioWorklet))) === !withoutWorklet,
                    'the player played through the other way');
                await waitFor(page, () => window.player.position.seconds > 1, 'a second of the song');
                const paused = await page.evaluate(() => {
                    window.player.pause();
                    return window.player.position.seconds;
                });
                await sleep(700);
                const held = await seconds(page);
                check(held === paused, 'paused at ' + paused + ' s, the position moved to ' + held + ' s');
                check((await page.evaluate(() => window.player.state)) === 'paused', 'the state is not paused');
                await page.evaluate(() => {
                    window.resumed = performance.now();
                    return window.player.play();
                });
                await sleep(500);
                // On from where it paused: no further than the time since play.
                const [after, since] = await page.evaluate(() =>
                    [window.player.position.seconds, (performance.now() - window.resumed) / 1000]);
                check(after > paused && after - paused < since + 0.1, `${since.toFixed(3)} s after play the song is at ` +
                    `${after} s, paused at ${paused} s`);
                check(page.errors.length === 0, 'console errors: ' + page.errors.join(' | '));
                await page.close();
            }]),

        ['row events follow the rows heard; ended comes at the end, after each repeat', async () => {
            const page = await openPage(browser, base);
            for (const repeat of [0, 1]) {
                await startPlayer(page, 'short.xm', {repeat});
                await waitFor(page, () => window.events.some((e) => e.type === 'ended'), 'the end', 10000);
                const events = await page.evaluate(() => window.events);
                const ended = events.find((e) => e.type === 'ended');
                const rows = events.filter((e) => e.type === 'row').map((e) => e.row);
                const passes = rows.filter((row, i) => i > 0 && row < rows[i - 1]).length + 1;
                check(passes === repeat + 1, `repeat ${repeat}: rows ${rows.join(' ')}`);
                check(rows.every((row, i) => i === 0 || row !== rows[i - 1]), 'a row came twice in a row: ' + rows.join(' '));
                check(rows.length >= 4 * (repeat + 1) && rows.includes(7), `repeat ${repeat}: only rows ${rows.join(' ')}`);
                const played = (ended.at - await page.evaluate(() => window.started)) / 1000;
                // 0.48 s a pass, heard after the output's latency.
                check(played >= 0.48 * (repeat + 1) && played < 0.48 * (repeat + 1) + 1,
                    `repeat ${repeat}: ended after ${played.toFixed(3)} s`);
                check(events.some((e) => e.type === 'statechange' && e.state === 'ended'), 'no statechange to ended');
                await page.evaluate(() => window.player.destroy());
            }
            check(page.errors.length === 0, 'console errors: ' + page.errors.join(' | '));
            await page.close();
        }],

        ['levels show the track that plays and not the silent one', async () => {
            const page = await openPage(browser, base);
            await startPlayer(page, 'short.xm', {levels: true, repeat: -1});  // Infinity does not cross to the page
            await waitFor(page, () => window.player.position.seconds > 0.2, 'the song to play');
            const levels = await page.evaluate(() => window.player.levels());
            check(levels.length === 2, levels.length + ' channels');
            check(levels[0].peakLeft > 0.05 && levels[0].rmsRight > 0.01, 'track 1: ' + JSON.stringify(levels[0]));
            check(Object.values(levels[1]).every((v) => v === 0), 'track 2: ' + JSON.stringify(levels[1]));
            const channel = await page.evaluate(() => window.player.renderer.channel(0));
            check(channel.note === 49 && channel.instrument === 0 && channel.sounding, 'track 1 plays ' + JSON.stringify(channel));
            check(page.errors.length === 0, 'console errors: ' + page.errors.join(' | '));
            await page.close();
        }],

        ['a song tells its facts, pattern text and warnings; refusals reject with the loader\'s reason', async () => {
            const page = await openPage(browser, base);
            const facts = await page.evaluate(async () => {
                const {load} = window.vornquix;
                const bytes = new Uint8Array(await (await fetch('short.xm')).arrayBuffer());
                const fromFile = await load(new File([bytes], 'short.xm'));
                const song = await load(bytes.buffer);
                const lacking = await load('lacking.xm');
                const refusal = async (source) => {
                    try {
                        await load(source);
                        return null;
                    } catch (error) {
                        return {name: error.name, code: error.code, reason: error.reason};
                    }
                };
                return {
                    title: song.title, channels: song.channels, orders: song.orders, duration: song.duration,
                    fileTitle: fromFile.title, row: song.rowText(0, 0), cell: song.cell(0, 0, 0), cellText: song.cellText(0, 1, 1),
                    warnings: lacking.warnings, junk: await refusal('junk.xm'), missing: await refusal('missing.xm'),
                    outside: (() => {
                        try {
                            song.rowText(0, 8);
                            return 'no error';
                        } catch (error) {
                            return error.name;
                        }
                    })(),
                };
            });
            check(facts.title === 'web test' && facts.fileTitle === 'web test' && facts.channels === 2 && facts.orders === 1,
                'facts: ' + JSON.stringify(facts));
            check(Math.abs(facts.duration - 0.48) < 0.001, 'duration ' + facts.duration);
            check(facts.row === 'C-4 01 -- ---|--- -- -- ---', 'row 0 reads ' + JSON.stringify(facts.row));
            check(facts.cell.note === 49 && facts.cell.instrument === 1, 'cell ' + JSON.stringify(facts.cell));
            check(facts.cellText === '--- -- -- ---', 'an empty cell reads ' + facts.cellText);
            check(facts.warnings.length > 0 && facts.warnings.some((w) => /pattern/.test(w)), 'warnings: ' + facts.warnings);
            check(facts.junk && facts.junk.name === 'VornquixError' && facts.junk.code === 'format' &&
                /not an XM module/.test(facts.junk.reason), 'junk: ' + JSON.stringify(facts.junk));
            check(facts.missing && facts.missing.code === 'io' && /404/.test(facts.missing.reason), 'missing: ' + JSON.stringify(facts.missing));
            check(facts.outside === 'RangeError', 'a row outside the pattern gave ' + facts.outside);
            // The 404 is the one failed request.
            check(page.errors.every((e) => /missing\.xm|404/.test(e)), 'console errors: ' + page.errors.join(' | '));
            await page.close();
        }],

        ['an AudioContext the browser suspends holds the clock, and sound resumes where it was on a click or on return', async () => {
            const page = await openPage(browser, base);
            await startPlayer(page, 'song.xm');
            for (const how of ['a click', 'the page shown again']) {
                await waitFor(page, () => window.player.position.seconds > 1, 'a second of the song');
                await page.evaluate(() => window.player.context.suspend());
                await waitFor(page, () => window.player.context.state === 'suspended', 'the suspension');
                const held = await seconds(page);
                await sleep(800);
                check((await seconds(page)) === held, `${how}: the clock moved while suspended`);
                check((await page.evaluate(() => window.player.state)) === 'playing', `${how}: the player stopped`);
                await page.evaluate(() => {
                    window.returned = performance.now();
                });
                if (how === 'a click') await page.mouse.click(10, 10);
                else await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
                await waitFor(page, () => window.player.context.state === 'running', `${how}: the resumption`, 5000);
                await sleep(400);
                // On from where it was: the song moved on no more than the
                // time since the gesture (however loaded the machine).
                const [after, since] = await page.evaluate(() =>
                    [window.player.position.seconds, (performance.now() - window.returned) / 1000]);
                check(after > held && after - held < since + 0.1,
                    `${how}: ${since.toFixed(3)} s after the return the song is at ${after} s, held at ${held} s`);
            }
            check(page.errors.length === 0, 'console errors: ' + page.errors.join(' | '));
            await page.close();
        }],

        ['the types compile with tsc against a usage file, and a misuse fails', async () => {
            fs.writeFileSync(path.join(folder, 'tsconfig.json'), JSON.stringify({compilerOptions: {
                strict: true, noEmit: true, target: 'es2022', module: 'esnext', moduleResolution: 'bundler',
                lib: ['es2022', 'dom'], types: [],
            }, files: ['usage.ts']}));
            fs.copyFileSync(path.join(here, 'usage.ts'), path.join(folder, 'usage.ts'));
            const tsc = path.join(here, 'node_modules', '.bin', 'tsc');
            const run = () => {
                try {
                    execFileSync(tsc, ['-p', folder], {encoding: 'utf8'});
                    return '';
                } catch (error) {
                    return (error.stdout || '') + (error.stderr || '') || error.message;
                }
            };
            const clean = run();
            check(clean === '', 'tsc: ' + clean);
            fs.appendFileSync(path.join(folder, 'usage.ts'), '\nexport const wrong: number = (await load("x.xm")).title;\n');
            check(/TS2322/.test(run()), 'tsc took a string for a number');
        }],
    ];
}

async function main() {
    const options = parseArguments(process.argv.slice(2));
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vornquix-package-'));
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vornquix-chromium-'));
    let server = null;
    let browser = null;
    let failed = 0;
    let passed = 0;
    try {
        console.log(`package: ${path.basename(options.tarball)}, ${fs.statSync(options.tarball).size} bytes`);
        scratchApp(options, folder);
        server = await serve(folder);
        const base = `http://127.0.0.1:${server.address().port}/`;
        browser = await puppeteer.launch({executablePath: options.chromium, headless: true, args: chromiumFlags, userDataDir: profile});
        ({passed, failed} = await runTests(tests(options, base, browser, folder), options.only));
    } finally {
        if (browser) await browser.close();
        if (server) server.close();
        fs.rmSync(profile, {recursive: true, force: true});
        fs.rmSync(folder, {recursive: true, force: true});
    }
    console.log(`${passed} passed, ${failed} failed`);
    return failed === 0 ? 0 : 1;
}

main().then((code) => process.exit(code), (error) => {
    console.error('package tests: ' + error.message);
    console.log('0 passed, 1 failed');
    process.exit(1);
});
