// Renders a whole song into a WAV file, off the page's thread: the samples
// that mivo and mivosong render write (one master bus over the whole
// song), 16-bit. Answers { type: 'progress', done } (a share of 1) while it
// renders, then { type: 'wav', file, seconds } (the seconds the rendering
// took) or { type: 'refused', message }.
import { closeSong, compiledInSong, loadMivo, openSong, renderFrames, SAMPLE_RATE, SongError } from './mivo.js';
import { wavFile } from './wav.js';

const PIECE_FRAMES = 1 << 16;

const mivo = fetch(new URL('mivo.wasm', import.meta.url)).then((response) => response.arrayBuffer()).then(loadMivo);

function renderWhole(renderer) {
    const samples = new Int16Array(2 * renderer.durationFrames);
    let frames = 0;
    for (;;) {
        const piece = renderFrames(renderer, PIECE_FRAMES);
        if (piece.length === 0) return samples;
        samples.set(piece, 2 * frames);
        frames += piece.length / 2;
        postMessage({ type: 'progress', done: frames / renderer.durationFrames });
    }
}

onmessage = async ({ data: { song, name } }) => {
    const library = await mivo;
    let renderer;
    try {
        renderer = openSong(library, song ? new Uint8Array(song) : compiledInSong(library),
                            { name, format: 's16', mastering: 'whole-song' });
    } catch (error) {
        if (!(error instanceof SongError)) throw error;
        postMessage({ type: 'refused', message: error.message });
        return;
    }
    const start = performance.now();
    const samples = renderWhole(renderer);
    const seconds = (performance.now() - start) / 1000;
    closeSong(renderer);
    const file = wavFile(samples, SAMPLE_RATE);
    postMessage({ type: 'wav', file, seconds }, [file.buffer]);
};
