#!/usr/bin/env python3
"""Plays rendered media in headless Chromium, the way a visitor's browser would.

Serves media.html and the files show.mp4, show.webm and show.gif from a folder on loopback
(with byte ranges, which browsers use to seek), opens the page in Chromium, waits for the page
to post what it found, and checks sizes, durations and seeks; with --frame, also that a frame
grabbed from each <video> matches frame.png within --min-psnr dB in RGB.

Exit status: 0 when everything checked out, 1 on a failure, 77 when Chromium is not installed.
"""
import argparse
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from headless_browser import PageHandler, chromium_command, run_until_reported  # noqa: E402

SKIPPED = 77
PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "media.html")
TYPES = {".mp4": "video/mp4", ".webm": "video/webm", ".gif": "image/gif", ".html": "text/html",
         ".vtt": "text/vtt"}


def make_handler(folder, reported):
    class Handler(PageHandler):
        def do_POST(self):
            body = self.read_report()
            if self.path == "/report":
                reported["report"] = json.loads(body)
                reported["event"].set()

        def do_GET(self):
            name = self.path.split("?")[0].lstrip("/")
            path = PAGE if name in ("", "media.html") else os.path.join(folder, name)
            if os.path.sep in name or not os.path.isfile(path):
                self.send_error(404)
                return
            with open(path, "rb") as f:
                data = f.read()
            start, end = 0, len(data) - 1
            ranged = self.headers.get("Range", "").startswith("bytes=")
            if ranged:
                first, _, last = self.headers["Range"][6:].split(",")[0].partition("-")
                if first:
                    start = int(first)
                    end = min(int(last), end) if last else end
                else:
                    start = max(0, len(data) - int(last))
                if start > end:
                    self.send_error(416)
                    return
            self.send_response(206 if ranged else 200)
            self.send_header("Content-Type", TYPES.get(os.path.splitext(path)[1], "application/octet-stream"))
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("Content-Length", str(end - start + 1))
            if ranged:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, len(data)))
            self.end_headers()
            self.wfile.write(data[start:end + 1])

    return Handler


def browse(chromium, url, timeout, reported):
    profile = tempfile.mkdtemp(prefix="marquee-chromium-")
    command = chromium_command(chromium, profile, [url])
    try:
        return run_until_reported(command, reported["event"], timeout)
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def report_of_page(chromium, folder, page, timeout):
    """Serves `folder` on loopback, opens `page` in Chromium and returns what the page posted,
    or None after saying why there is nothing."""
    reported = {"event": threading.Event()}
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(folder, reported))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        url = "http://127.0.0.1:%d/%s" % (server.server_address[1], page)
        errors = browse(chromium, url, timeout, reported)
    finally:
        server.shutdown()
    if "report" not in reported:
        print("FAIL: the page sent no report within %.0f s" % timeout)
        print(errors[-2000:])
        return None
    return reported["report"]


def check(report, args):
    failures, notes = [], []

    def expect(ok, what):
        if not ok:
            failures.append(what)

    for name in ("webm", "mp4"):
        video = report[name]
        if name == "mp4" and "error" in video and video.get("canPlay") == "":
            notes.append("MP4: this Chromium has no H.264 decoder (no proprietary codecs); "
                         "not checked: " + video["error"])
            continue
        if "error" in video:
            failures.append("%s: %s" % (name, video["error"]))
            continue
        expect(video["width"] == args.width and video["height"] == args.height,
               "%s: %sx%s, not %dx%d" % (name, video["width"], video["height"], args.width, args.height))
        expect(abs(video["duration"] - args.seconds) < 0.05,
               "%s: lasts %.3f s, not %.3f s" % (name, video["duration"], args.seconds))
        for seek in video["seeks"]:
            expect(abs(seek["landed"] - seek["target"]) < 0.1,
                   "%s: a seek to %.3f s landed at %.3f s" % (name, seek["target"], seek["landed"]))
        expect(video["brightness"] > 10, "%s: the frame in the middle is black" % name)
        line = "%s: %dx%d, %.3f s, seeks %s, brightness %.0f" % (
            name, video["width"], video["height"], video["duration"],
            ", ".join("%.3f" % s["landed"] for s in video["seeks"]), video["brightness"])
        if args.frame:
            psnr = video.get("framePsnr", 0)
            expect(psnr >= args.min_psnr, "%s: the frame at %s s is %.2f dB from frame.png, not %.0f" % (
                name, args.frame.split(",")[0], psnr, args.min_psnr))
            line += ", frame %.2f dB RGB" % psnr
        notes.append(line)

    gif = report["gif"]
    if "error" in gif:
        failures.append("gif: " + gif["error"])
    else:
        width, height = args.gif_width or args.width, args.gif_height or args.height
        expect(gif["width"] == width and gif["height"] == height,
               "gif: %sx%s, not %dx%d" % (gif["width"], gif["height"], width, height))
        line = "gif: %dx%d" % (gif["width"], gif["height"])
        if "duration" in gif:
            expect(abs(gif["duration"] - args.gif_seconds) < 0.005,
                   "gif: lasts %.3f s, not %.3f s" % (gif["duration"], args.gif_seconds))
            expect(gif["repeat"] == float("inf") or gif["repeat"] is None or gif["repeat"] > 1e9,
                   "gif: repeats %s times, not for ever" % gif["repeat"])
            line += ", %d frames, %.3f s" % (gif["frames"], gif["duration"])
        notes.append(line)
    return failures, notes


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--media", required=True, help="folder with show.mp4, show.webm, show.gif")
    parser.add_argument("--width", type=int, required=True)
    parser.add_argument("--height", type=int, required=True)
    parser.add_argument("--seconds", type=float, required=True, help="length of the videos")
    parser.add_argument("--gif-seconds", type=float, required=True, help="length of the GIF")
    parser.add_argument("--gif-width", type=int, help="the GIF's, where not --width")
    parser.add_argument("--gif-height", type=int, help="the GIF's, where not --height")
    parser.add_argument("--frame", help="TIME,WIDTH,HEIGHT: grab the videos' frame at TIME at "
                        "that size and compare it with frame.png")
    parser.add_argument("--min-psnr", type=float, default=45, help="dB in RGB, for --frame")
    # Generous: on a machine busy with a parallel test run, Chromium can take long to start.
    parser.add_argument("--timeout", type=float, default=240)
    args = parser.parse_args()

    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("SKIP: chromium is not installed")
        return SKIPPED

    page = "media.html" + ("?frame=" + args.frame if args.frame else "")
    report = report_of_page(chromium, args.media, page, args.timeout)
    if report is None:
        return 1
    # JSON has no infinity: an endless loop comes back as null.
    failures, notes = check(report, args)
    for note in notes:
        print(note)
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
