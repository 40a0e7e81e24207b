"""A private PulseAudio server with a null sink, for mivoplay's test and
benchmark through a real sound server: what it plays is recorded from the
sink's monitor, mivo.monitor."""
import os
import shutil
import subprocess
import time


def start_pulseaudio(runtime):
    """A private PulseAudio server with a null sink at 44,100 Hz s16 stereo,
    reached through a socket in `runtime`; None when it cannot start."""
    if not shutil.which("pulseaudio") or not shutil.which("parec"):
        return None, "pulseaudio or parec is not installed (scripts/install-deps)"
    socket = os.path.join(runtime, "native")
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=runtime, PULSE_SERVER="unix:" + socket)
    server = subprocess.Popen(
        ["pulseaudio", "-n", "--realtime=true", "--high-priority=true", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--system=no",
         "--log-target=stderr", "-L", "module-null-sink sink_name=mivo rate=44100 format=s16le channels=2",
         "-L", f"module-native-protocol-unix socket={socket} auth-anonymous=1"],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and server.poll() is None:
        if subprocess.run(["pactl", "info"], env=env, capture_output=True).returncode == 0:
            return (server, env), None
        time.sleep(0.1)
    server.kill()
    _, err = server.communicate()
    return None, "pulseaudio did not start: " + err.decode(errors="replace").strip()[-300:]
