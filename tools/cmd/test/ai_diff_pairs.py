#!/usr/bin/python3
# Makes pairs of text files for the line differ's test: OLD_DIR/NAME and NEW_DIR/NAME, each new
# file an edited old one (lines inserted, deleted, replaced, blocks moved), in LF or CRLF line
# ends or a mix of both, with or without a final line feed (which some edits add or drop), in
# UTF-8 or Latin-1 text; a few pairs are a file added or removed. Usage: ai_diff_pairs.py OLD_DIR NEW_DIR COUNT
# SEED. Used by tools/cmd/test/ai_diff_test.cpp.
import os
import random
import sys

WORDS = ["alpha", "beta", "gamma", "delta", "return x;", "}", "{", "", "    i++;", "# note",
         "int f(void)", "naïve café", "Grüße", "日本語", "-- dashes", "--- three", "+++ plus",
         "@@ at", " leading", "\\ backslash", "x", "x", "y"]
LATIN1 = ["caf\xe9", "\xfcber", "se\xf1or", "na\xefve", "d\xe9j\xe0 vu"]


def line(rnd, latin1):
    if latin1 and rnd.random() < 0.3:
        return rnd.choice(LATIN1).encode("latin-1")
    return " ".join(rnd.choice(WORDS) for _ in range(rnd.randint(0, 3))).encode("utf-8")


def edit(rnd, lines, latin1):
    out = list(lines)
    for _ in range(rnd.randint(1, 8)):
        op = rnd.choice(["insert", "delete", "replace", "move"])
        at = rnd.randint(0, len(out))
        if op == "insert":
            out[at:at] = [line(rnd, latin1) for _ in range(rnd.randint(1, 5))]
        elif op == "delete" and out:
            del out[at:at + rnd.randint(1, 5)]
        elif op == "replace" and out:
            out[at:at + rnd.randint(1, 3)] = [line(rnd, latin1) for _ in range(rnd.randint(1, 3))]
        elif op == "move" and len(out) > 4:
            n = rnd.randint(1, 4)
            block = out[at:at + n]
            del out[at:at + n]
            to = rnd.randint(0, len(out))
            out[to:to] = block
    return out


def join(lines, crlf, final, rnd=None):
    # With rnd, each line end is CR LF or LF at random.
    ends = [b"\r\n" if (rnd.random() < 0.5 if rnd else crlf) else b"\n" for _ in lines]
    text = b"".join(l + e for l, e in zip(lines, ends))
    return text if final or not lines else text[:-len(ends[-1])]


def main():
    old_dir, new_dir, count, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    rnd = random.Random(seed)
    for i in range(count):
        name = "d%d/f%03d.txt" % (i % 7, i)
        latin1 = i % 5 == 0
        crlf = i % 4 == 1
        mixed = random.Random(seed * 1000 + i) if i % 11 == 3 else None
        final = i % 6 != 2
        new_final = final != (i % 9 == 4)
        old = [line(rnd, latin1) for _ in range(rnd.randint(0, 60))]
        new = edit(rnd, old, latin1)
        kind = "added" if i % 50 == 7 else "removed" if i % 50 == 8 else "changed"
        if kind != "added":
            os.makedirs(os.path.dirname(os.path.join(old_dir, name)), exist_ok=True)
            with open(os.path.join(old_dir, name), "wb") as f:
                f.write(join(old, crlf, final, mixed))
        if kind != "removed":
            os.makedirs(os.path.dirname(os.path.join(new_dir, name)), exist_ok=True)
            with open(os.path.join(new_dir, name), "wb") as f:
                f.write(join(new, crlf, new_final, mixed))


main()
