#!/usr/bin/env python3
"""Visits a site that `marquee site` wrote, in headless Chromium, as a visitor would.

Serves the site's folder on loopback and adds a small driver script to the top of every page it
serves. On the gallery the driver lists the cards and runs each search of the expectations; on
the show page it presses the start button, lets the show play and fetches every download. Each
page posts what it found; console errors and uncaught errors of every page are collected.

The expectations (--expect, JSON): {"shows": N listed, "broken": N, "searches": {QUERY: [ID...]},
"show": ID of the page to visit, "downloads": {HREF: SHA-256}, "oldest": ID, "newest": ID}: the
first cards sorted by date each way.

Then opens the site from the disk (file://), as it is, and reads the page that Chromium has made
of it after some virtual time: the show page's player must have loaded its show, a search in the
address must leave the cards of the expectations, and neither page may log to the console.

Exit status: 0 when everything checked out, 1 on a failure, 77 when Chromium is not installed.
"""
import argparse
import http.server
import json
import os
import re
import shutil
import sys
import threading

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_in_chromium as browser  # noqa: E402
from headless_browser import PageHandler, chromium_command  # noqa: E402

DRIVER = r"""
<script>
(function () {
  const errors = [];
  const original = console.error;
  console.error = function (...args) { errors.push(args.map(String).join(" ")); original.apply(console, args); };
  addEventListener("error", (e) => errors.push("uncaught: " + (e.message || e.target && e.target.src)), true);
  addEventListener("unhandledrejection", (e) => errors.push("unhandled: " + String(e.reason)));
  const post = (report) => fetch("/report", {method: "POST", body: JSON.stringify(Object.assign(report, {errors}))});
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const config = EXPECT;
  async function gallery() {
    await wait(300);  // the search index has called back
    const cards = Array.from(document.querySelectorAll("#cards > li"));
    const listed = cards.filter((c) => c.dataset.index !== undefined);
    const report = {page: "gallery", shows: listed.length, broken: cards.length - listed.length,
                    alts: listed.map((c) => c.querySelector("img").alt), searches: {}};
    const search = document.getElementById("search");
    for (const query of Object.keys(config.searches)) {
      search.value = query;
      search.dispatchEvent(new Event("input"));
      report.searches[query] = cards.filter((c) => !c.hidden)
          .map((c) => c.querySelector("a").getAttribute("href").split("/")[1]);
    }
    search.value = "";
    search.dispatchEvent(new Event("input"));
    const sort = document.getElementById("sort");
    const first = () => document.querySelector("#cards > li a").getAttribute("href").split("/")[1];
    for (const order of ["oldest", "newest"]) {
      sort.value = order;
      sort.dispatchEvent(new Event("change"));
      report[order] = first();
    }
    await post(report);
    location.href = "shows/" + config.show + "/index.html";
  }
  async function show() {
    const slot = document.querySelector(".player");
    for (let i = 0; i < 200 && !slot.classList.contains("ready"); ++i) await wait(50);
    const player = slot.querySelector("marquee-player");
    slot.querySelector(".start").click();
    await wait(1500);
    const report = {page: "show", state: player.state, time: player.time, downloads: {}};
    for (const link of document.querySelectorAll(".downloads a")) {
      const href = link.getAttribute("href");
      const bytes = await (await fetch(href)).arrayBuffer();
      const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
      report.downloads[href] = Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
    }
    await post(report);
  }
  addEventListener("load", () => (document.querySelector(".player") ? show() : gallery())
      .catch((e) => post({page: "failed", message: String(e)})));
})();
</script>
"""


def make_handler(folder, driver, reports, done):
    class Handler(PageHandler):
        def do_POST(self):
            report = json.loads(self.read_report())
            reports.append(report)
            if report["page"] in ("show", "failed"):
                done.set()

        def do_GET(self):
            name = self.path.split("?")[0].lstrip("/") or "index.html"
            path = os.path.realpath(os.path.join(folder, name))
            if not path.startswith(os.path.realpath(folder) + os.sep) or not os.path.isfile(path):
                self.send_error(404)
                return
            with open(path, "rb") as f:
                data = f.read()
            kind = {".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css",
                    ".wasm": "application/wasm", ".png": "image/png", ".gif": "image/gif",
                    ".json": "application/json", ".vtt": "text/vtt"}.get(os.path.splitext(path)[1],
                                                                         "application/octet-stream")
            if path.endswith(".html"):
                data = data.replace(b"<head>", b"<head>" + driver, 1)
            self.send_bytes(data, kind)

    return Handler


