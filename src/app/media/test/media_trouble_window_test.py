#!/usr/bin/python3
# Films and sounds that go wrong, in a split of the built program under Xvfb (SDL's disk driver
# as the sound device), with files ffmpeg and flac made and damaged here: a film with bytes
# repeated inside a cluster ends at the damage, its place there, and says where; a film cut short
# says so and ends where its pictures do; Opus in .mka, Vorbis in .webm and ALAC in .mp4 (no
# picture) play as songs; `kivoterm play` of a text file named .mp4 and of an empty .ogg fails
# with status 1 and the reason; a song whose sound's helper is killed fails as unreadable once
# what was read has played, and a film whose sound's helper is killed plays on without it and
# says so. Each file of sound alone (.mka, .mp4, .mov) started 20 times by `kivoterm play`,
# every answer of the port while it opens watched; a play
# that fails (a text file, random bytes, a cut picture) leaves the split as it was, and a whole
# picture shows as a picture; with no sound output a film plays silent and the first one says so.
# Usage: media_trouble_window_test.py KIVOTERM (run under xvfb-run).
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "program", "test"))
from ctl_wire import check, failures, finish, program_env, wait_for  # noqa: E402
import media_window_test  # noqa: E402

KIVOTERM = sys.argv[1]


def make_media(folder):
    ff = ["ffmpeg", "-nostdin", "-v", "error", "-y"]
    made = {
        "film.webm": ["-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                      "sine=f=440:sample_rate=44100", "-t", "8", "-threads", "1", "-c:v",
                      "libvpx", "-b:v", "200k", "-g", "50", "-c:a", "libvorbis",
                      "-fflags", "+bitexact"],
        "song.mka": ["-f", "lavfi", "-i", "sine=f=440:sample_rate=48000", "-t", "6", "-c:a",
                     "libopus", "-f", "matroska", "-fflags", "+bitexact"],
        "song.webm": ["-f", "lavfi", "-i", "sine=f=440:sample_rate=44100", "-t", "6", "-c:a",
                      "libvorbis", "-f", "webm", "-fflags", "+bitexact"],
        "song.mp4": ["-f", "lavfi", "-i", "sine=f=440:sample_rate=44100", "-t", "6", "-c:a",
                     "alac", "-fflags", "+bitexact"],
        "song.mov": ["-f", "lavfi", "-i", "sine=f=440:sample_rate=44100", "-t", "6", "-c:a",
                     "aac", "-fflags", "+bitexact"],
        "tone.wav": ["-f", "lavfi", "-i", "sine=f=440:sample_rate=44100", "-t", "30"],
    }
    for name, args in made.items():
        subprocess.run(ff + args + [os.path.join(folder, name)], check=True)
    subprocess.run(["flac", "-s", "-f", "-o", os.path.join(folder, "tone.flac"),
                    os.path.join(folder, "tone.wav")], check=True)
    data = open(os.path.join(folder, "film.webm"), "rb").read()
    clusters = []
    at = data.find(b"\x1f\x43\xb6\x75")
    while at >= 0:
        clusters.append(at)
        at = data.find(b"\x1f\x43\xb6\x75", at + 4)
    i = clusters[1] + 3000
    with open(os.path.join(folder, "damaged.webm"), "wb") as f:
        f.write(data[:i + 2048] + data[i:i + 2048] + data[i + 2048:])
    with open(os.path.join(folder, "cut.webm"), "wb") as f:
        f.write(data[:len(data) * 4 // 10])
    with open(os.path.join(folder, "readme.mp4"), "w") as f:
        f.write("This is a text file, not a film.\n" * 40)
    open(os.path.join(folder, "empty.ogg"), "wb").close()
    with open(os.path.join(folder, "noise.webm"), "wb") as f:
        f.write(bytes((i * 7919 + (i >> 5) * 104729) & 255 for i in range(6000)))
    # A picture of one colour, and the first half of a picture of many.
    subprocess.run(["convert", "-size", "320x240", "xc:#3060c0",
                    os.path.join(folder, "picture.png")], check=True)
    many = os.path.join(folder, "many.png")
    subprocess.run(["convert", "-size", "320x240", "plasma:fractal", "-seed", "7", many],
                   check=True)
    with open(many, "rb") as f:
        data = f.read()
    with open(os.path.join(folder, "cut.png"), "wb") as f:
        f.write(data[:len(data) // 2])


class Terminal(media_window_test.Terminal):
    """The media window test's terminal, with the client run as if typed in split 1 and the
    helpers it started."""

    def __init__(self, root, sound="disk"):
        super().__init__(root, [], sound=sound)
        self.run = os.path.join(root, "run")

    def play_client(self, path):
        """`kivoterm play PATH` as typed in split 1."""
        env = program_env(self.home, self.run, HOME=self.home, KIVOTERM_SPLIT="1",
                          KIVOTERM_SEND_TOKEN=self.token)
        p = subprocess.run([KIVOTERM, "play", path], env=env, capture_output=True, text=True,
                           timeout=90)
        return p.returncode, p.stdout, p.stderr

    def helpers(self):
        """The media helpers this program started, the first started first."""
        out = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                cmd = open("/proc/%s/cmdline" % pid, "rb").read().split(b"\0")
                stat = open("/proc/%s/stat" % pid).read()
            except OSError:
                continue
            if b"--media-helper" in cmd and KIVOTERM.encode() in cmd[0]:
                fields = stat.rsplit(")", 1)[1].split()
                if int(fields[1]) == self.proc.pid:
                    out.append((int(fields[19]), int(pid)))  # by start time
        return [pid for _, pid in sorted(out)]


def at_of(t):
    try:
        return float(t.media().get("at", "0"))
    except ValueError:
        return 0.0


def played_with_answers_watched(t, path):
    """`kivoterm play PATH` with the port's `media 1` asked over and over while it runs: the
    client's status, output and error, and every answer."""
    answers, done = [], threading.Event()

    def watch():
        while not done.is_set():
            answers.append(t.media())

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        got = t.play_client(path)
    finally:
        done.set()
        watcher.join()
    answers.append(t.media())
    return got, answers


def sounds_started_again_and_again(t, media):
    """A file of sound alone is told as a sound from the first answer on: never a film that
    failed because it holds sound only. (Each start takes the place of the one before.)"""
    began = time.monotonic()
    for name in ("song.mka", "song.mp4", "song.mov"):
        wrong = []
        for i in range(20):
            (code, out, err), answers = played_with_answers_watched(t, os.path.join(media, name))
            if (code, out, err) != (0, "Playing %s\n" % name, ""):
                wrong.append("start %d: status %d, %r %r" % (i, code, out, err))
            for m in answers:
                if m.get("playing") == "true" and (m.get("state") == "Failed" or
                                                   "sound only" in m.get("why", "")):
                    wrong.append("start %d: %s" % (i, m))
                    break
            if answers[-1].get("kind") != "sound":
                wrong.append("start %d ends as %s" % (i, answers[-1]))
        check(not wrong, "%s started 20 times: %s" % (name, wrong[:3]))
    print("60 starts in %.1f s" % (time.monotonic() - began), flush=True)


def picture_shown_whole(t):
    """The split's picture of one colour in a picture of the window: the fitted rectangle of
    its colour holds nothing else (no bar, button or words). None when it does, else what
    differs."""
    grab = subprocess.run(["import", "-window", t.window, "-depth", "8", "rgb:-"],
                          capture_output=True)
    size = subprocess.run(["xdotool", "getwindowgeometry", "--shell", t.window],
                          capture_output=True, text=True).stdout
    geometry = dict(line.split("=") for line in size.split())
    w, h = int(geometry.get("WIDTH", 0)), int(geometry.get("HEIGHT", 0))
    rgb = grab.stdout
    if grab.returncode != 0 or not w or len(rgb) != w * h * 3:
        return "a picture of the window: %d bytes for %dx%d" % (len(rgb), w, h)

    def blue(x, y):
        r, g, b = rgb[3 * (y * w + x):3 * (y * w + x) + 3]
        return abs(r - 0x30) < 12 and abs(g - 0x60) < 12 and abs(b - 0xc0) < 12

    xs = [x for x in range(w) if blue(x, h // 2)]
    ys = [y for y in range(h) if blue(w // 2, y)]
    if not xs or not ys or xs[-1] - xs[0] < w // 2:
        return "the picture does not fill the split: %s %s" % (xs[:1] + xs[-1:], ys[:1] + ys[-1:])
    other = [(x, y) for y in range(ys[0], ys[-1] + 1, 2) for x in range(xs[0], xs[-1] + 1, 2)
             if not blue(x, y)]
    return "%d other pixels where it stands, %s" % (len(other), other[:3]) if other else None


def no_sound_output(root, media):
    """A film on a computer without sound output plays on silent; the first one says so, not
    that its sound's decoder ended, and the next one says nothing."""
    t = Terminal(os.path.join(root, "silent"), sound="nosuchdriver")
    try:
        film = os.path.join(media, "film.webm")
        for first in (True, False):
            check(t.ask("play 1 " + film) == "Playing film.webm", "play the film")
            said = []

            def on_its_way():
                m = t.media()
                said.append(m.get("why", ""))
                return m.get("state") == "Playing" and at_of(t) > 2.5

            check(wait_for(on_its_way, 60), "the film plays without sound: %s" % t.media())
            told = [w for w in said if "No sound can be played on this computer" in w]
            check(bool(told) == first and not [w for w in said if "The sound stopped" in w],
                  "%s film: %s" % ("the first" if first else "the next", sorted(set(said))))
        check(wait_for(lambda: t.media().get("why") == "", 10), "the words go")
    finally:
        t.stop()


def main():
    for tool in ("ffmpeg", "flac", "convert"):
        if not shutil.which(tool):
            print("SKIP: %s is missing" % tool)
            return 0
    root = tempfile.mkdtemp(prefix="kivo-media-trouble-")
    media = os.path.join(root, "media")
    os.makedirs(media)
    t = None
    try:
        make_media(media)
        t = Terminal(root)

        # Bytes repeated inside a cluster move the ones after them: the film ends at the damage,
        # its place stays there, and it says where it was damaged.
        check(t.ask("play 1 " + os.path.join(media, "damaged.webm")) == "Playing damaged.webm",
              "play the damaged film")
        m = wait_for(lambda: t.media().get("state") == "Ended" and t.media(), 60) or t.media()
        check(m.get("state") == "Ended" and "The file is damaged at" in m.get("why", ""),
              "the damaged film ends and says so: %s" % m)
        damaged_at = float(m.get("why", "at 0 s").split(" at ")[1].split(" s")[0])
        check(0 < damaged_at and abs(float(m.get("at", "0")) - damaged_at) < 0.5,
              "the damaged film's place stays at the damage: %s" % m)

        # Cut short: it says so, and its place stays where its pictures end.
        check(t.ask("play 1 " + os.path.join(media, "cut.webm")) == "Playing cut.webm",
              "play the cut film")
        m = wait_for(lambda: t.media().get("state") == "Ended" and t.media(), 60) or t.media()
        check("The file is cut short" in m.get("why", ""), "the cut film says so: %s" % m)
        check(float(m.get("at", "0")) < float(m.get("length", "0")) - 2,
              "the cut film ends before its length: %s" % m)

        # No picture: the file plays as a song.
        for name in ("song.mka", "song.webm", "song.mp4"):
            check(t.ask("play 1 " + os.path.join(media, name)) == "Playing " + name,
                  "play " + name)
            m = wait_for(lambda: t.media().get("kind") == "sound" and
                         t.media().get("state") == "Playing" and t.media(), 60) or t.media()
            check(m.get("kind") == "sound" and m.get("state") == "Playing",
                  "%s plays as a song: %s" % (name, m))
            a0 = at_of(t)
            check(wait_for(lambda: at_of(t) > a0 + 0.4, 20), name + " moves on")

        sounds_started_again_and_again(t, media)

        # kivoterm play of files nothing here plays: status 1 and the reason, and the split
        # is left as it was, its shell in view.
        for name, why in (("readme.mp4", "This file is not a film: it holds text."),
                          ("empty.ogg", "This kind of sound file is not played here."),
                          ("noise.webm", "This video file is damaged or empty."),
                          ("cut.png", "This video file is damaged or empty.")):
            code, out, err = t.play_client(os.path.join(media, name))
            check(code == 1 and err == "kivoterm: %s\n" % why,
                  "kivoterm play %s: status %d, %r %r" % (name, code, out, err))
            check(t.ask("media 1") == "playing false\n", "after %s: %s" % (name, t.media()))

        # A whole picture shows as a picture.
        code, out, err = t.play_client(os.path.join(media, "picture.png"))
        m = wait_for(lambda: t.media().get("size") == "320x240" and t.media(), 30) or t.media()
        check((code, out) == (0, "Playing picture.png\n") and m.get("why") == "",
              "kivoterm play picture.png: %d %r %r %s" % (code, out, err, m))
        # (Once the opening's cover has lifted.)
        check(wait_for(lambda: picture_shown_whole(t) is None, 20),
              "the picture alone: %s" % picture_shown_whole(t))

        # The sound's helper killed, in a song and in a film (whose sound's helper is started
        # after its pictures'): the sound is not brought back; what it had read plays out, then
        # the song fails as unreadable, while the film plays on without its sound and says so.
        unreadable = "This sound file could not be read."
        for name, count in (("tone.flac", 1), ("film.webm", 2)):
            check(t.ask("play 1 " + os.path.join(media, name)) == "Playing " + name,
                  "play " + name)
            check(wait_for(lambda: t.media().get("state") == "Playing" and at_of(t) > 1.5, 60),
                  name + " plays")
            helpers = t.helpers()
            check(len(helpers) == count, "%s: helpers %s" % (name, helpers))
            before = at_of(t)
            if helpers:
                os.kill(helpers[-1], signal.SIGKILL)
            check(wait_for(lambda: unreadable in t.media().get("why", ""), 30),
                  "%s: the split says the sound could not be read: %s" % (name, t.media()))
            if count == 1:
                check(t.media().get("state") == "Failed", "%s fails: %s" % (name, t.media()))
            else:
                check(wait_for(lambda: at_of(t) > before + 1.5, 30) and
                      t.media().get("state") == "Playing",
                      "%s plays on from %.2f without its sound: %s" % (name, before, t.media()))
        t.stop()
        t = None
        no_sound_output(root, media)
    finally:
        if t:
            t.stop()
        if failures:
            print("kept for a look:", root, file=sys.stderr)
        else:
            shutil.rmtree(root, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
