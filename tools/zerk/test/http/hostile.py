# Hostile clients for the HTTP server's tests, plain or over TLS.
#   python3 hostile.py PORT readers N [tls]
# opens N connections with a small receive buffer, sends each 2,000 pipelined requests and never
# reads; prints "sent", then "ended" once the server has closed every one of them (waiting at
# most a minute for each).
#   python3 hostile.py PORT halves N
# opens N TLS connections and sends on each the first 15 bytes of a record, then nothing; prints
# "sent", then "ended" as above.
import os
import select
import socket
import ssl
import sys


def connect(port, tls, rcvbuf=None):
    s = socket.socket()
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.connect(("127.0.0.1", port))
    if not tls:
        return s
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx.wrap_socket(s)


def readers(port, n, tls):
    request = b"GET /b HTTP/1.1\r\nHost: a\r\n\r\n" * 2000
    socks = []
    for _ in range(n):
        s = connect(port, tls, 4096)
        s.setblocking(False)
        at = 0
        while at < len(request):
            try:
                at += s.send(request[at:at + 16384])
            except (BlockingIOError, ssl.SSLWantWriteError, ssl.SSLWantReadError):
                break
        socks.append(s)
    print("sent", flush=True)
    wait_ended(socks)


def wait_ended(socks):
    for s in socks:
        p = select.poll()
        p.register(s.fileno(), select.POLLRDHUP | select.POLLHUP | select.POLLERR)
        if not p.poll(60000):
            print("still open", flush=True)
            return
    print("ended", flush=True)


def halves(port, n):
    socks = []
    for _ in range(n):
        s = connect(port, True)
        os.write(s.fileno(), b"\x17\x03\x03\x00\x40" + bytes(10))
        socks.append(s)
    print("sent", flush=True)
    wait_ended(socks)


def main():
    port, what = int(sys.argv[1]), sys.argv[2]
    tls = "tls" in sys.argv[3:]
    if what == "readers":
        readers(port, int(sys.argv[3]), tls)
    elif what == "halves":
        halves(port, int(sys.argv[3]))


main()