def from_disk(chromium, page, budget_ms):
    """The page of a file:// address as Chromium has made it after `budget_ms` of virtual time,
    and the console lines it logged."""
    import subprocess
    import tempfile
    profile = tempfile.mkdtemp(prefix="marquee-chromium-")
    command = chromium_command(chromium, profile, ["--enable-logging=stderr", "--v=0",
                                                   "--virtual-time-budget=%d" % budget_ms,
                                                   "--dump-dom"])
    try:
        done = subprocess.run(command + [page], capture_output=True, timeout=120)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    console = [line for line in done.stderr.decode(errors="replace").splitlines() if ":CONSOLE" in line]
    return done.stdout.decode(errors="replace"), console


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--site", required=True)
    parser.add_argument("--expect", required=True)
    parser.add_argument("--timeout", type=float, default=240)
    args = parser.parse_args()
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("SKIP: chromium is not installed")
        return browser.SKIPPED
    with open(args.expect, encoding="utf-8") as f:
        expect = json.load(f)

    reports, done = [], threading.Event()
    driver = DRIVER.replace("EXPECT", json.dumps(expect)).encode()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                             make_handler(args.site, driver, reports, done))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        url = "http://127.0.0.1:%d/index.html" % server.server_address[1]
        log = browser.browse(chromium, url, args.timeout, {"event": done})
    finally:
        server.shutdown()

    failures = []
    pages = {report["page"]: report for report in reports}
    if "failed" in pages:
        failures.append("the driver failed: " + pages["failed"]["message"])
    if "gallery" not in pages or "show" not in pages:
        failures.append("no report from %s" % ", ".join(p for p in ("gallery", "show") if p not in pages))
        print(log[-2000:])
    for report in reports:
        for error in report.get("errors", []):
            failures.append("%s page: console: %s" % (report["page"], error))
    gallery = pages.get("gallery")
    if gallery:
        if (gallery["shows"], gallery["broken"]) != (expect["shows"], expect["broken"]):
            failures.append("the gallery lists %d shows and %d broken files, not %d and %d" % (
                gallery["shows"], gallery["broken"], expect["shows"], expect["broken"]))
        if not all(gallery["alts"]):
            failures.append("a picture in the gallery has no alt text")
        for order in ("oldest", "newest"):
            if gallery[order] != expect[order]:
                failures.append("sorted %s first, the first card is %s, not %s" % (
                    order, gallery[order], expect[order]))
        for query, ids in expect["searches"].items():
            found = sorted(gallery["searches"].get(query, []))
            if found != sorted(ids):
                failures.append("search %r found %s, not %s" % (query, found, sorted(ids)))
    show = pages.get("show")
    if show:
        if show["state"] != "playing" or show["time"] <= 0.5:
            failures.append("the show page's player is %s at %.3f s after 1.5 s of play" % (
                show["state"], show["time"]))
        if show["downloads"] != expect["downloads"]:
            failures.append("downloads: %s, not %s" % (json.dumps(show["downloads"], sort_keys=True),
                                                       json.dumps(expect["downloads"], sort_keys=True)))
        print("the show played to %.3f s; %d downloads checked" % (show["time"], len(show["downloads"])))
    # The same site from the disk, with no server.
    site = "file://" + os.path.realpath(args.site)
    show_dom, show_console = from_disk(chromium, "%s/shows/%s/index.html" % (site, expect["show"]), 10000)
    if '<div class="player ready"' not in show_dom:
        failures.append("from file://, the show page's player did not load its show")
    query = next(iter(expect["searches"]))
    gallery_dom, gallery_console = from_disk(chromium, "%s/index.html?q=%s" % (site, query), 3000)
    shown = re.findall(r'<li class="card" [^>]*data-language="[a-z]*">\s*<a href="shows/(\w+)/', gallery_dom)
    if sorted(shown) != sorted(expect["searches"][query]):
        failures.append("from file://, the search %r leaves %s" % (query, sorted(shown)))
    for line in show_console + gallery_console:
        failures.append("from file://: console: " + line)

    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
