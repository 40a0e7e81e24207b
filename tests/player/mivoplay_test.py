#!/usr/bin/env python3
"""Program-level tests of mivoplay, run headless.

Most tests play through SDL's disk driver, which writes what the player's
callback produces to a file, paced like a sound card. The helper writes
the small test songs and renders, in a process of its own and with the
same streaming code, the image that mivoplay is expected to play.

  capture   a song plays to its end with standard input at its end (no
            key), or closed (--closed-input): the capture is the image,
            and the player ends by itself
  part      header options on a text song play the same part as on its
            raw block
  mute-start  --mute and --solo without playing live: the capture is the
            image of the channels heard alone
  key       a key while the compiled-in song is still rendering stops the
            player at once
  silent    another driver (dummy, or one that does not exist), or a song
            above --memory-limit: exit status, stderr, and how long the run
            took
  terminal  on a pseudo-terminal: the status line, and the terminal's
            settings as they were after a key, the end and each signal
  loop      --loop plays the same samples on every pass, without a gap
  watch     --watch: a save with an error, and one whose render needs more
            memory than --memory-limit, keep the song playing; saves in
            place and by rename change the sound within a second
  watch-fifo  --watch on a terminal, the song file replaced by a FIFO: the
            status line says so, and a key still ends the run at once
  pulse     through a PulseAudio server with a null sink, recorded from
            its monitor: the recording holds the image's samples
  jam       --jam on a pseudo-terminal: each jam key sounds its note, the
            octave keys move it, q is a note and Esc quits
  mute-solo --jam: a key that mutes or solos a channel takes its tone out
            of the sound from the start of a row, and only there
  record    --jam --record: the recorded song, read back, holds the notes at
            the rows where they were heard, and every note the song had;
            a second take gets a name of its own, and the song is untouched
  midi      --midi on a JACK server of its dummy backend: notes from a test
            source, connected by the player or from outside, sound their
            pitch until their note off; skipped where JACK cannot start
"""
import argparse
import array
import fcntl
import math
import os
import pty
import re
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

from pulse_server import start_pulseaudio

BYTES_PER_SECOND = 44100 * 4
HEADER_SIZE = 44
LEAD_IN_BYTES = BYTES_PER_SECOND
RUN_TIMEOUT = 900    # seconds; the compiled-in song plays for 241 s
STOP_TIMEOUT = 2.0   # seconds from a key or signal to the program's end
SKIP = 77            # exit status that CTest reports as a skipped test
PULSE_ATTEMPTS = 3   # playbacks through PulseAudio before a gap counts as a failure
ESCAPE = b"\x1b"
JAM_ROW_FRAMES = 4410  # the jam song's rows: 100 ms
SONG_TONES = (220.0, 329.63)  # the jam song's channels 0 and 1: A3 and E4
FRAMES_PER_SECOND = 44100
STATUS_LINE = re.compile(rb"\r(order \d+ row \d\d   \d+:\d\d\.\d / \d+:\d\d\.\d   [^\r]*)\x1b\[K")

failures = []


def check(what, ok):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)
    return ok


class Setup:
    def __init__(self, args, scratch):
        self.player = shlex.split(args.player)
        self.helper = shlex.split(args.helper)
        self.midi_sender = shlex.split(args.midi_sender) if args.midi_sender else []
        self.scratch = scratch
        # An input at its end from the start: an empty file of our own
        # rather than /dev/null, which a faulty program run as root can
        # replace by a file with bytes in it.
        self.ended_input = self.path("no-keys")
        open(self.ended_input, "wb").close()

    def no_keys(self):
        return open(self.ended_input, "rb")

    def path(self, name):
        return os.path.join(self.scratch, name)

    def song(self, name, kind="song"):
        """Writes the helper's song `name` (as text, or as a raw block) and returns its path."""
        path = self.path(name + (".txt" if kind == "song" else ".bin"))
        subprocess.run(self.helper + [kind, name, path], check=True)
        return path

    def image_data(self, song_args):
        """The expected image's data (lead-in and song) for mivoplay's song arguments."""
        path = self.path("expected.wav")
        subprocess.run(self.helper + ["image", song_args[0], path] + song_args[1:], check=True)
        with open(path, "rb") as f:
            return f.read()[HEADER_SIZE:]

    def start(self, args, driver="disk", capture=None, stdin=None, closed_input=False):
        """Runs the player; without `stdin`, on an input at its end from the
        start, or with no standard input at all when `closed_input`."""
        env = dict(os.environ, SDL_AUDIODRIVER=driver)
        if capture:
            env["SDL_DISKAUDIOFILE"] = capture
        with self.no_keys() as ended:
            return subprocess.Popen(self.player + args, stdin=stdin or ended, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, env=env,
                                    preexec_fn=(lambda: os.close(0)) if closed_input else None)


def first_nonzero(data):
    stripped = data.lstrip(b"\0")
    return len(data) - len(stripped) if stripped else None


