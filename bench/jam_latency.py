#!/usr/bin/env python3
"""mivoplay's latency as an instrument: the time from a jam key, or a MIDI
note on, to its first sample at the sound server.

A private PulseAudio server with a null sink plays what mivoplay --jam
plays over a silent song; parec records the sink's monitor with the
shortest latency it can have, and a thread notes when each piece of the
recording arrives. A key is typed on mivoplay's pseudo-terminal (or, with
--midi, a note on is sent from a JACK MIDI source on a JACK server of the
dummy backend) once the recording has been silent for a while; its
latency is the time until the first piece holding sound arrives. That
includes the recording's own delay, so it is an upper bound of what a
player hears.

Usage: bench/jam_latency.py [--presses N] [--midi]
           [--player build/bin/mivoplay]
           [--sender build/tests/player/mivoplay_midi_sender]
Needs pulseaudio and pulseaudio-utils, and jackd2 for --midi
(scripts/install-deps).
"""
import argparse
import fcntl
import os
import pty
import statistics
import subprocess
import sys
import tempfile
import termios
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "player"))
from pulse_server import start_pulseaudio  # noqa: E402

ORDERS = 64            # a silent song of 64 orders of 16 rows of 117 ms: two minutes
SILENCE_BEFORE = 0.3   # seconds of silence in the recording before each key
NOTE_TIMEOUT = 2.0     # seconds to wait for a note to be heard
JAM_KEY = b"n"         # A4
MIDI_NOTE = 69         # A4
SENDER = "mivo-latency-keys"
SETTLING = 3.0         # seconds from the player's start to the first note


def silent_song(path):
    """One channel, the plain sine it starts with, no pattern in its order list."""
    orders = " ".join(["0"] * ORDERS)
    with open(path, "w") as f:
        f.write(f"mivo-song 1\n[song]\nchannels 1\norder-length {ORDERS}\npatterns 1\nrows 16\n"
                f"samples-per-row 5168\n[channel 0]\norder 0: {orders}\n")


class Recording:
    """The monitor of the null sink, read as it arrives: the time of the
    last piece holding sound."""

    def __init__(self, env):
        self.process = subprocess.Popen(["parec", "-d", "mivo.monitor", "--format=s16le", "--rate=44100",
                                         "--channels=2", "--latency-msec=1"], stdout=subprocess.PIPE, env=env)
        self.lock = threading.Lock()
        self.last_sound = None
        self.started = time.monotonic()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        while True:
            piece = os.read(self.process.stdout.fileno(), 4096)
            if not piece:
                return
            arrived = time.monotonic()
            if piece.count(0) != len(piece):
                with self.lock:
                    self.last_sound = arrived

    def sound_since(self, moment):
        with self.lock:
            return self.last_sound if self.last_sound is not None and self.last_sound >= moment else None

    def quiet_for(self, seconds):
        with self.lock:
            last = self.last_sound if self.last_sound is not None else self.started
        return time.monotonic() - last >= seconds

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def measure(recording, press, release, presses):
    latencies = []
    for _ in range(presses):
        while not recording.quiet_for(SILENCE_BEFORE):
            time.sleep(0.01)
        pressed = time.monotonic()
        press()
        while recording.sound_since(pressed) is None and time.monotonic() - pressed < NOTE_TIMEOUT:
            time.sleep(0.0005)
        heard = recording.sound_since(pressed)
        if heard is None:
            sys.exit("jam_latency: a note was not heard within %.1f s" % NOTE_TIMEOUT)
        latencies.append((heard - pressed) * 1000)
        release()
    return latencies


def jam_keys(args, env, song):
    master, slave = pty.openpty()
    player = subprocess.Popen([args.player, song, "--jam"], stdin=slave, stdout=slave, stderr=slave,
                              env=dict(env, SDL_AUDIODRIVER="pulseaudio"), start_new_session=True,
                              preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    # A terminal's key has no release: its note sounds four rows.
    return player, (lambda: os.write(master, JAM_KEY)), (lambda: None), (lambda: os.write(master, b"\x1b"))


def start_jack(env):
    name = f"mivo-latency-{os.getpid()}"
    env = dict(env, JACK_DEFAULT_SERVER=name, JACK_NO_AUDIO_RESERVATION="1")
    server = subprocess.Popen(["jackd", "--no-realtime", "-t", "5000", "-n", name, "-d", "dummy", "-r", "44100", "-p", "256"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    for _ in range(100):
        if subprocess.run(["jack_lsp"], env=env, capture_output=True).returncode == 0:
            return server, env
        time.sleep(0.1)
    sys.exit("jam_latency: jackd did not start")


def midi_notes(args, env, song):
    sender = subprocess.Popen([args.sender, SENDER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    sender.stdout.readline()
    player = subprocess.Popen([args.player, song, "--midi", SENDER], stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              env=dict(env, SDL_AUDIODRIVER="pulseaudio"))

    def send(line):
        sender.stdin.write(line.encode() + b"\n")
        sender.stdin.flush()
        sender.stdout.readline()

    # The note off once the note is heard: a note released within the
    # renderer's span of its start would start in its release, unheard.
    def press():
        send(f"on 1 {MIDI_NOTE} 100")

    def release():
        send(f"off 1 {MIDI_NOTE}")

    def end():
        player.stdin.write(b"q")
        player.stdin.flush()
        sender.stdin.close()

    return player, press, release, end


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--presses", type=int, default=30)
    parser.add_argument("--midi", action="store_true", help="MIDI notes through JACK instead of jam keys")
    parser.add_argument("--player", default="build/bin/mivoplay")
    parser.add_argument("--sender", default="build/tests/player/mivoplay_midi_sender")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        runtime = os.path.join(scratch, "pulse")
        os.mkdir(runtime, 0o700)
        started, reason = start_pulseaudio(runtime)
        if started is None:
            sys.exit("jam_latency: " + reason)
        server, env = started
        jack = None
        song = os.path.join(scratch, "silent.txt")
        silent_song(song)
        recording = Recording(env)
        try:
            if args.midi:
                jack, env = start_jack(env)
            player, press, release, end = (midi_notes if args.midi else jam_keys)(args, env, song)
            # The sound server's stream settles in its first second or two:
            # a note then comes up to a second late, once.
            time.sleep(SETTLING)
            latencies = measure(recording, press, release, args.presses)
            end()
            player.wait(timeout=10)
        finally:
            recording.stop()
            if jack:
                jack.terminate()
                jack.wait(timeout=10)
            server.terminate()
            server.wait(timeout=10)
    latencies.sort()
    print(f"{'MIDI note on' if args.midi else 'jam key'} to its first sample at the sound server, "
          f"{len(latencies)} notes:")
    print(f"  median {statistics.median(latencies):.1f} ms, 90th percentile "
          f"{latencies[int(0.9 * (len(latencies) - 1))]:.1f} ms, fastest {latencies[0]:.1f} ms, "
          f"slowest {latencies[-1]:.1f} ms")


if __name__ == "__main__":
    main()
