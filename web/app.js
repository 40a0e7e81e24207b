// The page: opens the compiled-in song or a song file, plays it through the
// player (player.js), shows mivoplay's status, a position bar by order
// position, a loop, level meters and a scrolling spectrum, and renders a
// WAV file of the song for download.
import { SAMPLE_RATE } from './mivo.js';
import { createPlayer } from './player.js';

const element = (id) => document.getElementById(id);
const ui = {
    play: element('play'), file: element('file'), download: element('download'),
    downloadState: element('download-state'), orders: element('orders'), orderCount: element('order-count'),
    loop: element('loop'), loopFirst: element('loop-first'), loopLast: element('loop-last'),
    status: element('status'), message: element('message'), songName: element('song-name'),
    meterLeft: element('meter-left'), meterRight: element('meter-right'), spectrum: element('spectrum'),
};

const COMPILED_IN_NAME = 'song';
const METER_FLOOR_DECIBELS = -60;
const SPECTRUM_STEP_PIXELS = 2;
const FIELD_GAP = '   ';

const page = {
    context: null,
    player: null,
    analysers: null,
    song: null,      // { bytes (null for the compiled-in song), name }
    opened: null,    // { orders: { first, end }, seconds } of the song that plays
    loop: null,      // { first, last }
    playing: false,
    heard: { order: 0, row: 0, seconds: 0, underruns: 0, bufferedSeconds: 0, finished: false },
    dragging: false,
};

// m:ss.s, as mivoplay shows it: the time heard truncated to tenths, a
// length rounded.
function minutesAndSeconds(seconds, round) {
    const tenths = (round ? Math.round : Math.floor)(Math.max(seconds, 0) * 10);
    return `${Math.floor(tenths / 600)}:${String(Math.floor(tenths / 10) % 60).padStart(2, '0')}.${tenths % 10}`;
}

function statusText() {
    const { heard, opened } = page;
    const parts = [
        `order ${heard.order} row ${String(heard.row).padStart(2, '0')}`,
        `${minutesAndSeconds(heard.seconds, false)} / ${minutesAndSeconds(opened.seconds, true)}`,
        `rendering ${heard.bufferedSeconds.toFixed(1)} s ahead`,
        `underruns ${heard.underruns}`,
    ];
    if (!page.playing) parts.push(heard.finished ? 'ended' : 'paused');
    if (page.loop) parts.push('loop');
    return parts.join(FIELD_GAP);
}

function showStatus() {
    if (!page.opened) return;
    ui.status.textContent = statusText();
    Object.assign(ui.status.dataset, {
        order: page.heard.order, row: page.heard.row, seconds: page.heard.seconds,
        underruns: page.heard.underruns, playing: page.playing,
    });
    if (!page.dragging) ui.orders.value = page.heard.order;
}

function followPlayer(status) {
    if (status.type === 'failure') {
        setPlaying(false);
        showMessage(`Rendering stopped: ${status.message}`);
        return;
    }
    if (status.type !== 'status') return;
    page.heard = status;
    if (status.finished && page.playing) setPlaying(false);
    showStatus();
}

function setPlaying(playing) {
    page.playing = playing;
    if (playing) page.player.play();
    else page.player.pause();
    ui.play.textContent = playing ? 'Pause' : 'Play';
    showStatus();
}

function firstOrder() {
    return page.loop ? page.loop.first : page.opened.orders.first;
}

async function togglePlay() {
    if (!page.opened) return;
    await page.context.resume();
    if (page.heard.finished) page.player.seek(firstOrder());
    setPlaying(!page.playing);
}

function stop() {
    if (!page.opened) return;
    setPlaying(false);
    page.player.seek(firstOrder());
}

// An order position back or ahead of the one heard; past the end a loop
// starts again and a song stays where it is.
function jump(direction) {
    if (!page.opened) return;
    const target = page.heard.order + direction;
    const end = page.loop ? page.loop.last + 1 : page.opened.orders.end;
    if (target >= end) {
        if (page.loop) page.player.seek(page.loop.first);
        return;
    }
    page.player.seek(Math.max(target, firstOrder()));
}

