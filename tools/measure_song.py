#!/usr/bin/python3
"""Measures a rendered song and draws its pictures.

Usage: tools/measure_song.py [WAV] [--song SONG.txt] [--pictures DIR]

Prints the integrated loudness (EBU R128, through ffmpeg's ebur128 filter),
the loudest sample in dBFS, the samples at full scale (+-32,767), the RMS
level of every order position, the correlation of left and right, and the
DC offset. The order positions' length and the section plan come from the
text song (assets/song.txt by default): its comment lines of the form
"#   0- 3  intro: ..." name the sections.

With --pictures it also writes into DIR:
- song-frequencies.png: a spectrogram, time in order positions, the
  sections of the plan marked;
- song-waveform.png: left and right on a dBFS scale, the full-scale samples
  marked;
both with the measured loudness and peak in their title.

Needs ffmpeg, NumPy and Matplotlib (scripts/install-deps measure).
"""
import argparse
import math
import os
import re
import subprocess
import sys
import wave

import numpy as np

FULL_SCALE = 32767
PEAK_LIMIT_DBFS = -0.5         # the level the master should stay under
AUDIBLE_DBFS = -45.0
FADE_ORDERS = 4                # the master bus fades the last four order positions out
DEFAULT_SONG = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'assets', 'song.txt')
SECTION_LINE = re.compile(r'^#\s+(\d+)-\s*(\d+)\s+([^:]+):')
SPECTRUM_SIZE = 4096
SPECTRUM_COLUMNS = 1440
PICTURE_DPI = 100
LEFT_COLOUR, RIGHT_COLOUR, CLIP_COLOUR = '#3b7dd8', '#d8843b', '#d62728'


def read_samples(path):
    with wave.open(path, 'rb') as wav:
        if wav.getsampwidth() != 2 or wav.getnchannels() != 2:
            sys.exit(f'{path}: expected 16-bit stereo')
        rate = wav.getframerate()
        samples = np.frombuffer(wav.readframes(wav.getnframes()), dtype='<i2').astype(np.int32)
    return samples.reshape(-1, 2), rate


def read_plan(path):
    """Frames per order position and the sections [(first, last, name)] of a text song."""
    values, sections = {}, []
    with open(path) as song:
        for line in song:
            section = SECTION_LINE.match(line)
            if section:
                sections.append((int(section.group(1)), int(section.group(2)), section.group(3).strip()))
            words = line.split('#')[0].split()
            if len(words) == 2 and words[0] in ('rows', 'samples-per-row'):
                values.setdefault(words[0], int(words[1]))
    return values['rows'] * values['samples-per-row'], sections


def dbfs(level):
    return 20 * math.log10(level / FULL_SCALE) if level > 0 else -math.inf


def integrated_loudness(path):
    result = subprocess.run(['ffmpeg', '-nostats', '-hide_banner', '-i', path, '-af', 'ebur128', '-f', 'null', '-'],
                            capture_output=True, text=True, check=True)
    summary = result.stderr[result.stderr.rfind('Summary:'):]
    return float(re.search(r'I:\s+(-?[\d.]+|-inf) LUFS', summary).group(1))


def mark_sections(axis, sections, orders, label_y=None):
    """Section boundaries as lines, the names above the plot; x is in order positions."""
    import matplotlib.transforms as transforms
    above = transforms.blended_transform_factory(axis.transData, axis.transAxes)
    for first, last, name in sections:
        axis.axvline(first, color='white' if label_y is None else '#888888', linewidth=0.6, alpha=0.7)
        if label_y is not None:
            axis.text((first + last + 1) / 2, label_y, name, transform=above, ha='center', va='bottom', fontsize=7)
    axis.set_xlim(0, orders)
    axis.set_xticks(range(0, int(orders) + 1, 4))


def draw_spectrogram(frames, rate, order_frames, sections, title, path):
    import matplotlib.pyplot as plt
    mono = frames.sum(axis=1) / (2.0 * FULL_SCALE)
    starts = np.linspace(0, len(mono) - SPECTRUM_SIZE, SPECTRUM_COLUMNS).astype(int)
    window = np.hanning(SPECTRUM_SIZE)
    spectra = np.abs(np.fft.rfft(np.stack([mono[s:s + SPECTRUM_SIZE] * window for s in starts]), axis=1))
    level = 20 * np.log10(spectra.T / (window.sum() / 2) + 1e-9)
    frequencies = np.fft.rfftfreq(SPECTRUM_SIZE, 1.0 / rate)
    times = (starts + SPECTRUM_SIZE / 2) / order_frames

    figure, axis = plt.subplots(figsize=(12, 4.2), dpi=PICTURE_DPI)
    mesh = axis.pcolormesh(times, frequencies[1:], level[1:], shading='nearest', cmap='magma', vmin=-100, vmax=-20,
                           rasterized=True)
    axis.set_yscale('log')
    axis.set_ylim(30, rate / 2)
    axis.set_ylabel('frequency (Hz)')
    axis.set_xlabel('order position (3.75 s each)')
    mark_sections(axis, sections, len(mono) / order_frames)
    for first, last, name in sections:
        axis.text((first + last + 1) / 2, 1.01, name, transform=axis.get_xaxis_transform(), ha='center',
                  va='bottom', fontsize=7)
    figure.colorbar(mesh, ax=axis, label='level (dBFS)', pad=0.01)
    axis.set_title(title, fontsize=9, pad=16)
    figure.tight_layout()
    figure.savefig(path)
    plt.close(figure)


