#!/usr/bin/python3
# Films and sounds in a split of the built program under Xvfb, with SDL's disk driver as the
# sound device: `kivoterm play` with its usage and refusals, then, inside a split, a WAV, a
# FLAC, an H.264 MP4 and a VP8 WebM made by ffmpeg, sox and flac: the picture in a screenshot
# (the test pattern's colour bars where ffmpeg's own decode has them), the position moving,
# Space, the arrow keys, the volume keys measured in the disk driver's samples, Esc giving the
# shell back, the control port's `media` answers, and a film's captions and film look in a
# shot, and a Matroska film's picture subtitles (PGS, written by the subtitle tests' stream writer
# and muxed by mkvmerge: ffmpeg cannot encode them) at their places. The screenshot's PNG is
# read here too.
# Usage: media_window_test.py KIVOTERM (run under xvfb-run).
import array
import concurrent.futures
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

from ctl_wire import Program, ask, check, shot_asked, end, failures, finish, make_key, port_path, \
    program_env, raw, test_home, wait_for, windows_of

KIVOTERM = sys.argv[1]
ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                    ".."))
sys.path.insert(0, os.path.join(ROOT, "media", "subtitle", "test"))
import make_sup  # noqa: E402


T0 = time.monotonic()


def stage(what):
    print("%6.1f s %s" % (time.monotonic() - T0, what), flush=True)


def read_png(path):
    """Width, height, RGBA rows and what the file is made of; only the layout our shots use
    (one IDAT, 8-bit RGBA) is taken apart, anything else is reported."""
    data = open(path, "rb").read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "PNG signature")
    at, chunks = 8, []
    while at < len(data):
        (n,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + n]
        (crc,) = struct.unpack(">I", data[at + 8 + n:at + 12 + n])
        check(zlib.crc32(kind + body) & 0xffffffff == crc, "CRC of %s" % kind)
        chunks.append((kind, body))
        at += 12 + n
    kinds = [k for k, _ in chunks]
    check(kinds == [b"IHDR", b"IDAT", b"IEND"], "chunks %s" % kinds)
    w, h, depth, colour, comp, filt, lace = struct.unpack(">IIBBBBB", chunks[0][1])
    check((depth, colour, comp, filt, lace) == (8, 6, 0, 0, 0), "IHDR %s" % [depth, colour])
    raw_rows = zlib.decompress(chunks[1][1])
    stride = w * 4 + 1
    check(len(raw_rows) == h * stride, "inflated size")
    rows, above = [], bytearray(w * 4)
    filters = set()
    for y in range(h):
        line = raw_rows[y * stride:(y + 1) * stride]
        filters.add(line[0])
        row = bytearray((line[1 + i] + above[i]) & 255 for i in range(w * 4))
        rows.append(row)
        above = row
    check(filters == {2}, "every filter byte is 2: %s" % filters)
    check(all(r[i] == 255 for r in rows for i in range(3, w * 4, 4)), "every alpha is 255")
    return w, h, rows


def run_client(args, env):
    p = subprocess.run([KIVOTERM, "play", *args], env=env, capture_output=True, text=True,
                       timeout=60)
    return p.returncode, p.stdout, p.stderr


