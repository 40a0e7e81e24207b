// The render Worker: renders the song ahead of playback, a lead of frames
// in front of what the player worklet has played, and hands each chunk to
// the worklet over its own message port, the samples transferred.
//
// From the page: init (the port to the worklet, the lead), open (a song's
// bytes, or none for the compiled-in song), seek (an order position) and
// loop (a range of order positions, or none). From the worklet: played
// (the frames it has played of the current generation). Every seek or
// change of loop starts a new generation: the worklet drops the chunks of
// the old one.
import {
    compiledInSong, closeSong, loadMivo, openSong, renderFrames, SAMPLE_RATE, SongError, seekOrder, songPosition,
} from './mivo.js';

const CHUNK_FRAMES = 1024;

const state = {
    mivo: null,
    playback: null,  // the port to the worklet
    leadFrames: 0,
    song: null,      // { bytes, name }
    loop: null,      // { first, last }: order positions played again and again
    renderer: null,
    generation: 0,
    renderedFrames: 0,  // of this generation
    playedFrames: 0,    // of this generation, as the worklet last said
    heardOrder: 0,
    ended: false,
};

function songOptions(loop) {
    return {
        name: state.song.name,
        format: 'f32',
        mastering: 'per-row',
        startOrder: loop ? loop.first : -1,
        endOrder: loop ? loop.last + 1 : -1,
    };
}

// Drops what the worklet holds, and starts rendering anew from the
// renderer's position.
function restart() {
    state.generation += 1;
    state.renderedFrames = 0;
    state.playedFrames = 0;
    state.ended = false;
    state.playback.postMessage({ type: 'flush', generation: state.generation });
    fill();
}

// Hands the samples over: they are gone from here afterwards.
function postChunk(position, samples) {
    state.renderedFrames += samples.length / 2;
    state.playback.postMessage(
        { type: 'chunk', generation: state.generation, order: position.order, row: position.row,
          seconds: position.seconds, samples },
        [samples.buffer]);
}

// Renders until the lead is full or the song has ended; a loop goes on at
// its first order position without a gap.
function fill() {
    const { renderer } = state;
    while (renderer && !state.ended && state.renderedFrames - state.playedFrames < state.leadFrames) {
        const position = songPosition(renderer);
        const samples = renderFrames(renderer, CHUNK_FRAMES);
        const frames = samples.length / 2;
        if (frames > 0) postChunk(position, samples);
        if (frames === CHUNK_FRAMES) continue;
        if (state.loop) {
            seekOrder(renderer, state.loop.first);
            continue;
        }
        state.ended = true;
        state.playback.postMessage({ type: 'end', generation: state.generation });
    }
}

function replaceRenderer(renderer) {
    if (state.renderer) closeSong(state.renderer);
    state.renderer = renderer;
}

function open({ id, song, name }) {
    const bytes = song ? new Uint8Array(song) : compiledInSong(state.mivo);
    state.song = { bytes, name: name ?? 'song' };
    state.loop = null;
    try {
        replaceRenderer(openSong(state.mivo, bytes, songOptions(null)));
    } catch (error) {
        if (!(error instanceof SongError)) throw error;
        replaceRenderer(null);
        restart();
        postMessage({ type: 'refused', id, message: error.message });
        return;
    }
    const { renderer } = state;
    state.heardOrder = renderer.orders.first;
    postMessage({ type: 'opened', id, orders: renderer.orders, seconds: renderer.durationFrames / SAMPLE_RATE });
    restart();
}

function clampedOrder(order) {
    const { orders } = state.renderer;
    const first = state.loop ? state.loop.first : orders.first;
    const last = state.loop ? state.loop.last : orders.end - 1;
    return Math.min(Math.max(order, first), last);
}

function seek({ order }) {
    if (!state.renderer) return;
    seekOrder(state.renderer, clampedOrder(order));
    restart();
}

// A loop plays its order positions as a song of its own, as mivoplay
// plays --start-order and --end-order with --loop.
function setLoop({ id, range }) {
    state.loop = range;
    if (!state.renderer) {
        postMessage({ type: 'looped', id, seconds: 0 });
        return;
    }
    replaceRenderer(openSong(state.mivo, state.song.bytes, songOptions(range)));
    seekOrder(state.renderer, clampedOrder(state.heardOrder));
    postMessage({ type: 'looped', id, seconds: state.renderer.durationFrames / SAMPLE_RATE });
    restart();
}

function played({ generation, frames, order }) {
    if (generation !== state.generation) return;
    state.playedFrames = frames;
    state.heardOrder = order;
    fill();
}

const fromPage = { open, seek, loop: setLoop };

async function init({ id, port, leadFrames }) {
    state.mivo = await loadMivo(await (await fetch(new URL('mivo.wasm', import.meta.url))).arrayBuffer());
    state.playback = port;
    state.leadFrames = leadFrames;
    port.onmessage = (event) => {
        if (event.data.type === 'played') played(event.data);
    };
    postMessage({ type: 'ready', id });
}

let ready = null;
onmessage = async (event) => {
    if (event.data.type === 'init') {
        ready = init(event.data);
        return;
    }
    await ready;
    fromPage[event.data.type](event.data);
};