function showMessage(text) {
    ui.message.textContent = text;
    ui.message.hidden = text === '';
}

function enableControls(enabled) {
    for (const control of [ui.play, ui.download, ui.orders, ui.loop]) control.disabled = !enabled;
}

function showSong() {
    const { orders } = page.opened;
    ui.orders.min = orders.first;
    ui.orders.max = orders.end - 1;
    ui.orderCount.textContent = `${orders.first}\u2013${orders.end - 1}`;
    for (const input of [ui.loopFirst, ui.loopLast]) {
        input.min = orders.first;
        input.max = orders.end - 1;
    }
    ui.loopFirst.value = orders.first;
    ui.loopLast.value = orders.end - 1;
    ui.loop.checked = false;
    page.loop = null;
}

// Opens a song; one the library refuses shows its message and nothing plays.
async function openSong(bytes, name) {
    setPlaying(false);
    showMessage('');
    try {
        page.opened = await page.player.open(bytes ? bytes.slice(0) : null, name);
    } catch (error) {
        page.opened = null;
        page.song = null;
        enableControls(false);
        ui.status.textContent = 'no song';
        ui.status.dataset.playing = false;
        ui.songName.textContent = name;
        showMessage(error.message);
        return;
    }
    page.song = { bytes, name };
    ui.songName.textContent = bytes ? name : 'the compiled-in song';
    page.heard = { ...page.heard, order: page.opened.orders.first, row: 0, seconds: 0, finished: false };
    showSong();
    enableControls(true);
    showStatus();
}

async function openFile(file) {
    if (file) await openSong(await file.arrayBuffer(), file.name);
}

function chosenLoop() {
    const { orders } = page.opened;
    const clamp = (value) => Math.min(Math.max(Number(value) || 0, orders.first), orders.end - 1);
    const first = clamp(ui.loopFirst.value);
    return { first, last: Math.max(first, clamp(ui.loopLast.value)) };
}

// Follows the loop's box and its range; a range changed while the box is
// clear waits for the box.
async function changeLoop() {
    if (!page.opened || (!ui.loop.checked && !page.loop)) return;
    page.loop = ui.loop.checked ? chosenLoop() : null;
    if (page.loop) {
        ui.loopFirst.value = page.loop.first;
        ui.loopLast.value = page.loop.last;
    }
    const { seconds } = await page.player.setLoop(page.loop);
    page.opened = { ...page.opened, seconds };
    showStatus();
}

function downloadWav() {
    if (!page.song) return;
    const worker = new Worker(new URL('wav-worker.js', import.meta.url), { type: 'module' });
    ui.download.disabled = true;
    worker.onmessage = ({ data }) => {
        if (data.type === 'progress') {
            ui.downloadState.textContent = `rendering ${Math.floor(data.done * 100)}%`;
            return;
        }
        worker.terminate();
        ui.download.disabled = false;
        ui.downloadState.textContent = '';
        if (data.type === 'refused') {
            showMessage(data.message);
            return;
        }
        const link = document.createElement('a');
        link.href = URL.createObjectURL(new Blob([data.file], { type: 'audio/wav' }));
        link.download = `${page.song.name.replace(/\.[^.]*$/, '')}.wav`;
        link.click();
        URL.revokeObjectURL(link.href);
    };
    const bytes = page.song.bytes?.slice(0) ?? null;
    worker.postMessage({ song: bytes, name: page.song.name }, bytes ? [bytes] : []);
}

const KEYS = {
    ' ': togglePlay,
    ArrowLeft: () => jump(-1),
    ArrowRight: () => jump(1),
    q: stop,
};

function followKey(event) {
    const action = KEYS[event.key];
    if (!action || event.ctrlKey || event.altKey || event.metaKey || event.target.type === 'number') return;
    event.preventDefault();
    action();
}

// ---- The picture: level meters and a scrolling spectrum -----------------

