#!/usr/bin/python3
# The split lights of the built program under Xvfb with the CPU renderer: every waiting style
# drawn round a split that works (a picture each, differing from the dark split), a long command
# that lights its split and goes dark when it ends, the dimming of the split without the
# keyboard, the beacon fired and stopped with its sound count, the error and warning bands and
# the `marks` and `fx` texts; and, with the desktop asking for reduced motion, lights that stand
# still (a frame at t and t + 1 s equal), and without it, on the CPU renderer with no clock
# held, lights that are drawn still too (those runs hold a clock to draw them moving), while the
# same run switched to OpenGL draws them moving; the eight built-in photographs and background
# pictures in PNG, JPEG and WebP that ffmpeg made, their fade, and a file that does not decode.
# Pictures are kept in KIVO_FX_SHOTS when it is set.
# Usage: fx_window_test.py KIVOTERM (under xvfb-run).
import os
import shutil
import subprocess
import sys
import tempfile
import time

from ctl_wire import Program, check, finish, glyph_store, make_key, missing, program_env, \
    split_ids, test_home, wait_for

KIVOTERM = sys.argv[1]
STYLES = ["sweep", "aurora", "lighthouse", "breath", "tide", "sunlight", "fireflies",
          "constellation", "ripples", "sparks", "embers", "rainbow"]


class Terminal(Program):
    def __init__(self, root, name, rc, extra_env=None, shell="/bin/sh", cpu=True, **popen):
        self.root = os.path.join(root, name)
        key = make_key(5)
        home, run = test_home(self.root, key, "read,type,run,rules,config,history",
                              "ai_control = on\nshell = %s\nblink_ms = 0\ntheme = voidlight\n"
                              "system_meters = off\n" % shell + rc, "fx")
        env = program_env(home, run, HOME=home, SHELL=shell, PS1="$ ",
                          XDG_CONFIG_HOME=os.path.join(self.root, "xdg"),
                          KL_MSDF_DIR=glyph_store(KIVOTERM))
        for name in ("PROMPT_COMMAND", "ZDOTDIR", "ENV", "KIVOTERM_CPU", "KIVOTERM_RENDERER"):
            env.pop(name, None)
        if cpu:
            env["KIVOTERM_CPU"] = "1"
        env.update(extra_env or {})
        super().__init__(KIVOTERM, home, run, key, env, **popen)
        if not self.up():
            raise SystemExit("the control port did not answer: %s" % self.ask("version"))
        self.window = self.first_window()
        if not self.window:
            raise SystemExit("no window shown")
        self.splits = wait_for(lambda: split_ids(self.ask("splits")))
        self.ask("wait %s --pattern \"[$#] ?$\" --timeout 30" % self.splits[0])

    def shot(self, name):
        subprocess.run(["xdotool", "mousemove", "1279", "799"], check=False)
        time.sleep(0.6)
        path = os.path.join(self.root, name + ".png")
        subprocess.run(["import", "-silent", "-window", self.window, path], check=True)
        keep = os.environ.get("KIVO_FX_SHOTS")
        if keep:
            os.makedirs(keep, exist_ok=True)
            shutil.copyfile(path, os.path.join(keep, name + ".png"))
        return path



def differing(a, b):
    """Pixels that differ between two pictures beyond a small fuzz."""
    r = subprocess.run(["compare", "-metric", "AE", "-fuzz", "2%", a, b, "null:"],
                       capture_output=True, text=True)
    try:
        return float(r.stderr.split()[0])
    except (ValueError, IndexError):
        return -1