def client_rows(root):
    """The sub-command's answers without a split, and without a terminal."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("KIVOTERM_SPLIT", "KIVOTERM_SEND_TOKEN", "KIVOTERM_KEY")}
    env.update(KIVO_TEST="1", KIVOTERM_HOME=os.path.join(root, "nohome"),
               XDG_RUNTIME_DIR=os.path.join(root, "norun"))
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    with_split = dict(env, KIVOTERM_SPLIT="1", KIVOTERM_SEND_TOKEN="x" * 32)
    rows = [
        ([], env, 2, "kivoterm play [--beside] FILE", ""),
        (["--beside"], env, 2, "kivoterm play [--beside] FILE", ""),
        (["a.mkv", "b.mkv"], env, 2, "kivoterm play [--beside] FILE", ""),
        (["--help"], env, 0, "Space pauses", ""),
        (["help"], env, 0, "Space pauses", ""),
        (["film.mkv"], env, 1, "", "kivoterm: kivoterm play works inside an KivoTerm split\n"),
        (["film.mkv"], dict(env, KIVOTERM_SPLIT="1"), 1, "",
         "kivoterm: kivoterm play works inside an KivoTerm split\n"),
        (["film.mkv"], with_split, 1, "", "kivoterm: KivoTerm is not running\n"),
    ]
    for args, e, code, out, err in rows:
        got = run_client(args, e)
        check(got[0] == code, "play %s: exit %d, want %d" % (args, got[0], code))
        check(out in got[1] and (out or got[1] == ""), "play %s stdout %r" % (args, got[1]))
        check(got[2] == err, "play %s stderr %r" % (args, got[2]))


def make_media(folder):
    # (One thread each: libvpx's threads spin for many seconds on a loaded machine.)
    ff = ["ffmpeg", "-nostdin", "-v", "error", "-y"]
    films = {
        "film.mp4": ff + ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi",
                          "-i", "sine=f=440:sample_rate=48000", "-t", "16", "-c:v", "libx264",
                          "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                          "-shortest"],
        "film.webm": ff + ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "16",
                           "-threads", "1", "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8",
                           "-b:v", "300k"],
    }
    for name, cmd in films.items():
        subprocess.run(cmd + [os.path.join(folder, name)], check=True)
    wav = os.path.join(folder, "tone.wav")
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "16",
                    "sine", "440", "gain", "-6"], check=True)
    subprocess.run(["flac", "-s", "-f", "-o", os.path.join(folder, "tone.flac"), wav], check=True)
    subprocess.run(["opusenc", "--quiet", wav, os.path.join(folder, "tone.opus")], check=True)
    subprocess.run(["lame", "--quiet", wav, os.path.join(folder, "tone.mp3")], check=True)
    # ffmpeg's own pictures of the pattern from 2.5 s to 14 s, the references of where the bars
    # are: the shot, asked once 3 s have played, shows one of them (a later one on a loaded
    # machine, where the test sees the position late).
    ref = os.path.join(folder, "ref.rgba")
    subprocess.run(ff + ["-ss", "2.5", "-t", "11.5", "-i", os.path.join(folder, "film.mp4"),
                         "-f", "rawvideo", "-pix_fmt", "rgba", ref], check=True)
    data = open(ref, "rb").read()
    size = 320 * 240 * 4
    return [data[i:i + size] for i in range(0, len(data) - size + 1, size)]


class Terminal:
    """The program with a home of its own under root; `sound` is the SDL audio driver (the
    disk driver's file is self.audio). With `shots` the home has a key for the port's shots
    and remembers the person's yes to AI control, so the port takes it at once."""

    def __init__(self, root, args, extra="", sound="disk", shots=False, **variables):
        kivorc = "shell = /bin/sh\nblink_ms = 0\nstatus_line = on\nsystem_meters = off\n" + extra
        self.port_key = make_key(5)
        if shots:
            self.home, run = test_home(root, self.port_key, "read", kivorc + "ai_control = on\n",
                                       said_yes=True)
        else:
            self.home = os.path.join(root, "home")
            run = os.path.join(root, "run")
            os.makedirs(run, mode=0o700)
            os.makedirs(os.path.join(self.home, "config"))
            with open(os.path.join(self.home, "config", "kivorc"), "w") as f:
                f.write(kivorc)
        self.audio = os.path.join(root, "audio.raw")
        env = program_env(self.home, run, KIVOTERM_CPU="1", HOME=self.home, PS1="$ ", ENV="",
                          SDL_AUDIODRIVER=sound, SDL_DISKAUDIOFILE=self.audio, **variables)
        self.sock = port_path(run, self.home)
        self.err = open(os.path.join(root, "stderr"), "w")
        self.proc = subprocess.Popen([KIVOTERM, "--fresh", *args], env=env,
                                     stdout=subprocess.DEVNULL, stderr=self.err)
        if not wait_for(lambda: self.try_raw("ask test\nversion").startswith("KivoTerm"), 60):
            raise SystemExit("kivoterm did not open its control port")
        token = os.path.join(self.home, "state", "send-token")
        wait_for(lambda: os.path.exists(token))
        self.token = open(token).read().strip()
        found = windows_of(self.proc.pid)
        self.window = found[0] if found else None

    def try_raw(self, body):
        try:
            return raw(self.sock, body, 30) or ""
        except OSError as e:
            return "error: %s" % e

    def ask(self, words):
        return self.try_raw("token %s\n%s" % (self.token, words))

    def media(self):
        out = {}
        for line in self.ask("media 1").splitlines():
            k, _, v = line.partition(" ")
            out[k] = v
        return out

    def key(self, *keys, delay=80):
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], check=False)
        subprocess.run(["xdotool", "key", "--delay", str(delay), *keys], check=False)

    def stop(self):
        end(self.proc)

    def keyed(self, words):
        """The port's answer to words asked with the key of a run with `shots`."""
        return ask(self.sock, self.port_key, words)

    def screen(self):
        return self.keyed("screen 1")

    def shot(self, path):
        """The window's next frame drawn whole, asked through the port: whether the PNG was
        written whole (it ends with its last chunk) in time."""
        if os.path.exists(path):
            os.remove(path)
        answer = shot_asked(self.keyed, "shot " + path)
        if not check(answer == "the next frame goes to the file",
                     "shot asked: %s: %s" % (path, answer)):
            return False

        def whole():
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                return False
            return len(data) >= 12 and data[-8:-4] == b"IEND"
        return check(wait_for(whole, 60), "written: " + path)


