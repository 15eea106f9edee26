"""Headless Chromium and Firefox driven as a visitor would use them: real keys, clicks and taps
(trusted events, with the user activation they carry), and scripts evaluated in the page.

Chromium through its DevTools protocol, Firefox through WebDriver BiDi; both over a WebSocket
of the tests' own (RFC 6455, text frames, no extensions), so nothing beyond Python is needed.
Each browser gets a private profile folder and a port the system chooses."""
import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import urllib.parse
import urllib.request


class BrowserError(RuntimeError):
    pass


class WebSocket:
    def __init__(self, url, timeout):
        parts = urllib.parse.urlsplit(url)
        self.sock = socket.create_connection((parts.hostname, parts.port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        path = parts.path + ("?" + parts.query if parts.query else "")
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                           % (path or "/", parts.hostname, parts.port, key)).encode())
        response = b""
        while b"\r\n\r\n" not in response:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise BrowserError("%s: the connection closed during the handshake" % url)
            response += chunk
        head, self.buffer = response.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise BrowserError("%s: no WebSocket: %s" % (url, head.split(b"\r\n")[0].decode(errors="replace")))

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise BrowserError("the browser closed the connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def send(self, text):
        payload = text.encode()
        mask = os.urandom(4)
        n = len(payload)
        header = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else
                                  bytes([0x80 | 126]) + struct.pack(">H", n) if n < 65536 else
                                  bytes([0x80 | 127]) + struct.pack(">Q", n))
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def receive(self):
        message = b""
        while True:
            first, second = self._read(2)
            n = second & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            mask = self._read(4) if second & 0x80 else None
            payload = self._read(n)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            opcode = first & 0x0F
            if opcode == 8:
                raise BrowserError("the browser closed the connection")
            if opcode == 9:  # ping
                self.sock.sendall(bytes([0x8A, 0x80 | len(payload)]) + b"\0\0\0\0" + payload)
                continue
            if opcode in (0, 1, 2):
                message += payload
                if first & 0x80:
                    return message.decode()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Browser:
    """What both protocols offer the tests: evaluate() a script's value, key(), click(), tap()."""

    def __init__(self, command, profile, timeout):
        self.timeout = timeout
        self.profile = profile
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=self.log)
        self.next_id = 0
        self.ws = None

    def _call(self, method, params, extra=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        message.update(extra or {})
        self.ws.send(json.dumps(message))
        while True:
            reply = json.loads(self.ws.receive())
            if reply.get("id") == self.next_id:
                if "error" in reply and reply["error"]:
                    raise BrowserError("%s: %s" % (method, reply["error"] if not reply.get("message")
                                                   else reply["error"] + ": " + reply["message"]))
                return reply.get("result", {})

    def wait_for(self, what, test, timeout=30):
        """Polls `test` (a script's value) until it is true; returns that value."""
        end = time.monotonic() + timeout
        while True:
            value = self.evaluate(test)
            if value:
                return value
            if time.monotonic() > end:
                raise BrowserError("%s: not after %d s" % (what, timeout))
            time.sleep(0.05)

    def errors(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def close(self):
        if self.ws:
            self.ws.close()
        self.process.terminate()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *args):
        self.close()


def _wait_for(what, test, timeout, process):
    end = time.monotonic() + timeout
    while True:
        value = test()
        if value:
            return value
        if process.poll() is not None:
            raise BrowserError("%s: the browser exited (%d)" % (what, process.returncode))
        if time.monotonic() > end:
            raise BrowserError("%s: nothing after %d s" % (what, timeout))
        time.sleep(0.05)


class Chromium(Browser):
    """Headless Chromium through DevTools, on one page."""

    def __init__(self, executable, timeout=60, extra=()):
        profile = tempfile.mkdtemp(prefix="marquee-chromium-")
        command = [executable, "--headless", "--no-first-run", "--remote-debugging-port=0",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--mute-audio",
                   "--window-size=1200,900", "--user-data-dir=" + profile, *extra, "about:blank"]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        super().__init__(command, profile, timeout)
        try:
            port_file = os.path.join(profile, "DevToolsActivePort")
            port = _wait_for("Chromium's DevTools port", lambda: os.path.isfile(port_file) and
                             open(port_file).read().split("\n")[0], timeout, self.process)
            def page():
                with urllib.request.urlopen("http://127.0.0.1:%s/json/list" % port, timeout=5) as r:
                    pages = [t for t in json.load(r) if t["type"] == "page"]
                return pages[0]["webSocketDebuggerUrl"] if pages else None
            self.ws = WebSocket(_wait_for("Chromium's page", page, timeout, self.process), timeout)
            self._call("Page.enable", {})
            self._call("Runtime.enable", {})
        except Exception:
            self.close()
            raise

    def navigate(self, url):
        # The page before is marked, so that its own readiness is not taken for the new one's.
        self.evaluate("window.leftBehind = true")
        reply = self._call("Page.navigate", {"url": url})
        if reply.get("errorText"):
            raise BrowserError("%s: %s" % (url, reply["errorText"]))
        self.wait_for("the page " + url, "!window.leftBehind && document.readyState === 'complete'")

    def evaluate(self, expression):
        result = self._call("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                 "returnByValue": True, "userGesture": False})
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise BrowserError("script: %s" % (details.get("exception", {}).get("description") or details.get("text")))
        return result["result"].get("value")

    def command(self, method, params=None):
        return self._call(method, params or {})

    KEYS = {"Tab": 9, "Enter": 13, "Space": 32, "Escape": 27, "KeyA": 65, "Pause": 19}

    def key(self, code, shift=False):
        key = {"Tab": "Tab", "Enter": "Enter", "Space": " ", "Escape": "Escape", "Pause": "Pause"}.get(code, code[-1].lower())
        params = {"code": code, "key": key, "windowsVirtualKeyCode": self.KEYS[code], "modifiers": 8 if shift else 0}
        text = {"Space": " ", "Enter": "\r"}.get(code, key if len(key) == 1 else "")
        self._call("Input.dispatchKeyEvent", dict(params, type="keyDown" if text else "rawKeyDown", text=text))
        self._call("Input.dispatchKeyEvent", dict(params, type="keyUp"))

    def click(self, x, y):
        for kind in ("mouseMoved", "mousePressed", "mouseReleased"):
            self._call("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": "left",
                                                    "clickCount": 0 if kind == "mouseMoved" else 1})

    def tap(self, x, y):
        self._call("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 1})
        self._call("Input.dispatchTouchEvent", {"type": "touchStart", "touchPoints": [{"x": x, "y": y}]})
        self._call("Input.dispatchTouchEvent", {"type": "touchEnd", "touchPoints": []})


class Firefox(Browser):
    """Headless Firefox through WebDriver BiDi, on its first tab."""

    PREFS = {
        "browser.shell.checkDefaultBrowser": False, "browser.startup.homepage_override.mstone": "ignore",
        "datareporting.policy.dataSubmissionEnabled": False, "toolkit.telemetry.reportingpolicy.firstRun": False,
        "browser.startup.page": 0, "app.update.disabledForTesting": True, "media.autoplay.default": 1,
        # Without a sound card audio contexts never run; a mock audio backend lets them.
        "media.cubeb.force_mock_context": True,
    }

    def __init__(self, executable, timeout=60):
        profile = tempfile.mkdtemp(prefix="marquee-firefox-")
        with open(os.path.join(profile, "user.js"), "w") as f:
            for name, value in self.PREFS.items():
                f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
        command = [executable, "--headless", "--no-remote", "--remote-debugging-port=0",
                   "--profile", profile, "--width=1200", "--height=900", "about:blank"]
        super().__init__(command, profile, timeout)
        try:
            def address():
                for line in self.errors().splitlines():
                    if "WebDriver BiDi listening on " in line:
                        return line.split("listening on ", 1)[1].strip()
                return None
            self.ws = WebSocket(_wait_for("Firefox's WebDriver BiDi address", address, timeout, self.process)
                                + "/session", timeout)
            self._call("session.new", {"capabilities": {}})
            self.context = self._call("browsingContext.getTree", {})["contexts"][0]["context"]
        except Exception:
            self.close()
            raise

    def navigate(self, url):
        self._call("browsingContext.navigate", {"context": self.context, "url": url, "wait": "complete"})

    def evaluate(self, expression):
        # The value crosses as JSON text, which BiDi's own serialisation of objects would not keep.
        result = self._call("script.evaluate", {
            "expression": "(async () => JSON.stringify(await (%s)))()" % expression,
            "target": {"context": self.context}, "awaitPromise": True})
        if result.get("type") == "exception":
            details = result["exceptionDetails"]
            raise BrowserError("script: %s" % details.get("text"))
        value = result["result"].get("value")
        return None if value is None else json.loads(value)

    KEYS = {"Tab": "\ue004", "Enter": "\ue007", "Space": " ", "Escape": "\ue00c", "KeyA": "a", "Pause": "\ue00b"}

    def key(self, code, shift=False):
        actions = ([{"type": "keyDown", "value": "\ue008"}] if shift else []) + [
            {"type": "keyDown", "value": self.KEYS[code]}, {"type": "keyUp", "value": self.KEYS[code]}] + (
            [{"type": "keyUp", "value": "\ue008"}] if shift else [])
        self._call("input.performActions", {"context": self.context, "actions": [
            {"type": "key", "id": "keyboard", "actions": actions}]})

    def _pointer(self, kind, x, y):
        self._call("input.performActions", {"context": self.context, "actions": [
            {"type": "pointer", "id": kind, "parameters": {"pointerType": kind}, "actions": [
                {"type": "pointerMove", "x": int(x), "y": int(y)}, {"type": "pointerDown", "button": 0},
                {"type": "pointerUp", "button": 0}]}]})

    def click(self, x, y):
        self._pointer("mouse", x, y)

    def tap(self, x, y):
        self._pointer("touch", x, y)
