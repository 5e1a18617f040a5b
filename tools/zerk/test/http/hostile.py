# Hostile clients for the HTTP server's tests, plain or over TLS.
#   python3 hostile.py PORT readers N [tls]
# opens N connections with a small receive buffer, sends each 2,000 pipelined requests and never
# reads; prints "sent", then "ended" once the server has closed every one of them (waiting at
# most a minute for each).
#   python3 hostile.py PORT halves N
# opens N TLS connections and sends on each the first 15 bytes of a record, then nothing; prints
# "sent", then "ended" as above.
#   python3 hostile.py PORT stoppers N PATH CLOSED FIFO
# opens N connections with a small receive buffer, asks each for PATH once and never reads;
# prints "answering" once the server has begun every answer, then "closed K" once the server
# has closed (or reset) at least CLOSED of them (K of them by then), or after a minute; then
# keeps the rest open until something opens the named pipe FIFO for writing and closes it.
#   python3 hostile.py PORT burst N [tls]
# connects N clients at once, then has each send two requests in one go and a third after the
# answers, keep-alive; prints how many got all three answers, in order.
#   python3 hostile.py PORT slow N
# connects N TLS clients one after another, each sending its hello and reading the server's
# flight, and holds their last flight: prints "flights", waits for a line on its input, then has
# each send its Finished with a request; prints "A answered, C closed".
import asyncio
import os
import select
import socket
import ssl
import sys
import time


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


def stoppers(port, n, path, closed_wanted, fifo):
    request = ("GET %s HTTP/1.1\r\nHost: a\r\n\r\n" % path).encode()
    socks = []
    for _ in range(n):
        s = connect(port, False, 4096)
        s.sendall(request)
        socks.append(s)
    for s in socks:
        p = select.poll()
        p.register(s.fileno(), select.POLLIN)
        p.poll(60000)
    print("answering", flush=True)
    closed = set()
    p = select.poll()
    for s in socks:
        p.register(s.fileno(), select.POLLRDHUP | select.POLLHUP | select.POLLERR)
    deadline = time.monotonic() + 60
    while len(closed) < closed_wanted and time.monotonic() < deadline:
        for fd, _ in p.poll(1000):
            closed.add(fd)
            p.unregister(fd)
    print("closed %d" % len(closed), flush=True)
    with open(fifo) as f:
        f.read()
    for s in socks:
        s.close()


def slow(port, n):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    clients = []
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", port))
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = ctx.wrap_bio(incoming, outgoing)
        while True:
            try:
                tls.do_handshake()  # done once the server's flight is in: the Finished waits
                break
            except ssl.SSLWantReadError:
                s.sendall(outgoing.read())
                incoming.write(s.recv(65536))
        clients.append((s, incoming, outgoing, tls))
    print("flights", flush=True)
    sys.stdin.readline()
    answered = closed = 0
    for s, incoming, outgoing, tls in clients:
        got = b""
        try:
            tls.write(b"GET /x HTTP/1.1\r\nHost: a\r\n\r\n")
            s.sendall(outgoing.read())
            while not got.endswith(b"\r\n\r\n/x"):
                try:
                    got += tls.read(65536)
                except ssl.SSLWantReadError:
                    data = s.recv(65536)
                    if not data:
                        break
                    incoming.write(data)
        except (OSError, ssl.SSLError):
            pass
        if got.startswith(b"HTTP/1.1 200 "):
            answered += 1
        else:
            closed += 1
        s.close()
    print("%d answered, %d closed" % (answered, closed), flush=True)


async def one_client(port, tls, opened):
    ctx = None
    if tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", port, ssl=ctx)
    except OSError:
        opened.append(False)
        return False
    opened.append(True)
    while len(opened) < opened_wanted:
        await asyncio.sleep(0.01)

    async def answer():
        head = await reader.readuntil(b"\r\n\r\n")
        length = int(head.split(b"Content-Length: ")[1].split(b"\r\n")[0])
        return head.split(b" ")[1] + b" " + await reader.readexactly(length)

    try:
        writer.write(b"GET /1 HTTP/1.1\r\nHost: a\r\n\r\nGET /2 HTTP/1.1\r\nHost: a\r\n\r\n")
        got = [await answer(), await answer()]
        writer.write(b"GET /3 HTTP/1.1\r\nHost: a\r\n\r\n")
        got.append(await answer())
        writer.close()
        return got == [b"200 /1", b"200 /2", b"200 /3"]
    except (OSError, asyncio.IncompleteReadError, IndexError, ValueError):
        return False


opened_wanted = 0


async def burst(port, n, tls):
    global opened_wanted
    opened_wanted = n
    opened = []
    results = await asyncio.gather(*(one_client(port, tls, opened) for _ in range(n)))
    print(sum(1 for r in results if r), flush=True)


def main():
    port, what = int(sys.argv[1]), sys.argv[2]
    tls = "tls" in sys.argv[3:]
    if what == "readers":
        readers(port, int(sys.argv[3]), tls)
    elif what == "halves":
        halves(port, int(sys.argv[3]))
    elif what == "stoppers":
        stoppers(port, int(sys.argv[3]), sys.argv[4], int(sys.argv[5]), sys.argv[6])
    elif what == "slow":
        slow(port, int(sys.argv[3]))
    elif what == "burst":
        asyncio.run(burst(port, int(sys.argv[3]), "tls" in sys.argv[4:]))


main()
