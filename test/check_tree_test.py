#!/usr/bin/python3
"""scripts/check-tree on small trees of its own. `tests`: every source opens with a comment,
every path an opening comment names must exist (test files, benchmarks, fixtures beside the
component), and prose with slashes in it is not taken for a path; a function of 150 lines or
more outside the tests has a comment above it, however its head is written. `deps`: an include of another folder's header needs a declared
dependency, no folder includes another's internal header, and folders form no cycle, whether
through their libraries or through a program that links the library of a folder built on its
own; tests, benchmarks and helpers built from test sources may link folders built on theirs. `statics`: the objects of src/app hold no
variable the program writes, beside those allowed."""
import os
import shutil
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                      'scripts', 'check-tree')

FILES = {
    'lib/CMakeLists.txt': '',
    'lib/test/lib_test.cpp': '// The tests.\nint t;\n',
    'lib/test/golden/pic.png': '',
    'lib/bench/lib_bench.cpp': '// The benchmark.\nint b;\n',
    'lib/good.cpp': '// Covered by lib/test/lib_test.cpp; speed in lib/bench/lib_bench.cpp; the\n'
                    '// picture test/golden/pic.png, read and/or written 0b/0o as I/O.\nint g;\n',
    'lib/test/fixture_user.cpp': '// Compared with test/golden/pic.png.\nint f;\n',
    'lib/bad_test.cpp': '// Covered by lib/test/missing_test.cpp.\nint x;\n',
    'lib/bad_bench.cpp': '// Speed in lib/bench/gone_bench.cpp.\nint y;\n',
    'lib/bad_fixture.cpp': '// Compared with test/golden/gone.png.\nint z;\n',
    'lib/later.cpp': '// Later.\nint w;\n// lib/test/not_in_the_opening_comment.cpp\n',
    'lib/bare.cpp': 'int v;\n',
}


def body(n):
    return ''.join('    x += %d;\n' % i for i in range(n))


# Functions of 150 lines or more need a comment above them, wherever their head and braces
# stand; 149 lines, tables, and a test's long function (a table of cases) need none.
LONG = ('// Long functions.\n'
        '#include <cstdint>\n'
        'namespace lib {\n'
        'namespace {\n'
        'int sum(int x) {\n' + body(150) + '    return x;\n}\n'
        '} // namespace\n'
        '\n'
        'int edge(int x) {\n' + body(147) + '    return x;\n}\n'
        'int below(int x) {\n' + body(146) + '    return x;\n}\n'
        '// Why one function: every step reads the x the one before left.\n'
        'int kept(int x) {\n' + body(160) + '    return x;\n}\n'
        '/* Kept whole, as\n   the steps share x. */\n'
        'int kept_too(int x) {\n' + body(160) + '    return x;\n}\n'
        'const int table[] = {\n' + ''.join('    %d,\n' % i for i in range(200)) + '};\n'
        'struct Widget {\n'
        '    int a_, b_;\n'
        '    Widget(int a);\n'
        '    int member(int x) const noexcept {\n' + body(150) + '        return x;\n    }\n'
        '};\n'
        'Widget::Widget(int a) : a_{a}, b_(2) {\n    int x = 0;\n' + body(150) + '}\n'
        'template <class T>\n'
        'T spread(T x)\n'
        '{\n' + body(150) + '    return x; // "}" \'{\'\n}\n'
        'extern "C" int c_side(int x) {\n' + body(150) + '    return x;\n}\n'
        '// Kept whole: the attribute changes only how it compiles.\n'
        '#if defined(__GNUC__)\n'
        '__attribute__((optimize("no-gcse")))\n'
        '#endif\n'
        'int attributed(int x) {\n' + body(150) + '    return x;\n}\n'
        '#if defined(__GNUC__)\n'
        '__attribute__((optimize("no-gcse")))\n'
        '#endif\n'
        'int attributed_bare(int x) {\n' + body(150) + '    return x;\n}\n'
        '} // namespace lib\n')
# The functions refused, and how the first line of each one's head begins.
LONG_REFUSED = [('sum', 'int sum('), ('edge', 'int edge('), ('member', '    int member('),
                ('Widget::Widget', 'Widget::Widget('), ('spread', 'template <class T>'),
                ('c_side', 'extern "C" int c_side('),
                ('attributed_bare', '__attribute__((optimize("no-gcse")))\n#endif\nint attr'
                                    'ibuted_bare(')]


