#!/usr/bin/env python3
"""Loads a rendered WebM with its WebVTT captions in headless Chromium and checks that the page
exposes the cues of the .vtt file, all of them, in order and with their times.

Exit status: 0 when everything checked out, 1 on a failure, 77 when Chromium is not installed.
"""
import argparse
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_in_chromium as browser  # noqa: E402

PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "captions.html")


def vtt_cues(path):
    """(start, end, text) of every cue of a WebVTT file as marquee writes it."""
    def seconds(stamp):
        h, m, s = stamp.split(":")
        return int(h) * 3600 + int(m) * 60 + float(s)

    cues = []
    with open(path, encoding="utf-8") as f:
        blocks = f.read().split("\n\n")[1:]
    for block in blocks:
        lines = [line for line in block.split("\n") if line]
        timing = next(i for i, line in enumerate(lines) if "-->" in line)
        start, _, end = lines[timing].partition(" --> ")
        text = "\n".join(lines[timing + 1:])
        text = text.replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&")
        cues.append((seconds(start), seconds(end), text))
    return cues


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--media", required=True, help="folder with show.webm and show.vtt")
    parser.add_argument("--timeout", type=float, default=45)
    args = parser.parse_args()

    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("SKIP: chromium is not installed")
        return browser.SKIPPED
    shutil.copy(PAGE, os.path.join(args.media, "captions.html"))
    report = browser.report_of_page(chromium, args.media, "captions.html", args.timeout)
    if report is None:
        return 1
    if "error" in report:
        print("FAIL: " + report["error"])
        return 1
    expected = vtt_cues(os.path.join(args.media, "show.vtt"))
    seen = [(c["start"], c["end"], c["text"]) for c in report["cues"]]
    failures = []
    if len(seen) != len(expected):
        failures.append("%d cues in the page, %d in the file" % (len(seen), len(expected)))
    for i, (got, want) in enumerate(zip(seen, expected)):
        if got[2] != want[2] or abs(got[0] - want[0]) > 0.001 or abs(got[1] - want[1]) > 0.001:
            failures.append("cue %d: the page has %r, the file %r" % (i + 1, got, want))
    if any(b[0] < a[0] for a, b in zip(seen, seen[1:])):
        failures.append("the cues are not in order of time")
    print("%d cues in order, video %.3f s, %d text track(s)" % (
        len(seen), report["duration"], report["textTracks"]))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
