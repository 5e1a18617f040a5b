#!/usr/bin/python3
"""Makes picture fixtures and their expected pixels in a folder, for the picture tests.

    make_fixtures.py OUT_DIR [png|jpeg|gif|bmp|webp]...   (all formats when none is named)

Writes OUT_DIR/manifest: one line per case, "name file expected tolerance", where expected is a
file of straight RGBA pixels preceded by "width height\n" (or "-" when decoding must fail) and
tolerance the largest per-channel difference allowed. PNG files are written here, chunk by chunk,
with zlib, so every colour type, bit depth, interlacing and transparency chunk is covered, and
their expected pixels follow the PNG standard's sample rules. JPEG files come from cjpeg and
are compared with djpeg; GIF and BMP files come from PIL or ImageMagick and are compared with
PIL's decoding; WebP files come from cwebp, and from vpxenc wrapped in RIFF here, and are
compared with dwebp.
"""
import os
import random
import struct
import subprocess
import sys
import zlib

from PIL import Image

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)
manifest = []
rng = random.Random(7)


def write_expected(name, w, h, rgba):
    path = os.path.join(OUT, name + ".rgba")
    with open(path, "wb") as f:
        f.write(b"%d %d\n" % (w, h))
        f.write(bytes(rgba))
    return path


def add(name, path, expected, tolerance=0):
    manifest.append("%s %s %s %d" % (name, path, expected, tolerance))


# ---- PNG -------------------------------------------------------------------------------------

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def pack_row(samples, depth):
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out, acc, n = bytearray(), 0, 0
    for s in samples:
        acc = (acc << depth) | s
        n += depth
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)