def aligned(capture, data):
    """The capture from the point where the image's data begins in it, found
    by its first sound; None when either is silent."""
    song_start = first_nonzero(data)
    heard_start = first_nonzero(capture)
    if not check("the image's song is not silent", song_start is not None) or \
            not check("something was heard", heard_start is not None):
        return None
    offset = heard_start - song_start
    # SDL may play silence before the first callback; never less than the lead-in.
    if not check(f"the capture begins with the image's lead-in (start-up silence {offset} bytes)",
                 offset >= 0 and offset % 4 == 0):
        return None
    return capture[offset:]


def first_difference(a, b):
    """The first byte where a and b differ, or None when they are equal."""
    if a == b:
        return None
    length = min(len(a), len(b))
    return next((i for i in range(length) if a[i] != b[i]), length)


def expect_equal(what, heard, expected):
    at = first_difference(heard, expected)
    return check(f"{what} (first difference at byte {at}, {0 if at is None else at / BYTES_PER_SECOND:.3f} s; "
                 f"{len(heard)} and {len(expected)} bytes)", at is None)


def finish(player, timeout):
    try:
        out, err = player.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        player.kill()
        out, err = player.communicate()
        check(f"the player ends within {timeout} s", False)
    return out, err


def play_to_end(setup, player_args, image_args, name, closed_input=False):
    """Plays with standard input at its end (no key), or closed, and checks
    the capture against the helper's image for `image_args`; returns that
    image's data."""
    capture_path = setup.path(name.replace(" ", "-").replace(",", "") + ".raw")
    data = setup.image_data(image_args)
    player = setup.start(player_args, capture=capture_path, closed_input=closed_input)
    out, err = finish(player, RUN_TIMEOUT)
    check(f"{name}: exit status 0 (got {player.returncode})", player.returncode == 0)
    check(f"{name}: nothing on stdout", out == b"")
    if not check(f"{name}: no message of mivoplay's own on stderr", b"mivoplay" not in err):
        sys.stdout.write(err.decode(errors="replace"))
    with open(capture_path, "rb") as f:
        heard = aligned(f.read(), data)
    if heard is None:
        return data
    expect_equal(f"{name}: the capture is the whole image", heard[:len(data)], data)
    after = heard[len(data):]
    check(f"{name}: silence after the image's end", after.count(0) == len(after))
    # It ends by itself: soon after the image, as the disk driver counts time.
    check(f"{name}: the player ends soon after the image ({len(after) / BYTES_PER_SECOND:.2f} s later)",
          len(after) < BYTES_PER_SECOND)
    return data


def run_capture(setup, args):
    if args.song == "compiled":
        play_to_end(setup, args.options, ["compiled"] + args.options, "compiled-in song")
    else:
        song = setup.song(args.song)
        name = args.song + " song" + (", standard input closed" if args.closed_input else "")
        play_to_end(setup, [song] + args.options, [song] + args.options, name, args.closed_input)


def run_part(setup, args):
    text = setup.song("fading")
    block = setup.song("fading", kind="block")
    part = ["--start-order", "2", "--end-order", "6"]
    layout = ["--channels", "2", "--order-length", "8", "--patterns", "1", "--rows", "4",
              "--samples-per-row", "3000", "--channel-end", "2"]
    from_text = play_to_end(setup, [text] + part, [text] + part, "text song")
    from_block = play_to_end(setup, [block] + layout + part, [block] + layout + part, "raw block")
    expect_equal("the text song and its block give the same image", from_text, from_block)


# Channels left out of the mix from the start sound as a song of the
# channels heard alone: the mix of those is mastered as it is.
MUTED_AT_START = [
    (["--mute", "1"], ["--channel-end", "1"]),
    (["--solo", "1"], ["--first-channel", "1"]),
    (["--mute", "0", "--solo", "0-1"], []),
]


def run_mute_start(setup, args):
    song = setup.song("fading")
    for player_options, image_options in MUTED_AT_START:
        play_to_end(setup, [song] + player_options, [song] + image_options, " ".join(player_options))


def run_key(setup, args):
    """A key two seconds in, while the compiled-in song is far from rendered."""
    player = setup.start([], stdin=subprocess.PIPE, capture=setup.path("key.raw"))
    time.sleep(2)
    check("the player is still running after 2 s", player.poll() is None)
    key_time = time.monotonic()
    player.stdin.write(b"k")
    player.stdin.flush()
    out, err = finish(player, RUN_TIMEOUT)
    stop_seconds = time.monotonic() - key_time
    check(f"exit status 0 (got {player.returncode})", player.returncode == 0)
    check(f"the run ends at once after the key ({stop_seconds:.2f} s)", stop_seconds < STOP_TIMEOUT)
    check("nothing on stdout", out == b"")


def run_silent(setup, args):
    song = [setup.song(args.song)] if args.song != "compiled" else []
    limit = ["--memory-limit", args.memory_limit] if args.memory_limit else []
    begin = time.monotonic()
    player = setup.start(song + limit, driver=args.driver)
    out, err = finish(player, RUN_TIMEOUT)
    seconds = time.monotonic() - begin
    check(f"exit status {args.status} (got {player.returncode})", player.returncode == args.status)
    check("nothing on stdout", out == b"")
    expected = args.stderr.encode() + b"\n" if args.stderr else b""
    check(f"stderr matches {expected!r} (got {err!r})", re.fullmatch(expected, err, re.DOTALL) is not None)
    if args.within is not None:
        check(f"the run takes under {args.within} s (took {seconds:.2f} s)", seconds < args.within)


