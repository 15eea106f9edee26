#!/usr/bin/env python3
"""Plays the web page in headless Chromium and checks it against the command line.

Serves build/web, the test page (player-test.html) and a few show files from a private folder on
loopback, at a port chosen by the system; the test page drives index.html in a frame and posts
what it saw. Checked: each snapshot after a seek equals `marquee frames --at` pixel for pixel
(text mode and mode 13h, forward and back), ?at= opens paused there, play() runs at about one
virtual second per second (with and without sound), Pause holds the show until a key that
is not buffered, key() runs the exit effect to the end, a
dropped executable plays, ?show= plays a show from the site, a dropped file that is no show is
refused in the command line's words, the single file opens from file://, and the page weighs at
most 300 KB gzipped.

Exit status: 0 when everything checked out, 1 on a failure, 77 when Chromium or the web build
is missing.
"""
import argparse
import base64
import fractions
import gzip
import http.server
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import zlib

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "browser"))
from headless_browser import PageHandler, run_until_reported  # noqa: E402

SKIPPED = 77
HERE = os.path.dirname(os.path.abspath(__file__))
SECOND_CU = 1_501_915_325_000
FRAME_CU = 21_429_512_800
TYPES = {".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm"}


def read_png(data):
    """(width, height, RGB bytes, pHYs) of a PNG without interlace: 8-bit RGB or RGBA, or a
    palette of 1, 2, 4 or 8 bits a pixel."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, chunks, idat = 8, {}, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IDAT":
            idat += body
        else:
            chunks[kind] = body
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"])
    palette = colour == 3
    assert interlace == 0 and (colour in (2, 6) and depth == 8 or palette and depth in (1, 2, 4, 8)), \
        "unexpected PNG format"
    # Filters work on whole bytes: a pixel's, or one byte for palette pixels of up to 8 bits.
    channels = 1 if palette else 3 if colour == 2 else 4
    stride = (width * depth + 7) // 8 if palette else width * channels
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        previous = line
        if palette:
            colours, mask = chunks[b"PLTE"], (1 << depth) - 1
            indices = [(line[x * depth // 8] >> (8 - depth - x * depth % 8)) & mask for x in range(width)]
            rows.append(b"".join(colours[3 * i:3 * i + 3] for i in indices))
        else:
            rows.append(line if channels == 3 else bytes(b for j, b in enumerate(line) if j % 4 != 3))
    phys = struct.unpack(">IIB", chunks[b"pHYs"]) if b"pHYs" in chunks else None
    return width, height, b"".join(bytes(r) for r in rows), phys


def frame_of(seconds):
    return int(fractions.Fraction(seconds) * SECOND_CU) // FRAME_CU


def make_handler(web, folder, reported):
    class Handler(PageHandler):
        def do_POST(self):
            body = self.read_report()
            if self.path == "/report":
                reported["report"] = json.loads(body)
                reported["event"].set()

        def do_GET(self):
            name = self.path.split("?")[0].lstrip("/")
            if name == "test.html":
                path = os.path.join(HERE, "player-test.html")
            elif name.startswith("fixtures/"):
                path = os.path.join(folder, name[len("fixtures/"):])
            else:
                path = os.path.join(web, name)
            if ".." in name or not os.path.isfile(path):
                self.send_error(404)
                return
            with open(path, "rb") as f:
                data = f.read()
            self.send_bytes(data, TYPES.get(os.path.splitext(path)[1], "application/octet-stream"))

    return Handler


def browse(chromium, url, timeout, reported, folder):
    command = [chromium, "--headless", "--disable-gpu", "--no-first-run", "--mute-audio",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
               "--autoplay-policy=no-user-gesture-required",
               "--user-data-dir=" + os.path.join(folder, "profile")]
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    return run_until_reported(command + [url], reported["event"], timeout)


def page_weights(web):
    """Bytes gzipped of the page with its script and wasm, and of the single file."""
    def gzipped(*names):
        total = 0
        for name in names:
            with open(os.path.join(web, name), "rb") as f:
                total += len(gzip.compress(f.read(), 9))
        return total
    return {"index.html": gzipped("index.html", "marquee-player.js", "marquee-web.wasm"),
            "marquee-player.html": gzipped("marquee-player.html")}


def open_single_file(chromium, web, folder):
    """The DOM of marquee-player.html opened from file:// at ?at=12, once it has settled."""
    command = [chromium, "--headless", "--disable-gpu", "--no-first-run", "--mute-audio",
               "--user-data-dir=" + os.path.join(folder, "profile-file"),
               "--virtual-time-budget=10000", "--dump-dom"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    url = "file://" + os.path.abspath(os.path.join(web, "marquee-player.html")) + "?at=12"
    result = subprocess.run(command + [url], capture_output=True, text=True, timeout=120)
    return result.stdout


def prepare(marquee, demo, folder):
    """The shows the page gets, the reference frames and the command line's word on bad.bin."""
    with open(demo, "rb") as f:
        block = bytearray(f.read())
    # The dropped show: the demo with another entrance effect, as an executable.
    fields = subprocess.run([marquee, "info", "--fields"], capture_output=True, text=True, check=True).stdout
    offset = next(int(line.split()[1], 16) for line in fields.splitlines()
                  if line.startswith("entrance_effect "))
    block[offset - 10] = 9
    with open(os.path.join(folder, "drop.exe"), "wb") as f:
        f.write(b"MZ" + bytes(0x1230 - 2) + bytes(10) + block)
    with open(os.path.join(folder, "bad.bin"), "wb") as f:
        f.write(bytes(1000))
    bad = subprocess.run([marquee, "info", "bad.bin"], cwd=folder, capture_output=True, text=True)
    return bad.stderr.strip().removeprefix("marquee info: ")


def reference(marquee, folder, show, t):
    out = os.path.join(folder, "frames-%s-%s" % (show, t))
    command = [marquee, "frames", "--at", t, "--force", "-o", out]
    if show != "demo":
        command.insert(2, os.path.join(folder, show + ".exe"))
    subprocess.run(command, check=True, capture_output=True)
    with open(os.path.join(out, "frame-%06d.png" % frame_of(t)), "rb") as f:
        return read_png(f.read())


def check(report, args, folder, bad_message):
    failures, notes = [], []
    if "failure" in report:
        failures.append("the page: " + report["failure"])
    for snapshot in report["snapshots"]:
        what = "%s at %s s" % (snapshot["name"], snapshot["t"])
        width, height, rgb, phys = read_png(base64.b64decode(snapshot["png"].split(",", 1)[1]))
        ref_width, ref_height, ref_rgb, ref_phys = reference(args.marquee, folder, snapshot["name"], snapshot["t"])
        if (width, height) != (ref_width, ref_height):
            failures.append("%s: snapshot %dx%d, marquee frames %dx%d" % (what, width, height, ref_width, ref_height))
        elif rgb != ref_rgb:
            differ = sum(1 for i in range(0, len(rgb), 3) if rgb[i:i + 3] != ref_rgb[i:i + 3])
            failures.append("%s: %d of %d pixels differ from marquee frames" % (what, differ, width * height))
        elif phys != ref_phys:
            failures.append("%s: pHYs %s, marquee frames %s" % (what, phys, ref_phys))
        else:
            notes.append("%s: %dx%d, equal to marquee frames" % (what, width, height))
        if abs(snapshot["time"] - float(snapshot["t"])) > 1e-9:
            failures.append("%s: time reads %s" % (what, snapshot["time"]))
    if not report["snapshots"]:
        failures.append("no snapshots")
    for key, what in (("rate", "play()"), ("soundRate", "play() with sound")):
        rate = report.get(key)
        if rate is None or not 0.75 <= rate <= 1.25:
            failures.append("%s: %s virtual seconds a second, not about 1" % (what, rate))
    pause = report.get("pause")
    if not pause or (pause["afterPause"], pause["afterKey"], pause["later"]) != ("paused", "playing", "playing") \
            or pause["advanced"] < 1:
        failures.append("Pause, then a key: %s (paused, then playing on without ending)" % json.dumps(pause))
    ending = report.get("ending")
    if ending:
        if ending["state"] != "ended" or ending["why"] != "terminated" or not ending["playAgainShown"]:
            failures.append("key(): %s" % json.dumps(ending))
        notes.append("key(): %s" % json.dumps(ending))
    dropped = report.get("dropped")
    if dropped and (dropped["kind"] != "executable" or "drop.exe" not in dropped["status"]):
        failures.append("the dropped file: %s" % json.dumps(dropped))
    if "badFile" in report and report["badFile"] != bad_message:
        failures.append("bad.bin: the page says %r, the command line %r" % (report["badFile"], bad_message))
    return failures, notes


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--web", required=True, help="the web build (build/web)")
    parser.add_argument("--marquee", required=True, help="the marquee command")
    parser.add_argument("--demo", required=True, help="the demo's block (assets/demo/demo.blk)")
    parser.add_argument("--timeout", type=float, default=240)
    args = parser.parse_args()
    args.marquee = os.path.abspath(args.marquee)

    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("SKIP: chromium is not installed")
        return SKIPPED
    if not os.path.isfile(os.path.join(args.web, "index.html")):
        print("SKIP: %s has no web build (make web writes it)" % args.web)
        return SKIPPED

    folder = tempfile.mkdtemp(prefix="marquee-web-page-")
    try:
        bad_message = prepare(args.marquee, args.demo, folder)
        reported = {"event": threading.Event()}
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args.web, folder, reported))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            url = "http://127.0.0.1:%d/test.html" % server.server_address[1]
            errors = browse(chromium, url, args.timeout, reported, folder)
        finally:
            server.shutdown()
        if "report" not in reported:
            print("FAIL: the page sent no report within %.0f s" % args.timeout)
            print(errors[-3000:])
            return 1
        report = reported["report"]
        dom = open_single_file(chromium, args.web, folder)
        for step in report.get("steps", []):
            print(step)
        failures, notes = check(report, args, folder, bad_message)
        if '<span id="status">Show: the built-in show</span>' not in dom or \
                'data-state="paused"' not in dom:
            failures.append("marquee-player.html from file:// did not open the built-in show "
                            "paused at 12 s:\n" + dom[-1500:])
        else:
            notes.append("marquee-player.html from file:// opens the built-in show paused")
        for page, weight in page_weights(args.web).items():
            (notes if weight <= 300 * 1024 else failures).append(
                "%s weighs %d KB gzipped (at most 300 KB)" % (page, weight // 1024))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for note in notes:
        print(note)
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
