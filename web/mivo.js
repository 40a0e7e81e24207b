// The mivo library as a WebAssembly module (mivo.wasm), for the page's
// Workers and for Node alike: songs go in as bytes, frames come out as
// typed arrays. The module's C interface is include/mivo/mivo.h; this file
// follows its layout of mivo_config and mivo_position on wasm32.

export const SAMPLE_RATE = 44100;

const STATUS_OK = 0;
const FORMATS = { s16: 0, f32: 1 };
const MASTERINGS = { 'whole-song': 0, 'per-row': 1 };

// The fields' byte offsets. mivo_config: name, format, workers, mastering,
// start_order, end_order, first_channel, channel_end, each 4 bytes.
// mivo_position: order and row (4 bytes each), seconds (8), frame (8).
const CONFIG = { bytes: 32, name: 0, format: 4, mastering: 12, startOrder: 16, endOrder: 20 };
const POSITION = { bytes: 24, order: 0, row: 4, seconds: 8, frame: 16 };
const MESSAGE_BYTES = 16384;
// Order positions are 16-bit: a seek to any order at or past this fails.
const ORDER_LIMIT = 65536;

const WASI_ERRNO_SUCCESS = 0;
const WASI_ERRNO_BADF = 8;
const WASI_ERRNO_SPIPE = 70;

// A song the library refused: the message is the library's own, one problem
// a line, each beginning with the song's name and, in a text song, its line
// and column.
export class SongError extends Error {}

// The few WASI calls the module makes: the renderer reads the clock to time
// its channels, and the C library may write a last message to stderr.
function wasiImports(memory) {
    return {
        clock_time_get(_clock, _precision, timeAddress) {
            const nanoseconds = BigInt(Math.round(performance.now() * 1e6));
            new DataView(memory().buffer).setBigUint64(timeAddress, nanoseconds, true);
            return WASI_ERRNO_SUCCESS;
        },
        fd_write(descriptor, vectors, vectorCount, writtenAddress) {
            const view = new DataView(memory().buffer);
            let text = '';
            let written = 0;
            for (let i = 0; i < vectorCount; ++i) {
                const address = view.getUint32(vectors + 8 * i, true);
                const length = view.getUint32(vectors + 8 * i + 4, true);
                text += new TextDecoder().decode(new Uint8Array(memory().buffer, address, length));
                written += length;
            }
            view.setUint32(writtenAddress, written, true);
            if (descriptor !== 1 && descriptor !== 2) return WASI_ERRNO_BADF;
            console.error(text.trimEnd());
            return WASI_ERRNO_SUCCESS;
        },
        fd_close: () => WASI_ERRNO_BADF,
        fd_seek: () => WASI_ERRNO_SPIPE,
    };
}

// Compiles and starts the module from its bytes (or an already compiled
// WebAssembly.Module, as a Worker may be handed one).
export async function loadMivo(moduleOrBytes) {
    const module = moduleOrBytes instanceof WebAssembly.Module ? moduleOrBytes : await WebAssembly.compile(moduleOrBytes);
    let instance;
    const memory = () => instance.exports.memory;
    instance = await WebAssembly.instantiate(module, { wasi_snapshot_preview1: wasiImports(memory) });
    instance.exports._initialize();
    return { exports: instance.exports, memory };
}

function readText(mivo, address) {
    const bytes = new Uint8Array(mivo.memory().buffer);
    let end = address;
    while (bytes[end] !== 0) ++end;
    return new TextDecoder().decode(bytes.subarray(address, end));
}

function withAllocation(mivo, size, use) {
    const address = mivo.exports.malloc(Math.max(size, 1));
    if (address === 0) throw new Error(`the module has no memory left for ${size} bytes`);
    try {
        return use(address);
    } finally {
        mivo.exports.free(address);
    }
}

function copyIn(mivo, bytes, use) {
    return withAllocation(mivo, bytes.length, (address) => {
        new Uint8Array(mivo.memory().buffer, address, bytes.length).set(bytes);
        return use(address);
    });
}

// The raw block of the song compiled into the module.
export function compiledInSong(mivo) {
    const address = mivo.exports.web_song_block();
    return new Uint8Array(mivo.memory().buffer, address, mivo.exports.web_song_block_size()).slice();
}

