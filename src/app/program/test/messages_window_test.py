#!/usr/bin/python3
# Job messages in the built program under Xvfb, with a stand-in of KivoMail's control program
# (src/app/messages/test/kivomail_standin.py): `kivoterm messages connect` keeps the key and
# says how many came; in the window the Messages and Notes panel opens on Ctrl+Shift+M, its
# Messages tab shows the list, a press on a row and another open it (the read mark reaches
# the file), Escape closes it, Delete moves the message into the bin with an undo line whose
# button brings it back, Ctrl+Z undoes a deletion too, and the panel's pictures show it. A
# message whose body is HTML keeps its text as it stands in the file's body; the notes
# through `ctl notes`.
# Usage: messages_window_test.py KIVOTERM (run under xvfb-run). KIVO_KEEP_SHOT=DIR keeps the
# screenshots.
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from PIL import Image

from ctl_wire import Program, check, finish, make_key, program_env, test_home, wait_for

KIVOTERM = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "..", "..", "messages", "test", "kivomail_standin.py")
KEY = make_key(6)


def xdo(*args):
    subprocess.run(["xdotool", *args], check=False)


def note(i, title, body, at):
    return json.dumps({"kind": "job.note", "cursor": i, "event": {
        "id": "note-%d" % i, "job": "nightly", "project": "web", "title": title,
        "at": at, "markdown": body}}) + "\n"