function connectAnalysers(context, node) {
    const splitter = context.createChannelSplitter(2);
    const side = () => Object.assign(context.createAnalyser(), { fftSize: 1024 });
    const analysers = { left: side(), right: side(), spectrum: context.createAnalyser() };
    analysers.spectrum.fftSize = 2048;
    analysers.spectrum.smoothingTimeConstant = 0;
    node.connect(splitter);
    splitter.connect(analysers.left, 0);
    splitter.connect(analysers.right, 1);
    node.connect(analysers.spectrum);
    return analysers;
}

function drawMeter(canvas, analyser) {
    const samples = new Float32Array(analyser.fftSize);
    analyser.getFloatTimeDomainData(samples);
    const peak = samples.reduce((highest, sample) => Math.max(highest, Math.abs(sample)), 0);
    const decibels = peak > 0 ? 20 * Math.log10(peak) : METER_FLOOR_DECIBELS;
    const share = Math.min(Math.max(1 - decibels / METER_FLOOR_DECIBELS, 0), 1);
    const draw = canvas.getContext('2d');
    draw.clearRect(0, 0, canvas.width, canvas.height);
    draw.fillStyle = peak >= 1 ? '#ef8a80' : '#6fc3a4';
    const height = share * canvas.height;
    draw.fillRect(0, canvas.height - height, canvas.width, height);
}

// Moves the picture left and draws the newest spectrum at its right edge,
// low frequencies at the bottom on a logarithmic scale.
function drawSpectrum(canvas, analyser) {
    const levels = new Uint8Array(analyser.frequencyBinCount);
    analyser.getByteFrequencyData(levels);
    const draw = canvas.getContext('2d');
    draw.drawImage(canvas, -SPECTRUM_STEP_PIXELS, 0);
    const x = canvas.width - SPECTRUM_STEP_PIXELS;
    for (let y = 0; y < canvas.height; ++y) {
        const bin = Math.floor(Math.pow(levels.length, 1 - y / canvas.height)) - 1;
        const level = levels[Math.max(bin, 0)] / 255;
        draw.fillStyle = `hsl(${200 - 160 * level}, 70%, ${8 + 55 * level}%)`;
        draw.fillRect(x, y, SPECTRUM_STEP_PIXELS, 1);
    }
}

function drawPicture() {
    const { analysers } = page;
    drawMeter(ui.meterLeft, analysers.left);
    drawMeter(ui.meterRight, analysers.right);
    if (page.playing) drawSpectrum(ui.spectrum, analysers.spectrum);
    requestAnimationFrame(drawPicture);
}

// ---- Wiring --------------------------------------------------------------

function listen() {
    ui.play.addEventListener('click', togglePlay);
    ui.file.addEventListener('change', () => openFile(ui.file.files[0]));
    ui.download.addEventListener('click', downloadWav);
    ui.orders.addEventListener('pointerdown', () => { page.dragging = true; });
    ui.orders.addEventListener('change', () => {
        page.dragging = false;
        page.player.seek(Number(ui.orders.value));
    });
    for (const control of [ui.loop, ui.loopFirst, ui.loopLast]) control.addEventListener('change', changeLoop);
    document.addEventListener('keydown', followKey);
    document.addEventListener('dragover', (event) => {
        event.preventDefault();
        document.body.classList.add('dropping');
    });
    document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
    document.addEventListener('drop', (event) => {
        event.preventDefault();
        document.body.classList.remove('dropping');
        openFile(event.dataTransfer.files[0]);
    });
}

async function start() {
    page.context = new AudioContext({ sampleRate: SAMPLE_RATE, latencyHint: 'playback' });
    page.player = await createPlayer(page.context);
    page.player.node.connect(page.context.destination);
    page.analysers = connectAnalysers(page.context, page.player.node);
    page.player.onMessage = followPlayer;
    listen();
    await openSong(null, COMPILED_IN_NAME);
    requestAnimationFrame(drawPicture);
}

start().catch((error) => showMessage(`The player could not start: ${error.message}`));
