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

function waitFor(worker, types) {
    return new Promise((resolve) => {
        const listener = (event) => {
            if (!types.includes(event.data.type)) return;
            worker.removeEventListener('message', listener);
            resolve(event.data);
        };
        worker.addEventListener('message', listener);
    });
}

// Returns { node, open, play, pause, seek, setLoop, close } with
// onMessage(message) called for every message of the worklet: its status
// reports, and 'buffered' when it holds enough to start. `open` resolves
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
    worker.postMessage({ type: 'init', port: channel.port2, leadFrames: Math.round(leadSeconds * SAMPLE_RATE) },
                       [channel.port2]);
    await waitFor(worker, ['ready']);

    const player = {
        node,
        onMessage: () => {},
        async open(songBytes, name) {
            worker.postMessage({ type: 'open', song: songBytes, name }, songBytes ? [songBytes] : []);
            const answer = await waitFor(worker, ['opened', 'refused']);
            if (answer.type === 'refused') throw new Error(answer.message);
            return answer;
        },
        play: () => node.port.postMessage({ type: 'pause', paused: false }),
        pause: () => node.port.postMessage({ type: 'pause', paused: true }),
        seek: (order) => worker.postMessage({ type: 'seek', order }),
        async setLoop(range) {
            worker.postMessage({ type: 'loop', range });
            return waitFor(worker, ['looped']);
        },
        close() {
            worker.terminate();
            node.disconnect();
        },
    };
    node.port.onmessage = (event) => player.onMessage(event.data);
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
