#!/usr/bin/python3
# What the view draws round and over the splits, in the built program under Xvfb with the CPU
# renderer, read from the window's own pictures (`ctl shot`): no window outline when it is off,
# the splits' outlines (subtle, clear, wider with the border width), the focus ring, the pulse
# inside a split whose alarm rings with the title's Alarm mark, the beacon that the alarm's
# notice fires and that a key typed in the split (or a click on it) stops, the key-mode cursor,
# the current find match's shadow in a light theme, the command marks left off the alternate
# screen, the hint labels under the find bar and under a sound, a text-default heart shown as
# emoji inside its one cell, and a picture over the split's scroll bar. Each is compared with the
# colours and sizes the drawing is given. Last, the wheel over the command palette.
# Usage: view_window_test.py KIVOTERM (under xvfb-run).
import os
import shutil
import subprocess
import sys
import tempfile

from ctl_wire import Program, check, shot_asked, finish, glyph_store, make_key, missing, program_env, \
    split_ids, test_home, wait_for

KIVOTERM = sys.argv[1]

# Voidlight's colours: the ground, the accent, and the outline's "clear" and "subtle" colours
# (its chrome 0x333333 moved toward its text 0xC5C8CE by 0.4, and as it is: already 1.66:1).
ACCENT = (0xD9, 0x8E, 0x1D)
CLEAR = (109, 111, 113)
SUBTLE = (0x33, 0x33, 0x33)


def near(a, b, d=6):
    return all(abs(int(x) - int(y)) <= d for x, y in zip(a[:3], b[:3]))


class Terminal(Program):
    def __init__(self, root):
        self.root = root
        key = make_key(6)
        home, run = test_home(root, key, "read,type,run,rules,config",
                              "ai_control = on\nshell = /bin/sh\nblink_ms = 0\ntheme = voidlight\n"
                              "system_meters = off\nwindow_outline = clear\n", "view")
        env = program_env(home, run, HOME=home, SHELL="/bin/sh", PS1="$ ", ENV="",
                          XDG_CONFIG_HOME=os.path.join(root, "xdg"),
                          KL_MSDF_DIR=glyph_store(KIVOTERM))
        for name in ("PROMPT_COMMAND", "ZDOTDIR"):
            env.pop(name, None)
        super().__init__(KIVOTERM, home, run, key, env)
        self.count = 0
        if not self.up():
            raise SystemExit("the control port did not answer: %s" % self.ask("version"))
        self.window = self.first_window()
        self.splits = wait_for(lambda: split_ids(self.ask("splits")))
        self.ask("wait %s --pattern \"[$] ?$\" --timeout 30" % self.splits[0])

    def run(self, split, name, script):
        """Runs a script of sh in the split and waits for the prompt after it."""
        path = os.path.join(self.root, name + ".sh")
        with open(path, "w") as f:
            f.write(script)
        self.ask("type %s \"clear; sh %s\\r\"" % (split, path))
        self.ask("wait %s --pattern \"[$] ?$\" --timeout 30" % split)

    def shot(self, name):
        """The window's next frame that lacks no glyph, as rows of RGB tuples."""
        from PIL import Image
        subprocess.run(["xdotool", "mousemove", "1279", "799"], check=False)
        self.count += 1
        path = os.path.join(self.root, "%02d-%s.png" % (self.count, name))
        check(shot_asked(self.ask, "shot %s" % path) == "the next frame goes to the file", "shot " + name)
        if not wait_for(lambda: os.path.exists(path), 30):
            check(False, "the shot %s was written" % name)
            return None
        keep = os.environ.get("KIVO_VIEW_SHOTS")
        if keep:
            os.makedirs(keep, exist_ok=True)
            shutil.copyfile(path, os.path.join(keep, os.path.basename(path)))
        img = Image.open(path).convert("RGB")
        return img

    def settled(self, name):
        """A shot once two in a row agree (what was asked has been drawn)."""
        last = self.shot(name)
        for _ in range(10):
            now = self.shot(name)
            if now is None or last is None or list(now.getdata()) == list(last.getdata()):
                return now
            last = now
        return last


def runs(a, b, y):
    """The runs of columns of row y where two pictures differ: (first x, width, colour in b)."""
    out = []
    x, w = 0, a.width
    while x < w:
        if a.getpixel((x, y)) != b.getpixel((x, y)):
            start = x
            while x < w and a.getpixel((x, y)) != b.getpixel((x, y)):
                x += 1
            out.append((start, x - start, b.getpixel((start, y))))
        else:
            x += 1
    return out