def draw_waveform(frames, order_frames, sections, clipped, title, path):
    import matplotlib.pyplot as plt
    columns = 2400
    usable = len(frames) // columns * columns
    figure, axes = plt.subplots(2, 1, figsize=(12, 4.6), dpi=PICTURE_DPI, sharex=True)
    x = (np.arange(columns) + 0.5) * (usable / columns) / order_frames
    ticks_db = [0, -1, -3, -6, -12]
    tick_levels = [10 ** (db / 20) for db in ticks_db]
    limit = 10 ** (PEAK_LIMIT_DBFS / 20)
    for side, (axis, colour, name) in enumerate(zip(axes, (LEFT_COLOUR, RIGHT_COLOUR), ('left', 'right'))):
        blocks = frames[:usable, side].reshape(columns, -1) / FULL_SCALE
        axis.fill_between(x, blocks.min(axis=1), blocks.max(axis=1), color=colour, linewidth=0)
        for level in (limit, -limit):
            axis.axhline(level, color='#555555', linewidth=0.5, linestyle='--')
        hits = clipped[:, side]
        if hits.any():
            at = np.nonzero(hits)[0] / order_frames
            axis.plot(at, np.sign(frames[hits, side]), '|', color=CLIP_COLOUR, markersize=8,
                      label=f'{hits.sum()} samples at full scale')
            axis.legend(loc='lower left', fontsize=7)
        axis.set_ylim(-1.05, 1.05)
        axis.set_yticks(tick_levels + [-level for level in tick_levels])
        axis.set_yticklabels([str(db) for db in ticks_db] * 2, fontsize=6)
        axis.set_ylabel(f'{name} (dBFS)', fontsize=8)
        mark_sections(axis, sections, len(frames) / order_frames, label_y=1.0 if side == 0 else None)
    axes[1].set_xlabel(f'order position (3.75 s each); dashed: {PEAK_LIMIT_DBFS} dBFS')
    axes[0].set_title(title, fontsize=9, pad=16)
    figure.tight_layout()
    figure.savefig(path)
    plt.close(figure)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('wav', nargs='?', default='mivo_out.wav')
    parser.add_argument('--song', default=DEFAULT_SONG, help='the text song, for the order length and the sections')
    parser.add_argument('--pictures', metavar='DIR')
    args = parser.parse_args()

    frames, rate = read_samples(args.wav)
    order_frames, sections = read_plan(args.song)
    left, right = frames[:, 0].astype(np.float64), frames[:, 1].astype(np.float64)
    clipped = np.abs(frames) >= FULL_SCALE
    peak = int(np.abs(frames).max())
    squares_left, squares_right = float(np.dot(left, left)), float(np.dot(right, right))
    correlation = float(np.dot(left, right)) / math.sqrt(squares_left * squares_right) if squares_left and squares_right else 0.0
    dc = max(abs(left.sum()), abs(right.sum())) / len(frames) / FULL_SCALE
    loudness = integrated_loudness(args.wav)

    print(f'file:                {args.wav} ({len(frames)} frames, {len(frames) / rate:.1f} s)')
    print(f'integrated loudness: {loudness:.1f} LUFS')
    print(f'peak:                {peak} ({dbfs(peak):.2f} dBFS)')
    print(f'at full scale:       {int(clipped.sum())} samples ({int(clipped[:, 0].sum())} left, {int(clipped[:, 1].sum())} right)')
    print(f'correlation L/R:     {correlation:.3f}')
    print(f'DC offset:           {100 * dc:.4f} % of full scale')

    orders = (len(frames) + order_frames - 1) // order_frames
    fade_first = orders - FADE_ORDERS
    quiet = []
    print('RMS per order position (dBFS):')
    for order in range(orders):
        span = frames[order * order_frames:(order + 1) * order_frames].astype(np.float64)
        level = dbfs(math.sqrt(float((span * span).mean())))
        faded = order >= fade_first
        if level <= AUDIBLE_DBFS and not faded:
            quiet.append(order)
        print(f'  {order:2d}: {level:6.1f}{"  (fade)" if faded else ""}')
    print(f'inaudible before the fade: {quiet if quiet else "none"}')

    if args.pictures:
        title = (f'{os.path.basename(args.wav)}: integrated loudness {loudness:.1f} LUFS, '
                 f'peak {dbfs(peak):.2f} dBFS, {int(clipped.sum())} samples at full scale')
        import matplotlib
        matplotlib.use('Agg')
        draw_spectrogram(frames, rate, order_frames, sections, title, f'{args.pictures}/song-frequencies.png')
        draw_waveform(frames, order_frames, sections, clipped, title, f'{args.pictures}/song-waveform.png')
        print(f'pictures:            {args.pictures}/song-frequencies.png, {args.pictures}/song-waveform.png')


if __name__ == '__main__':
    main()