def filtered(rows, bpp):
    """Rows with filter types cycling through all five."""
    out, prev = bytearray(), bytes(len(rows[0])) if rows else b""
    for i, row in enumerate(rows):
        ft = i % 5
        line = bytearray()
        for x, v in enumerate(row):
            a = row[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if ft == 0: p = 0
            elif ft == 1: p = a
            elif ft == 2: p = b
            elif ft == 3: p = (a + b) // 2
            else:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                p = a if pa <= pb and pa <= pc else b if pb <= pc else c
            line.append((v - p) & 255)
        out += bytes([ft]) + line
        prev = row
    return bytes(out)


def make_png(name, w, h, color, depth, interlace=0, trns=None, palette=None, crc_fault=None, ihdr=None):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[color]
    maxv = (1 << depth) - 1
    limit = len(palette) - 1 if palette else maxv
    px = [[[rng.randint(0, limit if color == 3 else maxv) for _ in range(channels)] for _ in range(w)] for _ in range(h)]
    if trns is not None and color in (0, 2):
        px[0][0] = list(trns)   # make sure the key occurs
    bpp = max(1, channels * depth // 8)
    data = b""
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in passes:
        rows = []
        for y in range(y0, h, dy):
            samples = []
            for x in range(x0, w, dx):
                samples += px[y][x]
            if samples:
                rows.append(pack_row(samples, depth))
        if rows:
            data += filtered(rows, bpp)
    body = struct.pack(">IIBBBBB", w, h, depth, color, 0, 0, interlace) if ihdr is None else ihdr
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", body)
    if palette:
        png += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if trns is not None:
        if color == 3:
            png += chunk(b"tRNS", bytes(trns))
        else:
            png += chunk(b"tRNS", b"".join(struct.pack(">H", v) for v in trns))
    png += chunk(b"tEXt", b"Comment\x00made for the tests")
    z = zlib.compress(data, 9)
    idat = [z[i:i + 997] for i in range(0, len(z), 997)]
    for part in idat:
        png += chunk(b"IDAT", part)
    png += chunk(b"IEND", b"")
    if crc_fault:
        at = png.find(crc_fault) + len(crc_fault)
        length = struct.unpack(">I", png[at - 8:at - 4])[0]
        png = png[:at + length] + bytes([png[at + length] ^ 1]) + png[at + length + 1:]
    path = os.path.join(OUT, name + ".png")
    open(path, "wb").write(png)

    def to8(v):
        return v if depth == 8 else v >> 8 if depth == 16 else v * 255 // maxv

    rgba = []
    for y in range(h):
        for x in range(w):
            s = px[y][x]
            if color == 0:
                g = to8(s[0])
                a = 0 if trns is not None and s[0] == trns[0] else 255
                rgba += [g, g, g, a]
            elif color == 2:
                a = 0 if trns is not None and list(s) == list(trns) else 255
                rgba += [to8(s[0]), to8(s[1]), to8(s[2]), a]
            elif color == 3:
                r, g, b = palette[s[0]]
                a = trns[s[0]] if trns is not None and s[0] < len(trns) else 255
                rgba += [r, g, b, a]
            elif color == 4:
                g = to8(s[0])
                rgba += [g, g, g, to8(s[1])]
            else:
                rgba += [to8(v) for v in s]
    return path, write_expected(name, w, h, rgba)


def png_cases():
    for color, depths in ((0, (1, 2, 4, 8, 16)), (2, (8, 16)), (3, (1, 2, 4, 8)), (4, (8, 16)), (6, (8, 16))):
        for depth in depths:
            for interlace in (0, 1):
                for w, h in ((1, 1), (5, 3), (37, 19)):
                    name = "png-c%d-d%d-i%d-%dx%d" % (color, depth, interlace, w, h)
                    palette = None
                    if color == 3:
                        palette = [(rng.randint(0, 255), rng.randint(0, 255), rng.randint(0, 255))
                                   for _ in range(min(1 << depth, 7))]
                    path, exp = make_png(name, w, h, color, depth, interlace, palette=palette)
                    add(name, path, exp)
    maxg = (1 << 16) - 1
    for name, color, depth, trns, palette in (
            ("png-trns-grey16", 0, 16, (0x1234,), None),
            ("png-trns-grey2", 0, 2, (1,), None),
            ("png-trns-rgb8", 2, 8, (10, 20, 30), None),
            ("png-trns-rgb16", 2, 16, (300, 20, maxg), None),
            ("png-trns-palette", 3, 4, (0, 128, 255), [(i * 20, 255 - i * 20, i) for i in range(9)])):
        path, exp = make_png(name, 23, 11, color, depth, 0, trns=trns, palette=palette)
        add(name, path, exp)
        path, exp = make_png(name + "-i", 23, 11, color, depth, 1, trns=trns, palette=palette)
        add(name + "-i", path, exp)
    # Faults: a wrong IDAT CRC fails; wrong tEXt or IEND CRCs do not matter.
    path, exp = make_png("png-bad-idat-crc", 8, 8, 2, 8, crc_fault=b"IDAT")
    add("png-bad-idat-crc", path, "-")
    path, exp = make_png("png-bad-text-crc", 8, 8, 2, 8, crc_fault=b"tEXt")
    add("png-bad-text-crc", path, exp)
    for label, body in (("interlace2", struct.pack(">IIBBBBB", 4, 4, 8, 2, 0, 0, 2)),
                        ("compression1", struct.pack(">IIBBBBB", 4, 4, 8, 2, 1, 0, 0)),
                        ("colour5", struct.pack(">IIBBBBB", 4, 4, 8, 5, 0, 0, 0)),
                        ("rgb-depth4", struct.pack(">IIBBBBB", 4, 4, 4, 2, 0, 0, 0)),
                        ("giant", struct.pack(">IIBBBBB", 8192, 8193, 8, 2, 0, 0, 0))):
        path, _ = make_png("png-bad-" + label, 4, 4, 2, 8, ihdr=body)
        add("png-bad-" + label, path, "-")


# ---- Reference-tool pictures ----------------------------------------------------------------

def photo(w, h, seed):
    r = random.Random(seed)
    img = Image.new("RGB", (w, h))
    pix = img.load()
    cx, cy = r.randint(0, w), r.randint(0, h)
    for y in range(h):
        for x in range(w):
            d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
            pix[x, y] = (int(128 + 120 * ((x * 7 + y * 3) % 97) / 97) % 256,
                         int(d * 3) % 256, (x * y + r.randint(0, 20)) % 256)
    return img


def rgba_of(img):
    img = img.convert("RGBA")
    return img.size[0], img.size[1], list(img.tobytes())


def run(*cmd):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout


def read_pnm(data):
    """Binary PGM, PPM or PAM into (w, h, RGBA list)."""
    if data.startswith(b"P7"):
        header, _, rest = data.partition(b"ENDHDR\n")
        fields = dict(l.split(b" ", 1) for l in header.split(b"\n")[1:] if b" " in l)
        w, h, depth = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), int(fields[b"DEPTH"])
        px = rest[:w * h * depth]
    else:
        parts = data.split(maxsplit=4)
        kind, w, h, px = parts[0], int(parts[1]), int(parts[2]), parts[4]
        depth = 1 if kind == b"P5" else 3
        px = px[:w * h * depth]
    out = []
    for i in range(w * h):
        s = px[i * depth:(i + 1) * depth]
        if depth == 1: out += [s[0], s[0], s[0], 255]
        elif depth == 2: out += [s[0], s[0], s[0], s[1]]
        elif depth == 3: out += [s[0], s[1], s[2], 255]
        else: out += list(s)
    return w, h, out


def jpeg_cases():
    src = os.path.join(OUT, "photo.ppm")
    photo(61, 43, 1).save(src)
    grey = os.path.join(OUT, "grey.pgm")
    photo(40, 17, 2).convert("L").save(grey)
    cases = [("jpeg-baseline-420", src, ["-sample", "2x2,1x1,1x1"]),
             ("jpeg-baseline-444", src, ["-sample", "1x1,1x1,1x1"]),
             ("jpeg-baseline-422", src, ["-sample", "2x1,1x1,1x1"]),
             ("jpeg-baseline-440", src, ["-sample", "1x2,1x1,1x1"]),
             ("jpeg-optimized", src, ["-optimize"]),
             ("jpeg-progressive", src, ["-progressive"]),
             ("jpeg-progressive-444", src, ["-progressive", "-sample", "1x1,1x1,1x1"]),
             ("jpeg-restart", src, ["-restart", "1"]),
             ("jpeg-restart-progressive", src, ["-progressive", "-restart", "2"]),
             ("jpeg-quality-100", src, ["-quality", "100"]),
             ("jpeg-quality-10", src, ["-quality", "10"]),
             ("jpeg-grey", grey, []),
             ("jpeg-grey-progressive", grey, ["-progressive"])]
    for name, source, args in cases:
        path = os.path.join(OUT, name + ".jpg")
        run("cjpeg", *args, "-outfile", path, source)
        w, h, rgba = read_pnm(run("djpeg", "-nosmooth", "-dct", "int", "-pnm", path))
        add(name, path, write_expected(name, w, h, rgba), 3)
    # Adobe CMYK (inverted ink values), compared with ImageMagick's conversion back to RGB.
    path = os.path.join(OUT, "jpeg-adobe-cmyk.jpg")
    run("convert", src, "-colorspace", "CMYK", path)
    raw = run("convert", path, "-colorspace", "sRGB", "-depth", "8", "rgba:-")
    add("jpeg-adobe-cmyk", path, write_expected("jpeg-adobe-cmyk", 61, 43, list(raw)), 4)
    path = os.path.join(OUT, "jpeg-arithmetic.jpg")
    run("cjpeg", "-arithmetic", "-outfile", path, src)
    add("jpeg-arithmetic", path, "-")


def gif_cases():
    img = photo(33, 21, 3).convert("P", palette=Image.ADAPTIVE, colors=64)
    for name, kwargs in (("gif-plain", {}), ("gif-interlaced", {"interlace": True}),
                         ("gif-transparent", {"transparency": 0})):
        path = os.path.join(OUT, name + ".gif")
        img.save(path, **kwargs)
        im = Image.open(path)
        w, h, rgba = rgba_of(im)
        add(name, path, write_expected(name, w, h, rgba))
    # An animation decodes as its first frame.
    frames = [photo(20, 12, s).convert("P", palette=Image.ADAPTIVE, colors=16) for s in (4, 5)]
    path = os.path.join(OUT, "gif-animated.gif")
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=50, loop=0)
    w, h, rgba = rgba_of(Image.open(path))
    add("gif-animated", path, write_expected("gif-animated", w, h, rgba))
    # ImageMagick's interlaced GIF of a larger picture.
    src = os.path.join(OUT, "gif-src.ppm")
    photo(70, 45, 6).save(src)
    path = os.path.join(OUT, "gif-magick-interlaced.gif")
    run("convert", src, "-colors", "200", "-interlace", "GIF", path)
    w, h, rgba = rgba_of(Image.open(path))
    add("gif-magick-interlaced", path, write_expected("gif-magick-interlaced", w, h, rgba))