def read_available(master, seconds):
    """What the terminal shows within `seconds`."""
    shown = b""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    return shown


def stty(descriptor):
    return subprocess.run(["stty", "-g"], stdin=descriptor, capture_output=True, check=True).stdout


class Terminal:
    """The player run with a pseudo-terminal as its controlling terminal, as a
    user's is: `master` is the user's end, `before` the terminal's settings
    before the player started."""

    def __init__(self, setup, args, capture=None, driver="dummy"):
        self.master, self.slave = pty.openpty()
        self.before = stty(self.slave)
        env = dict(os.environ, SDL_AUDIODRIVER=driver)
        if capture:
            env["SDL_DISKAUDIOFILE"] = capture
        self.player = subprocess.Popen(setup.player + args, stdin=self.slave, stdout=self.slave, stderr=self.slave,
                                       env=env, start_new_session=True,
                                       preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))

    def type(self, keys, then_wait=0.0):
        os.write(self.master, keys)
        return read_available(self.master, then_wait)

    def wait(self, timeout=STOP_TIMEOUT):
        try:
            self.player.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.player.kill()
            self.player.wait()
        return self.player.returncode

    def close(self):
        os.close(self.master)
        os.close(self.slave)


def run_terminal(setup, args):
    song = setup.song("fading")
    endings = {"key": 0, "end": 0, "SIGINT": -signal.SIGINT, "SIGTERM": -signal.SIGTERM,
               "SIGHUP": -signal.SIGHUP}
    for ending, status in endings.items():
        terminal = Terminal(setup, [song])
        player, master, slave, before = terminal.player, terminal.master, terminal.slave, terminal.before
        shown = read_available(master, 1.0)
        lines = STATUS_LINE.findall(shown)
        check(f"{ending}: the status line is shown (got {shown[-200:]!r})", len(lines) > 0)
        modes = subprocess.run(["stty", "-a"], stdin=slave, capture_output=True, text=True).stdout.split()
        check(f"{ending}: no line editing and no echo while playing", "-icanon" in modes and "-echo" in modes)
        if ending == "key":
            os.write(master, b"x")
        elif ending != "end":
            player.send_signal(getattr(signal, ending))
        terminal.wait(STOP_TIMEOUT if ending != "end" else 30)
        shown += read_available(master, 0.2)
        check(f"{ending}: exit status {status} (got {player.returncode})", player.returncode == status)
        check(f"{ending}: the terminal's settings are as they were", stty(slave) == before)
        check(f"{ending}: the status line is cleared at the end (ends {shown[-20:]!r})",
              shown.endswith(b"\r\x1b[K"))
        check(f"{ending}: the key is not echoed", b"x" not in shown)
        terminal.close()


