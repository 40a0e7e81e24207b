// The WebAssembly module and the page, in one table of cases: the module in
// Node against the native programs, and the page in headless Chromium,
// served by python3 -m http.server, playing through its real worklet and
// Worker. Run by make test-web, which builds build/ and build-web/ first;
// MIVO_BUILD and MIVO_WEB name other folders.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';

import { closeSong, compiledInSong, loadMivo, openSong, SAMPLE_RATE, SongError } from '../../web/mivo.js';
import { launchChromium, openPage, serveFolder } from './browser.mjs';
import { describeDifference, difference, loadModule, nativeRender, renderWhole, wavSamples } from './samples.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, '..', '..');
const BUILD_DIR = path.resolve(ROOT, process.env.MIVO_BUILD ?? 'build');
const WEB_DIR = path.resolve(ROOT, process.env.MIVO_WEB ?? 'build-web');
const SONGS_DIR = path.join(HERE, 'songs');
const songFile = (name) => path.join(SONGS_DIR, name);
// The picture of the page that README.md shows, taken while it plays.
const PICTURE = path.join(WEB_DIR, 'web-page.png');

// A render in WebAssembly may differ from the native one only where the C
// library's sin, pow or tanh (wasi-libc's, not glibc's) differ in the last
// bit, which moves a 16-bit sample by one step at most, and rarely.
const BOUNDS = { identicalShare: 0.999, largestSteps: 1, levelDbfs: -90 };

function withinBounds(measured) {
    return measured.identicalShare >= BOUNDS.identicalShare && measured.largestSteps <= BOUNDS.largestSteps &&
           measured.levelDbfs <= BOUNDS.levelDbfs;
}

const OFFLINE_SECONDS_OF_LONG_SONGS = 10;
const REAL_TIME_SECONDS = 5;
const STATUS_TIMEOUT_MS = 5000;
// pluck.txt with a word where a number belongs.
const BAD_SONG = {
    name: 'bad.txt',
    text: fs.readFileSync(songFile('pluck.txt'), 'utf8').replace(/^rows( +)4 /m, 'rows$1four '),
};

const session = { mivo: null, server: null, browser: null };

before(async () => {
    session.mivo = await loadModule(WEB_DIR);
    session.server = await serveFolder(WEB_DIR);
    session.browser = await launchChromium();
});

after(async () => {
    await session.browser?.close();
    session.server?.stop();
});

function songBytes(name) {
    return name ? fs.readFileSync(songFile(name)) : compiledInSong(session.mivo);
}

// ---- The page's status, as the page writes it into #status ------------

async function pageStatus(page) {
    const data = await page.$eval('#status', (status) => ({ ...status.dataset }));
    return { order: Number(data.order), row: Number(data.row), seconds: Number(data.seconds),
             underruns: Number(data.underruns), playing: data.playing === 'true' };
}

async function waitForStatus(page, wanted, timeout = STATUS_TIMEOUT_MS) {
    await page.waitForFunction((entries) => {
        const data = document.getElementById('status').dataset;
        return entries.every(([key, value]) => data[key] === String(value));
    }, Object.entries(wanted), { timeout });
}

async function openedPage(songName) {
    const page = await openPage(session.browser, session.server.url);
    await page.waitForSelector('#play:not([disabled])');
    if (songName) {
        await page.setInputFiles('#file', songFile(songName));
        await page.waitForFunction((name) => document.getElementById('song-name').textContent === name, songName);
        await waitForStatus(page, { order: 0 });
    }
    return page;
}

async function seekOnPage(page, order) {
    await page.$eval('#orders', (bar, value) => {
        bar.value = value;
        bar.dispatchEvent(new Event('change'));
    }, order);
}

function assertNoProblems(page) {
    assert.deepEqual(page.problems, [], 'the page reported errors');
}

// Keeps one core busy with a process of its own until stopped.
function busyCore() {
    const spinner = spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' });
    return () => spinner.kill();
}

// ---- The cases -----------------------------------------------------------

