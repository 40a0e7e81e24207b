// The player: an AudioWorkletProcessor that plays the chunks the render
// Worker sends it, and does nothing else in the audio thread. It starts
// (and starts again after each seek) once it holds startFrames or the
// song's end, and says so ('buffered'); a quantum it cannot fill while
// playing is an underrun, counted and reported. It tells the Worker what it has played, so that
// the Worker keeps its lead, and the page where the song is.
const QUANTA_PER_REPORT = 8;

class MivoPlayer extends AudioWorkletProcessor {
    constructor(options) {
        super();
        this.startFrames = options.processorOptions.startFrames;
        this.chunks = [];
        this.chunkOffset = 0;       // frames of chunks[0] already played
        this.bufferedFrames = 0;
        this.generation = 0;
        this.endReceived = false;
        this.playedFrames = 0;      // of this generation
        this.waiting = true;        // for startFrames, after a start or a seek
        this.paused = true;
        this.finished = false;
        this.underruns = 0;
        this.heard = { order: 0, row: 0, seconds: 0 };
        this.quanta = 0;
        this.render = null;         // the port to the render Worker
        this.port.onmessage = (event) => this.fromPage(event.data);
    }

    fromPage(message) {
        if (message.type === 'connect') {
            this.render = message.port;
            this.render.onmessage = (event) => this.fromRender(event.data);
        } else if (message.type === 'pause') {
            this.paused = message.paused;
            this.report();
        }
    }

    fromRender(message) {
        if (message.type === 'flush') {
            this.chunks = [];
            this.chunkOffset = 0;
            this.bufferedFrames = 0;
            this.generation = message.generation;
            this.endReceived = false;
            this.playedFrames = 0;
            this.waiting = true;
            this.finished = false;
            return;
        }
        if (message.generation !== this.generation) return;
        const couldStart = this.canStart();
        if (message.type === 'chunk') {
            // After a seek, where the song will go on is where it stands.
            if (this.chunks.length === 0 && this.playedFrames === 0) this.heard = this.chunkPosition(message, 0);
            this.chunks.push(message);
            this.bufferedFrames += message.samples.length / 2;
        } else if (message.type === 'end') {
            this.endReceived = true;
        }
        if (!couldStart && this.canStart()) this.port.postMessage({ type: 'buffered' });
    }

    canStart() {
        return this.bufferedFrames >= this.startFrames || this.endReceived;
    }

    chunkPosition(chunk, offset) {
        return { order: chunk.order, row: chunk.row, seconds: chunk.seconds + offset / sampleRate };
    }

    // Copies frames of the queue into the output from `start`; returns the
    // frame where it stopped.
    drain(left, right, start) {
        let frame = start;
        while (frame < left.length && this.chunks.length > 0) {
            const chunk = this.chunks[0];
            const chunkFrames = chunk.samples.length / 2;
            const count = Math.min(left.length - frame, chunkFrames - this.chunkOffset);
            for (let i = 0; i < count; ++i) {
                left[frame + i] = chunk.samples[2 * (this.chunkOffset + i)];
                right[frame + i] = chunk.samples[2 * (this.chunkOffset + i) + 1];
            }
            this.heard = this.chunkPosition(chunk, this.chunkOffset);
            frame += count;
            this.chunkOffset += count;
            if (this.chunkOffset === chunkFrames) {
                this.chunks.shift();
                this.chunkOffset = 0;
            }
        }
        this.bufferedFrames -= frame - start;
        this.playedFrames += frame - start;
        return frame;
    }

    process(_inputs, outputs) {
        const [left, right] = outputs[0];
        if (this.waiting && this.canStart()) this.waiting = false;
        if (!this.paused && !this.waiting && !this.finished) {
            const filled = this.drain(left, right, 0);
            if (filled < left.length) {
                if (this.endReceived) this.finished = true;
                else this.underruns += 1;
            }
        }
        this.quanta += 1;
        if (this.quanta % QUANTA_PER_REPORT === 0) this.report();
        return true;
    }

    report() {
        this.render?.postMessage({ type: 'played', generation: this.generation, frames: this.playedFrames,
                                   order: this.heard.order });
        this.port.postMessage({
            type: 'status', ...this.heard, underruns: this.underruns, paused: this.paused, waiting: this.waiting,
            finished: this.finished, bufferedSeconds: this.bufferedFrames / sampleRate,
        });
    }
}

registerProcessor('mivo-player', MivoPlayer);