def lights(t, root):
    one = t.splits[0]
    dark = t.shot("dark")
    check(t.ask("fx play %s 120" % one) == "playing on split %s for 120 s" % one, "fx play")
    check(wait_for(lambda: t.ask("fx lit %s" % one) == "lit working", 5), "play: lit working")
    time.sleep(0.4)  # faded in
    for style in STYLES:
        check(t.ask("set waiting_effect %s" % style).startswith("waiting_effect"),
              "set waiting_effect %s" % style)
        lit = t.shot("style_" + style)
        # Sparks spring from the few characters of the prompt: small.
        check(differing(dark, lit) > (40 if style == "sparks" else 200),
              "%s: the light draws (%s)" % (style, differing(dark, lit)))
    t.ask("fx play %s 0.01" % one)
    check(wait_for(lambda: t.ask("fx lit %s" % one) == "dark idle", 5), "play ends dark")
    time.sleep(0.6)
    check(differing(dark, t.shot("dark_again")) < 200, "the light fades out")

    # A long command lights its split after 2 s and goes dark when it ends.
    t.ask("set waiting_effect lighthouse")
    t.ask("type %s sleep 5\\n" % one)
    check(wait_for(lambda: t.ask("fx lit %s" % one) == "lit working", 5), "sleep 5 lights")
    t.shot("sleep_5")
    check(wait_for(lambda: t.ask("fx lit %s" % one) == "dark idle", 10), "sleep 5 ends dark")

    # The beacon: fired, counted once within 3 s, drawn, stopped.
    check(t.ask("beacon %s fire" % one) == "on true\nwhy asked by ctl\nsounds 1\n", "beacon 1")
    time.sleep(3.2)
    check(t.ask("beacon %s fire" % one) == "on true\nwhy asked by ctl\nsounds 2\n", "beacon 2")
    beacon = t.shot("beacon")
    check(differing(dark, beacon) > 200, "the beacon light draws")
    check(t.ask("beacon %s stop" % one) == "on false\nwhy \nsounds 2\n", "beacon stop")

    # Error and warning bands, their marks and ticks.
    t.ask("type %s clear; echo ok; echo error: it broke; echo warning: careful\\n" % one)
    marks = wait_for(lambda: t.ask("marks %s" % one) if "error" in t.ask("marks %s" % one)
                     else None, 10) or ""
    check("\terror\terror: it broke\n" in marks and "\twarning\twarning: careful\n" in marks,
          "marks: %r" % marks)
    # The new bands fade in.
    check(wait_for(lambda: t.ask("marks %s --fade" % one) == "1.00", 10),
          "marks --fade once faded: %r" % t.ask("marks %s --fade" % one))
    check("\terror\n" in t.ask("marks %s --ticks" % one), "marks --ticks")
    t.shot("tint")

    # Dimming of the split without the keyboard.
    t.ask("set split_dim on")
    t.ask("split %s right" % one)
    wait_for(lambda: len([l for l in t.ask("splits").splitlines() if l]) == 2, 10)
    t.shot("dim")
    lines = t.ask("fx list").splitlines()
    check(lines and lines[0].startswith("planetarium=") and lines[-1].startswith(
        "tint_warning_words=\t"), "fx list: %r" % lines[:1])
    check(t.ask("fx cost").startswith("avg "), "fx cost")
    bad = t.ask("fx play %s 601" % one)
    check(bad == "error: fx play: seconds from 0 to 600", "fx play 601: %r" % bad)


def pictures(t, root):
    """Background pictures that ffmpeg made, each covering the window under the splits."""
    dark = t.shot("bg_none")
    made = {}
    for ext in ("png", "jpg", "webp"):
        path = os.path.join(root, "picture." + ext)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=640x360:rate=1", "-frames:v", "1", path], check=True)
        made[ext] = path
    # The built-in photographs, each drawn under the splits.
    for name in ("forest-night", "sea-night", "swamp-night", "alpine-night", "hills-night",
                 "water-city-night", "tundra-dawn", "swamp-dawn"):
        t.ask("set background %s" % name)
        want = "shown %s|12|70\nsize 1600x900" % name
        check(wait_for(lambda: want in t.ask("background"), 20),
              "%s shown: %r" % (name, t.ask("background")))
        check(differing(dark, t.shot("bg_" + name)) > 10000, "%s covers the window" % name)
    check(t.ask("set background custom").startswith("background"), "set background custom")
    for ext, path in made.items():
        t.ask("set background_file %s" % path)
        want = "shown file:%s|12|70" % path
        shown = wait_for(lambda: want in t.ask("background"), 20)
        check(shown, "%s shown: %r" % (ext, t.ask("background")))
        check(differing(dark, t.shot("bg_" + ext)) > 10000, "%s covers the window" % ext)
    check("fade 80" in t.ask("background"), "fade 80")
    before = t.shot("bg_fade_80")
    t.ask("set background_fade 30")
    check(differing(before, t.shot("bg_fade_30")) > 10000, "the fade shows")
    # A file that does not decode: the notice, and no picture once none is shown.
    t.ask("set background none")
    wait_for(lambda: "\nshown \n" in t.ask("background"), 10)
    junk = os.path.join(root, "junk.png")
    with open(junk, "w") as f:
        f.write("not a picture")
    t.ask("set background custom")
    t.ask("set background_file %s" % junk)
    why = "why the picture could not be decoded (PNG, JPEG, WebP, GIF or BMP)"
    check(wait_for(lambda: why in t.ask("background"), 20), "junk: %r" % t.ask("background"))
    check(differing(dark, t.shot("bg_junk")) < 200, "no picture for a file that does not decode")
    t.ask("set background none")