def main():
    root = tempfile.mkdtemp(prefix="kivo-messages-")
    program = None
    try:
        home, run = test_home(root, KEY, kivorc="ai_control = on\nshell = /bin/sh\n"
                              "sessions_host = off\n", said_yes=True)
        state = os.path.join(root, "standin")
        os.makedirs(state)
        now = int(time.time())
        with open(os.path.join(state, "answer.txt"), "w") as f:
            f.write(note(1, "Nightly build finished",
                         "# Done\n\n- all **green**\n- logs in [the report](https://example.test/r)"
                         "\n\n```\nmake test\n```\n", now - 60))
            f.write(note(2, "Deploy waiting", "<b>Approve</b> <script>alert(1)</script>",
                         now - 120))
            f.write(note(3, "Disk almost full", "Only [2 GB](https://example.test/) left",
                         now - 180))
        env = program_env(home, run, KIVOTERM_KIVOMAIL_CTL="/usr/bin/python3",
                          KIVOTERM_KIVOMAIL_CTL_SCRIPT=os.path.abspath(STANDIN),
                          KIVOMAIL_STANDIN_DIR=state)
        env.pop("DUNMARROW_HOME", None)
        out = subprocess.run([KIVOTERM, "messages", "connect"], env=env, capture_output=True,
                             text=True, timeout=60)
        check(out.returncode == 0 and out.stdout == "Connected. 3 messages from KivoMail so far.\n",
              "connect: %r %r" % (out.stdout, out.stderr))
        folder = os.path.join(home, "state", "messages")
        with open(os.path.join(folder, "kivomail.key"), "rb") as f:
            check(b"km-key" not in f.read(), "the key is kept sealed")
        with open(os.path.join(folder, "note-2.json"), encoding="utf-8") as f:
            text = f.read()
        body = json.loads(text).get("markdown", "")
        check("Approve" in body and "markdown_sealed" not in text,
              "the body is kept as its Markdown text: %r" % text)
        again = subprocess.run([KIVOTERM, "messages", "fetch"], env=env, capture_output=True,
                               text=True, timeout=60)
        check(again.stdout == "0 new messages from KivoMail.\n", "fetch: %r" % again.stdout)

        program = Program(KIVOTERM, home, run, KEY, env, (), 20, "", True, cwd=root)
        port = program.ask

        def st():
            return dict(l.split(" ", 1) for l in port("messages").splitlines() if " " in l)

        def box(name):
            v = st().get(name)
            if not v:
                return None
            x0, y0, x1, y1 = (float(t) for t in v.split())
            return (int((x0 + x1) / 2), int((y0 + y1) / 2))

        check(program.up(), "the port opens")
        window = program.first_window(30)
        check(window, "a window")
        if not window:
            return finish()
        check(wait_for(lambda: st().get("count") == "3", 20), "the window lists the three")
        check(wait_for(lambda: st().get("source") == "ok", 20), "KivoMail answers: %r" % st())
        xdo("windowfocus", "--sync", window)
        xdo("key", "ctrl+shift+m")
        check(wait_for(lambda: st().get("mode") == "1", 5), "Ctrl+Shift+M shows the panel")

        def press(name):
            p = wait_for(lambda: box(name), 5)
            check(p, "a box for %s" % name)
            if p:
                xdo("mousemove", "--window", window, str(p[0]), str(p[1]))
                xdo("click", "1")

        def spread(path, box_text):
            x0, y0, x1, y1 = (int(float(t)) for t in box_text.split())
            return float(subprocess.run(
                ["convert", path, "-crop", "%dx%d+%d+%d" % (x1 - x0, y1 - y0, x0, y0),
                 "-format", "%[fx:standard_deviation]", "info:"],
                capture_output=True, text=True).stdout.strip() or "0")

        def pixels(path):
            try:
                with Image.open(path) as im:
                    return im.convert("RGB").tobytes()
            except (OSError, SyntaxError):
                return None
        last = [None]

        def shot(name, what, box=None):
            """A picture of the window as X has it, taken again until it shows what was done
            (the program draws after its state changes, X shows the frame later): something in
            the box, given as a `messages` key or as X0 Y0 X1 Y1, else a picture other than the
            one before."""
            path = os.path.join(root, name)

            def shows():
                subprocess.run(["import", "-silent", "-window", window, path], check=False)
                if box:
                    area = box if box[0].isdigit() else st().get(box)
                    return bool(area) and spread(path, area) > 0.02
                now = pixels(path)
                return now is not None and now != last[0]
            check(wait_for(shows, 20), "the picture shows %s" % what)
            last[0] = pixels(path)
            keep = os.environ.get("KIVO_KEEP_SHOT")
            if keep:
                os.makedirs(keep, exist_ok=True)
                shutil.copy(path, os.path.join(keep, name))

        press("tab-messages")
        check(wait_for(lambda: st().get("tab") == "messages", 5), "the Messages tab")
        check(wait_for(lambda: "row-2" in st(), 5), "three rows drawn: %r" % st())
        shot("messages-list.png", "the list", "panel")
        press("row-1")
        check(wait_for(lambda: st().get("cursor") == "1", 5), "a press picks the row")
        press("row-1")
        check(wait_for(lambda: st().get("open") == "1", 5), "a second press opens it")
        shot("messages-reader.png", "the message read")

        def read_mark(i):
            try:
                with open(os.path.join(folder, "note-%d.json" % i), encoding="utf-8") as f:
                    return '"read": true' in f.read()
            except OSError:
                return False
        check(wait_for(lambda: read_mark(2), 5), "the read mark reaches the file")
        check(wait_for(lambda: st().get("links") == "0", 5), "HTML gives no link")
        xdo("key", "Escape")
        check(wait_for(lambda: st().get("open") == "-1", 5), "Escape closes the reader")
        xdo("key", "Home", "Return")
        check(wait_for(lambda: st().get("open") == "0", 5), "Enter opens the first")
        check(wait_for(lambda: st().get("links") == "1", 5), "its Markdown link: %r" % st())
        shot("messages-markdown.png", "the Markdown message read")
        xdo("key", "Escape")
        xdo("key", "Down")
        check(wait_for(lambda: st().get("cursor") == "1", 5), "Down moves the cursor")
        xdo("key", "Delete")
        check(wait_for(lambda: st().get("count") == "2", 5), "Delete deletes")
        binned = os.path.join(folder, "bin", "note-2.json")
        check(wait_for(lambda: os.path.exists(binned), 5), "the message is in the bin")
        check(wait_for(lambda: "undo" in st(), 5), "the undo line")
        shot("messages-undo.png", "the undo line", "undo")
        press("undo")
        check(wait_for(lambda: os.path.exists(os.path.join(folder, "note-2.json")), 5),
              "Undo brings the file back")
        check(wait_for(lambda: st().get("count") == "3", 10), "and the list has it again")
        xdo("key", "Home", "Delete")
        check(wait_for(lambda: st().get("count") == "2", 5), "Delete on the first row")
        xdo("key", "ctrl+z")
        check(wait_for(lambda: st().get("count") == "3", 10), "Ctrl+Z undoes it")
        check(wait_for(lambda: "undo" not in st(), 12), "the undo line goes after 8 seconds")
        # A note written in the Notes tab is kept sealed once the typing rests.
        press("tab-notes")
        check(wait_for(lambda: st().get("tab") == "notes", 5), "the Notes tab")
        xdo("type", "--delay", "30", "# Plan")
        xdo("key", "Return")
        xdo("type", "--delay", "30", "--", "- buy milk")
        notes = os.path.join(home, "state", "notes", "Notes.md")
        check(wait_for(lambda: st().get("note") == "Notes 17 saved", 10),
              "the note is written and saved: %r" % st().get("note"))
        with open(notes, "rb") as f:
            check(b"milk" not in f.read(), "the note is kept sealed")
        shot("notes-tab.png", "the Notes tab")
        # Escape hands the keyboard back to the split; the editor goes on showing the note.
        xdo("key", "Escape")
        check(wait_for(lambda: st().get("focus") == "false", 5),
              "Escape gives the keyboard back: %r" % st().get("focus"))
        shot("notes-unfocused.png", "the note", "panel")
        xdo("key", "ctrl+shift+m")
        check(wait_for(lambda: st().get("mode") == "0", 5), "Ctrl+Shift+M hides the panel")

        # The notes through the control port: listed as `kivoterm note` lists them, read, made,
        # added to (a note the panel shows, another one, a new one), searched, shown in the
        # panel, and the panel's views.
        def notes_state():
            return dict(l.split(" ", 1) for l in port("notes state").splitlines() if " " in l)
        for words, want in (
                ("notes list", "Notes\t17 bytes\n"),
                ("notes cat", "# Plan\n- buy milk"),
                ('notes add Notes "- bread"', "Added to Notes"),
                ("notes cat Notes", "# Plan\n- buy milk\n- bread\n"),
                ("notes new Trip", "Made Trip"),
                ("notes new Trip", 'error: there is a note "Trip" already'),
                ("notes new .hidden", "error: a note's name is a word without slashes"),
                ("notes add Trip pack the tent", "Added to Trip"),
                ("notes add Packing socks", "Added to Packing"),
                ("notes list", "Notes\t26 bytes\nPacking\t6 bytes\nTrip\t14 bytes\n"),
                ("notes find tent", "Trip\n"),
                ("notes cat 2", "socks\n"),
                ("notes cat Nope", 'error: no note "Nope"'),
                ("notes show Nope", 'error: no note "Nope"'),
                ("notes view on", "error: notes [list|show N|cat [N]|new N|add N TEXT|find TEXT|"
                                  "view off|drawer|big|open PATH|state]")):
            answer = port(words)
            check(answer == want, "%s: %r" % (words, answer))
        listed = subprocess.run([KIVOTERM, "note", "list"], env=env, capture_output=True,
                                text=True, timeout=60).stdout
        check(listed == port("notes list"), "kivoterm note list: %r" % listed)
        with open(os.path.join(home, "state", "notes", "Trip.md"), "rb") as f:
            check(b"tent" not in f.read(), "a note added to is kept sealed")
        check(notes_state().get("open") == "Trip" and notes_state().get("shown") == "true",
              "notes new shows the new note: %r" % notes_state())
        check(port("notes show Packing") == "ok" and notes_state().get("open") == "Packing",
              "notes show: %r" % notes_state())
        for words, mode in (("notes big", "2"), ("notes drawer", "1"), ("notes view off", "0")):
            check(port(words) == "ok" and st().get("mode") == mode, "%s: %r" % (words, st()))

        # The calendar: kivoterm cal adds in words and lists the week; the card shows it and
        # adds through its field.
        own = os.path.join(home, "state", "calendar", "kivoterm.ics")
        added = subprocess.run([KIVOTERM, "cal", "add", "lunch", "with", "Ana", "tomorrow", "1pm"],
                               env=env, capture_output=True, text=True, timeout=60)
        check(added.returncode == 0 and added.stdout.startswith("Added lunch with Ana, ") and
              added.stdout.endswith(" 13:00\n"), "cal add: %r" % added.stdout)
        week = subprocess.run([KIVOTERM, "cal"], env=env, capture_output=True, text=True,
                              timeout=60)
        check(week.stdout == "Tomorrow\n  13:00    lunch with Ana\n", "cal: %r" % week.stdout)
        xdo("key", "ctrl+shift+y")
        check(wait_for(lambda: port("calendar").startswith("open true\n"), 10),
              "Ctrl+Shift+Y shows the calendar card")
        shot("calendar-card.png", "the card", "400 100 880 400")
        xdo("type", "--delay", "30", "aDentist tomorrow 14:00")
        xdo("key", "Return")

        def has_dentist():
            try:
                with open(own, encoding="utf-8") as f:
                    return "SUMMARY:Dentist" in f.read()
            except OSError:
                return False
        check(wait_for(has_dentist, 10), "the card's field adds an event")
        shot("calendar-added.png", "the event added")
        xdo("key", "Escape")

        # Another calendar's event with an alarm a few seconds away: the card shown again reads
        # the folder, and at its moment the alarm goes off as a notice and a toast.
        def utc(t):
            return time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(t))
        soon = time.time() + 6
        with open(os.path.join(home, "state", "calendar", "work.ics"), "w", encoding="utf-8") as f:
            f.write("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:stretch\r\n"
                    "SUMMARY:Stand up and stretch\r\nDTSTART:%s\r\nBEGIN:VALARM\r\n"
                    "ACTION:DISPLAY\r\nTRIGGER;VALUE=DATE-TIME:%s\r\nEND:VALARM\r\n"
                    "END:VEVENT\r\nEND:VCALENDAR\r\n" % (utc(soon + 3600), utc(soon)))
        check(wait_for(lambda: port("calendar").startswith("open false\n"), 10),
              "Escape hides the card")
        xdo("key", "ctrl+shift+y")
        check(wait_for(lambda: "\tStand up and stretch\n" in port("calendar"), 10),
              "the card shown again lists the other calendar: %r" % port("calendar"))
        xdo("key", "Escape")
        check(not wait_for(lambda: "Stand up and stretch" in port("notices"), 1.5),
              "no alarm before its moment")
        check(wait_for(lambda: "alarm\t\tStand up and stretch" in port("notices"), 15),
              "the alarm goes off as a notice: %r" % port("notices"))
        check("Stand up and stretch" in port("toast"), "and as a toast: %r" % port("toast"))
        shot("calendar-alarm.png", "the alarm's toast")
    finally:
        if program:
            program.stop()
        shutil.rmtree(root, ignore_errors=True)
    return finish()


sys.exit(main())
