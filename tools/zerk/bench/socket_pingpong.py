# The plain reference for the bus: length-prefixed frames over a Unix socket pair between two
# processes, one way N times (throughput) and there and back N times (latency).
import os, socket, struct, sys, time

mode, n = sys.argv[1], int(sys.argv[2])
a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)

def send(s, body):
    s.sendall(struct.pack("<I", len(body)) + body)

def recv(s, buf):
    while len(buf[0]) < 4:
        buf[0] += s.recv(65536)
    size = struct.unpack("<I", buf[0][:4])[0]
    while len(buf[0]) < 4 + size:
        buf[0] += s.recv(65536)
    body, buf[0] = buf[0][4:4 + size], buf[0][4 + size:]
    return body

frame = b'{"op":"event","seq":1,"t":0.0,"at":0.0,"name":"b.n","job":"x","subs":[1],"data":1}'
if os.fork() == 0:
    buf = [b""]
    for i in range(n):
        body = recv(b, buf)
        if mode == "latency":
            send(b, body)
    os._exit(0)
start = time.monotonic()
buf = [b""]
for i in range(n):
    send(a, frame)
    if mode == "latency":
        recv(a, buf)
os.wait()
print("%.6f" % (time.monotonic() - start))
