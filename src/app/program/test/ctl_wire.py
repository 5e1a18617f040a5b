# The control port's wire as a client speaks it: frames of a little-endian length and a body,
# and the socket's name for a home. Shared by the window tests that drive the built program
# (ctl_window_test.py, notice_desktop_test.py).
import socket
import struct


def home_hash(home):
    h = 0xcbf29ce484222325
    for b in home.encode():
        h ^= b
        h = (h * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return ((h >> 32) ^ h) & 0xFFFFFFFF


def recv_exact(s, n):
    out = b""
    while len(out) < n:
        part = s.recv(n - len(out))
        if not part:
            return None
        out += part
    return out


def frame(s):
    head = recv_exact(s, 4)
    if head is None:
        return None
    (n,) = struct.unpack("<I", head)
    body = recv_exact(s, n)
    return None if body is None else body.decode("utf-8", "replace")


def raw(path, body, timeout=20):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.connect(path)
    if isinstance(body, str):
        body = body.encode()
    s.sendall(struct.pack("<I", len(body)) + body)
    try:
        return frame(s)
    finally:
        s.close()
