#!/usr/bin/python3
"""scripts/check-tree tests on a small tree of its own: every path an opening comment names
must exist (test files, benchmarks, fixtures beside the component), and prose with slashes in
it is not taken for a path."""
import os
import shutil
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                      'scripts', 'check-tree')

FILES = {
    'lib/CMakeLists.txt': '',
    'lib/test/lib_test.cpp': 'int t;\n',
    'lib/test/golden/pic.png': '',
    'lib/bench/lib_bench.cpp': 'int b;\n',
    'lib/good.cpp': '// Covered by lib/test/lib_test.cpp; speed in lib/bench/lib_bench.cpp; the\n'
                    '// picture test/golden/pic.png, read and/or written 0b/0o as I/O.\nint g;\n',
    'lib/test/fixture_user.cpp': '// Compared with test/golden/pic.png.\nint f;\n',
    'lib/bad_test.cpp': '// Covered by lib/test/missing_test.cpp.\nint x;\n',
    'lib/bad_bench.cpp': '// Speed in lib/bench/gone_bench.cpp.\nint y;\n',
    'lib/bad_fixture.cpp': '// Compared with test/golden/gone.png.\nint z;\n',
    'lib/later.cpp': 'int w;\n// lib/test/not_in_the_opening_comment.cpp\n',
}


def main():
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, 'scripts'))
        shutil.copy(SCRIPT, os.path.join(root, 'scripts', 'check-tree'))
        for path, text in FILES.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), 'w') as f:
                f.write(text)
        subprocess.run(['git', 'init', '-q', root], check=True)
        r = subprocess.run([sys.executable, os.path.join(root, 'scripts', 'check-tree'), 'tests'],
                           cwd=root, capture_output=True, text=True)
        got = sorted(r.stdout.splitlines())
        want = sorted([
            'lib/bad_bench.cpp: its opening comment names lib/bench/gone_bench.cpp, which does not exist',
            'lib/bad_fixture.cpp: its opening comment names test/golden/gone.png, which does not exist',
            'lib/bad_test.cpp: its opening comment names lib/test/missing_test.cpp, which does not exist',
        ])
        if r.returncode != 1 or got != want:
            print('status', r.returncode)
            print('\n'.join(got))
            sys.exit(1)
    print('check-tree tests: finds every missing path and nothing else')


main()
