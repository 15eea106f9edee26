#!/usr/bin/env python3
"""The <marquee-player> element on a page of one's own, driven with real keys, clicks and taps in
headless Chromium (DevTools) and Firefox (WebDriver BiDi).

Serves build/web, two-players.html (a text field, links and two players), the README's embedding
example as written and a few show files from a private folder on loopback, at a port the system
chooses. Checked in Chromium: a seek while playing plays on (the README's example too, its
snapshot equal to `marquee frames`), and so does a player moved in the page; play, seek and end
send their events in order; Tab and Shift+Tab move through the page and both players, Space
presses the focused button; a tap shows the controls (buttons of 44 x 44 CSS pixels) and ends
nothing, the Key button ends the show; a click starts the sound of that player only, and its
audio context is suspended while paused and after the end; text mode below 720 pixels keeps
every glyph stroke (WebGL and the 2D canvas); a refused show stays refused; 60 players made and
removed give their memory back; the messages of a missing wasm, of index.html from file://, of
open() of a string and seek(1e9); a long seek shows its progress and pause() or a new seek cancels
it; the poster (the display at 6 s, or the poster attribute's), timeupdate about 4 times a
second, nothing running while hidden, loop, max-seconds as the duration, ::part() and
controls="off". In Firefox: the main paths (load, play, seek while playing, a key to the end, a
gesture that starts the sound, snapshots equal to `marquee frames`) and Tab through the page.

  check_element.py --web build/web --marquee build/release/marquee --demo assets/demo/demo.blk
      [--browser chromium|firefox]

Exit status: 0 when everything checked out, 1 on a failure, 77 when the browser or the web build
is missing.
"""
import argparse
import base64
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import traceback

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "browser"))
from headless_browser import PageHandler  # noqa: E402
from remote_browser import Chromium, Firefox  # noqa: E402
from check_player import prepare, read_png, reference, TYPES  # noqa: E402

SKIPPED = 77
README = os.path.join(HERE, "..", "..", "README.md")