// Tempo words that the song library reads as numbers natively with
// std::from_chars and in the module with its own reader (song/real_number.h).
const TEMPO_WORDS = ['128', '92.5', '1e2', '.5e2', '5e+1', '5.', '-3', '+5', 'nan', 'inf', '1e', '1e400', '0x10',
                     '12abc'];
const PLUCK_SAMPLES_PER_ROW = 1102;

// The song's samples per row, or its message, as mivosong dump reads it.
function nativeSamplesPerRow(file) {
    const dump = spawnSync(path.join(BUILD_DIR, 'bin', 'mivosong'), ['dump', file], { encoding: 'utf8' });
    if (dump.status !== 0) return { message: dump.stderr.trimEnd() };
    return { samplesPerRow: Number(dump.stdout.match(/^samples-per-row +(\d+)/m)[1]) };
}

function durationFrames(bytes, name) {
    const renderer = openSong(session.mivo, bytes, { name });
    closeSong(renderer);
    return renderer.durationFrames;
}

function moduleSamplesPerRow(file) {
    const rows = durationFrames(songBytes('pluck.txt'), 'pluck.txt') / PLUCK_SAMPLES_PER_ROW;
    try {
        return { samplesPerRow: durationFrames(fs.readFileSync(file), file) / rows };
    } catch (error) {
        if (!(error instanceof SongError)) throw error;
        return { message: error.message };
    }
}

async function readsTempoAsNative(t, { word }) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'mivo-tempo-'));
    const file = path.join(folder, 'tempo.txt');
    try {
        const text = fs.readFileSync(songFile('pluck.txt'), 'utf8');
        fs.writeFileSync(file, text.replace(/^samples-per-row .*$/m, `tempo ${word} bpm`));
        const native = nativeSamplesPerRow(file);
        t.diagnostic(JSON.stringify(native));
        assert.deepEqual(moduleSamplesPerRow(file), native);
    } finally {
        fs.rmSync(folder, { recursive: true, force: true });
    }
}

async function matchesNative(t, { song }) {
    const measured = difference(renderWhole(session.mivo, songBytes(song), { format: 's16' }),
                                nativeRender(BUILD_DIR, song && songFile(song)));
    t.diagnostic(`${song ?? 'compiled-in song'}: ${describeDifference(measured)}`);
    assert.ok(withinBounds(measured), `beyond ${JSON.stringify(BOUNDS)}: ${describeDifference(measured)}`);
}

// The bounds are tight enough that one sample of a render two steps off
// fails them.
async function perturbedFails(t, { song }) {
    const render = renderWhole(session.mivo, songBytes(song), { format: 's16' });
    render[render.length >> 1] += 2;
    const measured = difference(render, nativeRender(BUILD_DIR, songFile(song)));
    t.diagnostic(`one sample two steps off: ${describeDifference(measured)}`);
    assert.ok(!withinBounds(measured));
}

// The exception runtime's test module: each case throws and catches as the
// song library and the C interface do; no thrown object outlives its case.
async function exceptionCaught(t, { call, expected }) {
    const { exports } = await loadMivo(fs.readFileSync(path.join(WEB_DIR, 'module', 'exception_runtime_test.wasm')));
    const [name, ...parameters] = call;
    assert.equal(exports[name](...parameters), expected);
    assert.equal(exports.liveExceptions(), 0);
}

async function offlineMatchesNode(t, { song }) {
    const node = renderWhole(session.mivo, songBytes(song), { format: 'f32', mastering: 'per-row' });
    const frames = Math.min(node.length / 2, song ? Infinity : OFFLINE_SECONDS_OF_LONG_SONGS * SAMPLE_RATE);
    const page = await openPage(session.browser, session.server.url);
    const interleaved = await page.evaluate(async ({ text, name, frames }) => {
        const { renderOffline } = await import('./player.js');
        const bytes = text === null ? null : new TextEncoder().encode(text).buffer;
        const [left, right] = await renderOffline(bytes, name, frames);
        const samples = new Float32Array(2 * frames);
        for (let i = 0; i < frames; ++i) {
            samples[2 * i] = left[i];
            samples[2 * i + 1] = right[i];
        }
        let binary = '';
        new Uint8Array(samples.buffer).forEach((byte) => { binary += String.fromCharCode(byte); });
        return btoa(binary);
    }, { text: song ? fs.readFileSync(songFile(song), 'utf8') : null, name: song ?? 'song', frames });
    const bytes = Buffer.from(interleaved, 'base64');
    const browser = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
    let differing = 0;
    for (let i = 0; i < browser.length; ++i) if (browser[i] !== node[i]) ++differing;
    t.diagnostic(`${song ?? 'compiled-in song'}: ${frames} frames, ${differing} samples differ`);
    assert.equal(differing, 0);
    assertNoProblems(page);
    await page.close();
}

