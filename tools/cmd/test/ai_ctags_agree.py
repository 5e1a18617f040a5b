#!/usr/bin/env python3
"""ai outline beside Universal Ctags and Python's own parser: the top-level names of this
repository's C++ sources and of Debian's Python modules, compared name by name per file; every
def and class of Python's standard library at its line and nesting, as the ast module lists
them; the headers in /usr/include (macros, also those inside extern "C" blocks, and no
function listed that ctags does not know or knows only as a prototype); the functions, macros
and types of Debian's Rust and Go sources at their lines (not those inside function bodies).
Prints the agreement and the kinds of disagreement; fails below the floors. Then every file of
Debian's shipped sources of each language (Go, Rust, Python, Markdown, JavaScript, TOML, shell
scripts in /usr/bin) must outline with status 0 and well-formed entries.
Usage: ai_ctags_agree.py KIVOTOOL SOURCE_DIR"""
import ast, collections, glob, json, os, re, subprocess, sys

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



def report(label, both, only_ref, only_ours, floor, examples):
    global failed
    share = 100.0 * both / max(1, both + only_ref + only_ours)
    print('%s: %d agree, %d only the reference, %d only ours: %.2f%%' %
          (label, both, only_ref, only_ours, share))
    for e in examples[:6]:
        print('    ', e)
    if share < floor:
        print('FAIL: below %.1f%%' % floor)
        failed = True


