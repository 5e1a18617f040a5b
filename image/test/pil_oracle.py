#!/usr/bin/python3
"""Decodes a picture with PIL for the GIF and BMP fuzz targets' replay: pil_oracle.py IN OUT
writes "width height\\n" and the RGBA bytes of the first frame to OUT, or nothing when PIL
refuses the file or finds it cut short."""
import sys

from PIL import Image

try:
    with Image.open(sys.argv[1]) as im:
        im.seek(0)
        im.load()
        rgba = im.convert("RGBA")
        data = b"%d %d\n" % rgba.size + rgba.tobytes()
except Exception:
    sys.exit(0)
with open(sys.argv[2], "wb") as f:
    f.write(data)
