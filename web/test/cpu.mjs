// What the page costs: two builds of the page side by side in Debian's
// headless Chromium, measured in turn.
//
//   node web/test/cpu.mjs --before DIR --after DIR [--rounds N] [--seconds S] [--chromium PATH]
//
// - the mixer: the CPU time Chromium takes while the page's player and
//   mixer render five minutes of the built-in song (page_render in a loop,
//   before the show starts: nothing else runs in the page), per second of
//   audio;
// - the page: the CPU time of all of Chromium's processes while the page
//   plays and draws for S seconds, over those seconds (a share of one core).
// Each round measures both builds, one after the other, so that a change in
// the machine's load falls on both alike; a figure is the median of the
// rounds, a ratio the median of the rounds' ratios (before / after). Both
// builds must make the same sound, byte for byte, or it stops.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import process from 'node:process';
import puppeteer from 'puppeteer-core';

const options = {rounds: '9', seconds: '10', chromium: '/usr/bin/chromium'};
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
if (!options.before || !options.after) {
    console.error('usage: node web/test/cpu.mjs --before DIR --after DIR [--rounds N] [--seconds S]');
    process.exit(2);
}
const rounds = Number(options.rounds);
const playSeconds = Number(options.seconds);
const songSeconds = 300;  // some seconds of CPU: the clock's ticks are 10 ms

const types = {'.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm'};

function serve(folder) {
    const root = path.resolve(folder);
    const server = http.createServer((request, response) => {
        const name = new URL(request.url, 'http://127.0.0.1').pathname;
        const file = path.resolve(root, '.' + (name === '/' ? '/index.html' : decodeURIComponent(name)));
        if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, {'Content-Type': types[path.extname(file)] || 'application/octet-stream'});
        fs.createReadStream(file).pipe(response);
    });
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// CPU seconds (user + system) of a process and all its descendants.
function treeCpuSeconds(root) {
    const ticks = 100;  // USER_HZ on Linux
    const children = new Map();
    const own = new Map();
    for (const entry of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        let stat;
        try {
            stat = fs.readFileSync(`/proc/${entry}/stat`, 'latin1');
        } catch {
            continue;  // ended meanwhile
        }
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        const parent = Number(fields[1]);
        own.set(Number(entry), (Number(fields[11]) + Number(fields[12])) / ticks);
        if (!children.has(parent)) children.set(parent, []);
        children.get(parent).push(Number(entry));
    }
    let total = 0;
    const stack = [root];
    while (stack.length > 0) {
        const pid = stack.pop();
        total += own.get(pid) || 0;
        stack.push(...(children.get(pid) || []));
    }
    return total;
}

const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = sorted.length >> 1;
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const flags = [
    '--headless=new', '--no-sandbox', '--use-gl=angle', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
    '--autoplay-policy=no-user-gesture-required', '--disable-background-networking', '--disable-component-update',
    '--no-first-run',
];

async function openPage(browser, base) {
    const page = await browser.newPage();
    await page.setViewport({width: 960, height: 780});
    await page.goto(base, {waitUntil: 'load'});
    await page.waitForFunction(() => window.vornquix && window.vornquix.ready, {timeout: 30000});
    return page;
}

// The CPU milliseconds the render of `songSeconds` of audio takes, and a
// digest of the first minute's sound (taken apart, so as not to be timed).
async function mixerCost(browser, base) {
    const page = await openPage(browser, base);
    const render = (seconds, digested) => page.evaluate((seconds, digested) => {
        Module._page_load_embedded();
        const blocks = Math.round((seconds * 44100) / Module._page_block_frames());
        let digest = 0;
        for (let done = 0; done < blocks;) {
            const n = Math.min(1000, blocks - done);  // page_render's most
            const at = Module._page_render(n) >> 1;
            const count = Module._page_rendered_frames() * 2;
            // A cheap digest that sees every value and its place.
            for (let i = 0; digested && i < count; i++) digest = (Math.imul(digest, 31) + Module.HEAP16[at + i]) | 0;
            done += n;
        }
        return digest;
    }, seconds, digested);
    const digest = await render(60, true);
    const pid = browser.process().pid;
    const cpu0 = treeCpuSeconds(pid);
    await render(songSeconds, false);
    const cpuMs = (treeCpuSeconds(pid) - cpu0) * 1000;
    await page.close();
    return {digest, cpuMs};
}

// CPU share of Chromium's processes while the page plays for `seconds`.
async function pageShare(browser, base, seconds) {
    const page = await openPage(browser, base);
    await page.click('#stage');
    await page.waitForFunction(() => window.vornquix.audio().played > 0, {timeout: 15000});
    const pid = browser.process().pid;
    const cpu0 = treeCpuSeconds(pid);
    const wall0 = process.hrtime.bigint();
    await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
    const cpu = treeCpuSeconds(pid) - cpu0;
    const wall = Number(process.hrtime.bigint() - wall0) / 1e9;
    await page.close();
    return cpu / wall;
}

const servers = [await serve(options.before), await serve(options.after)];
const bases = servers.map((server) => `http://127.0.0.1:${server.address().port}/`);
const browser = await puppeteer.launch({executablePath: options.chromium, args: flags});
const figures = {mixer: [[], []], ratioMixer: [], page: [[], []], ratioPage: []};
let digests = null;
try {
    for (let round = 0; round < rounds; round++) {
        const m = [await mixerCost(browser, bases[0]), await mixerCost(browser, bases[1])];
        if (m[0].digest !== m[1].digest) throw new Error('the two builds make different sound');
        digests = m[0].digest;
        m.forEach((r, i) => figures.mixer[i].push(r.cpuMs / songSeconds));
        figures.ratioMixer.push(m[0].cpuMs / m[1].cpuMs);
        const p = [await pageShare(browser, bases[0], playSeconds), await pageShare(browser, bases[1], playSeconds)];
        p.forEach((share, i) => figures.page[i].push(share));
        figures.ratioPage.push(p[0] / p[1]);
    }
} finally {
    await browser.close();
    servers.forEach((server) => server.close());
}
const sizes = [options.before, options.after].map((dir) => fs.statSync(path.join(dir, 'vornquix.wasm')).size);
console.log(`rounds: ${rounds}; the same sound in both (digest ${digests >>> 0})`);
console.log(`mixer (ms of CPU per second of audio): before ${median(figures.mixer[0]).toFixed(2)}, ` +
    `after ${median(figures.mixer[1]).toFixed(2)}, ratio ${median(figures.ratioMixer).toFixed(2)}`);
console.log(`page while playing (share of one core): before ${median(figures.page[0]).toFixed(3)}, ` +
    `after ${median(figures.page[1]).toFixed(3)}, ratio ${median(figures.ratioPage).toFixed(2)}`);
console.log(`vornquix.wasm: before ${sizes[0]} bytes, after ${sizes[1]} bytes`);
