// Rendering a song with the WebAssembly module in Node and with the native
// programs, and measuring how far two renders differ.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { closeSong, loadMivo, openSong, renderFrames } from '../../web/mivo.js';

const PIECE_FRAMES = 1 << 16;
const FULL_SCALE = 32768;

export async function loadModule(webDir) {
    return loadMivo(fs.readFileSync(path.join(webDir, 'mivo.wasm')));
}

// Every sample of a song, as one interleaved typed array.
export function renderWhole(mivo, songBytes, options) {
    const renderer = openSong(mivo, songBytes, options);
    const pieces = [];
    for (;;) {
        const piece = renderFrames(renderer, PIECE_FRAMES);
        if (piece.length === 0) break;
        pieces.push(piece);
    }
    closeSong(renderer);
    const samples = new pieces[0].constructor(pieces.reduce((sum, piece) => sum + piece.length, 0));
    let at = 0;
    for (const piece of pieces) {
        samples.set(piece, at);
        at += piece.length;
    }
    return samples;
}

// The samples of a 16-bit WAV file's data chunk.
export function wavSamples(file) {
    const bytes = fs.readFileSync(file);
    for (let at = 12; at + 8 <= bytes.length;) {
        const size = bytes.readUInt32LE(at + 4);
        if (bytes.toString('ascii', at, at + 4) === 'data') {
            const data = bytes.subarray(at + 8, at + 8 + size);
            return new Int16Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.length));
        }
        at += 8 + size + (size & 1);
    }
    throw new Error(`${file}: no data chunk`);
}

// What the native programs write: mivo for the compiled-in song (songFile
// null), mivosong render for a song file.
export function nativeRender(buildDir, songFile) {
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'mivo-native-'));
    try {
        if (songFile) {
            const output = path.join(scratch, 'out.wav');
            execFileSync(path.join(buildDir, 'bin', 'mivosong'), ['render', songFile, '-o', output], { stdio: 'ignore' });
            return wavSamples(output);
        }
        execFileSync(path.resolve(buildDir, 'bin', 'mivo'), { cwd: scratch, stdio: 'ignore' });
        return wavSamples(path.join(scratch, 'mivo_out.wav'));
    } finally {
        fs.rmSync(scratch, { recursive: true, force: true });
    }
}

// How a render differs from a reference: the share of identical samples,
// the largest difference in 16-bit steps and the level of the difference
// in dBFS (its RMS against full scale; -Infinity for none).
export function difference(render, reference) {
    if (render.length !== reference.length) {
        throw new Error(`${render.length} samples rendered, ${reference.length} in the reference`);
    }
    let identical = 0;
    let largest = 0;
    let squares = 0;
    for (let i = 0; i < render.length; ++i) {
        const step = render[i] - reference[i];
        if (step === 0) ++identical;
        largest = Math.max(largest, Math.abs(step));
        squares += step * step;
    }
    return {
        identicalShare: identical / render.length,
        largestSteps: largest,
        levelDbfs: 20 * Math.log10(Math.sqrt(squares / render.length) / FULL_SCALE),
    };
}

export function describeDifference({ identicalShare, largestSteps, levelDbfs }) {
    return `${(100 * identicalShare).toFixed(4)}% identical, largest difference ${largestSteps} steps, ` +
           `difference ${levelDbfs.toFixed(1)} dBFS`;
}
