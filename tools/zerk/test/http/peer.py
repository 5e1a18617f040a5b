# A small HTTP server for the http built-in's tests: cookies and repeated headers, a redirect,
# an echo of the request, and a slow answer. Prints its port, then serves until asked for /quit.
# With a certificate and its key it speaks HTTPS.
#   python3 peer.py [CERT KEY]
import http.server
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, code, body, headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        if self.path == "/cookies":
            self.answer(200, b"c", [("Set-Cookie", "a=1"), ("Set-Cookie", "b=2"),
                                    ("Vary", "Accept"), ("Vary", "Origin")])
        elif self.path == "/redirect":
            self.answer(302, b"", [("Location", "/final"), ("X-First", "1")])
        elif self.path == "/to-plain":
            self.answer(302, b"", [("Location", "http://127.0.0.1:%d/final" % port)])
        elif self.path == "/final":
            self.answer(200, b"landed", [("X-Final", "yes")])
        elif self.path == "/slow":
            time.sleep(3)
            self.answer(200, b"late")
        elif self.path == "/none":
            self.answer(204, b"")
        elif self.path == "/same":
            self.answer(304, b"")
        elif self.path == "/quit":
            self.answer(200, b"")
            threading.Thread(target=server.shutdown).start()
        else:
            self.answer(404, b"no such page")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        text = "%s|%s|%s|%s" % (self.command, self.headers.get("Content-Type"),
                                self.headers.get("X"), body.decode())
        self.answer(200, text.encode())

    do_PUT = do_POST
    do_DELETE = do_POST


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if len(sys.argv) == 3:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
port = server.server_address[1]
print(port, flush=True)
server.serve_forever()