def capture_bytes(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def run_loop(setup, args):
    song = setup.song("loop")
    data = setup.image_data([song])
    pass_bytes = data[LEAD_IN_BYTES:]
    capture_path = setup.path("loop.raw")
    player = setup.start([song, "--loop"], stdin=subprocess.PIPE, capture=capture_path)
    # Until three and a half passes are captured behind the first.
    while player.poll() is None and capture_bytes(capture_path) < len(data) + 4 * len(pass_bytes):
        time.sleep(0.05)
    player.stdin.write(b"k")
    player.stdin.flush()
    finish(player, STOP_TIMEOUT)
    check(f"exit status 0 (got {player.returncode})", player.returncode == 0)
    with open(capture_path, "rb") as f:
        heard = aligned(f.read(), data)
    if heard is None:
        return
    expect_equal("the first pass is the image", heard[:len(data)], data)
    rest = heard[len(data):]
    for n in range(1, 4):
        expect_equal(f"pass {n + 1} is the first pass's song again", rest[:len(pass_bytes)], pass_bytes)
        rest = rest[len(pass_bytes):]


def save_in_place(path, contents):
    with open(path, "wb") as f:
        f.write(contents)


def save_by_rename(path, contents):
    temporary = path + ".new"
    with open(temporary, "wb") as f:
        f.write(contents)
    os.rename(temporary, path)


# The song of the watch test needs about 40 MB to render: the note cache's
# room, and little more.
WATCH_MEMORY_LIMIT = "64M"


def run_watch(setup, args):
    song = setup.song("loop")
    with open(song, "rb") as f:
        original = f.read()
    with open(setup.song("silent"), "rb") as f:
        silent = f.read()
    data = setup.image_data([song])
    pass_bytes = data[LEAD_IN_BYTES:]
    capture_path = setup.path("watch.raw")
    player = setup.start([song, "--loop", "--watch", "--memory-limit", WATCH_MEMORY_LIMIT], stdin=subprocess.PIPE,
                         capture=capture_path)

    def wait_for_capture(seconds):
        target = capture_bytes(capture_path) + int(seconds * BYTES_PER_SECOND)
        while player.poll() is None and capture_bytes(capture_path) < target:
            time.sleep(0.02)
        return capture_bytes(capture_path)

    wait_for_capture(LEAD_IN_BYTES / BYTES_PER_SECOND + 1.0)
    save_in_place(song, original.replace(b"[song]", b"[snog]", 1))
    bad_save = capture_bytes(capture_path)
    wait_for_capture(2.0)
    # Rows of 65,535 frames need about 87 MB to render, beyond the limit.
    oversized, rows_changed = re.subn(rb"samples-per-row +100\b", b"samples-per-row 65535", original, count=1)
    check("the song's rows can be made longer", rows_changed == 1)
    save_in_place(song, oversized)
    silent_save = wait_for_capture(2.0)
    save_in_place(song, silent)
    rename_save = wait_for_capture(2.0)
    save_by_rename(song, original)
    end = wait_for_capture(2.0)
    player.stdin.write(b"k")
    player.stdin.flush()
    _, err = finish(player, STOP_TIMEOUT)
    check(f"exit status 0 (got {player.returncode})", player.returncode == 0)
    # The failed save's message is there whole after the end, with its place.
    check(f"the bad save's message is printed whole (got {err!r})",
          re.search(rb"loop\.txt:6:1: unknown section, expected \[song\]", err) is not None)
    check(f"the oversized save's message is printed (got {err!r})",
          re.search(rb"loop\.txt: rendering needs about [0-9.]+ MB of memory, more than the limit of 64\.0 MB "
                    rb"\(--memory-limit raises it\)\n", err) is not None)
    with open(capture_path, "rb") as f:
        capture = f.read()
    heard = aligned(capture, data)
    if heard is None:
        return
    offset = len(capture) - len(heard)
    # Up to the silent save the song plays on as if nothing had been saved.
    looped = data + pass_bytes * (1 + silent_save // len(pass_bytes))
    expect_equal(f"the song plays on after a save with an error (saved at {bad_save / BYTES_PER_SECOND:.2f} s)",
                 heard[:silent_save - offset], looped[:silent_save - offset])
    # Within a second of each good save the sound is the new song's.
    silent_from = silent_save + BYTES_PER_SECOND
    check("a save in place is heard within a second",
          capture[silent_from:rename_save].count(0) == rename_save - silent_from)
    window = BYTES_PER_SECOND // 10
    sound_from = rename_save + BYTES_PER_SECOND
    quiet = [at for at in range(sound_from, end - window, window) if capture[at:at + window].count(0) == window]
    check(f"a save by rename is heard within a second (silent windows at {quiet[:3]})", not quiet)


def run_watch_fifo(setup, args):
    song = setup.song("loop")
    terminal = Terminal(setup, [song, "--loop", "--watch"])
    # Wide enough for the problem at the end of the status line.
    fcntl.ioctl(terminal.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 200, 0, 0))
    read_available(terminal.master, 1.0)
    os.remove(song)
    os.mkfifo(song)
    shown = read_available(terminal.master, 1.5)
    problem = b"cannot read loop.txt: it is a FIFO, not a regular file"
    check(f"the status line names the FIFO (got {shown[-200:]!r})", problem in shown)
    terminal.type(b"q")
    status = terminal.wait()
    check(f"q ends the run at once, exit status 0 (got {status})", status == 0)
    terminal.close()


def left_samples(data):
    """The left channel of 16-bit stereo bytes."""
    samples = array.array("h")
    samples.frombytes(data[:len(data) // 4 * 4])
    return samples[0::2]


def tone_level(samples, start, length, frequency):
    """The amplitude of one frequency in samples[start:start + length] (Goertzel)."""
    coefficient = 2 * math.cos(2 * math.pi * frequency / FRAMES_PER_SECOND)
    before = earlier = 0.0
    for sample in samples[start:start + length]:
        before, earlier = sample + coefficient * before - earlier, before
    power = before * before + earlier * earlier - coefficient * before * earlier
    return 2 * math.sqrt(max(power, 0.0)) / length


def sounding_spans(samples, threshold=1000, window=441, gap=4):
    """(first, end) frames of the stretches where a window's peak passes the
    threshold, stretches less than `gap` windows apart joined."""
    loud = [max(map(abs, samples[at:at + window]), default=0) > threshold for at in range(0, len(samples), window)]
    spans = []
    for index, is_loud in enumerate(loud):
        if not is_loud:
            continue
        if spans and index - spans[-1][1] <= gap:
            spans[-1][1] = index + 1
        else:
            spans.append([index, index + 1])
    return [(first * window, end * window) for first, end in spans]


def frequency_between(samples, start, end):
    """The frequency of a sine from its rising zero crossings, interpolated."""
    crossings = [at + samples[at] / (samples[at] - samples[at + 1]) for at in range(start, end - 1)
                 if samples[at] < 0 <= samples[at + 1]]
    if len(crossings) < 2:
        return 0.0
    return (len(crossings) - 1) * FRAMES_PER_SECOND / (crossings[-1] - crossings[0])


def near(frequency, expected, tolerance=0.01):
    return abs(frequency - expected) <= expected * tolerance


def note_frequency(note):
    return 110.0 * 2 ** ((note - 120) / 12)


def read_capture(path):
    with open(path, "rb") as f:
        return left_samples(f.read())


# The jam keys' notes, pressed one after another in one run: the octave
# starts at 4 (Z is C4, Q is C5) and stays where a key moves it.
JAM_KEY_NOTES = [(b"n", "A4", 144), (b"q", "C5", 147), (b"2", "C#5", 148), (b"]z", "C5 an octave up", 147),
                 (b"[[m", "B3", 134)]
# Seconds between keys: a note of four rows and its release, then silence,
# also where the disk driver's clock runs slower than the wall's.
JAM_KEY_GAP = 1.2


def run_jam(setup, args):
    song = setup.song("jam-quiet")
    capture = setup.path("jam.raw")
    terminal = Terminal(setup, [song, "--jam"], capture=capture, driver="disk")
    shown = read_available(terminal.master, 0.5)
    for keys, _, _ in JAM_KEY_NOTES:
        shown += terminal.type(keys, JAM_KEY_GAP)
    check("q plays a note and does not quit", terminal.player.poll() is None)
    check(f"the status line shows the jam channel and the octave (got {shown[-120:]!r})",
          b"jam 0 octave 3" in shown)
    terminal.type(ESCAPE)
    status = terminal.wait()
    terminal.close()
    check(f"Esc quits, exit status 0 (got {status})", status == 0)
    samples = read_capture(capture)
    spans = sounding_spans(samples)
    if not check(f"one sound for each key ({len(spans)} heard at frames {spans})", len(spans) == len(JAM_KEY_NOTES)):
        return
    for (keys, name, note), (first, end) in zip(JAM_KEY_NOTES, spans):
        # Past the attack, within the four rows the note is held.
        frequency = frequency_between(samples, first + 2 * JAM_ROW_FRAMES // 10, first + 3 * JAM_ROW_FRAMES)
        check(f"{keys!r} sounds {name}, {note_frequency(note):.1f} Hz (heard {frequency:.1f} Hz)",
              near(frequency, note_frequency(note)))


def half_row_levels(samples, song_start, frequency):
    """The tone's level in each half row from the song's first frame on."""
    half = JAM_ROW_FRAMES // 2
    return [tone_level(samples, at, half, frequency) for at in range(song_start, len(samples) - half, half)]


def check_cut_at_a_row(what, samples, song_start, frequency):
    """The tone sounds up to a row's start and not from there on."""
    levels = half_row_levels(samples, song_start, frequency)
    strong = max(levels, default=0) / 4
    sounding = [level > strong for level in levels]
    if not check(f"{what}: {frequency} Hz is heard, then not", True in sounding and False in sounding):
        return
    cut = sounding.index(False)
    check(f"{what}: {frequency} Hz is not heard again ({sounding[cut:].count(True)} half rows)",
          True not in sounding[cut:])
    # Where it stops, to a step: the first window from which its level is
    # no more than what the other tone's note changes leak into it at a
    # row's start, as measured a row or two later.
    half, step, window = JAM_ROW_FRAMES // 2, 7, JAM_ROW_FRAMES // 10
    floor = max(tone_level(samples, at, window, frequency)
                for at in range(song_start + (cut + 2) * half, song_start + (cut + 4) * half, step))
    first = song_start + max(cut - 2, 0) * half
    gone = next((at for at in range(first, song_start + (cut + 1) * half, step)
                 if tone_level(samples, at, window, frequency) <= 1.2 * floor), None)
    if not check(f"{what}: the end of {frequency} Hz is found", gone is not None):
        return
    # Frames from the nearest row's start, negative before it.
    from_row = (gone - song_start + JAM_ROW_FRAMES // 2) % JAM_ROW_FRAMES - JAM_ROW_FRAMES // 2
    check(f"{what}: {frequency} Hz stops at a row's start ({from_row:+} frames from the start of row "
          f"{round((gone - song_start) / JAM_ROW_FRAMES)})", abs(from_row) <= ROW_START_TOLERANCE)


# Keys pressed while the song's two tones sound: the tone of the channel
# no longer heard stops at a row's start, the other sounds on.
# (keys, what, the channel silenced, what the status line shows)
MUTE_SOLO_CASES = [
    (b";", "mute channel 0", 0, b"jam 0 octave 4   mute 0"),
    (b"\t;", "mute channel 1", 1, b"jam 1 octave 4   mute 1"),
    (b"'", "solo channel 0", 1, b"jam 0 octave 4   solo 0"),
    (b"\t'", "solo channel 1", 0, b"jam 1 octave 4   solo 1"),
    (b"\t;'", "solo channel 1, muted: the solo is heard", 0, b"jam 1 octave 4   mute 1   solo 1"),
]
# How far from a row's start a tone may be found to stop: the measuring
# window's reach (1.5 ms), half a span of the renderer's live mixing.
ROW_START_TOLERANCE = 64
# The end of a capture, where the player stops, is left out of what is measured.
CAPTURE_END_FRAMES = FRAMES_PER_SECOND // 5


def run_mute_solo(setup, args):
    song = setup.song("jam")
    for keys, what, silenced, status_text in MUTE_SOLO_CASES:
        capture = setup.path("mute-solo.raw")
        terminal = Terminal(setup, [song, "--jam"], capture=capture, driver="disk")
        read_available(terminal.master, 0.8)
        shown = terminal.type(keys, 0.8)
        terminal.type(ESCAPE)
        status = terminal.wait()
        terminal.close()
        check(f"{what}: exit status 0 (got {status})", status == 0)
        check(f"{what}: the status line shows {status_text!r} (got {shown[-120:]!r})", status_text in shown)
        samples = read_capture(capture)[:-CAPTURE_END_FRAMES]
        song_start = next((at for at, sample in enumerate(samples) if sample != 0), None)
        if not check(f"{what}: the song is heard", song_start is not None):
            continue
        # The song's first sample of a sine from phase 0 is 0: its start is one frame earlier.
        song_start -= 1
        check_cut_at_a_row(what, samples, song_start, SONG_TONES[silenced])
        kept = half_row_levels(samples, song_start, SONG_TONES[1 - silenced])
        check(f"{what}: {SONG_TONES[1 - silenced]} Hz sounds throughout",
              min(kept, default=0) > max(kept, default=0) / 4)


def song_notes(text, channel):
    """{(note name, song row)} of a channel of a text song, through its order list."""
    orders, patterns, section, rows = [], {}, None, 0
    for line in text.splitlines():
        words = line.split()
        words = words[:next((at for at, word in enumerate(words) if word.startswith("#")), len(words))]
        if not words:
            continue
        heading = re.fullmatch(r"\[channel (\d+)(?: pattern (\d+))?\]", " ".join(words))
        if heading:
            section = (int(heading.group(1)), int(heading.group(2) or 0))
            continue
        if words[0] == "rows" and section is None:
            rows = int(words[1])
        if section == (channel, 0) and words[0] == "order":
            orders += [int(word) for word in words[2:]]
        if section and section[0] == channel and section[1] > 0:
            notes = [words[at] for at in range(1, min(len(words), 9), 2) if words[at] != "---"]
            patterns.setdefault(section[1], []).extend((name, int(words[0])) for name in notes)
    return {(name, position * rows + row) for position, pattern in enumerate(orders)
            for name, row in patterns.get(pattern, [])}


# Keys recorded over the song's tones, at pitches well apart from the
# tones and from one another, pressed at times that fall anywhere in their rows.
RECORDED_KEYS = [(b"q", "C5", 523.25), (b"t", "G5", 783.99), (b"7", "A#5", 932.33)]
ONSET_STEP = FRAMES_PER_SECOND // 200  # 5 ms
ONSET_WINDOW = 8 * ONSET_STEP          # 40 ms: the tones' frequencies fall outside its main lobe


def onsets(samples, song_start, frequency):
    """Frames from the song's start where the tone begins. A tone that starts
    at frame t passes a third of its level in the window that ends a third
    of a window after t."""
    levels = [tone_level(samples, at, ONSET_WINDOW, frequency)
              for at in range(song_start, len(samples) - ONSET_WINDOW, ONSET_STEP)]
    strong = max(levels, default=0) / 3
    return [index * ONSET_STEP + 2 * ONSET_WINDOW // 3 for index in range(1, len(levels))
            if levels[index] > strong >= levels[index - 1]]


def run_record(setup, args):
    song = setup.song("jam")
    with open(song, "rb") as f:
        original = f.read()
    expected_tones = song_notes(original.decode(), 0)
    for take in (1, 2):
        capture = setup.path(f"record-{take}.raw")
        terminal = Terminal(setup, [song, "--jam", "--record"], capture=capture, driver="disk")
        read_available(terminal.master, 0.5)
        for keys, _, _ in RECORDED_KEYS:
            terminal.type(keys, 0.55 + 0.037 * take)
        terminal.type(ESCAPE)
        status = terminal.wait()
        shown = read_available(terminal.master, 0.2)
        terminal.close()
        recorded = setup.path(f"jam.rec{take}.txt")
        check(f"take {take}: exit status 0 (got {status})", status == 0)
        check(f"take {take}: the player says where it saved the song (got {shown[-200:]!r})",
              f"recorded {len(RECORDED_KEYS)} notes into {recorded}".encode() in shown)
        if not check(f"take {take}: {recorded} is written", os.path.exists(recorded)):
            continue
        with open(recorded) as f:
            notes = song_notes(f.read(), 0)
        samples = read_capture(capture)
        song_start = next((at for at, sample in enumerate(samples) if sample != 0), 1) - 1
        for keys, name, frequency in RECORDED_KEYS:
            heard = onsets(samples, song_start, frequency)
            rows = {(name, row) for row in range(0, 14 * 8) if (name, row) in notes}
            if not check(f"take {take}: {name} heard once (at frames {heard}) and recorded once ({sorted(rows)})",
                         len(heard) == 1 and len(rows) == 1):
                continue
            # The nearest row, or either where the note began within 15 ms of a half row.
            start = heard[0] / JAM_ROW_FRAMES
            candidates = {round(start)} if abs(start % 1 - 0.5) > 0.15 else {math.floor(start), math.ceil(start)}
            row = next(iter(rows))[1]
            check(f"take {take}: {name} is recorded at row {row}, heard from row {start:.2f}", row in candidates)
        check(f"take {take}: every note of the song is still there", expected_tones <= notes)
    with open(song, "rb") as f:
        check("the song played is untouched", f.read() == original)


# JACK drops what a cycle carries when a client has not finished the cycle
# before the next: cycles of 2048 frames (46 ms) leave room for clients
# slowed down by the sanitizers or a busy machine, and a client is dropped
# only after 5 s.
JACK_PERIOD_FRAMES = "2048"
JACK_CLIENT_TIMEOUT_MS = "5000"


def start_jack(name):
    """A JACK server on its dummy backend under its own name; None and the
    reason when it cannot start."""
    if not shutil.which("jackd") or not shutil.which("jack_lsp"):
        return None, "jackd or jack_lsp is not installed (scripts/install-deps)"
    env = dict(os.environ, JACK_DEFAULT_SERVER=name, JACK_NO_AUDIO_RESERVATION="1")
    server = subprocess.Popen(["jackd", "--no-realtime", "-t", JACK_CLIENT_TIMEOUT_MS, "-n", name, "-d", "dummy",
                               "-r", "44100", "-p", JACK_PERIOD_FRAMES],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and server.poll() is None:
        if subprocess.run(["jack_lsp"], env=env, capture_output=True).returncode == 0:
            return (server, env), None
        time.sleep(0.1)
    server.kill()
    _, err = server.communicate()
    return None, "jackd did not start: " + err.decode(errors="replace").strip()[-300:]


def wait_for_port(env, port, connected, seconds=10):
    """True once the JACK port exists, and is connected if `connected`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        listing = subprocess.run(["jack_lsp", "-c", port], env=env, capture_output=True, text=True).stdout
        # The port's own line, then one line for each connection.
        if len(listing.splitlines()) > (1 if connected else 0):
            return True
        time.sleep(0.1)
    return False


SENDER = "mivo-test-keys"  # each case's source gets a name of its own, as JACK may hold the last one's a while
PLAYER_PORT = "mivoplay:midi_in"
MIDI_HOLD = 0.5  # seconds between a note on and its note off, and from there to the end
# (what, the player's options, MIDI channel, MIDI note, song note, held:
# for MIDI_HOLD, or off at once, as a drum pad's tap)
MIDI_CASES = [
    ("--midi SOURCE, the jam channel", ["--midi", SENDER, "--jam", "1"], 1, 69, 144, True),
    ("--midi, connected from outside", ["--midi"], 3, 57, 132, True),
    ("--midi-channels: MIDI channel 2 plays channel 1", ["--midi", SENDER, "--midi-channels"], 2, 81, 156, True),
    ("a tap: note off right after note on", ["--midi", SENDER], 1, 69, 144, False),
]


def play_midi_case(setup, env, case, source):
    what, options, channel, note, song_note, held = case
    options = [source if option == SENDER else option for option in options]
    capture = setup.path("midi.raw")
    sender = subprocess.Popen(setup.midi_sender + [source], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    try:
        check(f"{what}: the source is ready", sender.stdout.readline() == b"ready\n")
        player = subprocess.Popen(setup.player + [setup.song("jam-quiet")] + options, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  env=dict(env, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=capture))
        if source not in options and wait_for_port(env, PLAYER_PORT, connected=False):
            subprocess.run(["jack_connect", f"{source}:out", PLAYER_PORT], env=env, capture_output=True, timeout=10)
        check(f"{what}: the player's port is connected", wait_for_port(env, PLAYER_PORT, connected=True))
        time.sleep(0.3)
        lines = [f"on {channel} {note} 100", f"off {channel} {note}"]
        for batch in ([lines[0]], [lines[1]]) if held else (lines,):
            sender.stdin.write("".join(line + "\n" for line in batch).encode())
            sender.stdin.flush()
            check(f"{what}: {batch} is sent", all(sender.stdout.readline() == b"sent\n" for _ in batch))
            time.sleep(MIDI_HOLD)
        player.stdin.write(b"k")
        player.stdin.flush()
        _, err = finish(player, STOP_TIMEOUT + 2)
        check(f"{what}: exit status 0 (got {player.returncode}, stderr {err!r})", player.returncode == 0)
    finally:
        sender.stdin.close()
        sender.wait(timeout=10)
    samples = read_capture(capture)
    spans = sounding_spans(samples)
    if not check(f"{what}: one note heard (at frames {spans})", len(spans) == 1) or not held:
        return
    first, end = spans[0]
    frequency = frequency_between(samples, first + 2000, first + 10000)
    check(f"{what}: MIDI note {note} sounds {note_frequency(song_note):.1f} Hz (heard {frequency:.1f} Hz)",
          near(frequency, note_frequency(song_note)))
    # Its instrument would sustain it for seconds: it stops at its note off,
    # well before the player ends. (How long it sounds follows the disk
    # driver's clock, which a busy machine slows down.)
    after = (len(samples) - end) / FRAMES_PER_SECOND
    check(f"{what}: it stops at its note off ({(end - first) / FRAMES_PER_SECOND:.2f} s heard, "
          f"then {after:.2f} s of silence)", after > 0.1)


def run_midi(setup, args):
    started, reason = start_jack(f"mivo-test-{os.getpid()}")
    if started is None:
        print("SKIP: " + reason)
        sys.exit(SKIP)
    server, env = started
    try:
        for index, case in enumerate(MIDI_CASES):
            play_midi_case(setup, env, case, f"{SENDER}-{index}")
    finally:
        server.terminate()
        server.wait(timeout=10)


def record_through_pulse(setup, env, song, data):
    """Plays the song through the server while recording its monitor.
    Returns what is wrong with the recording, or None."""
    recording_path = setup.path("recording.raw")
    with open(recording_path, "wb") as recording:
        recorder = subprocess.Popen(["parec", "-d", "mivo.monitor", "--format=s16le", "--rate=44100",
                                     "--channels=2", "--latency-msec=200"], stdout=recording, env=env)
        # The player starts once the recording runs.
        deadline = time.monotonic() + 10
        while capture_bytes(recording_path) < BYTES_PER_SECOND // 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        with setup.no_keys() as ended:
            player = subprocess.Popen(setup.player + [song], stdin=ended, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, env=dict(env, SDL_AUDIODRIVER="pulseaudio"))
        out, err = finish(player, RUN_TIMEOUT)
        time.sleep(0.5)
        recorder.send_signal(signal.SIGINT)
        recorder.wait(timeout=10)
    if player.returncode != 0:
        return f"exit status {player.returncode}, stderr {err!r}"
    with open(recording_path, "rb") as f:
        recording = f.read()
    # The server may drop a little of the silence a stream starts with (the
    # recording held up to 73 ms less lead-in than the image now and then),
    # so the two are lined up at the song's first sound. From there on the
    # server mixes one stream at 100% volume in the same format: it passes
    # the samples unchanged, so they compare byte for byte.
    song_start = first_nonzero(data)
    heard_start = first_nonzero(recording)
    if heard_start is None:
        return "nothing was heard"
    if heard_start < LEAD_IN_BYTES // 2:
        return f"only {heard_start} bytes of silence before the song"
    song_bytes = data[song_start:]
    at = first_difference(recording[heard_start:heard_start + len(song_bytes)], song_bytes)
    if at is not None:
        return f"the recording differs from the song at byte {at} ({at / BYTES_PER_SECOND:.3f} s)"
    return None


def run_pulse(setup, args):
    runtime = setup.path("pulse")
    os.mkdir(runtime, 0o700)
    started, reason = start_pulseaudio(runtime)
    if started is None:
        print("SKIP: " + reason)
        sys.exit(SKIP)
    server, env = started
    try:
        song = setup.song("fading")
        data = setup.image_data([song])
        check("the image's song is not silent", first_nonzero(data) is not None)
        # The server inserts silence when the stream runs dry, which a busy
        # machine can cause now and then (about one run in ten under a load
        # of four on two cores); a fault of the player shows every time.
        for attempt in range(1, PULSE_ATTEMPTS + 1):
            problem = record_through_pulse(setup, env, song, data)
            if problem is None:
                return
            print(f"attempt {attempt}: {problem}")
        check(f"the recording holds the image's song in order with no gap, in one of {PULSE_ATTEMPTS} runs", False)
    finally:
        server.terminate()
        server.wait(timeout=10)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--player", required=True, help="command that runs mivoplay")
    parser.add_argument("--helper", required=True, help="command that runs mivoplay_helper")
    parser.add_argument("--midi-sender", help="command that runs mivoplay_midi_sender")
    sub = parser.add_subparsers(dest="test", required=True)
    capture = sub.add_parser("capture")
    capture.add_argument("--song", default="fading", help="a helper song, or 'compiled'")
    capture.add_argument("--closed-input", action="store_true", help="start the player with standard input closed")
    capture.add_argument("options", nargs="*", help="header options")
    sub.add_parser("part")
    sub.add_parser("mute-start")
    sub.add_parser("key")
    silent = sub.add_parser("silent")
    silent.add_argument("--song", default="fading")
    silent.add_argument("--driver", required=True)
    silent.add_argument("--status", type=int, required=True)
    silent.add_argument("--memory-limit", help="mivoplay's --memory-limit, if any")
    silent.add_argument("--stderr", default="", help="a regular expression for the one line expected on stderr, if any")
    silent.add_argument("--within", type=float, help="seconds the run must take less than")
    sub.add_parser("terminal")
    sub.add_parser("loop")
    sub.add_parser("watch")
    sub.add_parser("watch-fifo")
    sub.add_parser("pulse")
    for live_test in ("jam", "mute-solo", "record", "midi"):
        sub.add_parser(live_test)
    args = parser.parse_args()
    tests = {"capture": run_capture, "part": run_part, "mute-start": run_mute_start, "key": run_key, "silent": run_silent,
             "terminal": run_terminal, "loop": run_loop, "watch": run_watch,
             "watch-fifo": run_watch_fifo, "pulse": run_pulse, "jam": run_jam, "mute-solo": run_mute_solo,
             "record": run_record, "midi": run_midi}
    with tempfile.TemporaryDirectory() as scratch:
        tests[args.test](Setup(args, scratch), args)
    print(f"{len(failures)} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