def long_function_problems():
    want = []
    for name, head in LONG_REFUSED:
        at = LONG.index(head if head.startswith(' ') else '\n' + head) + 1
        first = LONG.count('\n', 0, at)
        lines = LONG.split('\n')
        last = next(i for i in range(first, len(lines)) if lines[i] in ('}', '    }'))
        want.append('lib/long.cpp:%d: %s runs %d lines with no paragraph above it saying why and '
                    'how it works' % (first + 1, name, last - first + 1))
    return want


# low and high: high's library is on low's; low's test and a helper built from its test sources
# link high, which is no cycle. mid holds a program that links top, whose library is on mid's:
# the cycle that counting libraries alone missed. ring1 and ring2: libraries on each other.
DEPS_FILES = {
    'low/CMakeLists.txt': 'kivo_library(low SOURCES low.cpp)\n'
                          'kivo_test(low_test SOURCES test/low_test.cpp DEPS high)\n'
                          'add_library(low_helper SHARED test/helper.c)\n'
                          'target_link_libraries(low_helper high)\n',
    'low/low.h': 'int low();\n',
    'low/low.cpp': '#include "low/low.h"\nint low() { return 1; }\n',
    'low/test/low_test.cpp': '#include "high/high.h"\nint t;\n',
    'low/test/helper.c': 'int h;\n',
    'high/CMakeLists.txt': 'kivo_library(high SOURCES high.cpp DEPS low)\n',
    'high/high.h': '#include "low/low.h"\nint high();\n',
    'high/high.cpp': '#include "high/high.h"\n#include "ring1/ring1.h"\nint high() { return 2; }\n',
    'mid/CMakeLists.txt': 'kivo_library(mid SOURCES mid.cpp DEPS low)\n'
                          'kivo_program(mid_tool SOURCES tools/tool.cpp DEPS mid top)\n',
    'mid/mid.cpp': 'int m;\n',
    'mid/tools/tool.cpp': 'int main() {}\n',
    'top/CMakeLists.txt': 'kivo_library(top SOURCES top.cpp DEPS mid)\n',
    'top/top.cpp': 'int t;\n',
    'ring1/CMakeLists.txt': 'kivo_library(ring1 SOURCES ring1.cpp DEPS ring2)\n',
    'ring1/ring1.h': 'int r1();\n',
    'ring1/ring1.cpp': 'int r1() { return 0; }\n',
    'ring2/CMakeLists.txt': 'kivo_library(ring2 SOURCES ring2.cpp DEPS ring1)\n',
    'ring2/ring2.cpp': 'int r2;\n',
    # codec's internal headers serve its sources and tests; pic, and codec/fast (a folder of its
    # own inside codec), include them though they declare their dependency on codec.
    'codec/CMakeLists.txt': 'kivo_library(codec SOURCES codec.cpp)\n'
                            'kivo_test(codec_test SOURCES test/codec_test.cpp DEPS codec)\n',
    'codec/internal.h': 'int step();\n',
    'codec/codec_internal.h': 'int other_step();\n',
    'codec/codec.cpp': '#include "codec/internal.h"\n#include "codec/codec_internal.h"\nint c;\n',
    'codec/test/codec_test.cpp': '#include "codec/internal.h"\nint t;\n',
    'codec/fast/CMakeLists.txt': 'kivo_library(codec_fast SOURCES fast.cpp DEPS codec)\n',
    'codec/fast/fast.cpp': '#include "codec/codec_internal.h"\nint f;\n',
    'pic/CMakeLists.txt': 'kivo_library(pic SOURCES pic.cpp DEPS codec)\n',
    'pic/pic.cpp': '#include "codec/internal.h"\nint p;\n',
}
DEPS_WANT = [
    'high/high.cpp: includes "ring1/ring1.h" but does not declare a dependency on ring1 in '
    'high/CMakeLists.txt',
    'folders depend on each other in a cycle: mid -> top -> mid',
    'folders depend on each other in a cycle: ring1 -> ring2 -> ring1',
    'codec/fast/fast.cpp: includes "codec/codec_internal.h", the internal header of another '
    'folder (declare what it needs in a public header there)',
    'pic/pic.cpp: includes "codec/internal.h", the internal header of another folder (declare '
    'what it needs in a public header there)',
]


def run(files, check):
    """check-tree CHECK on a tree of the files: its status and its lines."""
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, 'scripts'))
        shutil.copy(SCRIPT, os.path.join(root, 'scripts', 'check-tree'))
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), 'w') as f:
                f.write(text)
        subprocess.run(['git', 'init', '-q', root], check=True)
        r = subprocess.run([sys.executable, os.path.join(root, 'scripts', 'check-tree'), check],
                           cwd=root, capture_output=True, text=True)
        return r.returncode, sorted(r.stdout.splitlines())