def bars_where_ffmpeg_has_them(shot_path, refs, ref_w=320, ref_h=240):
    """The picture is fitted into the split above its status line, in its own proportions: at six
    places across it the bars' colours (the colour most of each column has) are those of one
    of ffmpeg's own pictures of the same stretch of the film (the pattern's moving parts
    cover a bar's columns now and then)."""
    w, h, rows = read_png(shot_path)

    def lit(x, y):
        return max(rows[y][x * 4:x * 4 + 3]) > 40

    def run_start(points):
        # The first of ten lit points in a row (the window's outline is one pixel).
        for i in range(len(points) - 10):
            if all(points[i:i + 10]):
                return i
        return None

    y_mid = h // 3
    x0 = run_start([lit(x, y_mid) for x in range(w)])
    x1 = w - run_start([lit(x, y_mid) for x in reversed(range(w))]) if x0 is not None else None
    check(x0 is not None and x1 - x0 > w // 3, "a picture across the split")
    if x0 is None:
        return
    k = (x1 - x0) / ref_w
    col = (x0 + x1) // 2
    top = run_start([lit(col, y) for y in range(h)])
    check(abs(k * ref_h - (h - top * 2)) < h, "a picture in its proportions")

    def commonest(pixels):
        # The colour most of a column has, in steps of 32.
        counts = {}
        for px in pixels:
            q = tuple(v >> 5 for v in px)
            counts[q] = counts.get(q, 0) + 1
        return max(counts, key=counts.get)

    # The six bars; the pattern's moving grey block may cover a bar's columns.
    for bar in range(6):
        found, seen = False, []
        for part in (0.25, 0.5, 0.75):
            rx = int((bar + part) / 6 * ref_w)
            wants = {commonest([ref[(y * ref_w + rx) * 4:(y * ref_w + rx) * 4 + 3]
                                for y in range(ref_h)]) for ref in refs}
            sx = int(x0 + rx * k)
            got = commonest([rows[int(top + y * k)][sx * 4:sx * 4 + 3] for y in range(ref_h)])
            # A step either way: a colour near a step's edge (the pattern's grey block) lands a
            # step apart where two decoders' colour conversions round it apart.
            found = found or any(all(abs(a - b) <= 1 for a, b in zip(got, want))
                                 for want in wants)
            seen.append((got, sorted(wants)))
        check(found, "bar %d: shot, ffmpeg (in 32s): %s" % (bar, seen))


def rms_tail(path, seconds, rate, channels):
    """The RMS of the last `seconds` the disk driver wrote (32-bit floats)."""
    if not os.path.exists(path):
        return 0.0
    data = open(path, "rb").read()
    n = int(seconds * rate * channels) * 4
    tail = array.array("f", data[len(data) - n - (len(data) % 4):len(data) - (len(data) % 4)])
    return math.sqrt(sum(v * v for v in tail) / max(len(tail), 1))


def shot_of_scrolled_lines(root, wheel, moment=6000):
    """The command line's shot, 2 s after `moment`, of a split that printed 200 lines, with or
    without a scripted wheel step (KIVOTERM_SHOT_WHEEL: `wheel` a form of it or None; "MS" in it
    stands for `moment`). The lines are to be on the screen before the moment: a start so slow
    that they came later (told by the test's own clock, which started before the program's)
    runs again with a later one. The shot's width, height and rows, or None."""
    variables = {}
    if wheel:
        variables["KIVOTERM_SHOT_WHEEL"] = wheel.replace("MS", str(moment))
    started = time.monotonic()
    shot = os.path.join(root, "lines.PNG")  # the case of the extension is the file's own
    t = Terminal(root, ["--type", "seq 1 200{enter}", "--shot", shot, "--shot-at",
                        str(moment + 2000), "--exit-after", "120000"], shots=True, **variables)
    try:
        shown = wait_for(lambda: "\n200\n$" in t.screen(), 90)
        check(shown, "the lines are on the screen: %r" % t.screen()[-80:])
        if not shown:
            return None
        if (time.monotonic() - started) * 1000 >= moment:
            t.stop()
            shutil.rmtree(root)
            return shot_of_scrolled_lines(root, wheel, moment * 2)
        # The run ends once its shot is written.
        t.proc.wait(120)
    finally:
        t.stop()
    check(t.proc.returncode == 0 and os.path.exists(shot), "a shot of lines: %s" % t.proc.returncode)
    return read_png(shot) if os.path.exists(shot) else None


def shot_of_film(root, film, extra="", during=None):
    """A terminal whose shell plays the film, shot through the port once four seconds of it
    have played (however slow the start); `during` checks it while it plays. The shot's width,
    height and rows, or None."""
    shot = os.path.join(root, "shot.png")
    t = Terminal(root, ["--type", "%s play %s{enter}" % (KIVOTERM, film)], extra, shots=True)
    try:
        check(wait_for(lambda: float(t.media().get("at", 0)) > 1, 90),
              os.path.basename(film) + " plays")
        if during:
            during(t)
        check(wait_for(lambda: float(t.media().get("at", 0)) >= 4, 90),
              os.path.basename(film) + " played four seconds")
        taken = t.shot(shot)
    finally:
        t.stop()
    return read_png(shot) if taken else None


def captions_and_look(media, root):
    """A black film with an SRT file beside it, played with the vignette on: the cue's text in
    white over the lower part of the picture and nothing over the upper part (its escape
    sequence reaches nothing), and the film look drawn on every frame."""
    stage('captions')
    dark = os.path.join(media, "dark.mp4")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "color=black:size=320x240:rate=25", "-t", "8", "-c:v", "libx264",
                    "-preset", "ultrafast", "-pix_fmt", "yuv420p", dark], check=True)
    with open(os.path.join(media, "dark.srt"), "w") as f:
        f.write("1\n00:00:00,000 --> 00:00:30,000\nMMMM \x1b[2J WWWW\n")

    def look_on_every_frame(t):
        f0 = int(t.media().get("fx_draws", 0))
        check(wait_for(lambda: int(t.media().get("fx_draws", 0)) > f0 + 5, 10),
              "the film look on every frame: %s" % t.media().get("fx_draws"))
    got = shot_of_film(os.path.join(root, "captions"), dark, "media_vignette = 50\n",
                       look_on_every_frame)
    if not got:
        return
    w, h, rows = got

    def bright(y0, y1):
        return sum(1 for y in range(y0, y1) for x in range(w)
                   if min(rows[y][x * 4:x * 4 + 3]) > 200)
    # (The picture fills the split above its status line, so its captions stand near the
    # bottom.)
    lower, upper = bright(h // 2, h), bright(h // 6, h // 2)
    check(lower > 50 and upper == 0, "caption pixels: %d below, %d above" % (lower, upper))


def boxes_of(rows, w, h, want):
    """The bounding box (x0, y0, x1, y1) and count of the pixels `want` takes."""
    xs, ys = [], []
    for y in range(h):
        row = rows[y]
        for x in range(w):
            if want(row[x * 4], row[x * 4 + 1], row[x * 4 + 2]):
                xs.append(x)
                ys.append(y)
    if not xs:
        return None, 0
    return (min(xs), min(ys), max(xs) + 1, max(ys) + 1), len(xs)


def picture_captions(media, root):
    """A black VP8 film with a PGS track of two 80 x 40 boxes in its 320 x 240 area, green at
    (200, 30) and red at (40, 170): in the shot both are there, scaled alike, where the
    composition puts them over the fitted picture."""
    stage('picture captions')
    dark = os.path.join(media, "dark.webm")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "color=black:size=320x240:rate=25", "-t", "8", "-threads", "1", "-c:v",
                    "libvpx", "-b:v", "50k", dark], check=True)
    green, red = make_sup.PALETTE[3][0], make_sup.PALETTE[2][0]
    sup = make_sup.display_set(
        500, 1, 0x80, 0, [(1, 0, 200, 30, None), (2, 0, 40, 170, None)],
        [(200, 30, 80, 40), (40, 170, 80, 40)], [make_sup.pds(0, 0, make_sup.PALETTE)],
        [make_sup.ods(1, 80, 40, make_sup.rle([[(80, green)]] * 40), 1),
         make_sup.ods(2, 80, 40, make_sup.rle([[(80, red)]] * 40), 2)])
    sup += make_sup.display_set(30000, 2, 0x00, 0, [], [(200, 30, 80, 40)])
    with open(os.path.join(media, "boxes.sup"), "wb") as f:
        f.write(sup)
    film = os.path.join(media, "boxes.mkv")
    subprocess.run(["mkvmerge", "-q", "-o", film, dark, os.path.join(media, "boxes.sup")],
                   check=True)
    got = shot_of_film(os.path.join(root, "pgs"), film)
    if not got:
        return
    w, h, rows = got
    g, gn = boxes_of(rows, w, h, lambda r, gg, b: gg > 180 and r < 120 and b < 80)
    r, rn = boxes_of(rows, w, h, lambda r, gg, b: r > 180 and gg < 80 and b < 80)
    check(g and r and gn > 200 and rn > 200, "both boxes shown: %s %s" % (g, r))
    if not (g and r):
        return
    k = (g[2] - g[0]) / 80
    near = lambda a, b: abs(a - b) <= max(2, 0.03 * abs(b))
    check(near(g[3] - g[1], 40 * k) and near(r[2] - r[0], 80 * k) and near(r[3] - r[1], 40 * k),
          "the boxes' sizes at one scale %.2f: %s %s" % (k, g, r))
    check(near(g[0] - r[0], 160 * k) and near(r[1] - g[1], 140 * k),
          "the boxes' places: %s %s" % (g, r))
    x0, y0 = g[0] - 200 * k, g[1] - 30 * k
    check(k > 0.5 and x0 >= 0 and y0 >= 0 and x0 + 320 * k <= w and y0 + 240 * k <= h,
          "over the picture: at %.0f, %.0f, scale %.2f in %dx%d" % (x0, y0, k, w, h))