async function playsInRealTime(t) {
    const page = await openedPage(null);
    const stopBusy = busyCore();
    try {
        await page.click('#play');
        await page.waitForTimeout(REAL_TIME_SECONDS * 1000);
        await page.screenshot({ path: PICTURE });
    } finally {
        stopBusy();
    }
    const status = await pageStatus(page);
    t.diagnostic(`after ${REAL_TIME_SECONDS} s: ${await page.textContent('#status')}`);
    assert.ok(status.seconds >= REAL_TIME_SECONDS - 1, `heard only ${status.seconds} s`);
    assert.equal(status.underruns, 0);
    assertNoProblems(page);
    await page.close();
}

async function fileInputPlays() {
    const page = await openedPage('pluck.txt');
    await page.click('#play');
    await page.waitForFunction(() => Number(document.getElementById('status').dataset.seconds) > 1);
    const status = await pageStatus(page);
    assert.ok(status.playing);
    assert.equal(status.underruns, 0);
    assertNoProblems(page);
    await page.close();
}

// A raw song block, the compiled-in song's, dropped onto the page.
async function droppedBlockPlays() {
    const page = await openedPage(null);
    const block = Array.from(compiledInSong(session.mivo));
    const dropped = await page.evaluateHandle((bytes) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(bytes)], 'block.bin'));
        return transfer;
    }, block);
    await page.dispatchEvent('main', 'drop', { dataTransfer: dropped });
    await page.waitForFunction(() => document.getElementById('song-name').textContent === 'block.bin');
    await page.click('#play');
    await page.waitForFunction(() => Number(document.getElementById('status').dataset.seconds) > 1);
    assert.equal((await pageStatus(page)).underruns, 0);
    assertNoProblems(page);
    await page.close();
}

async function badSongShowsMessage() {
    let expected;
    try {
        openSong(session.mivo, Buffer.from(BAD_SONG.text), { name: BAD_SONG.name });
    } catch (error) {
        assert.ok(error instanceof SongError);
        expected = error.message;
    }
    assert.match(expected, /^bad\.txt:\d+:\d+: .*'four'/);
    const page = await openedPage(null);
    await page.setInputFiles('#file', { name: BAD_SONG.name, mimeType: 'text/plain', buffer: Buffer.from(BAD_SONG.text) });
    await page.waitForSelector('#message:not([hidden])');
    assert.equal(await page.textContent('#message'), expected);
    assert.ok(await page.isDisabled('#play'));
    await page.keyboard.press(' ');
    await page.waitForTimeout(500);
    assert.equal(await page.textContent('#status'), 'no song');
    assert.equal(await page.$eval('#status', (status) => status.dataset.playing), 'false');
    await page.close();
}

async function seekLands() {
    const page = await openedPage('pluck.txt');
    await seekOnPage(page, 40);
    await waitForStatus(page, { order: 40, row: 0 });
    await page.close();
    // The compiled-in song plays 3.75 s an order position: long enough to
    // read where a seek while playing went.
    const playing = await openedPage(null);
    await playing.click('#play');
    await seekOnPage(playing, 37);
    await waitForStatus(playing, { order: 37 });
    assert.equal((await pageStatus(playing)).underruns, 0);
    assertNoProblems(playing);
    await playing.close();
}