def readme_example():
    """The README's embedding example, as written, playing drop.exe; console.log kept."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    example = re.search(r"To put a show on any page.*?```html\n(.*?)```", text, re.S).group(1)
    return ("<!DOCTYPE html><meta charset=utf-8><script>window.logged = []; const log = console.log; "
            "console.log = (...a) => (logged.push(a.join(' ')), log(...a));</script>\n" +
            example.replace("myshow.exe", "fixtures/drop.exe"))


def make_handler(web, folder):
    pages = {"two-players.html": open(os.path.join(HERE, "two-players.html"), "rb").read(),
             "readme-example.html": readme_example().encode()}

    class Handler(PageHandler):
        def do_GET(self):
            name = self.path.split("?")[0].lstrip("/")
            # /nowasm/: the page and the script without the wasm beside them.
            missing_wasm = name.startswith("nowasm/")
            if missing_wasm:
                name = name[len("nowasm/"):]
            data = pages.get(name)
            if data is None:
                path = os.path.join(folder, name[len("fixtures/"):]) if name.startswith("fixtures/") \
                    else os.path.join(web, name)
                if ".." in name or not os.path.isfile(path) or (missing_wasm and name.endswith(".wasm")):
                    self.send_error(404)
                    return
                with open(path, "rb") as f:
                    data = f.read()
            self.send_bytes(data, TYPES.get(os.path.splitext(name)[1], "application/octet-stream"))

    return Handler


class Checks:
    def __init__(self, browser_name):
        self.failures, self.notes, self.name = [], [], browser_name

    def expect(self, ok, what):
        (self.notes if ok else self.failures).append("%s: %s" % (self.name, what))
        return ok

    def run(self, what, scenario, *args):
        started = time.monotonic()
        try:
            scenario(*args)
        except Exception as error:  # noqa: BLE001: a scenario's failure is reported, the next runs
            self.failures.append("%s: %s: %s\n%s" % (self.name, what, error, traceback.format_exc(limit=3)))
        self.notes.append("%s: %s (%.1f s)" % (self.name, what, time.monotonic() - started))


def load_page(b, base, page="two-players.html"):
    b.navigate(base + page)
    b.wait_for("both players loaded", "[...document.querySelectorAll('marquee-player')]"
               ".every((p) => p.state === 'paused')", 60)


def click_on(b, expression):
    b.click(*b.evaluate("centre(%s)" % expression))


def seek_while_playing(b, base, c, marquee, folder):
    load_page(b, base)
    b.evaluate("events.length = 0, one.play()")
    b.evaluate("one.seek(20)")
    time.sleep(1.2)
    state = b.evaluate("({state: one.state, time: one.time, paused: one.paused})")
    c.expect(state["state"] == "playing" and state["time"] > 20.4 and not state["paused"],
             "seek(20) while playing plays on: %s" % state)
    click_on(b, "one")  # the focus, as a visitor gives it
    b.key("KeyA")
    b.wait_for("the end after a key", "one.state === 'ended'", 30)
    events = b.evaluate("events.filter((e) => e.startsWith('one:'))")
    c.expect(events == ["one:play", "one:playing", "one:seeking", "one:seeked", "one:playing", "one:pause", "one:ended"],
             "events of play, seek and end in order: %s" % events)
    # Moved in the page while playing: it goes on.
    b.evaluate("two.play()")
    time.sleep(0.5)
    b.evaluate("document.body.append(two)")
    before = b.evaluate("two.time")
    time.sleep(1)
    moved = b.evaluate("({state: two.state, time: two.time})")
    c.expect(moved["state"] == "playing" and moved["time"] > before + 0.5,
             "a player moved while playing plays on: %.2f s, then %s" % (before, moved))
    # Away for longer, its session is freed; back, it loads its show again as a new player.
    seen = b.evaluate("(async () => { const p = two; p.remove(); await new Promise((r) => setTimeout(r, 200)); "
                      "const away = p.state; document.body.append(p); await p.ready; "
                      "return {away, state: p.state, time: p.time}; })()")
    c.expect(seen == {"away": "paused", "state": "paused", "time": 0},
             "a player removed for a while pauses, and back it loads its show again: %s" % seen)
    # The README's example, as written: autoplay, then a seek to 20 s and a snapshot.
    b.navigate(base + "readme-example.html")
    b.wait_for("the example's snapshot", "logged.length > 0", 60)
    time.sleep(1)
    after = b.evaluate("({state: document.querySelector('marquee-player').state, "
                       "time: document.querySelector('marquee-player').time})")
    c.expect(after["state"] == "playing" and after["time"] > 20.4, "the README's example plays on after its seek: %s" % after)
    png = base64.b64decode(b.evaluate("logged[0]").split(",", 1)[1])
    c.expect(read_png(png)[2] == reference(marquee, folder, "drop", "20")[2],
             "the README's example logs the snapshot `marquee frames --at 20` writes")


def keyboard(b, base, c, buttons=True):
    """Tab through the page; with `buttons`, Space and Enter on the player's Play button (Firefox
    through WebDriver BiDi presses no button with keys, not even a plain one of a page)."""
    load_page(b, base)
    click_on(b, "field")
    path = [b.evaluate("focusPath()")]
    for _ in range(16):
        b.key("Tab")
        path.append(b.evaluate("focusPath()"))
        if path[-1] == "last-link":
            break
    wanted = ["field", "first-link", "one", "one/play", "middle-link", "two", "two/play", "last-link"]
    c.expect(all(step in path for step in wanted) and [s for s in path if s in wanted] == wanted,
             "Tab moves through the field, the links, both players and their buttons: %s" % " > ".join(path))
    back = []
    for _ in range(len(path) - 1):
        b.key("Tab", shift=True)
        back.append(b.evaluate("focusPath()"))
    c.expect(back == list(reversed(path[:-1])), "Shift+Tab goes back the same way: %s" % " > ".join(back))
    states = b.evaluate("[one.state, two.state]")
    c.expect(states == ["paused", "paused"], "Tab is no show key: %s" % states)
    # Space on the focused Pause button pauses; Enter on it plays on; a key on the player ends.
    b.evaluate("one.play()")
    b.evaluate("part(one, '.play').focus()")
    time.sleep(0.3)
    b.key("Space")
    time.sleep(0.3)
    c.expect(b.evaluate("one.state") == ("paused" if buttons else "playing"),
             "Space on the Pause button %s: %s" % ("pauses" if buttons else "is no show key", b.evaluate("one.state")))
    if buttons:
        b.key("Enter")
        time.sleep(0.3)
        c.expect(b.evaluate("one.state") == "playing", "Enter on the Play button plays: %s" % b.evaluate("one.state"))
    b.evaluate("one.focus()")
    b.key("KeyA")
    b.wait_for("the end after a key", "one.state === 'ended'", 30)
    b.key("Tab")
    c.expect(b.evaluate("focusPath()") == "one/play", "after the end Tab still moves on: %s" % b.evaluate("focusPath()"))


def touch(b, base, c):
    load_page(b, base)
    b.evaluate("one.play()")
    time.sleep(0.5)
    b.tap(*b.evaluate("centre(one)"))
    time.sleep(0.5)
    seen = b.evaluate("({state: one.state, bar: getComputedStyle(part(one, '.bar')).opacity, "
                      "contexts: audioContexts.length, sound: part(one, '.sound').textContent, "
                      "buttons: [...one.shadowRoot.querySelectorAll('button')].map((e) => "
                      "[e.getBoundingClientRect().width, e.getBoundingClientRect().height])})")
    c.expect(seen["state"] == "playing", "a tap on the picture ends nothing: %s" % seen["state"])
    c.expect(seen["bar"] == "1", "a tap shows the controls: opacity %s" % seen["bar"])
    c.expect(seen["contexts"] == 1 and seen["sound"] == "Sound on", "a tap starts the sound: %s" % seen)
    c.expect(all(w >= 44 and h >= 44 for w, h in seen["buttons"]),
             "buttons on touch are 44 x 44 CSS px at least: %s" % seen["buttons"])
    b.tap(*b.evaluate("centre(part(one, '.key'))"))
    b.wait_for("the end after the Key button", "one.state === 'ended'", 30)


def sound(b, base, c):
    load_page(b, base)
    click_on(b, "one")
    b.wait_for("the sound of the player clicked", "part(one, '.sound').textContent === 'Sound on'", 20)
    seen = b.evaluate("({contexts: audioContexts.length, two: part(two, '.sound').textContent})")
    c.expect(seen["contexts"] == 1 and seen["two"] != "Sound on",
             "a click starts the sound of that player only: %s" % seen)
    state = lambda: b.evaluate("audioContexts[0].state")  # noqa: E731
    c.expect(b.wait_for("suspended while paused", "audioContexts[0].state === 'suspended'", 10),
             "the audio context is suspended while paused")
    b.evaluate("one.play()")
    b.wait_for("running while playing", "audioContexts[0].state === 'running'", 10)
    b.evaluate("one.pause()")
    c.expect(b.wait_for("suspended after pause()", "audioContexts[0].state === 'suspended'", 10),
             "and again after pause()")
    b.evaluate("one.play()")
    b.wait_for("running", "audioContexts[0].state === 'running'", 10)
    b.evaluate("one.key()")
    b.wait_for("the end", "one.state === 'ended'", 30)
    c.expect(b.wait_for("suspended after the end", "audioContexts[0].state === 'suspended'", 10),
             "and after the end: %s" % state())
    # A gesture anywhere else starts no sound of a player that was not asked.
    click_on(b, "field")
    time.sleep(0.3)
    c.expect(b.evaluate("audioContexts.length") == 1, "a click on the field starts no player's sound")
    # With autoplay and without muted, a player's sound starts at the first gesture anywhere (on a
    # page not touched yet: once it has been, browsers let any audio start).
    load_page(b, base)
    b.evaluate("two.autoplay = true, two.muted = false, two.play()")
    time.sleep(0.3)
    before = b.evaluate("audioContexts.map((a) => a.state)")
    click_on(b, "field")
    b.wait_for("the autoplay player's sound", "part(two, '.sound').textContent === 'Sound on'", 10)
    after = b.evaluate("audioContexts.map((a) => a.state)")
    c.expect(before == ["suspended"] and after == ["running"],
             "with autoplay and unmuted its sound starts at a gesture on the page, before it not: %s, then %s"
             % (before, after))


def legible(b, base, c):
    for query, what in (("?softwaregl", "webgl"), ("?nowebgl", "2d")):
        load_page(b, base, "two-players.html" + query)
        c.expect(b.evaluate("drawnWith(one)") == what, "drawn with %s" % what)
        b.evaluate("one.style.width = '640px'")
        b.evaluate("one.seek(0.3)")  # the opening slide, in text mode
        time.sleep(0.3)
        box = b.evaluate("(() => { const r = part(one, '.screen').getBoundingClientRect(); "
                         "return {x: r.left, y: r.top, width: r.width, height: r.height, scale: 1}; })()")
        shot = b.command("Page.captureScreenshot", {"format": "png", "clip": box})["data"]
        result = b.evaluate("strokesLost(one, 'data:image/png;base64,%s')" % shot)
        c.expect(result["display"] == [720, 400] and result["screen"] == [640, 480] and result["lost"] == 0,
                 "text mode at 640 px wide through %s keeps every stroke: %s" % (what, result))


def refusals(b, base, c):
    b.navigate(base + "index.html?show=http://elsewhere.invalid/show.exe")
    time.sleep(1.5)
    seen = b.evaluate("({players: document.querySelectorAll('marquee-player').length, "
                      "error: document.getElementById('error').textContent})")
    c.expect(seen["players"] == 0 and "only shows from this site" in seen["error"],
             "a ?show= from another site stays refused and nothing plays: %s" % seen)
    b.navigate(base + "index.html?show=fixtures/bad.bin")
    b.wait_for("the refusal of bad.bin", "document.getElementById('player').state === 'error'", 30)
    time.sleep(1.5)
    seen = b.evaluate("({state: player.state, message: player.shadowRoot.querySelector('.message').textContent, "
                      "error: document.getElementById('error').textContent})")
    c.expect(seen["state"] == "error" and "bad.bin" in seen["message"] and "bad.bin" in seen["error"],
             "a show that is refused stays refused on screen: %s" % seen)


def memory(b, base, c):
    load_page(b, base)
    b.evaluate("churn(3)")
    before = b.evaluate("churn(3)")
    after = b.evaluate("churn(60)")
    c.expect(after - before <= 1 << 20, "60 players made and removed: the module's memory %.1f MB, then %.1f MB"
             % (before / 1e6, after / 1e6))


def messages(b, base, c, web):
    b.navigate(base + "nowasm/two-players.html")
    b.wait_for("the players' failure", "one.state === 'error'", 30)
    message = b.evaluate("one.error.message")
    c.expect("marquee-web.wasm cannot be loaded" in message and "beside marquee-player.js" in message
             and "Aborted" not in message, "a missing wasm: %r" % message)
    folder = tempfile.mkdtemp(prefix="marquee-file-")
    try:
        for name in ("index.html", "marquee-player.js", "marquee-web.wasm"):
            shutil.copy(os.path.join(web, name), folder)
        b.navigate("file://" + os.path.join(folder, "index.html"))
        b.wait_for("the page's error", "document.getElementById('error').textContent", 30)
        message = b.evaluate("document.getElementById('error').textContent")
        c.expect("marquee-player.html" in message and "file://" in message, "index.html from file://: %r" % message)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    load_page(b, base)
    said = b.evaluate("one.open('show.exe').then(() => '', (e) => e.message)")
    c.expect("is text, not the bytes of a show" in said, "open() of a string: %r" % said)
    c.expect(b.evaluate("one.state") == "error", "state after a failed load: %s" % b.evaluate("one.state"))
    b.evaluate("two.ready")
    said = b.evaluate("two.seek(1e9).then(() => '', (e) => e.message)")
    c.expect(said.startswith("seek: 1000000000 s is past the longest run"), "seek(1e9): %r" % said)


def long_seek(b, base, c):
    load_page(b, base)
    # The first slice runs before the page's next task; the seek is under way after it.
    seen = b.evaluate("(async () => { window.far = one.seek(20000).then(() => 'done', (e) => e.name); "
                      "await new Promise((r) => setTimeout(r, 0)); "
                      "return {label: part(one, '.time').textContent, progress: !part(one, '.progress').hidden, "
                      "seeking: one.seeking}; })()")
    c.expect(seen["seeking"] and seen["progress"] and seen["label"].startswith("Seeking to 333:20"),
             "a long seek shows its progress: %s" % seen)
    b.evaluate("one.pause()")
    seen = b.evaluate("far.then((how) => ({how, state: one.state, time: one.time, seeking: one.seeking}))")
    c.expect(seen["how"] == "AbortError" and seen["state"] == "paused" and 0 < seen["time"] < 20000
             and not seen["seeking"], "pause() cancels it where it got to: %s" % seen)
    seen = b.evaluate("(async () => { const far = one.seek(20000).then(() => 'done', (e) => e.name); "
                      "await new Promise((r) => setTimeout(r, 0)); await one.seek(5); "
                      "return {far: await far, time: one.time}; })()")
    c.expect(seen == {"far": "AbortError", "time": 5}, "a new seek cancels it: %s" % seen)


def media_element(b, base, c, marquee, folder, demo):
    load_page(b, base)
    # The poster before the first play: the display at 6 s, as `marquee thumbnail` makes it.
    thumbnail = os.path.join(folder, "thumbnail.png")
    subprocess.run([marquee, "thumbnail", "--size", "640", demo, thumbnail], check=True, capture_output=True)
    poster = b.evaluate("part(one, '.poster').hidden ? null : rgbOf(part(one, '.poster'))")
    with open(thumbnail, "rb") as f:
        c.expect(poster is not None and base64.b64decode(poster) == read_png(f.read())[2],
                 "the poster is the display at 6 s that `marquee thumbnail` shows")
    b.evaluate("one.play()")
    time.sleep(0.3)
    c.expect(b.evaluate("part(one, '.poster').hidden"), "the poster goes once the show plays")
    b.evaluate("two.poster = 'fixtures/thumbnail.png'")
    b.wait_for("the poster attribute's picture", "!part(two, '.poster').hidden && part(two, '.poster').width === 640", 10)
    with open(thumbnail, "rb") as f:
        c.expect(base64.b64decode(b.evaluate("rgbOf(part(two, '.poster'))")) == read_png(f.read())[2],
                 "the poster attribute's picture shows before the first play")
    # About 4 timeupdate events a second while playing.
    count = b.evaluate("(async () => { let n = 0; const count = () => ++n; one.addEventListener('timeupdate', count); "
                       "await new Promise((r) => setTimeout(r, 2000)); one.removeEventListener('timeupdate', count); "
                       "return n; })()")
    c.expect(6 <= count <= 10, "timeupdate %d times in 2 s of play" % count)
    # Hidden: the sound's clock stops and so does the run; visible again, it goes on.
    b.evaluate("(() => { Object.defineProperty(document, 'hidden', {configurable: true, get: () => true}); "
               "document.dispatchEvent(new Event('visibilitychange')); })()")
    held = b.evaluate("one.time")
    time.sleep(0.6)
    c.expect(b.evaluate("one.time") == held, "hidden, the show stands")
    b.evaluate("(() => { delete document.hidden; document.dispatchEvent(new Event('visibilitychange')); })()")
    time.sleep(0.6)
    c.expect(b.evaluate("one.time") > held + 0.3, "visible again, it plays on")
    # loop: at the end it starts again from power-on, still playing.
    b.evaluate("one.loop = true, one.key()")
    b.wait_for("the end with loop", "events.includes('one:ended')", 30)
    time.sleep(0.3)
    seen = b.evaluate("({state: one.state, time: one.time})")
    c.expect(seen["state"] == "playing" and seen["time"] < 2, "with loop it plays again from power-on: %s" % seen)
    # max-seconds: the run's limit, which is the duration; the show ends there.
    seen = b.evaluate("(async () => { const before = two.duration; two.setAttribute('max-seconds', '1.5'); "
                      "await two.ready; const ended = new Promise((r) => two.addEventListener('ended', "
                      "(e) => r(e.detail), {once: true})); await two.play(); "
                      "return {before, duration: two.duration, ended: await ended, time: two.time}; })()")
    c.expect(seen["before"] is None and seen["duration"] == 1.5 and seen["ended"]["why"] == "limit"
             and abs(seen["time"] - 1.5) < 0.05, "max-seconds is the duration and the end: %s" % seen)
    said = b.evaluate("(async () => { two.setAttribute('max-seconds', 'soon'); "
                      "return two.ready.then(() => '', (e) => e.message); })()")
    c.expect(said.startswith("max-seconds: 'soon' is not a time"), "a bad max-seconds: %r" % said)
    # The page styles the controls through ::part(); the element keeps its state to itself.
    seen = b.evaluate("(() => { const style = document.createElement('style'); "
                      "style.textContent = 'marquee-player::part(play-button) { color: rgb(1, 2, 3); }'; "
                      "document.head.append(style); return {colour: getComputedStyle(part(one, '.play')).color, "
                      "own: Object.getOwnPropertyNames(one)}; })()")
    c.expect(seen == {"colour": "rgb(1, 2, 3)", "own": []}, "::part() and no state of its own in sight: %s" % seen)
    b.evaluate("one.controls = false")
    c.expect(b.evaluate("part(one, '.bar').hidden && one.getAttribute('controls') === 'off'"),
             "controls=\"off\" takes the bar away")


def firefox_paths(b, base, c, marquee, folder):
    load_page(b, base)
    click_on(b, "one")
    b.wait_for("the sound after a click", "part(one, '.sound').textContent === 'Sound on'", 20)
    c.expect(b.evaluate("audioContexts.length") == 1, "a click starts the sound of that player")
    c.expect(b.wait_for("suspended while paused", "audioContexts[0].state === 'suspended'", 10),
             "its audio context is suspended while paused")
    b.evaluate("one.play()")
    c.expect(b.wait_for("running while playing", "audioContexts[0].state === 'running'", 10),
             "and runs while it plays")
    time.sleep(2)
    t = b.evaluate("one.time")
    c.expect(1.2 < t < 3, "play() advances: %.2f s after 2 s" % t)
    b.evaluate("one.seek(20)")
    time.sleep(1.2)
    seen = b.evaluate("({state: one.state, time: one.time})")
    c.expect(seen["state"] == "playing" and seen["time"] > 20.4, "a seek while playing plays on: %s" % seen)
    b.key("KeyA")
    b.wait_for("the end after a key", "one.state === 'ended'", 30)
    c.expect(b.evaluate("events.slice(-2)") == ["one:pause", "one:ended"], "a key ends the show: %s"
             % b.evaluate("events.slice(-4)"))
    for t in ("0.3", "10"):
        png = base64.b64decode(b.evaluate("two.seek('%s').then(() => two.snapshot())" % t).split(",", 1)[1])
        c.expect(read_png(png)[2] == reference(marquee, folder, "demo", t)[2],
                 "the snapshot at %s s equals marquee frames" % t)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--web", required=True, help="the web build (build/web)")
    parser.add_argument("--marquee", required=True, help="the marquee command")
    parser.add_argument("--demo", required=True, help="the demo's block (assets/demo/demo.blk)")
    parser.add_argument("--browser", choices=("chromium", "firefox"), default="chromium")
    args = parser.parse_args()
    args.marquee = os.path.abspath(args.marquee)
    args.web = os.path.abspath(args.web)
    names = {"chromium": ("chromium", "chromium-browser"), "firefox": ("firefox-esr", "firefox")}[args.browser]
    executable = next((shutil.which(n) for n in names if shutil.which(n)), None)
    if not executable:
        print("SKIP: %s is not installed" % args.browser)
        return SKIPPED
    if not os.path.isfile(os.path.join(args.web, "marquee-player.js")):
        print("SKIP: %s has no web build (make web writes it)" % args.web)
        return SKIPPED

    folder = tempfile.mkdtemp(prefix="marquee-element-")
    c = Checks(args.browser)
    try:
        prepare(args.marquee, args.demo, folder)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args.web, folder))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        base = "http://127.0.0.1:%d/" % server.server_address[1]
        try:
            if args.browser == "chromium":
                with Chromium(executable) as b:
                    c.run("seek while playing, events, a move, the README's example", seek_while_playing,
                          b, base, c, args.marquee, folder)
                    c.run("the keyboard", keyboard, b, base, c)
                    c.run("touch", touch, b, base, c)
                    c.run("sound", sound, b, base, c)
                    c.run("text mode below 720 px", legible, b, base, c)
                    c.run("refusals", refusals, b, base, c)
                    c.run("memory", memory, b, base, c)
                    c.run("messages", messages, b, base, c, args.web)
                    c.run("long seeks", long_seek, b, base, c)
                    c.run("the poster, timeupdate, hidden, loop, max-seconds, ::part(), controls", media_element, b, base, c,
                          args.marquee, folder, os.path.abspath(args.demo))
            else:
                with Firefox(executable) as b:
                    c.run("the main paths", firefox_paths, b, base, c, args.marquee, folder)
                    c.run("the keyboard", keyboard, b, base, c, False)
        finally:
            server.shutdown()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for note in c.notes:
        print(note)
    for failure in c.failures:
        print("FAIL: " + failure)
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