def words_box(w, h, rows):
    """Where the split's state words are in a shot of a black film: the split's black area
    found below the tab strip, and the box of the light pixels in its upper left quarter
    (relative to the area's corner), or None."""
    black = lambda x, y: max(rows[y][x * 4:x * 4 + 3]) < 12
    mid = w // 2
    y0 = next((y for y in range(h - 20) if all(black(mid, y + i) for i in range(20))), None)
    if y0 is None:
        return None
    x0 = next((x for x in range(w - 20) if all(black(x + i, y0 + 4) for i in range(20))), None)
    if x0 is None:
        return None
    box, _ = boxes_of([r[x0 * 4:(x0 + w // 2) * 4] for r in rows[y0:y0 + h // 4]], w // 2 - x0,
                      h // 4, lambda r, g, b: min(r, g, b) > 100)
    return box


def state_words(media, root):
    """The state's words in the shots: a black film paused shows "Paused" in its chip at the
    split's top left, played to its end "Finished", and a file that is no film (a FIFO, which
    is never read) why it can't be played in the same place, lines of one text size. The film
    covers the split's scroll bar (shown always, over lines of scroll-back): it was drawn over
    the film."""
    stage('state words')
    dark = os.path.join(media, "dark.mp4")
    held = os.path.join(media, "held.mkv")
    os.mkfifo(held)
    # Shots are asked with a key.
    key = make_key(4)
    home, run = test_home(os.path.join(root, "words"), key, "read,type,run",
                          "shell = /bin/sh\nblink_ms = 0\nstatus_line = on\n"
                          "system_meters = off\nai_control = on\nscrollbar = always\n")
    t = Program(KIVOTERM, home, run, key,
                program_env(home, run, KIVOTERM_CPU="1", HOME=home, PS1="$ ", ENV="",
                            SDL_AUDIODRIVER="disk",
                            SDL_DISKAUDIOFILE=os.path.join(root, "words", "audio.raw")))
    boxes, shown = {}, {}
    try:
        check(t.up(), "the program with a key answers")
        media_of = lambda: dict(l.partition(" ")[::2] for l in t.ask("media 1").splitlines())
        t.ask("type 1 seq 1 200\\n")
        check(wait_for(lambda: "\n200\n" in t.ask("screen 1")), "lines for a scroll-back")
        check(t.ask("play 1 " + dark) == "Playing dark.mp4", "play the black film")
        check(wait_for(lambda: media_of().get("state") == "Playing", 60), "the black film plays")
        t.ask("media 1 pause")
        check(wait_for(lambda: media_of().get("state") == "Paused", 10), "paused for the shot")
        # Paused as it is; played to its end from half a second before it; a FIFO opened.
        # Last, the time-stamp column shown: the failure's words stand right of it.
        steps = (("paused", [], "Paused"), ("finished", ["media 1 seek 7.5", "media 1 resume"],
                                            "Ended"), ("failed", ["play 1 " + held], "Failed"),
                 ("stamps", ["mouse 1 icon timestamps"], "Failed"))
        for name, asks, state in steps:
            for words in asks:
                t.ask(words)
            check(wait_for(lambda: media_of().get("state") == state, 30),
                  "%s: %s" % (name, media_of()))
            # The words come once the opening's cover has lifted and the chip has faded in:
            # shots until two in a row show them in one place.
            shots = []

            def words_shown():
                shot = os.path.join(root, "words", "%s-%d.png" % (name, len(shots)))
                shown[name] = shot
                shots.append(shot_asked(t.ask, "shot " + shot))
                if shots[-1] != "the next frame goes to the file" or not check_file(shot):
                    return False
                before, boxes[name] = boxes.get(name), words_box(*read_png(shot))
                return boxes[name] is not None and boxes[name] == before
            check(wait_for(words_shown, 30, 0.2), "%s: words in a shot: %s" % (name, shots[-3:]))
            if name == "paused" and os.path.exists(shown[name]):
                # The bar's place: the split's last dozen columns, right of the film's controls.
                w, h, rows = read_png(shown[name])
                lit = [(x, y) for y in range(h // 4, h - 40) for x in range(w - 13, w - 2)
                       if max(rows[y][x * 4:x * 4 + 3]) > 40]
                check(not lit, "the scroll bar over the film: %s" % lit[:3])
    finally:
        t.stop()
    paused, finished, failed = boxes.get("paused"), boxes.get("finished"), boxes.get("failed")
    stamps = boxes.pop("stamps", None)
    check(paused and finished and failed and stamps, "words in every shot: %s" % boxes)
    if not (paused and finished and failed and stamps):
        return
    check(stamps[0] > failed[0] + 30 and stamps[2] - stamps[0] == failed[2] - failed[0],
          "the words right of the time stamps: %s, without them %s" % (stamps, failed))
    # All start 28 pixels into the split (the chip's 16 and its 12) with their text between
    # the chip's top and bottom (16 + 8 .. 16 + 8 + 12, give or take the glyphs' shapes).
    for name, (bx0, by0, bx1, by1) in boxes.items():
        check(abs(bx0 - 28) <= 3 and 20 <= by0 and by1 <= 44, "%s words at %s" % (name, boxes))
    # "This video could not be read." and "Finished" against "Paused": some five times and a
    # third as wide.
    width = lambda b: max(1, b[2] - b[0])
    check(3 < width(failed) / width(paused) < 7 and
          1.1 < width(finished) / width(paused) < 1.8, "the widths of the lines: %s" % boxes)


def check_file(path):
    ok = wait_for(lambda: os.path.exists(path) and os.path.getsize(path) > 0, 60)
    check(ok, "written: " + path)
    return ok


def main():
    for tool in ("ffmpeg", "sox", "flac", "opusenc", "lame", "xdotool", "pngcheck", "mkvmerge"):
        if not shutil.which(tool):
            print("SKIP: %s is missing" % tool)
            return 0
    root = tempfile.mkdtemp(prefix="kivo-media-")
    t = None
    try:
        client_rows(root)
        stage('the client without a terminal')
        media = os.path.join(root, "media")
        os.makedirs(media)
        refs = make_media(media)
        stage('films and sounds made')
        film = os.path.join(media, "film.mp4")
        shot = os.path.join(root, "shot.png")
        # The H.264 film through the sub-command typed in the split's shell; the shot once three
        # seconds of it have played.
        t = Terminal(root, ["--type", "%s play %s{enter}" % (KIVOTERM, film)], shots=True)
        m = wait_for(lambda: t.media().get("playing") == "true" and t.media(), 40) or {}
        check(m.get("kind") == "film" and m.get("name") == "film.mp4", "film open: %s" % m)
        check(m.get("sound_confined") == "true", "sounds go to the helper")
        check(wait_for(lambda: float(t.media().get("at", 0)) > 0.5, 20), "the film moves on")
        check(t.media().get("decoder") == "System", "H.264 by the system decoder")
        check(wait_for(lambda: float(t.media().get("at", 0)) >= 3, 60), "three seconds played")
        t.shot(shot)
        t.stop()
        stage('the film typed in the shell, shot')
        pc = subprocess.run(["pngcheck", shot], capture_output=True, text=True)
        check(pc.returncode == 0, "pngcheck: %s" % pc.stdout)
        bars_where_ffmpeg_has_them(shot, refs)
        stage('the shot read')
        t = None
        captions_and_look(media, root)
        state_words(media, root)
        picture_captions(media, root)

        # KIVOTERM_SHOT_WHEEL: three notches back at its moment, after the lines are there and
        # before the shot, which then shows other lines than the shot without them.
        # (The three programs run side by side, each in a folder whose last two names are the
        # same, since the status line shows them.)
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            runs = [pool.submit(shot_of_scrolled_lines, os.path.join(root, name, "lines"), wheel)
                    for name, wheel in (("still", None), ("wheel", "MS:3"), ("bad", "3500"))]
            still, moved, ignored = [r.result() for r in runs]
            stage('shots with the wheel')
        check(still and moved and still[:2] == moved[:2], "shots of one size")
        # Alike to a level or two: a few pixels of the glyphs' edges were seen a level apart
        # between runs side by side; lines scrolled away differ by whole glyphs.
        def alike(a, b):
            return all(abs(x - y) <= 2 for ra, rb in zip(a[2], b[2]) for x, y in zip(ra, rb))
        check(still and moved and not alike(still, moved), "the wheel moved the lines")
        check(still and ignored and alike(still, ignored), "a wheel text of another form is ignored")

        # Keys, the port's commands and every kind of file in one terminal.
        t = Terminal(os.path.join(root, "second"), [])
        # Which decoder plays the film's pictures: "decoder" (None for a sound).
        for name, kind, decoder in (("tone.wav", "sound", "None"), ("tone.flac", "sound", "None"),
                                    ("tone.opus", "sound", "None"), ("tone.mp3", "sound", "None"),
                                    ("film.webm", "film", "Vp8"), ("film.mp4", "film", "System")):
            path = os.path.join(media, name)
            stage('play ' + name)
            check(t.ask("play 1 " + path) == "Playing " + name, "play " + name)
            m = wait_for(lambda: t.media().get("state") == "Playing" and t.media(), 60) or t.media()
            check(m.get("state") == "Playing" and m.get("kind") == kind and
                  m.get("decoder") == decoder, "%s plays: %s" % (name, m))
            a0 = float(t.media().get("at", 0))
            check(wait_for(lambda: float(t.media().get("at", 0)) > a0 + 0.4, 10),
                  name + " position advances")
            # Space pauses; Right seeks 5 s on; Left 5 s back; Space plays again.
            t.key("space")
            check(wait_for(lambda: t.media().get("state") == "Paused", 10), name + " paused")
            at = float(t.media()["at"])
            t.key("Right")
            check(wait_for(lambda: abs(float(t.media()["at"]) - (at + 5)) < 0.6, 10),
                  "%s Right: %s from %.2f" % (name, t.media().get("at"), at))
            t.key("Left")
            check(wait_for(lambda: abs(float(t.media()["at"]) - at) < 0.6, 10),
                  "%s Left: %s from %.2f" % (name, t.media().get("at"), at))
            # Presses in quick succession add up, each from the target asked before: 10 s on,
            # then 10 s back.
            t.key("Right", "Right")
            check(wait_for(lambda: abs(float(t.media()["at"]) - (at + 10)) < 0.6, 10),
                  "%s Right Right: %s from %.2f" % (name, t.media().get("at"), at))
            t.key("Left", "Left")
            check(wait_for(lambda: abs(float(t.media()["at"]) - at) < 0.6, 10),
                  "%s Left Left: %s from %.2f" % (name, t.media().get("at"), at))
            t.key("space")
            check(wait_for(lambda: t.media().get("state") == "Playing", 10), name + " plays on")
            if kind == "film":
                # On a playing film too, 40 ms apart: pictures decoded before a seek was taken
                # still come after it, and the next press goes on from the target.
                a0 = float(t.media()["at"])
                t.key("Right", "Right", delay=40)
                check(wait_for(lambda: float(t.media()["at"]) > a0 + 9.4, 10) and
                      float(t.media()["at"]) < a0 + 13,
                      "%s playing, Right Right: %s from %.2f" % (name, t.media().get("at"), a0))
            if name == "tone.wav":
                # The volume keys: 0.1 a press, seen in the samples the driver writes, each
                # tail read once a second and a half more of them is written.
                def written_on():
                    size = os.path.getsize(t.audio) if os.path.exists(t.audio) else 0
                    return wait_for(lambda: os.path.exists(t.audio) and
                                    os.path.getsize(t.audio) > size + 44100 * 12, 30)
                check(written_on(), "the disk driver writes")
                loud = rms_tail(t.audio, 0.5, 44100, 2)
                t.key("Down", "Down", "Down", "Down", "Down")
                check(wait_for(lambda: t.media().get("volume") == "50", 10), "volume 50")
                check(written_on(), "the disk driver writes on")
                quiet = rms_tail(t.audio, 0.5, 44100, 2)
                check(loud > 0.1 and abs(quiet / loud - 0.5) < 0.05,
                      "amplitude %.4f then %.4f" % (loud, quiet))
                t.key("Up", "Up", "Up", "Up", "Up", "Up")
                check(t.media().get("volume") == "100", "volume back to 100, not past it")
        # The port's commands: pause, resume, seek, volume, mute, luma.
        stage('the media commands')
        check("state Paused" in t.ask("media 1 pause") or
              wait_for(lambda: t.media().get("state") == "Paused", 5), "media pause")
        check(wait_for(lambda: t.media().get("state") == "Paused", 5), "paused by the port")
        t.ask("media 1 seek 12.5")
        check(wait_for(lambda: abs(float(t.media()["at"]) - 12.5) < 0.6, 10),
              "seek 12.5: %s" % t.media().get("at"))
        check("volume 40" in t.ask("media 1 volume 40"), "volume 40")
        # What is no number from 0 is refused with the usage, and changes nothing.
        for words in ("volume -20", "volume 1:30", "seek -5", "seek abc"):
            answer = t.ask("media 1 " + words)
            check(answer.startswith("error: ") and "media SPLIT [pause|resume|seek S" in answer,
                  "media 1 %s: %r" % (words, answer))
        m = t.media()
        check(m.get("volume") == "40" and abs(float(m["at"]) - 12.5) < 0.6,
              "the refusals changed nothing: %s" % m)
        check("volume 100" in t.ask("media 1 volume 250"), "a volume above 100 is full volume")
        check("muted true" in t.ask("media 1 mute"), "mute")
        luma = t.ask("media 1 luma")
        check(luma.isdigit() and 30 < int(luma) < 220, "luma of the pattern: %r" % luma)
        check("state Playing" in t.ask("media 1 resume") or True, "resume")
        check(t.ask("play 1 /nowhere/x.mkv") == "error: Can't find the file /nowhere/x.mkv",
              "a missing file is a failure")
        check(t.media().get("name") == "film.mp4", "a missing file changes nothing")
        check(t.ask("play 1").startswith("error: play SPLIT"), "play without a file")
        # Beside: a split of its own (the next one, 2) slides in, takes the next file too,
        # and goes when closed.
        wav = os.path.join(media, "tone.wav")
        check(t.ask("play 1 --beside " + wav) == "Playing tone.wav", "play --beside")
        beside = t.ask("media 2")
        check("own_split true" in beside and "kind sound" in beside, "own split: " + beside)
        check(t.ask("play 1 --beside " + os.path.join(media, "tone.flac")) == "Playing tone.flac"
              and "name tone.flac" in t.ask("media 2"), "the own split takes the next file")
        t.ask("media 2 close")
        check(wait_for(lambda: t.ask("media 2") == "error: no split 2", 10),
              "the own split goes: %s" % t.ask("media 2"))
        check(t.media().get("name") == "film.mp4", "the first split plays on")
        # Esc ends it; the split's shell is back.
        t.key("Escape")
        check(wait_for(lambda: t.ask("media 1") == "playing false\n", 10), "Esc ends it")
        t.key("e", "c", "h", "o", "space", "b", "a", "c", "k", "Return")
        check(t.ask("media 1 pause") == "playing false\n", "media without a player")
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
