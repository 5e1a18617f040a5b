#!/usr/bin/python3
# Reference answers from python3's own libraries for the differential tests of the zerk core
# library (tools/zerk/core/test/reference_test.cpp). Prints one case a line: the input and the
# expected answer as hex, separated by a tab, then a tab and a short kind; an expected answer of
# "!" means the input must be refused. Cases come from a fixed seed.
#   python_reference.py json|encode|date
import base64
import hashlib
import hmac
import json
import math
import os
import random
import struct
import sys
import time
import urllib.parse

rng = random.Random(20240517)
sys.setrecursionlimit(20000)  # documents nest 600 deep, and each level takes a few frames
INT_MIN, INT_MAX = -(2**63), 2**63 - 1
MAX_DEPTH = 512


def emit(kind, inp, out):
    if isinstance(inp, str):
        inp = inp.encode("utf-8", "surrogatepass")
    if isinstance(out, str):
        out = out.encode("utf-8", "surrogatepass")
    sys.stdout.write(inp.hex() + "\t" + ("!" if out is None else out.hex()) + "\t" + kind + "\n")


# --- JSON: what zerk writes back after reading a document, or None when it must refuse it ---


class Refused(Exception):
    pass


def zerk_value(v, depth=0):
    """The value as zerk holds it: ints past 64 bits become floats; refusals raise."""
    if depth > MAX_DEPTH:
        raise Refused()
    if isinstance(v, bool) or v is None:
        return v
    if isinstance(v, int):
        return v if INT_MIN <= v <= INT_MAX else zerk_value(float(v), depth)
    if isinstance(v, float):
        if math.isinf(v) or math.isnan(v):
            raise Refused()
        return v
    if isinstance(v, str):
        try:
            v.encode("utf-8")
        except UnicodeEncodeError:  # a lone surrogate
            raise Refused()
        return v
    if isinstance(v, list):
        return [zerk_value(x, depth + 1) for x in v]
    return {zerk_value(k, depth + 1): zerk_value(x, depth + 1) for k, x in v.items()}


def zerk_json(text):
    try:
        v = json.loads(text)
        v = zerk_value(v)
    except (ValueError, Refused):
        return None
    out = json.dumps(v, separators=(",", ":"), ensure_ascii=False)
    return out.replace("\x7f", "\\u007f")


def edge_floats():
    vals = [0.0, -0.0, 5e-324, -5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
            1e16, 1e15, 9007199254740992.0, 9007199254740993.0, 0.1, 0.30000000000000004,
            1e-5, 1e-4, 123456789012345678e-30]
    for _ in range(400):
        bits = rng.getrandbits(64)
        d = struct.unpack("<d", struct.pack("<Q", bits))[0]
        if not (math.isinf(d) or math.isnan(d)):
            vals.append(d)
    return vals


