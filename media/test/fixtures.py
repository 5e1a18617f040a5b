#!/usr/bin/env python3
"""Makes the media tests' fixture files with real encoders (ffmpeg, sox, flac, oggenc, opusenc,
lame, vpxenc), never with our own code, into one folder of the build.

  media/test/fixtures.py OUT_DIR [NAME...]     every fixture, or the named ones and what they use
  media/test/fixtures.py --same-as DIR OUT_DIR  every fixture made anew into OUT_DIR (emptied
                                                first), then compared with DIR's byte for byte

Recipes live beside the tests that use them, in media/<folder>/test/fixtures.txt, one a line:

  NAME: COMMAND

COMMAND is run by /bin/sh in OUT_DIR; `{out}` is the file to write, `{fx:OTHER}` the path of
another fixture, made first, and `{src}` the repository's root (for a helper script kept beside
the recipes, whose text then counts as part of the command). Lines starting with '#' are comments; a line ending in '\\' goes on
on the next. A fixture is made again only when its command (with the commands of what it uses)
changes: the hash of that text is kept in OUT_DIR/.hash/NAME, so a second run costs nothing.
A recipe whose encoder is missing fails the run with the command's own message.

Every recipe makes the same bytes in every build, so that each clone tests the same files: sox is
given -R (its noise is otherwise drawn anew at every run), opusenc and oggenc a serial number,
ffmpeg's muxers +bitexact (no random UIDs, serials or dates), mkvmerge --deterministic, and
files of muxers without such a mode get fixed values in place (media/mkv/test/pin_ids.py).
--same-as checks it: a fixture that differs fails the check, unless VARIES names it with why.
"""
import concurrent.futures
import filecmp
import glob
import hashlib
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
REF = re.compile(r'\{fx:([A-Za-z0-9_.+-]+)\}')
SRC = re.compile(r'\{src\}/(\S+)')


# Fixtures whose bytes vary from run to run for a reason no option of their maker removes, with
# what stays the same (and is all the tests read of them).
VARIES = {
    # mkvmerge's MPEG-4 header removal writes stale heap memory into the first frame's bytes.
    'strip.mkv': 'the same size, packet sizes, times and key flags',
}


def read_recipes():
    recipes = {}
    for path in sorted(glob.glob(os.path.join(ROOT, 'media', '*', 'test', 'fixtures.txt'))):
        text = open(path, encoding='utf-8').read().replace('\\\n', ' ')
        for number, line in enumerate(text.splitlines(), 1):
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            name, sep, command = line.partition(':')
            name = name.strip()
            if not sep or not re.fullmatch(r'[A-Za-z0-9_.+-]+', name):
                sys.exit(f'{path}:{number}: expected "NAME: COMMAND"')
            if name in recipes:
                sys.exit(f'{path}:{number}: fixture {name} is made twice')
            recipes[name] = command.strip()
    return recipes


def closure(recipes, names):
    seen, order = set(), []

    def visit(name, chain):
        if name in chain:
            sys.exit('fixtures use each other in a cycle: ' + ' -> '.join(chain + [name]))
        if name in seen:
            return
        if name not in recipes:
            sys.exit(f'no recipe makes fixture {name}')
        for dep in REF.findall(recipes[name]):
            visit(dep, chain + [name])
        seen.add(name)
        order.append(name)

    for n in names:
        visit(n, [])
    return order


def same_as(reference, out):
    """Makes every fixture anew into OUT (emptied first) and lists those that differ from
    REFERENCE's."""
    shutil.rmtree(out, ignore_errors=True)
    make_all(out, [])
    differ = []
    for name in sorted(read_recipes()):
        mine, theirs = os.path.join(out, name), os.path.join(reference, name)
        if not os.path.exists(theirs):
            sys.exit(f'{theirs} is missing: make the fixtures there first')
        if name in VARIES:
            if os.path.getsize(mine) != os.path.getsize(theirs):
                differ.append(f'{name}: a size of its own ({VARIES[name]} were expected)')
        elif not filecmp.cmp(mine, theirs, shallow=False):
            differ.append(name)
    if differ:
        sys.exit('fixtures that came out other than the last time they were made:\n  ' +
                 '\n  '.join(differ))
    shutil.rmtree(out)
    print(f'{len(read_recipes())} fixtures made again, each the same as before')


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if sys.argv[1] == '--same-as':
        if len(sys.argv) != 4:
            sys.exit(__doc__)
        same_as(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]))
        return
    make_all(os.path.abspath(sys.argv[1]), sys.argv[2:])


def make_all(out, names):
    os.makedirs(os.path.join(out, '.hash'), exist_ok=True)
    recipes = read_recipes()
    order = closure(recipes, names or sorted(recipes))

    digest = {}
    for name in order:  # uses come first, so their digests are known
        text = recipes[name] + ''.join(digest[d] for d in REF.findall(recipes[name]))
        for script in SRC.findall(recipes[name]):
            text += open(os.path.join(ROOT, script), encoding='utf-8').read()
        digest[name] = hashlib.sha256(text.encode()).hexdigest()

    def stale(name):
        stamp = os.path.join(out, '.hash', name)
        try:
            return open(stamp).read() != digest[name] or not os.path.exists(os.path.join(out, name))
        except OSError:
            return True

    def make(name):
        command = REF.sub(lambda m: os.path.join(out, m.group(1)), recipes[name])
        target = os.path.join(out, name)
        tmp = target + '.part' + os.path.splitext(name)[1]
        command = command.replace('{out}', tmp).replace('{src}', ROOT)
        run = subprocess.run(['/bin/sh', '-c', command], cwd=out, capture_output=True, text=True,
                             env=dict(os.environ, LC_ALL='C'))
        if run.returncode != 0 or not os.path.exists(tmp):
            return f'{name}: {command}\n{run.stderr[-2000:]}'
        os.replace(tmp, target)
        with open(os.path.join(out, '.hash', name), 'w') as f:
            f.write(digest[name])
        return None

    # Waves: a fixture is made once everything it uses is made.
    redo = {n for n in order if stale(n)}
    for name in order:  # a remade input makes its users stale too
        if any(d in redo for d in REF.findall(recipes[name])):
            redo.add(name)
    failures = []
    done = set(order) - redo
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        while redo - done and not failures:
            ready = [n for n in order if n in redo and n not in done and
                     all(d in done for d in REF.findall(recipes[n]))]
            for name, err in zip(ready, pool.map(make, ready)):
                done.add(name)
                if err:
                    failures.append(err)
    if failures:
        sys.exit('media fixtures failed:\n' + '\n'.join(failures))


if __name__ == '__main__':
    main()