def bmp_cases():
    base = photo(29, 13, 7)
    for name, img in (("bmp-24", base), ("bmp-8", base.convert("P", palette=Image.ADAPTIVE, colors=200)),
                      ("bmp-4", base.convert("P", palette=Image.ADAPTIVE, colors=16)),
                      ("bmp-1", base.convert("1"))):
        path = os.path.join(OUT, name + ".bmp")
        img.save(path)
        w, h, rgba = rgba_of(Image.open(path))
        add(name, path, write_expected(name, w, h, rgba))
    src = os.path.join(OUT, "bmp-src.png")
    rgba_img = base.convert("RGBA")
    a = rgba_img.load()
    for y in range(13):
        for x in range(29):
            r, g, b, _ = a[x, y]
            a[x, y] = (r, g, b, (x * 9 + y * 5) % 256)
    rgba_img.save(src)
    for name, args in (("bmp-565", ["-define", "bmp:subtype=RGB565"]),
                       ("bmp-555", ["-define", "bmp:subtype=RGB555"]),
                       ("bmp-argb8888", ["-define", "bmp:subtype=ARGB8888"]),
                       ("bmp-rle8", ["-colors", "100", "-compress", "RLE", "-type", "Palette"])):
        path = os.path.join(OUT, name + ".bmp")
        run("convert", src, *args, ("BMP3:" if "rle" in name else "BMP:") + path)
        w, h, rgba = rgba_of(Image.open(path))
        add(name, path, write_expected(name, w, h, rgba), 1 if name in ("bmp-565", "bmp-555") else 0)


