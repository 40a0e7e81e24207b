// A WAV file of 16-bit stereo samples: the 44-byte header of a PCM file and
// the samples, little-endian, left first.
const HEADER_BYTES = 44;
const CHANNELS = 2;
const BYTES_PER_SAMPLE = 2;
const PCM = 1;

export function wavFile(samples, sampleRate) {
    const dataBytes = samples.length * BYTES_PER_SAMPLE;
    const file = new Uint8Array(HEADER_BYTES + dataBytes);
    const view = new DataView(file.buffer);
    const text = (offset, word) => [...word].forEach((letter, i) => view.setUint8(offset + i, letter.charCodeAt(0)));
    text(0, 'RIFF');
    view.setUint32(4, HEADER_BYTES - 8 + dataBytes, true);
    text(8, 'WAVE');
    text(12, 'fmt ');
    view.setUint32(16, 16, true);
    view.setUint16(20, PCM, true);
    view.setUint16(22, CHANNELS, true);
    view.setUint32(24, sampleRate, true);
    view.setUint32(28, sampleRate * CHANNELS * BYTES_PER_SAMPLE, true);
    view.setUint16(32, CHANNELS * BYTES_PER_SAMPLE, true);
    view.setUint16(34, 8 * BYTES_PER_SAMPLE, true);
    text(36, 'data');
    view.setUint32(40, dataBytes, true);
    for (let i = 0; i < samples.length; ++i) view.setInt16(HEADER_BYTES + BYTES_PER_SAMPLE * i, samples[i], true);
    return file;
}
