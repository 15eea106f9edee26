"""Headless Chromium on a page that reports back to the test's server: the part the browser
tests share."""
import http.server
import os
import subprocess
import tempfile


class PageHandler(http.server.BaseHTTPRequestHandler):
    """The test server's side of a page: quiet, a report taken with 204, a file sent whole."""

    def log_message(self, *args):
        pass

    def read_report(self):
        """The body of a POST, answered with 204."""
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.send_response(204)
        self.end_headers()
        return body

    def send_bytes(self, data, kind):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def chromium_command(chromium, profile, extra=()):
    """Headless Chromium with its own profile folder, quiet, the sound muted, then `extra`."""
    command = [chromium, "--headless", "--disable-gpu", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--mute-audio", "--user-data-dir=" + profile, *extra]
    if os.geteuid() == 0:
        command.append("--no-sandbox")
    return command


def run_until_reported(command, reported, timeout):
    """Runs `command` (Chromium, its options and the page's address) until the page has reported
    (`reported` is a threading.Event) or `timeout` seconds have passed; returns the browser's log.
    The log goes to a file: a pipe that nobody read until the end would stop the browser as soon
    as it had logged a pipe's worth, and the page would never report."""
    with tempfile.TemporaryFile() as log:
        browser = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=log)
        try:
            reported.wait(timeout)
        finally:
            browser.terminate()
            try:
                browser.wait(timeout=20)
            except subprocess.TimeoutExpired:
                browser.kill()
                browser.wait()
        log.seek(0)
        return log.read().decode(errors="replace")