async function loopRepeats() {
    const page = await openedPage('pluck.txt');
    await page.fill('#loop-first', '10');
    await page.fill('#loop-last', '12');
    await page.check('#loop');
    await waitForStatus(page, { order: 10 });
    await page.click('#play');
    const heard = [];
    for (let read = 0; read < 40; ++read) {
        heard.push((await pageStatus(page)).order);
        await page.waitForTimeout(50);
    }
    assert.ok(heard.every((order) => order >= 10 && order <= 12), `heard ${heard}`);
    const wrapped = heard.some((order, i) => i > 0 && order < heard[i - 1]);
    assert.ok(wrapped, `never went back to 10: ${heard}`);
    assertNoProblems(page);
    await page.close();
}

async function keysFollowMivoplay() {
    const page = await openedPage('pluck.txt');
    await seekOnPage(page, 20);
    await waitForStatus(page, { order: 20 });
    await page.keyboard.press('ArrowRight');
    await waitForStatus(page, { order: 21 });
    await page.keyboard.press('ArrowLeft');
    await waitForStatus(page, { order: 20 });
    await page.keyboard.press(' ');
    await waitForStatus(page, { playing: true });
    await page.keyboard.press('q');
    await waitForStatus(page, { playing: false, order: 0 });
    assertNoProblems(page);
    await page.close();
}

async function downloadHoldsNativeSamples() {
    const page = await openedPage('reverb-echo.txt');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
    assert.equal(download.suggestedFilename(), 'reverb-echo.wav');
    const measured = difference(wavSamples(await download.path()), nativeRender(BUILD_DIR, songFile('reverb-echo.txt')));
    assert.ok(withinBounds(measured), describeDifference(measured));
    assertNoProblems(page);
    await page.close();
}

const CASES = [
    ['the module in Node renders the compiled-in song as mivo does', matchesNative, { song: null }],
    ['the module in Node renders noise.txt as mivosong does', matchesNative, { song: 'noise.txt' }],
    ['the module in Node renders pluck.txt as mivosong does', matchesNative, { song: 'pluck.txt' }],
    ['the module in Node renders reverb-echo.txt as mivosong does', matchesNative, { song: 'reverb-echo.txt' }],
    ['a render with one sample two steps off fails the bounds', perturbedFails, { song: 'pluck.txt' }],
    ['an exception is caught as its own type after a rethrow', exceptionCaught,
     { call: ['caughtKind', 0], expected: 1 }],
    ['an exception is caught as a base two classes up', exceptionCaught, { call: ['caughtKind', 1], expected: 2 }],
    ['an int is caught by catch (...)', exceptionCaught, { call: ['caughtKind', 2], expected: 3 }],
    ['an exception is caught as a base of a second base', exceptionCaught, { call: ['caughtKind', 3], expected: 7 }],
    ['a caught base sees the object at its own address', exceptionCaught,
     { call: ['caughtBaseValue'], expected: 9 }],
    ['an exception kept in an exception_ptr is thrown again', exceptionCaught,
     { call: ['rethrownFromPointer'], expected: 5 }],
    ['an exception is caught while another is handled', exceptionCaught,
     { call: ['caughtWhileHandling'], expected: 34 }],
    ...TEMPO_WORDS.map((word) => [`the module reads the tempo ${word} as mivosong does`, readsTempoAsNative, { word }]),
    ['an OfflineAudioContext through the worklet and Worker plays pluck.txt as Node renders it',
     offlineMatchesNode, { song: 'pluck.txt' }],
    ['an OfflineAudioContext through the worklet and Worker plays the compiled-in song as Node renders it',
     offlineMatchesNode, { song: null }],
    ['a real-time AudioContext plays five seconds without an underrun while the other core is busy',
     playsInRealTime, {}],
    ['a song opened through the file input plays', fileInputPlays, {}],
    ['a raw song block dropped onto the page plays', droppedBlockPlays, {}],
    ['a song with errors shows the library\'s message and nothing plays', badSongShowsMessage, {}],
    ['a seek lands on its order position, paused and playing', seekLands, {}],
    ['a loop plays its order positions again and again', loopRepeats, {}],
    ['space, Left, Right and q do what they do in mivoplay', keysFollowMivoplay, {}],
    ['the WAV download holds the samples of mivosong render', downloadHoldsNativeSamples, {}],
];

for (const [name, check, parameters] of CASES) test(name, (t) => check(t, parameters));
