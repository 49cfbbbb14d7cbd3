#!/usr/bin/python3
"""HTTP camera for the tests, on 127.0.0.1 at PORT (0: a free one); prints the port on its
first line of output. The JPEG pictures DIR/*.jpg, in name order, in a loop:
  /stream.mjpg   multipart/x-mixed-replace, FPS pictures a second
  /snapshot.jpg  one picture per request, the next one each time (also /cgi-bin/snapshot)
  /page.html     an HTML page (not a stream)
  /served        how many snapshots were served, as text
anything else is 404. With USER and PASSWORD, every request needs that Basic login. With
--tls first, it speaks HTTPS with a self-signed certificate made for the run.

usage: mjpeg_server.py [--tls] PORT DIR FPS [USER PASSWORD]
"""
import base64
import glob
import http.server
import itertools
import os
import ssl
import subprocess
import sys
import tempfile
import threading
import time

BOUNDARY = "ombrelixframe"


class Camera:
    def __init__(self, folder, fps, login):
        self.folder = folder
        self.period = 1.0 / fps
        self.login = login
        self.lock = threading.Lock()
        self.next_snapshot = 0

    def pictures(self):
        return sorted(glob.glob(os.path.join(self.folder, "*.jpg")))

    def snapshot(self):
        files = self.pictures()
        with self.lock:
            path = files[self.next_snapshot % len(files)]
            self.next_snapshot += 1
        with open(path, "rb") as f:
            return f.read()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def authorised(self):
        camera = self.server.camera
        if camera.login is None:
            return True
        if self.headers.get("Authorization") == "Basic " + camera.login:
            return True
        self.send_response(401)
        self.send_header("WWW-Authenticate", 'Basic realm="ombrelix"')
        self.send_header("Content-Length", "0")
        self.end_headers()
        return False

    def do_GET(self):
        if not self.authorised():
            return
        if self.path == "/stream.mjpg":
            self.stream()
        elif self.path in ("/snapshot.jpg", "/cgi-bin/snapshot"):
            self.reply("image/jpeg", self.server.camera.snapshot())
        elif self.path == "/served":
            self.reply("text/plain", str(self.server.camera.next_snapshot).encode())
        elif self.path == "/page.html":
            self.reply("text/html", b"<html><body>" + b"Not a camera. " * 400 + b"</body></html>")
        else:
            self.send_error(404)

    def reply(self, kind, body):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def stream(self):
        camera = self.server.camera
        self.send_response(200)
        self.send_header("Content-Type", "multipart/x-mixed-replace; boundary=" + BOUNDARY)
        self.end_headers()
        try:
            for path in itertools.cycle(camera.pictures()):
                with open(path, "rb") as f:
                    body = f.read()
                self.wfile.write(f"--{BOUNDARY}\r\nContent-Type: image/jpeg\r\n"
                                 f"Content-Length: {len(body)}\r\n\r\n".encode())
                self.wfile.write(body + b"\r\n")
                self.wfile.flush()
                time.sleep(camera.period)
        except (BrokenPipeError, ConnectionResetError):
            pass


def self_signed_context(folder, cert):
    key = os.path.join(folder, "key.pem")
    subprocess.run(["/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def main():
    args = sys.argv[1:]
    tls = args[0] == "--tls"
    if tls:
        args = args[1:]
    port, folder, fps = int(args[0]), args[1], float(args[2])
    login = None
    if len(args) > 4:
        login = base64.b64encode(f"{args[3]}:{args[4]}".encode()).decode()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    if tls:
        keys = tempfile.TemporaryDirectory()
        # The certificate goes beside the pictures, so a client can be told to trust it.
        context = self_signed_context(keys.name, os.path.join(folder, "cert.pem"))
        server.socket = context.wrap_socket(server.socket, server_side=True)
    server.camera = Camera(folder, fps, login)
    print(server.server_address[1], flush=True)
    server.serve_forever()


main()