def differing_box(a, b, keep=lambda p: True):
    """The bounding box of the pixels that differ between two pictures (and that `keep` takes
    in b), or None."""
    box = None
    for y in range(a.height):
        for x in range(a.width):
            pb = b.getpixel((x, y))
            if a.getpixel((x, y)) != pb and keep(pb):
                box = (x, y, x, y) if box is None else \
                    (min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y))
    return box


def outlines_section(t):
    # The window's outline: the clear line along its left edge, and nothing with "off".
    on = t.settled("window_outline_clear")
    mid = on.height // 2
    check(near(on.getpixel((0, mid)), CLEAR), "the window outline is clear: %r" %
          (on.getpixel((0, mid)),))
    t.ask("set window_outline off")
    off = t.settled("window_outline_off")
    check(max(off.getpixel((0, mid))) <= 30,
          "no window outline when it is off: %r" % (off.getpixel((0, mid)),))
    # Two splits side by side, the second focused.
    t.ask("split %s right" % t.splits[0])
    t.splits = wait_for(lambda: (lambda s: s if len(s) >= 2 else None)(split_ids(t.ask("splits"))))
    if not check(t.splits and len(t.splits) >= 2, "a second split"):
        return None
    t.ask("wait %s --pattern \"[$] ?$\" --timeout 30" % t.splits[1])
    plain = t.settled("splits_plain")
    for setting, width, colour in (("clear", 1, CLEAR), ("subtle", 1, SUBTLE)):
        t.ask("set split_outline %s" % setting)
        lined = t.settled("split_outline_" + setting)
        found = [r for r in runs(plain, lined, mid) if 0 < r[0] and r[0] + r[1] < lined.width]
        check(len(found) >= 2 and all(w == width and near(c, colour) for _, w, c in found),
              "split outline %s: lines of %d px in %r: %r" % (setting, width, colour, found))
    # A border width of 3 makes the lines 3 px wide.
    t.ask("set border_width 3")
    t.ask("set split_outline off")
    wide_plain = t.settled("border_3_plain")
    t.ask("set split_outline clear")
    wide = t.settled("border_3_clear")
    found = [r for r in runs(wide_plain, wide, mid) if 0 < r[0] and r[0] + r[1] < wide.width]
    check(len(found) >= 2 and all(w == 3 and near(c, CLEAR) for _, w, c in found),
          "border width 3: lines of 3 px: %r" % found)
    t.ask("set border_width 1")
    t.ask("set split_outline off")
    # The focus ring: 3 px of the accent round the focused split only.
    t.ask("set split_focus_ring on")
    ring = t.settled("focus_ring")
    # (A line along the window's edge is cut there.)
    found = [r for r in runs(plain, ring, mid) if 0 < r[0] and r[0] + r[1] < ring.width]
    check(len(found) == 1 and all(w == 3 and near(c, ACCENT) for _, w, c in found),
          "the focus ring: 3 px of the accent: %r" % found)
    check(all(x > ring.width // 3 for x, _, _ in found), "the ring is round the right split")
    t.ask("set split_focus_ring off")
    return plain


def alarm_section(t, plain):
    first = t.splits[0]
    mid = plain.height // 2

    def ring(split=first):
        t.ask("alarm %s --bell" % split)
        t.run(split, "bell", "printf '\\a'\n")
        return check(wait_for(lambda: "ringing true" in t.ask("alarm %s status" % split), 20),
                     "the alarm rings: %s" % t.ask("alarm %s status" % split))
    # Without the beacon's light round it: the pulse alone, 2 px of the accent (it stands
    # still on the CPU renderer) along the inside of the split.
    t.ask("set beacon off")
    if not ring():
        return
    pulse = t.shot("alarm_pulse")
    found = [r for r in runs(plain, pulse, mid) if r[0] < pulse.width // 2]
    check(len(found) == 2 and all(w == 2 and near(c, ACCENT) for _, w, c in found),
          "the alarm's pulse: 2 px of the accent inside the split: %r" % found)
    title = t.ask("title-bar")
    check("mark\tshown\tAlarm" in title and " · Alarm" in title.splitlines()[0],
          "the title's Alarm mark: %r" % title)
    # `tab title` is the title the window shows, once that names the alarm too.
    def shown():
        name = subprocess.run(["xprop", "-id", str(t.window), "-notype", "_NET_WM_NAME"],
                              capture_output=True, text=True,
                              env=dict(os.environ, LC_ALL="C.UTF-8")).stdout.strip()
        return name if " · Alarm" in name else None
    name = wait_for(shown, 20)
    check(name == '_NET_WM_NAME = "%s"' % t.ask("tab title"),
          "tab title: %r beside %r" % (t.ask("tab title"), name))
    t.ask("alarm %s stop" % first)
    # An alarm ringing in a narrow split keeps its words inside that split's status line: the
    # wide split's line beside it is the same as before it rang.
    second = t.splits[1]
    t.ask("resize %s 85" % first)
    quiet = t.settled("narrow_quiet")
    if ring(second):
        rung = t.settled("narrow_rung")
        w, h = rung.width, rung.height
        left = [(x, y) for y in range(h - 24, h) for x in range(int(w * 0.85) - 16)
                if quiet.getpixel((x, y)) != rung.getpixel((x, y))]
        check(not left, "the narrow split's alarm stays in its own status line: %d pixels "
              "changed beside it" % len(left))
    t.ask("alarm %s stop" % second)
    t.ask("resize %s 50" % first)
    t.ask("set beacon on")
    # The alarm's notice fires the split's beacon; a key typed in the split stops it and
    # quiets the alarm.
    if not ring():
        return
    check(t.ask("beacon %s" % first).startswith("on true"), "the notice fired the beacon")
    t.ask("focus %s" % first)
    subprocess.run(["xdotool", "key", "--window", t.window, "a"], check=False)
    check(wait_for(lambda: t.ask("beacon %s" % first).startswith("on false"), 10),
          "a key stopped the beacon: %s" % t.ask("beacon %s" % first))
    check("ringing false" in t.ask("alarm %s status" % first), "a key quieted the alarm")
    check("mark\tshown\tAlarm" not in t.ask("title-bar"), "no Alarm mark once quiet")
    # A click on the split stops it too.
    t.ask("alarm %s stop" % first)
    t.ask("keys %s ctrl+u" % first)
    check(t.ask("beacon %s fire" % first).startswith("on true"), "fired by ctl")
    t.ask("mouse %s click 2 2" % first)
    check(wait_for(lambda: t.ask("beacon %s" % first).startswith("on false"), 10),
          "a click stopped the beacon")


def key_mode_section(t):
    first = t.splits[0]
    t.ask("focus %s" % first)
    t.run(first, "lines", "seq 1 5\n")
    before = t.settled("key_mode_before")
    t.ask("command run key_mode --split %s" % first)
    t.ask("chord k")
    t.ask("chord k")
    state = t.ask("key-mode %s" % first)
    check("on true" in state, "key mode is on: %r" % state)
    after = t.settled("key_mode_cursor")
    box = differing_box(before, after, lambda p: near(p, ACCENT, 12))
    if check(box is not None, "the key-mode cursor is drawn"):
        x0, y0, x1, y1 = box
        cy = (y0 + y1) // 2
        left = 0
        while x0 + left <= x1 and near(after.getpixel((x0 + left, cy)), ACCENT, 12):
            left += 1
        check(left == 2, "its outline is 2 px wide: %d (box %r)" % (left, box))
        check(not near(after.getpixel(((x0 + x1) // 2, cy)), ACCENT, 12),
              "the cell inside the outline is not filled")
    t.ask("chord escape")


def shadow_section(t):
    first = t.splits[0]
    t.ask("set theme ivory")
    # Below the find bar, which floats over the split's top.
    t.run(first, "mark", "printf '\\n\\n\\n\\n\\n\\n'\necho SHADOWMARK\n")
    # The prompt before the script's matches too: the search starts once the mark is there.
    t.ask("wait %s --pattern \"^SHADOWMARK$\" --timeout 30" % first)
    t.ask("find-bar %s SHADOWMARK" % first)
    # The shadow is under the current match: the search, which runs beside the frames, is done.
    check(wait_for(lambda: " of " in t.ask("find-bar %s" % first), 30),
          "the find bar found the mark: %r" % t.ask("find-bar %s" % first))
    boxes = {}
    t.ask("set mark_shadow off")
    off = t.settled("shadow_off")
    for style in ("faint", "lifted"):
        t.ask("set mark_shadow %s" % style)
        lit = t.settled("shadow_" + style)
        # Only the shadow is darker than the ground where the two pictures differ.
        boxes[style] = differing_box(off, lit)
    t.ask("find-bar %s --close" % first)
    t.ask("set mark_shadow soft")
    t.ask("set theme voidlight")
    if not check(boxes["faint"] and boxes["lifted"], "shadows drawn: %r" % boxes):
        return
    f, l = boxes["faint"], boxes["lifted"]
    # Faint reaches 1 px above and 3 below the match, lifted 5 above and 9 below.
    check(3 <= f[1] - l[1] <= 5 and 5 <= l[3] - f[3] <= 7,
          "the lifted shadow reaches 4 px higher and 6 lower than the faint: %r %r" % (f, l))


def hints_under_find_bar_section(t):
    # Hint labels are drawn with the split's text, under the find bar that floats over its top:
    # a link under the bar shows no label over it, one below the bar shows its label. They were
    # drawn over the find bar (and over a film, the status line and the outline).
    first = t.splits[0]
    t.ask("focus %s" % first)
    t.run(first, "hint_links", "printf '%4s%s\\n\\n\\n\\n\\n\\n%4s%s\\n' '' "
          "https://example.com/a '' https://example.com/b\n")
    t.ask("wait %s --pattern \"example[.]com/b$\" --timeout 30" % first)
    closed = t.settled("hints_no_bar")
    t.ask("find-bar %s NOWHEREFOUND" % first)
    bar = t.settled("hints_bar_only")
    box = differing_box(closed, bar)
    t.ask("chord ctrl+shift+h")
    hinted = t.settled("hints_under_bar")
    t.ask("chord escape")
    t.ask("find-bar %s --close" % first)
    if not check(box, "the find bar is drawn"):
        return
    accent = [(x, y) for y in range(hinted.height) for x in range(hinted.width)
              if hinted.getpixel((x, y)) != bar.getpixel((x, y))
              and near(hinted.getpixel((x, y)), ACCENT, 30)]
    inside = [(x, y) for x, y in accent if box[0] <= x <= box[2] and box[1] <= y <= box[3]]
    check(len(accent) > len(inside), "the label of the link below the find bar is drawn")
    check(not inside, "no hint label over the find bar %r: %s" % (box, inside[:3]))


def hints_under_sound_section(t):
    # A sound played in the split covers its text, and the hint labels opened over it before.
    import wave
    first = t.splits[0]
    path = os.path.join(t.root, "tone.wav")
    w = wave.open(path, "wb")
    w.setnchannels(1), w.setsampwidth(2), w.setframerate(8000)
    w.writeframes(b"\x00\x10" * 8000)
    w.close()

    def labels(img):
        return [(x, y) for y in range(img.height // 3) for x in range(img.width // 2 - 10)
                if near(img.getpixel((x, y)), ACCENT, 30)]
    t.ask("chord ctrl+shift+h")
    shown = t.settled("hints_over_text")
    played = t.ask("play %s %s" % (first, path))
    covered = t.settled("hints_under_sound")
    t.ask("media %s close" % first)
    t.ask("chord escape")
    if check(labels(shown), "the hint labels show over the text") and \
            check(played == "Playing tone.wav", "the sound is played: %r" % played):
        check(not labels(covered), "no hint label over the sound: %s" % labels(covered)[:3])


def marks_section(t):
    first = t.splits[0]
    # A command that failed, as a shell reports it; then a full-screen program's screen.
    t.run(first, "failed", r"printf '\033]133;A\033\\$ \033]133;B\033\\false\r\n"
          r"\033]133;C\033\\\033]133;D;1\033\\\n'" + "\n")
    t.ask("set command_marks on")
    marked = t.settled("marks_on")
    t.ask("set command_marks off")
    unmarked = t.settled("marks_off")
    check(differing_box(unmarked, marked) is not None, "the failed command's mark shows")
    path = os.path.join(t.root, "alt.sh")
    with open(path, "w") as f:
        f.write("printf '\\033[?1049h\\033[H'\nsleep 60\n")
    t.ask("type %s \"sh %s\\r\"" % (first, path))
    check(wait_for(lambda: not t.ask("screen %s" % first).strip(), 20),
          "the full-screen program's screen is shown: %r" % t.ask("screen %s" % first))
    alt_plain = t.settled("alt_marks_off")
    t.ask("set command_marks on")
    alt_marked = t.settled("alt_marks_on")
    check(differing_box(alt_plain, alt_marked) is None,
          "the alternate screen shows without the normal screen's marks")
    t.ask("keys %s ctrl+c" % first)
    t.run(first, "normal", "printf '\\033[?1049l'\n")


def heart_section(t):
    first = t.splits[0]
    t.run(first, "heart", "printf '\\342\\235\\244\\357\\270\\217\\n##########\\n'\n")

    def red(p):
        return p[0] > 150 and p[1] < 110 and p[2] < 130

    def heart():
        img = t.shot("heart")
        boxes = [None, None]
        for y in range(img.height // 2):
            for x in range(img.width // 2):
                p = img.getpixel((x, y))
                k = 0 if red(p) else 1 if near(p, (0xC5, 0xC8, 0xCE), 40) else -1
                if k < 0:
                    continue
                b = boxes[k]
                boxes[k] = (x, y, x, y) if b is None else \
                    (min(b[0], x), min(b[1], y), max(b[2], x), max(b[3], y))
        return boxes if boxes[0] else None
    found = wait_for(heart, 30, 0.5)
    if not check(found, "the heart is drawn"):
        return
    heart_box, text_box = found
    # Ten '#' make ten cells (less the side bearings); the heart keeps to one.
    cell = (text_box[2] - text_box[0] + 1) / 10.0 if text_box else 9
    check(heart_box[2] - heart_box[0] + 1 <= cell + 2,
          "the heart keeps to its one cell: %r, a cell %.1f px" % (heart_box, cell))


def bar_under_picture_section(t):
    # A picture placed over the right edge of a split covers the split's scroll bar (shown
    # always here): the bar is drawn over the text, under such pictures. It was drawn over them.
    import base64
    from PIL import Image
    first = t.splits[0]
    png = os.path.join(t.root, "red.png")
    Image.new("RGB", (600, 200), (255, 0, 0)).save(png)
    data = base64.b64encode(open(png, "rb").read()).decode()
    parts = [data[i:i + 4096] for i in range(0, len(data), 4096)]
    seq = os.path.join(t.root, "red.kitty")
    with open(seq, "w") as f:
        for i, part in enumerate(parts):
            more = 1 if i + 1 < len(parts) else 0
            f.write(("\033_Ga=T,f=100,m=%d;%s\033\\" % (more, part)) if i == 0 else
                    ("\033_Gm=%d;%s\033\\" % (more, part)))
    t.ask("set scrollbar always")
    t.run(first, "picture", "seq 1 100\nprintf '%%60s' ''\ncat %s\nprintf '\\n'\n" % seq)
    img = t.settled("picture")
    t.ask("set scrollbar auto")
    red = lambda p: near(p, (255, 0, 0))
    box = None
    for y in range(img.height):
        for x in range(img.width):
            if red(img.getpixel((x, y))):
                box = (x, y, x, y) if box is None else \
                    (min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y))
    if not check(box, "the picture is drawn"):
        return
    # The bar's place: the split's last columns, which the picture reaches.
    covered = [(x, y) for y in range(box[1], box[3] + 1) for x in range(box[2] - 9, box[2] + 1)
               if not red(img.getpixel((x, y)))]
    check(not covered, "the scroll bar over the picture: %s" % covered[:3])


def wheel_section(t):
    # The wheel over the open command palette moves its highlighted row a row a notch, never
    # above the first; the palette takes it wherever the pointer is.
    first = t.splits[0]
    t.ask("command run palette")
    if not check(wait_for(lambda: "open true" in t.ask("palette-state"), 10),
                 "the palette opens: %r" % t.ask("palette-state")):
        return
    t.ask("mouse %s wheel down 2 2 --times 3" % first)
    check("sel 3" in t.ask("palette-state"), "three notches down: %r" % t.ask("palette-state"))
    t.ask("mouse %s wheel up 2 2 --times 5" % first)
    check("sel 0" in t.ask("palette-state"), "back up to the first: %r" % t.ask("palette-state"))
    t.ask("chord escape")
    check(wait_for(lambda: "open false" in t.ask("palette-state"), 10), "the palette closes")


def main():
    if missing("xdotool", "xprop"):
        return 0
    try:
        import PIL  # noqa: F401
    except ImportError:
        print("skipped: python3-pil is not installed (scripts/deps test)")
        return 0
    root = tempfile.mkdtemp(prefix="kivo-view-")
    t = None
    try:
        t = Terminal(root)
        plain = outlines_section(t)
        if plain is not None:
            alarm_section(t, plain)
            key_mode_section(t)
            shadow_section(t)
            hints_under_find_bar_section(t)
            hints_under_sound_section(t)
            marks_section(t)
            heart_section(t)
            bar_under_picture_section(t)
            wheel_section(t)
    finally:
        if t:
            t.stop()
        shutil.rmtree(root, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
