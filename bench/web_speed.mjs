// The WebAssembly module's render speed against the native render, side by
// side: the whole compiled-in song, mastered whole as mivo writes it, by
// mivosong render with one worker thread, by the module in Node and by the
// module in a Worker of headless Chromium (the page's WAV download). Prints
// each one's median seconds, times real time and ratio to the native one.
// Needs make web (build/ and build-web/). To measure on one core, pin the
// whole run; Chromium and mivosong inherit the pinning:
//   taskset -c 0 node bench/web_speed.mjs [RUNS]   (default 3)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { compiledInSong, SAMPLE_RATE } from '../web/mivo.js';
import { launchChromium, openPage, serveFolder } from '../tests/web/browser.mjs';
import { loadModule, renderWhole } from '../tests/web/samples.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const BUILD_DIR = path.join(ROOT, 'build');
const WEB_DIR = path.join(ROOT, 'build-web');
const SONG_TEXT = path.join(ROOT, 'assets', 'song.txt');
const runs = Number(process.argv[2] ?? 3);

function seconds(action) {
    const start = performance.now();
    action();
    return (performance.now() - start) / 1000;
}

function nativeSeconds() {
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'mivo-speed-'));
    const output = path.join(scratch, 'song.wav');
    const mivosong = path.join(BUILD_DIR, 'bin', 'mivosong');
    try {
        return seconds(() => execFileSync(mivosong, ['render', SONG_TEXT, '--workers', '1', '-o', output]));
    } finally {
        fs.rmSync(scratch, { recursive: true, force: true });
    }
}

// The page's WAV Worker renders the song and says how long it took.
async function chromiumSeconds(page) {
    return page.evaluate(() => new Promise((resolve) => {
        const worker = new Worker('wav-worker.js', { type: 'module' });
        worker.onmessage = ({ data }) => {
            if (data.type !== 'wav') return;
            worker.terminate();
            resolve(data.seconds);
        };
        worker.postMessage({ song: null, name: 'song' });
    }));
}

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = sorted.length >> 1;
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const mivo = await loadModule(WEB_DIR);
const song = compiledInSong(mivo);
const server = await serveFolder(WEB_DIR);
const browser = await launchChromium();
const page = await openPage(browser, server.url);
const songSeconds = renderWhole(mivo, song, { format: 's16' }).length / 2 / SAMPLE_RATE;
const times = { native: [], node: [], chromium: [] };
try {
    for (let run = 1; run <= runs; ++run) {
        times.native.push(nativeSeconds());
        times.node.push(seconds(() => renderWhole(mivo, song, { format: 's16' })));
        times.chromium.push(await chromiumSeconds(page));
        console.error(`run ${run}: native ${times.native.at(-1).toFixed(2)} s, Node ${times.node.at(-1).toFixed(2)} s, ` +
                      `Chromium ${times.chromium.at(-1).toFixed(2)} s`);
    }
} finally {
    await browser.close();
    server.stop();
}

const nativeMedian = median(times.native);
console.log(`The compiled-in song (${songSeconds.toFixed(1)} s), median of ${runs} runs:`);
console.log('render                          seconds   times real time   time against native');
for (const [name, label] of [['native', 'native, mivosong --workers 1'], ['node', 'WebAssembly in Node'],
                             ['chromium', 'WebAssembly in Chromium']]) {
    const time = median(times[name]);
    console.log(`${label.padEnd(30)} ${time.toFixed(2).padStart(8)}   ${(songSeconds / time).toFixed(1).padStart(15)}` +
                `   ${(time / nativeMedian).toFixed(2).padStart(19)}`);
}