def webp_cases():
    src = os.path.join(OUT, "webp-src.png")
    img = photo(53, 37, 8).convert("RGBA")
    a = img.load()
    for y in range(37):
        for x in range(53):
            r, g, b, _ = a[x, y]
            a[x, y] = (r, g, b, 255 if (x + y) % 7 else (x * 5) % 256)
    img.save(src)
    opaque = os.path.join(OUT, "webp-opaque.png")
    photo(47, 33, 9).save(opaque)
    for name, source, args in (("webp-lossless", src, ["-lossless"]),
                               ("webp-lossless-z9", src, ["-lossless", "-z", "9"]),
                               ("webp-lossless-opaque", opaque, ["-lossless", "-exact"]),
                               ("webp-near-lossless", src, ["-near_lossless", "40"]),
                               ("webp-lossy", opaque, ["-q", "75"]),
                               ("webp-lossy-simple", opaque, ["-q", "50", "-nostrong", "-f", "60"]),
                               ("webp-lossy-segments", opaque, ["-q", "30", "-segments", "4", "-sns", "100",
                                                               "-sharpness", "5", "-partition_limit", "50"]),
                               ("webp-lossy-partitions", opaque, ["-q", "90", "-pass", "3"]),
                               ("webp-lossy-alpha", src, ["-q", "70"]),
                               ("webp-lossy-alpha-raw", src, ["-q", "70", "-alpha_method", "0"]),
                               ("webp-lossy-alpha-filtered", src, ["-q", "70", "-alpha_filter", "best"])):
        path = os.path.join(OUT, name + ".webp")
        run("cwebp", "-quiet", *args, source, "-o", path)
        w, h, rgba = read_pnm(run("dwebp", "-quiet", "-pam", path, "-o", "-"))
        add(name, path, write_expected(name, w, h, rgba))
        if "lossy" in name:
            yuv = os.path.join(OUT, name + ".yuv")
            run("dwebp", "-quiet", "-yuv", path, "-o", yuv)
            manifest.append("%s-planes %s %s 0" % (name, path, yuv))


class Bool_Reader:
    """VP8's boolean entropy decoder (RFC 6386 section 7), enough to read a frame header."""

    def __init__(self, data):
        self.data, self.pos, self.range, self.count = data, 2, 255, 0
        self.value = (data[0] << 8) | data[1]

    def bit(self, prob=128):
        split = 1 + (((self.range - 1) * prob) >> 8)
        if self.value >= split << 8:
            self.range -= split
            self.value -= split << 8
            r = 1
        else:
            self.range = split
            r = 0
        while self.range < 128:
            self.value <<= 1
            self.range <<= 1
            self.count += 1
            if self.count == 8:
                self.count = 0
                self.value |= self.data[self.pos] if self.pos < len(self.data) else 0
                self.pos += 1
        return r

    def literal(self, n):
        v = 0
        for _ in range(n):
            v = (v << 1) | self.bit()
        return v

    def signed(self, n):
        if not self.bit():
            return 0
        v = self.literal(n)
        return -v if self.bit() else v


def vp8_header(frame):
    """What a VP8 key frame's header turns on: segments, filter, deltas, partitions."""
    tag = frame[0] | frame[1] << 8 | frame[2] << 16
    b = Bool_Reader(frame[10:10 + (tag >> 5)])
    b.bit(), b.bit()
    f = {"segments": b.bit()}
    if f["segments"]:
        update_map, update_data = b.bit(), b.bit()
        if update_data:
            b.bit()
            [b.signed(7) for _ in range(4)]
            [b.signed(6) for _ in range(4)]
        if update_map:
            [b.literal(8) for _ in range(3) if b.bit()]
    f["simple"], f["level"], f["sharpness"] = b.bit(), b.literal(6), b.literal(3)
    f["deltas"] = b.bit() and b.bit()
    if f["deltas"]:
        [b.signed(6) for _ in range(8)]
    f["partitions"] = 1 << b.literal(2)
    return f


