// What the browser tests of the page (run.mjs) and of the npm package
// (package.mjs) share: small XM modules built here, a static server, WAV
// data, and the browser's flags and waits.
import {Buffer} from 'node:buffer';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

// ---------------------------------------------------------------------------
// Small XM modules built here: `channels` tracks, speed and BPM, the order
// table, patterns as {rows, notes: [[row, channel, note]]} (instrument 1),
// and, unless `silent`, one instrument with a looped 64-sample square wave.
// Version 1.04, plain (unpacked) cells.

export function xmModule({channels = 2, speed = 6, bpm = 125, orders = [0], patterns = [{rows: 64, notes: []}],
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
// A static server for the page folder, on loopback only; modules put in
// `server.modules` (by name) are served under /modules/.

const types = {
    '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
    '.wasm': 'application/wasm', '.css': 'text/css', '.svg': 'image/svg+xml',
    '.webmanifest': 'application/manifest+json', '.xm': 'application/octet-stream',
};

export function serve(folder) {
    const root = path.resolve(folder);
    const modules = new Map();
    const server = http.createServer((request, response) => {
        const url = new URL(request.url, 'http://127.0.0.1');
        if (url.pathname.startsWith('/modules/')) {
            const module = modules.get(decodeURIComponent(url.pathname.slice('/modules/'.length)));
            if (module) response.writeHead(200, {'Content-Type': types['.xm']}).end(module);
            else response.writeHead(404, 'Not Found').end();
            return;
        }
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
    server.modules = modules;
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// ---------------------------------------------------------------------------
// Files the native build wrote.

export function wavFrames(file) {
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

// ---------------------------------------------------------------------------
// The browser.

export const chromiumFlags = [
    '--headless=new', '--no-sandbox', '--use-gl=angle', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
    '--autoplay-policy=no-user-gesture-required', '--disable-gpu-sandbox', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic',
];

export async function waitFor(page, predicate, what, timeout = 15000, ...args) {
    try {
        await page.waitForFunction(predicate, {timeout, polling: 50}, ...args);
    } catch (error) {
        throw new Error('timed out waiting for ' + what);
    }
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function check(condition, message) {
    if (!condition) throw new Error(message);
}

// Runs the named tests in order (only those whose name matches the pattern
// `only`, when given), one line each; returns the counts.
export async function runTests(tests, only) {
    const counts = {passed: 0, failed: 0};
    for (const [name, run] of tests) {
        if (only && !new RegExp(only).test(name)) continue;
        const started = Date.now();
        try {
            await run();
            counts.passed++;
            console.log(`ok   ${name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
        } catch (error) {
            counts.failed++;
            console.log(`FAIL ${name}: ${error.message}`);
        }
    }
    return counts;
}