def ast_items(path):
    try:
        tree = ast.parse(open(path, 'rb').read())
    except (SyntaxError, ValueError):
        return None
    out = set()

    def walk(node, depth):
        for child in ast.iter_child_nodes(node):
            if isinstance(child, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
                out.add((child.lineno, child.name, depth))
                walk(child, depth + 1)
            else:
                walk(child, depth)
    walk(tree, 0)
    return out


# Python's standard library, whole: triple quotes inside strings, blocks that end at a
# statement of lesser indentation, parameters over several lines.
stdlib = sorted(glob.glob('/usr/lib/python3.*/**/*.py', recursive=True))
got = outline(stdlib)
both = only_ref = only_ours = 0
examples = []
for f in stdlib:
    ref = ast_items(f)
    if ref is None:
        continue
    mine = {(e['line'], e['name'], e['depth']) for e in got[f]['entries']
            if e['kind'] in ('def', 'method', 'class')}
    both += len(ref & mine)
    only_ref += len(ref - mine)
    only_ours += len(mine - ref)
    examples += [(f, 'ast', x) for x in sorted(ref - mine)[:2]] + [(f, 'ours', x) for x in sorted(mine - ref)[:2]]
report('Python standard library against ast, %d files' % len(stdlib), both, only_ref, only_ours,
       99.5, examples)


def ctags_tags(files, extra):
    tags = collections.defaultdict(list)
    for i in range(0, len(files), 300):
        out = subprocess.run(['ctags', '-f', '-', '--excmd=number', '--fields=+nKZ', '--sort=no'] +
                             extra + files[i:i + 300], capture_output=True, text=True,
                             errors='replace').stdout
        for line in out.splitlines():
            parts = line.split('\t')
            if len(parts) < 4:
                continue
            fields = dict(p.split(':', 1) for p in parts[4:] if ':' in p)
            tags[parts[1]].append((parts[0], parts[3], int(fields.get('line', '0')), fields.get('scope', '')))
    return tags


# C headers: macros (inside extern "C" blocks too); names listed as functions or declarations
# that ctags does not know at all (such as the __nonnull of a prototype's second line); and
# prototypes spread over lines listed as definitions.
headers = sorted(glob.glob('/usr/include/*.h') + glob.glob('/usr/include/*/*.h'))
if headers:
    got = outline(headers)
    tags = ctags_tags(headers, ['--kinds-C=+px', '--kinds-C++=+px'])
    macro_both = macro_ref = 0
    heads = phantoms = as_definition = 0
    examples = []
    for f in headers:
        known = collections.defaultdict(set)
        for name, kind, line, scope in tags.get(f, []):
            known[name.replace(' ', '')].add(kind)
        ref_macros = {n for n, k in known.items() if 'macro' in k}
        mine_macros = {e['name'] for e in got[f]['entries'] if e['kind'] == 'macro'}
        macro_both += len(ref_macros & mine_macros)
        macro_ref += len(ref_macros - mine_macros)
        for e in got[f]['entries']:
            if e['kind'] not in ('decl', 'func'):
                continue
            heads += 1
            name = e['name'].split('::')[-1].replace(' ', '')
            if name not in known:
                phantoms += 1
                examples.append((f, e['line'], e['name']))
            elif e['kind'] == 'func' and known[name] == {'prototype'}:
                as_definition += 1
                examples.append((f, e['line'], e['name'], 'a prototype'))
    report('C headers, macros against ctags, %d files' % len(headers), macro_both, macro_ref, 0,
           98.5, [])
    print('C headers: %d functions and declarations, %d that ctags does not know, %d prototypes '
          'listed as definitions' % (heads, phantoms, as_definition))
    for e in examples[:6]:
        print('    ', e)
    if phantoms > heads // 50 or as_definition > heads // 1000:
        print('FAIL: more than 2% unknown names or 0.1% prototypes listed as definitions')
        failed = True
    # One-line prototypes with a pointer to a function among their parameters ("int reg(void
    # (*cb)(void));"), their return type made by a macro too ("PyAPI_FUNC(int) f(...)").
    fp_want = fp_found = 0
    fp_missing = []
    for f in headers:
        text = None
        mine = {(e['name'], e['line']) for e in got[f]['entries'] if e['kind'] in ('decl', 'func')}
        for name, kind, line, scope in tags.get(f, []):
            if kind != 'prototype' or scope:
                continue
            if text is None:
                text = open(f, errors='replace').read().split('\n')
            src_line = text[line - 1] if 0 < line <= len(text) else ''
            at = src_line.find(name + ' (') if name + ' (' in src_line else src_line.find(name + '(')
            rest = src_line[at + len(name):] if at >= 0 else ''
            if not src_line.rstrip().endswith(';') or not re.search(r'\(\s*\*', rest):
                continue
            fp_want += 1
            if (name, line) in mine:
                fp_found += 1
            else:
                fp_missing.append((f, line, name))
    print('C headers: %d of %d one-line prototypes with a function pointer parameter' %
          (fp_found, fp_want))
    for e in fp_missing[:4]:
        print('    ', e)
    if fp_want and fp_found * 100 < fp_want * 95:
        print('FAIL: below 95% of the prototypes with a function pointer parameter')
        failed = True
    sqlite = '/usr/include/sqlite3.h'
    if os.path.isfile(sqlite):
        n = sum(1 for e in got[sqlite]['entries'] if e['kind'] == 'macro')
        m = sum(1 for t in tags[sqlite] if t[1] == 'macro')
        print('sqlite3.h: %d macros of ctags\' %d (all of them inside extern "C")' % (n, m))
        if n < m:
            print('FAIL: macros of sqlite3.h missing')
            failed = True


def named_items(label, files, kinds, floor):
    """(line, name) of the items of the given kinds (ctags' kind: ours), in types and modules
    too; items inside function bodies belong to their function and are left out."""
    if not files:
        print('%s: no files on this machine' % label)
        return
    got = outline(files)
    tags = ctags_tags(files, [])
    both = only_ref = only_ours = 0
    examples = []
    for f in files:
        ref = {(line, name) for name, kind, line, scope in tags.get(f, [])
               if kind in kinds and not scope.startswith(('function:', 'method:'))}
        ours_kinds = set(k for v in kinds.values() for k in v)
        mine = {(e['line'], e['name'].split('.')[-1]) for e in got[f]['entries'] if e['kind'] in ours_kinds}
        both += len(ref & mine)
        only_ref += len(ref - mine)
        only_ours += len(mine - ref)
        examples += [(f, 'ctags', x) for x in sorted(ref - mine)[:1]] + [(f, 'ours', x) for x in sorted(mine - ref)[:1]]
    report('%s against ctags, %d files' % (label, len(files)), both, only_ref, only_ours, floor,
           examples)


rust_files = [f for f in glob.glob('/usr/share/cargo/registry/**/*.rs', recursive=True) if os.path.isfile(f)]
named_items('Rust', rust_files,
            {'function': ('fn', 'method'), 'method': ('fn', 'method'), 'macro': ('macro',),
             'struct': ('struct',), 'enum': ('enum',), 'interface': ('trait',)}, 95.0)
go_files = [f for f in glob.glob('/usr/share/gocode/src/**/*.go', recursive=True) +
            glob.glob('/usr/share/doc/git/contrib/**/*.go', recursive=True) if os.path.isfile(f)]
named_items('Go', go_files, {'func': ('func', 'method'), 'struct': ('struct',),
                             'interface': ('interface',)}, 90.0)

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