def y4m(img, path):
    """One I420 frame of an RGB picture (BT.601 by PIL, chroma averaged over 2 x 2)."""
    w, h = img.size
    ycc = img.convert("YCbCr")
    cw, ch = (w + 1) // 2, (h + 1) // 2
    planes = [ycc.getchannel(0).tobytes()] + [ycc.getchannel(c).resize((cw, ch), Image.BOX).tobytes()
                                             for c in (1, 2)]
    with open(path, "wb") as f:
        f.write(b"YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C420jpeg\nFRAME\n" % (w, h) + b"".join(planes))


def vpx_webp(source, args, path):
    """The key frame vpxenc makes of a picture, in a RIFF WEBP container; its header features."""
    raw = os.path.join(OUT, "vpx.y4m")
    ivf = os.path.join(OUT, "vpx.ivf")
    y4m(source, raw)
    run("vpxenc", "--codec=vp8", "--ivf", "--quiet", "--disable-warning-prompt", "--limit=1",
        "-o", ivf, *args, raw)
    data = open(ivf, "rb").read()
    header = struct.unpack("<H", data[6:8])[0]
    size = struct.unpack("<I", data[header:header + 4])[0]
    frame = data[header + 12:header + 12 + size]
    chunk = b"VP8 " + struct.pack("<I", len(frame)) + frame + b"\0" * (len(frame) & 1)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + len(chunk)) + b"WEBP" + chunk)
    return vp8_header(frame)


def vpx_cases():
    """Key frames from vpxenc, which writes what cwebp never does: loop-filter deltas on every
    frame, segments from its real-time mode, frames at filter level 0 with deltas on, several
    token partitions, the simple filter of the other profiles. Compared with dwebp: planes
    exactly (-yuv), RGB exactly (-pam)."""
    rose = os.path.join(OUT, "rose.png")
    run("convert", "rose:", rose)
    small = Image.open(rose).convert("RGB")
    large = small.resize((150, 100), Image.LANCZOS)
    fixed = lambda q: ["--end-usage=q", "--min-q=%d" % q, "--max-q=%d" % q, "--cq-level=%d" % q]
    cases = (("rose-q30", small, fixed(30)),
             ("rose-level0", small, fixed(0)),
             ("rose-strong", large, fixed(63)),
             ("rose-partitions", large, fixed(20) + ["--token-parts=3"]),
             ("rose-four-partitions", photo(61, 90, 11), fixed(40) + ["--token-parts=2"]),
             ("rose-segments", large, ["--rt", "--cpu-used=-8", "--error-resilient=1"]),
             ("rose-segments-cbr", small, ["--rt", "--cpu-used=8", "--end-usage=cbr",
                                           "--target-bitrate=50"]),
             ("rose-simple", large, ["--profile=1"] + fixed(50)),
             ("rose-simple-level0", small, ["--profile=3"]),
             ("one-pixel", small.resize((1, 1), Image.BOX), fixed(10)),
             ("odd", photo(33, 17, 12), fixed(35)))
    seen = set()
    for name, source, args in cases:
        name = "webp-vpx-" + name
        path = os.path.join(OUT, name + ".webp")
        f = vpx_webp(source, args, path)
        seen |= {k for k in ("segments", "deltas", "simple") if f[k]}
        seen |= {"level 0 with deltas"} if f["level"] == 0 and f["deltas"] else set()
        seen |= {"partitions"} if f["partitions"] > 1 else set()
        seen |= {"strong"} if f["level"] >= 40 else set()
        w, h, rgba = read_pnm(run("dwebp", "-quiet", "-pam", path, "-o", "-"))
        add(name, path, write_expected(name, w, h, rgba))
        yuv = os.path.join(OUT, name + ".yuv")
        run("dwebp", "-quiet", "-yuv", path, "-o", yuv)
        manifest.append("%s-planes %s %s 0" % (name, path, yuv))
    want = {"segments", "deltas", "simple", "level 0 with deltas", "partitions", "strong"}
    if seen != want:
        sys.exit("vpxenc fixtures miss: %s" % ", ".join(sorted(want - seen)))


wanted = sys.argv[2:] or ["png", "jpeg", "gif", "bmp", "webp"]
for fmt in wanted:
    {"png": png_cases, "jpeg": jpeg_cases, "gif": gif_cases, "bmp": bmp_cases,
     "webp": lambda: (webp_cases(), vpx_cases())}[fmt]()
with open(os.path.join(OUT, "manifest"), "w") as f:
    f.write("\n".join(manifest) + "\n")
