#!/usr/bin/python3
"""Makes the web-font fixtures of woff_test.cpp from fonts installed by Debian, with encoders
that are not ours: fontTools (WOFF and WOFF2, also a two-font collection) and woff2_compress.
Writes <name>.src (the plain font) beside each <name>.woff / <name>.woff2 in OUTDIR; fonts are
subset first so the run stays short.

  make_woff.py OUTDIR
"""
import logging
import os
import shutil
import subprocess
import sys

from fontTools import subset
from fontTools.ttLib import TTFont
from fontTools.ttLib.ttCollection import TTCollection
from fontTools.ttLib import woff2

logging.disable(logging.WARNING)

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
SOURCES = {
    'dejavu': '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf',
    'dejavubold': '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf',
    'gyre': '/usr/share/texmf/fonts/opentype/public/tex-gyre/texgyreheros-regular.otf',
}
TEXT = ''.join(chr(c) for c in range(0x20, 0x17F)) + '–—‘’“”•…€→≤≥'


def subset_font(src, dst):
    opts = subset.Options()
    opts.glyph_names = True
    opts.notdef_outline = True
    opts.name_IDs = ['*']
    opts.layout_features = ['*']
    f = TTFont(src, recalcTimestamp=False)
    s = subset.Subsetter(opts)
    s.populate(text=TEXT)
    s.subset(f)
    f.save(dst)


for name, src in SOURCES.items():
    plain = os.path.join(out, name + '.src')
    subset_font(src, plain)
    for flavor in ('woff', 'woff2'):
        f = TTFont(plain, recalcTimestamp=False) # head.modified as in the source
        f.flavor = flavor
        f.save(os.path.join(out, f'{name}.fonttools.{flavor}'))
    if name != 'gyre':
        # woff2_compress writes <input stem>.woff2 beside its input.
        tmp = os.path.join(out, name + '.ttf')
        shutil.copy(plain, tmp)
        subprocess.run(['woff2_compress', tmp], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        os.replace(os.path.join(out, name + '.woff2'), os.path.join(out, name + '.wc.woff2'))
        os.remove(tmp)

# The hmtx transform too (fontTools leaves hmtx as it is unless asked).
woff2.compress(os.path.join(out, 'dejavu.src'), os.path.join(out, 'dejavu.hmtx.woff2'),
               transform_tables={'glyf', 'loca', 'hmtx'})

# A two-font collection, as a plain TTC and as WOFF2 (fontTools writes no WOFF2 collections).
c = TTCollection()
c.fonts = [TTFont(os.path.join(out, n + '.src'), recalcTimestamp=False)
           for n in ('dejavu', 'dejavubold')]
c.save(os.path.join(out, 'pair.src'))
tmp = os.path.join(out, 'pair.ttc')
shutil.copy(os.path.join(out, 'pair.src'), tmp)
subprocess.run(['woff2_compress', tmp], check=True, stdout=subprocess.DEVNULL,
               stderr=subprocess.DEVNULL)
os.replace(os.path.join(out, 'pair.woff2'), os.path.join(out, 'pair.wc.woff2'))
os.remove(tmp)
