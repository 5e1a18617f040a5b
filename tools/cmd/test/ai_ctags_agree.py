#!/usr/bin/env python3
"""ai outline beside Universal Ctags: the top-level names of this repository's C++ sources and
of Debian's Python modules, compared name by name per file. Prints the agreement and the kinds
of disagreement; fails below the floors. Then every file of Debian's shipped sources of each
language (Go, Rust, Python, Markdown, JavaScript, TOML, shell scripts in /usr/bin) must outline
with status 0 and well-formed entries.
Usage: ai_ctags_agree.py KIVOTOOL SOURCE_DIR"""
import collections, glob, json, os, subprocess, sys

tool, src = sys.argv[1], sys.argv[2]
failed = False


def outline(files):
    got = {}
    for i in range(0, len(files), 300):
        r = subprocess.run([tool, 'ai', 'outline', '--json'] + files[i:i + 300], capture_output=True)
        if r.returncode != 0:
            raise SystemExit('ai outline failed: ' + r.stderr.decode(errors='replace')[:500])
        for f in json.loads(r.stdout)['files']:
            got[f['file']] = f
    return got


def ctags_top(files, kinds, extra):
    tags = collections.defaultdict(dict)
    for i in range(0, len(files), 300):
        out = subprocess.run(['ctags', '-f', '-', '--fields=+nKZ', '--sort=no'] + extra + files[i:i + 300],
                             capture_output=True, text=True, errors='replace').stdout
        for line in out.splitlines():
            parts = line.split('\t')
            if len(parts) < 4:
                continue
            name, f, kind = parts[0], parts[1], parts[3]
            fields = dict(p.split(':', 1) for p in parts[4:] if ':' in p)
            scope = fields.get('scope', '')
            if (scope and not scope.startswith('namespace:')) or kind not in kinds or name.startswith('__anon'):
                continue
            if kind == 'typedef' and ' using ' in ' ' + parts[2][2:]:
                kind = 'using'
            tags[f][name] = kind
    return tags


def compare(label, files, kinds, extra, ours_of, skip, floor):
    global failed
    got = outline(files)
    tags = ctags_top(files, kinds, extra)
    both = only_t = only_o = 0
    why = collections.Counter()
    for f in files:
        mine = ours_of(got[f]['entries'])
        theirs = {n: k for n, k in tags.get(f, {}).items() if not skip(n, k)}
        both += len(mine.keys() & theirs.keys())
        for n in theirs.keys() - mine.keys():
            only_t += 1
            why['only ctags: ' + theirs[n]] += 1
        for n in mine.keys() - theirs.keys():
            only_o += 1
            why['only ours: ' + mine[n]] += 1
    share = 100.0 * both / max(1, both + only_t + only_o)
    print('%s: %d files, %d names agree, %d only ctags, %d only ours: %.2f%%' %
          (label, len(files), both, only_t, only_o, share))
    for k, v in why.most_common(8):
        print('    %5d %s' % (v, k))
    if share < floor:
        print('FAIL: below %.1f%%' % floor)
        failed = True


def cpp_top(entries):
    # Items all of whose enclosing items are namespaces (the scanner's depth counts namespaces).
    out, stack = {}, []
    for e in entries:
        del stack[e['depth']:]
        parents = list(stack)
        stack.append(e['kind'])
        if any(k != 'namespace' for k in parents) or e['kind'] in ('method',):
            continue
        if e['name'] != '(anonymous)' and '::' not in e['name']:
            out[e['name']] = e['kind']
    return out


def py_top(entries):
    return {e['name']: e['kind'] for e in entries if e['depth'] == 0}


os.chdir(src)
cpp = subprocess.run(['git', 'ls-files', '*.cpp', '*.h', '*.hpp', '*.cc'], capture_output=True,
                     text=True).stdout.split()
cpp = [f for f in cpp if os.path.isfile(f)]
kinds = {'function', 'class', 'struct', 'union', 'enum', 'namespace', 'macro', 'typedef', 'using', 'prototype'}
protos = ['--kinds-C++=+p', '--kinds-C=+p']
compare('C++, every name', cpp, kinds, protos, cpp_top, lambda n, k: False, 95.0)
# The scanner lists declarations, not macro invocations (TEST(...) { ... }), and leaves alias
# declarations (using X = ...), which ctags files as typedefs, out.
compare('C++, declarations', cpp, kinds, protos, cpp_top,
        lambda n, k: n.startswith('TEST') or k == 'using', 98.0)

py = sorted(glob.glob('/usr/lib/python3.*/*.py') + glob.glob('/usr/lib/python3.*/*/*.py'))[:800]
pykinds = {'function', 'class', 'variable'}
compare('Python', py, pykinds, [], py_top,
        lambda n, k: k == 'variable' and any(c.islower() for c in n), 95.0)

corpus = {
    'go': glob.glob('/usr/share/gocode/src/**/*.go', recursive=True) + glob.glob('/usr/share/doc/git/contrib/**/*.go', recursive=True),
    'rust': glob.glob('/usr/share/cargo/registry/**/*.rs', recursive=True),
    'python': py,
    'markdown': glob.glob('/usr/share/doc/**/*.md', recursive=True),
    'javascript': glob.glob('/usr/share/javascript/**/*.js', recursive=True)[:400],
    'toml': glob.glob('/usr/share/cargo/registry/**/*.toml', recursive=True),
    'shell': [p for p in glob.glob('/usr/bin/*') if os.path.isfile(p) and open(p, 'rb').read(2) == b'#!'][:400],
}
for lang, files in corpus.items():
    files = [f for f in files if os.path.isfile(f)]
    if not files:
        print('%s: no files on this machine' % lang)
        continue
    got = outline(files)
    items = 0
    for f, o in got.items():
        last = 0
        for e in o['entries']:
            if e['line'] < last or e['line'] > max(1, o['lines']) or e['depth'] < 0:
                print('FAIL: %s: entry %r out of order or range' % (f, e))
                failed = True
            last = e['line']
        items += len(o['entries'])
    langs = collections.Counter(o['lang'] for o in got.values())
    print('%s: %d files outlined, %d entries, languages %s' % (lang, len(got), items, dict(langs)))
sys.exit(1 if failed else 0)