def resting(t):
    """On the CPU renderer with no clock held the lights are drawn still (a frame at t and at
    t + 1 s equal), the beacon's too; each shows all the same."""
    one = t.splits[0]
    dark = t.shot("resting_dark")
    check(t.ask("fx play %s 120" % one) == "playing on split %s for 120 s" % one, "fx play")
    check(wait_for(lambda: t.ask("fx lit %s" % one) == "lit working", 5), "play: lit working")
    for style in ("aurora", "lighthouse", "fireflies", "rainbow"):
        t.ask("set waiting_effect %s" % style)
        time.sleep(0.6)  # the light's fade-in is over
        a = t.shot("resting_%s_t" % style)
        time.sleep(1.0)
        b = t.shot("resting_%s_t1" % style)
        check(differing(dark, a) > 50, "%s is drawn" % style)
        check(differing(a, b) == 0, "%s moves on the CPU renderer: %s" % (style, differing(a, b)))
    t.ask("fx play %s 0.01" % one)
    check(wait_for(lambda: t.ask("fx lit %s" % one) == "dark idle", 5), "play ends dark")
    t.ask("beacon %s fire" % one)
    time.sleep(0.6)
    a = t.shot("resting_beacon_t")
    time.sleep(1.0)
    check(differing(a, t.shot("resting_beacon_t1")) == 0, "the beacon moves on the CPU renderer")
    t.ask("beacon %s stop" % one)


def moves(t, name):
    """Whether the window's picture changes over the next shots (the light moves)."""
    first = t.shot(name + "_a")
    for i in range(20):
        if differing(first, t.shot("%s_%d" % (name, i))) > 50:
            return True
    return False


def moving_on_opengl(t, err_path):
    """Switched to OpenGL, the same run draws the lights moving (OpenGL and Vulkan draw every
    frame on the GPU; only the CPU renderer holds them still)."""
    one = t.splits[0]
    said = lambda: open(err_path).read()
    # The switch moves one window: asked for with a second window and Preferences open, it
    # lets Preferences go and waits; the second window closed, it switches and Preferences
    # comes back.
    prefs = lambda: t.ask("panel list").splitlines()[0]
    t.ask("panel open prefs")
    check(wait_for(lambda: prefs().startswith("prefs\topen\t"), 20), "prefs open: %r" % prefs())
    second = t.ask("window new")
    check(second.startswith("w"), "a second window: %r" % second)
    t.ask("set renderer opengl")
    check(wait_for(lambda: prefs() == "prefs\tclosed", 20),
          "Preferences let go for the switch: %r" % prefs())
    check("renderer: OpenGL on" not in said(), "no switch while two windows are open")
    t.ask("window close %s --force" % second)
    check(wait_for(lambda: "renderer: OpenGL on" in said(), 60),
          "switched to OpenGL: %r" % said()[-400:])
    check(wait_for(lambda: prefs().startswith("prefs\topen\t"), 20),
          "Preferences back after the switch: %r" % prefs())
    t.ask("panel close prefs")
    check(t.ask("fx play %s 120" % one) == "playing on split %s for 120 s" % one, "fx play")
    for style in ("aurora", "fireflies"):
        t.ask("set waiting_effect %s" % style)
        check(moves(t, "opengl_" + style), "%s stands still on OpenGL" % style)
    t.ask("fx play %s 0.01" % one)
    check(wait_for(lambda: t.ask("fx lit %s" % one) == "dark idle", 5), "play ends dark")


def still(t):
    one = t.splits[0]
    for style in ("lighthouse", "fireflies", "rainbow"):
        t.ask("set waiting_effect %s" % style)
        t.ask("fx play %s 30" % one)
        wait_for(lambda: t.ask("fx lit %s" % one) == "lit working", 5)
        time.sleep(0.5)
        a = t.shot("reduced_%s_t" % style)
        time.sleep(1.0)
        b = t.shot("reduced_%s_t1" % style)
        check(differing(a, b) == 0, "%s moves with reduced motion: %s" % (style, differing(a, b)))


def main():
    if missing("import", "compare", "xdotool", "ffmpeg"):
        return 0
    root = tempfile.mkdtemp(prefix="kivo-fx-")
    try:
        # The lights moving: their clocks held at a time so the CPU renderer draws them moving.
        t = Terminal(root, "moving", "waiting_long_command = on\n",
                     {"KL_FX_AT": "waiting:1.5"}, shell="/bin/bash")
        try:
            lights(t, root)
            pictures(t, root)
        finally:
            t.stop()
        # The CPU renderer chosen by the setting, so the same run can switch to OpenGL
        # (Mesa's software driver let through; its blocks are not this program's leaks).
        err_path = os.path.join(root, "free.err")
        lsan = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..",
                            "render", "gl", "test", "lsan.supp")
        t = Terminal(root, "free", "renderer = software\n",
                     {"KA_GL_SOFTWARE": "1", "LSAN_OPTIONS": "suppressions=" + lsan}, cpu=False,
                     stderr=open(err_path, "w"))
        try:
            resting(t)
            moving_on_opengl(t, err_path)
        finally:
            t.stop()
        xdg = os.path.join(root, "reduced", "xdg")
        os.makedirs(xdg)
        with open(os.path.join(xdg, "kdeglobals"), "w") as f:
            f.write("[KDE]\nAnimationDurationFactor=0\n")
        t = Terminal(root, "reduced", "")
        try:
            still(t)
        finally:
            t.stop()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return finish("fx window test passed")


if __name__ == "__main__":
    sys.exit(main())