def main():
    cases = [
        ('tests', dict(FILES, **{'lib/long.cpp': LONG,
                                 'lib/test/long_test.cpp': '// Long tests.\n' + LONG[18:]}), [
            'lib/bad_bench.cpp: its opening comment names lib/bench/gone_bench.cpp, which does not exist',
            'lib/bad_fixture.cpp: its opening comment names test/golden/gone.png, which does not exist',
            'lib/bad_test.cpp: its opening comment names lib/test/missing_test.cpp, which does not exist',
            'lib/bare.cpp: opens with no comment saying what it holds and where it is tested',
        ] + long_function_problems()),
        ('deps', DEPS_FILES, DEPS_WANT),
    ]
    failed = False
    for check, files, want in cases:
        status, got = run(files, check)
        if status != 1 or got != sorted(want):
            print('check-tree %s: status %d' % (check, status))
            print('\n'.join(got))
            failed = True
    # The same tree without its faults is clean: the tests, the helper and the program of a
    # folder on its own are no cycle.
    clean = dict(DEPS_FILES)
    clean['high/high.cpp'] = '#include "high/high.h"\nint high() { return 2; }\n'
    clean['mid/CMakeLists.txt'] = 'kivo_library(mid SOURCES mid.cpp DEPS low)\n' \
                                  'kivo_program(mid_tool SOURCES tools/tool.cpp DEPS mid)\n'
    clean['ring2/CMakeLists.txt'] = 'kivo_library(ring2 SOURCES ring2.cpp)\n'
    clean['codec/fast/fast.cpp'] = 'int f;\n'
    clean['pic/pic.cpp'] = 'int p;\n'
    status, got = run(clean, 'deps')
    if status != 0 or got != ['check-tree: deps: clean']:
        print('check-tree deps on the clean tree: status %d' % status)
        print('\n'.join(got))
        failed = True
    failed |= not statics_found()
    if failed:
        sys.exit(1)
    print('check-tree: finds every missing path, opening comment and long function\'s paragraph, '
          'undeclared include, internal header used elsewhere, cycle and process-wide variable '
          'of src/app, and nothing else')


# `statics`: src/app objects with constants only are clean; a variable the program writes (a
# global, a function's own static, a thread's) is found, in a library's object but not in a
# test's; the allowed ones pass.
STATIC_SOURCES = {
    'good': 'constexpr int table[] = {1, 2, 3};\nconst char* const name = "x";\n'
            'int f(int i) { return table[i]; }\n',
    'bad': 'namespace app { int count; namespace { int hidden = 3; }\n'
           'int* g() { static int kept; thread_local int own; hidden++; own++; return &kept; }\n'
           'int wake_proc_of() { return 0; } }\n'
           'namespace app { namespace { void (*wake_proc)() = nullptr; } '
           'void* h() { return (void*)&wake_proc; } }\n',
}
STATICS_WANT = [
    'src/app/x/CMakeFiles/x.dir/bad.cpp.o: process-wide variable %s (a record of the App, or a '
    'constant)' % n
    for n in ['app::count', 'app::(anonymous namespace)::hidden', 'app::g()::kept', 'app::g()::own']]


def statics_found():
    with tempfile.TemporaryDirectory() as build:
        objs = {}
        for name, text in STATIC_SOURCES.items():
            src = os.path.join(build, name + '.cpp')
            with open(src, 'w') as f:
                f.write(text)
            objs[name] = src + '.o'
            subprocess.run(['c++', '-O1', '-c', src, '-o', objs[name]], check=True)
        lib = os.path.join(build, 'src/app/x/CMakeFiles/x.dir')
        test = os.path.join(build, 'src/app/x/CMakeFiles/x_test.dir')
        os.makedirs(lib)
        os.makedirs(test)
        for i in range(100):
            shutil.copy(objs['good'], os.path.join(lib, 'good%d.cpp.o' % i))
        shutil.copy(objs['bad'], os.path.join(test, 'bad.cpp.o'))
        r = subprocess.run([sys.executable, SCRIPT, 'statics', build], capture_output=True,
                           text=True)
        ok = r.returncode == 0 and r.stdout.splitlines() == ['check-tree: statics: clean']
        shutil.copy(objs['bad'], os.path.join(lib, 'bad.cpp.o'))
        r2 = subprocess.run([sys.executable, SCRIPT, 'statics', build], capture_output=True,
                            text=True)
        ok2 = r2.returncode == 1 and sorted(r2.stdout.splitlines()) == sorted(STATICS_WANT)
        if not ok or not ok2:
            print('check-tree statics: status %d, %d' % (r.returncode, r2.returncode))
            print(r.stdout + r2.stdout)
        return ok and ok2


main()
