#!/usr/bin/env python3
"""Serves the built page (build-web/) on loopback, as a static host should:
the .br or .gz copy beside a file when the browser takes that encoding (with
Content-Encoding and the file's own Content-Type, application/wasm among
them), and nothing outside the folder.

    python3 scripts/serve-page.py [--port 8000] [--bind 127.0.0.1] FOLDER
"""
import argparse
import http.server
import os
import posixpath
import sys
import urllib.parse

TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".wasm": "application/wasm",
    ".css": "text/css; charset=utf-8",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".webmanifest": "application/manifest+json",
    ".json": "application/json",
    ".xm": "audio/xm",
}
# Encodings by preference, with the suffix of their copies.
ENCODINGS = (("br", ".br"), ("gzip", ".gz"))


def accepted(header):
    """The encodings an Accept-Encoding header takes (q=0 refuses one)."""
    taken = set()
    for part in header.split(","):
        fields = [f.strip() for f in part.split(";")]
        name = fields[0].lower()
        refused = any(f.replace(" ", "") in ("q=0", "q=0.0", "q=0.00", "q=0.000") for f in fields[1:])
        if name and not refused:
            taken.add(name)
    return taken


class PageHandler(http.server.BaseHTTPRequestHandler):
    root = "."
    server_version = "vornquix-page"

    def file_for(self):
        path = urllib.parse.urlsplit(self.path).path
        path = posixpath.normpath(urllib.parse.unquote(path))
        parts = [p for p in path.split("/") if p not in ("", ".", "..")]
        file = os.path.join(self.root, *parts)
        if os.path.isdir(file):
            file = os.path.join(file, "index.html")
        real = os.path.realpath(file)
        if not real.startswith(os.path.realpath(self.root) + os.sep) or not os.path.isfile(real):
            return None
        return real

    def send_page_file(self, with_body):
        file = self.file_for()
        if file is None or file.endswith((".gz", ".br")):
            self.send_error(404, "not found")
            return
        encoding = None
        served = file
        taken = accepted(self.headers.get("Accept-Encoding", ""))
        for name, suffix in ENCODINGS:
            if name in taken and os.path.isfile(file + suffix):
                encoding, served = name, file + suffix
                break
        size = os.path.getsize(served)
        self.send_response(200)
        self.send_header("Content-Type", TYPES.get(os.path.splitext(file)[1], "application/octet-stream"))
        self.send_header("Content-Length", str(size))
        if encoding:
            self.send_header("Content-Encoding", encoding)
        self.send_header("Vary", "Accept-Encoding")
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        if with_body:
            with open(served, "rb") as source:
                while True:
                    chunk = source.read(1 << 16)
                    if not chunk:
                        break
                    self.wfile.write(chunk)

    def do_GET(self):
        self.send_page_file(True)

    def do_HEAD(self):
        self.send_page_file(False)

    def log_message(self, format, *args):
        sys.stderr.write("serve-page: " + (format % args) + "\n")


def main():
    parser = argparse.ArgumentParser(description="Serves the built web page with its compressed copies.")
    parser.add_argument("folder")
    parser.add_argument("--port", type=int, default=8000, help="0 picks a free port")
    parser.add_argument("--bind", default="127.0.0.1")
    options = parser.parse_args()
    if not os.path.isfile(os.path.join(options.folder, "index.html")):
        sys.exit("serve-page: %s holds no index.html; run bash scripts/web.sh build" % options.folder)
    PageHandler.root = os.path.realpath(options.folder)
    server = http.server.ThreadingHTTPServer((options.bind, options.port), PageHandler)
    print("serve-page: http://%s:%d/" % (options.bind, server.server_address[1]), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
