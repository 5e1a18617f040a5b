# A stand-in for the feedback endpoint on the loopback address: GET <base>/ticket answers with the
# JSON in DIR/ticket.json; POST <base> checks the proof of work of the body's ticket and nonce
# (the bits from ticket.json) and appends the body to DIR/posted, answering 204 when the proof
# holds and 400 when it does not. Writes its port to DIR/port. Used by feedback_test.cpp.
#   feedback_peer.py DIR
import hashlib
import http.server
import json
import os
import sys

folder = sys.argv[1]


class Peer(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(folder, "ticket.json"), "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with open(os.path.join(folder, "posted"), "ab") as f:
            f.write(body + b"\n")
        bits = json.load(open(os.path.join(folder, "ticket.json")))["bits"]
        sent = json.loads(body)
        digest = hashlib.sha256((sent["ticket"] + ":" + sent["nonce"]).encode()).digest()
        ok = int.from_bytes(digest, "big") >> (256 - bits) == 0
        self.send_response(204 if ok else 400)
        self.end_headers()


server = http.server.HTTPServer(("127.0.0.1", 0), Peer)
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
server.serve_forever()