def json_cases():
    texts = []
    for d in edge_floats():
        texts += [repr(d), "%.17g" % d, "%.25e" % d, "[%r]" % d]
    for v in [0, -1, 2**53, 2**53 + 1, 2**63 - 1, -(2**63), 2**63, -(2**63) - 1, 2**64,
              10**30, -(10**30), 2**47, 2**47 - 1, -(2**47), -(2**47) - 1]:
        texts += [str(v), "[%d]" % v]
    texts += ["-0", "-0.0", "0e0", "1E2", "1e+2", "1e-2", "1e400", "-1e400", "1e-400", "01",
              "-", "1.", ".5", "+1", "0x10", "NaN", "Infinity", "-Infinity", "1.5e308", "2e308"]
    for depth in (1, 100, 511, 512, 513, 600):
        texts.append("[" * depth + "1" + "]" * depth)
        texts.append('{"a":' * depth + "1" + "}" * depth)
    alphabet = ["a", "é", "東", "🙂", "\\n", "\\t", "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\r",
                "\\u0000", "\\u001f", "\\u007f", "\\u00e9", "\\ud83d\\ude42", "\\ud800", "\\udfff",
                "\\ud83dx", "\x7f", " "]
    for _ in range(600):
        s = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 8)))
        texts.append('"' + s + '"')
    for raw in [b'"\xff"', b'"\xc3"', b'"\xc3\xa9"', b'"\xed\xa0\x80"', b'"\xf4\x90\x80\x80"',
                b'"\xe0\x80\xaf"', b'"\x01"', b'"\xef\xbb\xbf"']:
        texts.append(raw)
    texts += ['{"b":1,"a":2,"b":3}', '{"a":{"a":1},"a":[2]}', '{"":0}', "{}", "[]", " [ 1 , 2 ] ",
              "[1,]", '{"a":1,}', "[1 2]", "\ufeff1", "\x0c1", "\xa01", "true", "false", "null",
              "tru", "nulls"]
    # Random documents, then each with one byte changed.
    def doc(depth):
        r = rng.random()
        if depth > 3 or r < 0.3:
            return rng.choice([0, -7, 2**62, 2.5, -1e-9, True, False, None, "x", "é\n", ""])
        if r < 0.65:
            return [doc(depth + 1) for _ in range(rng.randint(0, 4))]
        return {rng.choice(["a", "b", "c", "ключ", ""]): doc(depth + 1) for _ in range(rng.randint(0, 4))}
    for _ in range(500):
        t = json.dumps(doc(0), ensure_ascii=rng.random() < 0.5,
                       indent=rng.choice([None, 0, 2]))
        texts.append(t)
        b = bytearray(t.encode())
        if b:
            b[rng.randrange(len(b))] = rng.choice(b'{}[],:"\\ 0e-.x\x00\xff')
            texts.append(bytes(b))
    for t in texts:
        raw = t if isinstance(t, bytes) else t.encode("utf-8", "surrogatepass")
        try:
            text = raw.decode("utf-8")
        except UnicodeDecodeError:
            emit("json", raw, None)
            continue
        emit("json", raw, zerk_json(text))


# --- encodings and digests ---


def encode_cases():
    for _ in range(1500):
        n = rng.choice([0, 1, 2, 3, 4, 5, 16, 57, 64, 1000])
        data = bytes(rng.getrandbits(8) for _ in range(n))
        emit("b64", data, base64.b64encode(data))
        emit("b64url", data, base64.urlsafe_b64encode(data).rstrip(b"="))
        emit("url", data, urllib.parse.quote_from_bytes(data, safe="-_.~"))
        emit("unquote", data, urllib.parse.unquote_to_bytes(data.replace(b"+", b" ")))
        emit("md5", data, hashlib.md5(data).hexdigest())
        emit("sha256", data, hashlib.sha256(data).hexdigest())
        key = bytes(rng.getrandbits(8) for _ in range(rng.choice([0, 1, 32, 64, 65, 200])))
        emit("hmac", key.hex().encode() + b":" + data, hmac.new(key, data, "sha256").hexdigest())


# --- dates: time.strftime over the C library, in UTC and in two zones ---

FORMATS = ["%Y-%m-%d %H:%M:%S", "%a %A %b %B %d %j", "%I %p %y %U %w %W", "%c | %x | %X",
           "%H%M%S%%%m", "%z"]


def date_cases():
    for zone in ["UTC", "America/New_York", "Europe/Stockholm"]:
        os.environ["TZ"] = zone
        time.tzset()
        for i in range(10000 if zone == "UTC" else 1000):
            t = rng.uniform(-(2**34), 2**34) if i % 2 else float(rng.randint(-(2**34), 2**34))
            fmt = FORMATS[i % len(FORMATS)]
            whole = math.floor(t)
            utc = zone == "UTC"
            tm = time.gmtime(whole) if utc else time.localtime(whole)
            emit("date " + zone, repr(t) + "\n" + fmt, time.strftime(fmt, tm))


{"json": json_cases, "encode": encode_cases, "date": date_cases}[sys.argv[1]]()
