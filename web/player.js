// The player on the page's side: an AudioWorkletNode that plays, a render
// Worker that renders ahead of it, and the message port between the two.
// Works in an AudioContext and in an OfflineAudioContext alike; its
// context must run at the library's 44,100 Hz.
import { SAMPLE_RATE } from './mivo.js';

const here = (file) => new URL(file, import.meta.url);

// How far rendering runs ahead of playback, and how much it holds before
// playback starts (after a start or a seek).
const DEFAULT_LEAD_SECONDS = 2;
const DEFAULT_START_SECONDS = 0.5;

// Sends the Worker a request and resolves to its answer: requests carry a
// number that the answer repeats, so that answers to requests sent one
// after another never mix.
let requestsSent = 0;

function ask(worker, request, transfer = []) {
    requestsSent += 1;
    const id = requestsSent;
    return new Promise((resolve) => {
        const listener = (event) => {
            if (event.data.id !== id) return;
            worker.removeEventListener('message', listener);
            resolve(event.data);
        };
        worker.addEventListener('message', listener);
        worker.postMessage({ ...request, id }, transfer);
    });
}

// Returns { node, open, play, pause, seek, setLoop, close } with
// onMessage(message) called for every message of the worklet (its status
// reports, and 'buffered' when it holds enough to start) and with
// { type: 'failure', message } when rendering fails. `open` resolves
// to { orders, seconds } or rejects with the library's message.
export async function createPlayer(context, options = {}) {
    if (context.sampleRate !== SAMPLE_RATE) {
        throw new Error(`the audio context runs at ${context.sampleRate} Hz, the player needs ${SAMPLE_RATE} Hz`);
    }
    const leadSeconds = options.leadSeconds ?? DEFAULT_LEAD_SECONDS;
    const startSeconds = options.startSeconds ?? DEFAULT_START_SECONDS;
    await context.audioWorklet.addModule(here('player-worklet.js'));
    const node = new AudioWorkletNode(context, 'mivo-player', {
        numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
        processorOptions: { startFrames: Math.round(startSeconds * SAMPLE_RATE) },
    });
    const worker = new Worker(here('render-worker.js'), { type: 'module' });
    const channel = new MessageChannel();
    node.port.postMessage({ type: 'connect', port: channel.port1 }, [channel.port1]);
    await ask(worker, { type: 'init', port: channel.port2, leadFrames: Math.round(leadSeconds * SAMPLE_RATE) },
              [channel.port2]);

    const player = {
        node,
        onMessage: () => {},
        async open(songBytes, name) {
            const answer = await ask(worker, { type: 'open', song: songBytes, name }, songBytes ? [songBytes] : []);
            if (answer.type === 'refused') throw new Error(answer.message);
            return answer;
        },
        play: () => node.port.postMessage({ type: 'pause', paused: false }),
        pause: () => node.port.postMessage({ type: 'pause', paused: true }),
        seek: (order) => worker.postMessage({ type: 'seek', order }),
        setLoop: (range) => ask(worker, { type: 'loop', range }),
        close() {
            worker.terminate();
            node.disconnect();
        },
    };
    node.port.onmessage = (event) => player.onMessage(event.data);
    worker.addEventListener('error', (event) => player.onMessage({ type: 'failure', message: event.message }));
    return player;
}

// Plays `frames` frames of a song through an OfflineAudioContext, the
// Worker and the worklet, with all of them rendered before playback
// starts; returns the left and right samples.
export async function renderOffline(songBytes, name, frames) {
    const context = new OfflineAudioContext({ numberOfChannels: 2, length: frames, sampleRate: SAMPLE_RATE });
    const seconds = frames / SAMPLE_RATE;
    const player = await createPlayer(context, { leadSeconds: seconds + 1, startSeconds: seconds });
    player.node.connect(context.destination);
    const buffered = new Promise((resolve) => {
        player.onMessage = (message) => message.type === 'buffered' && resolve();
    });
    await player.open(songBytes, name);
    await buffered;
    player.play();
    const buffer = await context.startRendering();
    player.close();
    return [buffer.getChannelData(0), buffer.getChannelData(1)];
}