function fillConfig(mivo, address, nameAddress, options) {
    mivo.exports.mivo_config_init(address);
    const view = new DataView(mivo.memory().buffer);
    view.setUint32(address + CONFIG.name, nameAddress, true);
    view.setInt32(address + CONFIG.format, FORMATS[options.format ?? 'f32'], true);
    view.setInt32(address + CONFIG.mastering, MASTERINGS[options.mastering ?? 'whole-song'], true);
    view.setInt32(address + CONFIG.startOrder, options.startOrder ?? -1, true);
    view.setInt32(address + CONFIG.endOrder, options.endOrder ?? -1, true);
}

function checkOptions(options) {
    if (!((options.format ?? 'f32') in FORMATS)) throw new RangeError(`format: ${options.format}, expected s16 or f32`);
    if (!((options.mastering ?? 'whole-song') in MASTERINGS)) {
        throw new RangeError(`mastering: ${options.mastering}, expected whole-song or per-row`);
    }
}

// Opens a song (bytes of a text song, a song file or a raw block) for
// rendering. Options: name (what messages call the song), format ('f32'
// or 's16'), mastering ('whole-song', as mivo writes, or 'per-row', as
// mivoplay plays), startOrder and endOrder (the part that plays). Throws a
// SongError with the library's message for a song it refuses.
export function openSong(mivo, songBytes, options = {}) {
    checkOptions(options);
    const name = new TextEncoder().encode(`${options.name ?? 'song'}\0`);
    const handle = copyIn(mivo, name, (nameAddress) =>
        copyIn(mivo, songBytes, (songAddress) =>
            withAllocation(mivo, CONFIG.bytes + 4 + MESSAGE_BYTES, (address) => {
                fillConfig(mivo, address, nameAddress, options);
                const statusAddress = address + CONFIG.bytes;
                const messageAddress = statusAddress + 4;
                const created = mivo.exports.mivo_create(songAddress, songBytes.length, address, statusAddress,
                                                         messageAddress, MESSAGE_BYTES);
                if (created === 0) throw new SongError(readText(mivo, messageAddress));
                return created;
            })));
    const renderer = { mivo, handle, format: options.format ?? 'f32' };
    renderer.durationFrames = Number(mivo.exports.mivo_duration_frames(handle));
    renderer.orders = orderRange(renderer);
    return renderer;
}

export function closeSong(renderer) {
    renderer.mivo.exports.mivo_destroy(renderer.handle);
    renderer.handle = 0;
}

function lastError(renderer) {
    return readText(renderer.mivo, renderer.mivo.exports.mivo_last_error(renderer.handle));
}

// The next `frames` frames, interleaved left and right: fewer at the end of
// the song, none after it.
export function renderFrames(renderer, frames) {
    const { mivo } = renderer;
    const Samples = renderer.format === 's16' ? Int16Array : Float32Array;
    return withAllocation(mivo, frames * 2 * Samples.BYTES_PER_ELEMENT, (address) => {
        const render = renderer.format === 's16' ? mivo.exports.mivo_render_s16 : mivo.exports.mivo_render_f32;
        const written = render(renderer.handle, address, frames);
        if (mivo.exports.mivo_last_status(renderer.handle) !== STATUS_OK) throw new Error(lastError(renderer));
        return new Samples(mivo.memory().buffer, address, written * 2).slice();
    });
}

// Starts the song afresh at `order`; false (and nothing changed) for an
// order outside the part that plays.
export function seekOrder(renderer, order) {
    return renderer.mivo.exports.mivo_seek_order(renderer.handle, order) === STATUS_OK;
}

export function songPosition(renderer) {
    const { mivo } = renderer;
    return withAllocation(mivo, POSITION.bytes, (address) => {
        mivo.exports.mivo_get_position(renderer.handle, address);
        const view = new DataView(mivo.memory().buffer);
        return {
            order: view.getInt32(address + POSITION.order, true),
            row: view.getInt32(address + POSITION.row, true),
            seconds: view.getFloat64(address + POSITION.seconds, true),
            frame: Number(view.getBigUint64(address + POSITION.frame, true)),
        };
    });
}

// The order positions that play, first .. end - 1: the first is where a new
// renderer stands, the end the first order a seek refuses (found by halving,
// as the interface tells it no other way). Leaves the renderer at its start.
function orderRange(renderer) {
    const first = songPosition(renderer).order;
    let playable = first;
    let refused = ORDER_LIMIT;
    while (refused - playable > 1) {
        const middle = Math.floor((playable + refused) / 2);
        if (seekOrder(renderer, middle)) playable = middle;
        else refused = middle;
    }
    seekOrder(renderer, first);
    return { first, end: refused };
}
