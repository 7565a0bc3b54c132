#!/usr/bin/env python3
"""Checks that run.sh ends all it started (the program, the page server for the mails' links, the session
bus, the service stand-in) within 5 s of SIGTERM, SIGINT or SIGHUP.

Needs the built program, Xvfb, and the fixed ports 5065 and 5066 free: test.sh runs it on a loopback of
its own (scripts/own-loopback.sh). python3 scripts/run_sh_test.py
"""
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.request
import uuid
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BINARY = ROOT / "build" / "ci" / "larkspan"
TITLE = "Larkspan - Task Execution Companion"
MARK = "LARKSPAN_RUN_SH_TEST"
START_DEADLINE_S = 120
END_DEADLINE_S = 5


def marked(mark: str) -> dict[int, str]:
    """The processes whose environment carries `mark` (all that run.sh started, daemons included): pid -> command."""
    found = {}
    needle = f"{MARK}={mark}".encode()
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if needle in (entry / "environ").read_bytes().split(b"\0"):
                found[int(entry.name)] = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            pass  # gone meanwhile, or not ours to read
    return found


def answers(url: str) -> bool:
    try:
        with urllib.request.urlopen(url, timeout=2):
            return True
    except urllib.error.HTTPError:
        return True  # it answered
    except OSError:
        return False


def wait_for(check, deadline_s: float, what: str):
    deadline = time.monotonic() + deadline_s
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def default_signals() -> None:
    """run.sh as a terminal starts it: a shell cannot trap a signal that was ignored when it started, and a
    suite started in the background (test.sh) or under nohup inherits SIGINT or SIGHUP ignored."""
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, signal.SIG_DFL)


class Display:
    """An X server of the test's own, started outside run.sh (it is not run.sh's to end)."""

    def __enter__(self):
        for number in range(600, 700):
            if Path(f"/tmp/.X{number}-lock").exists() or Path(f"/tmp/.X11-unix/X{number}").exists():
                continue
            # -noreset: the server stays as it is when one round's program, its last client, goes.
            self.server = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

            def ready():
                if self.server.poll() is not None:
                    return "ended"
                try:
                    ours = Path(f"/tmp/.X{number}-lock").read_text().strip() == str(self.server.pid) and Path(f"/tmp/.X11-unix/X{number}").exists()
                except OSError:
                    return False
                # Up once a client is served, not once its socket exists.
                if not ours:
                    return False
                try:
                    return subprocess.run(["xdpyinfo", "-display", f":{number}"], stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL, timeout=10).returncode == 0
                except subprocess.TimeoutExpired:
                    return False

            if wait_for(ready, 30, f"Xvfb :{number}") is True:
                self.name = f":{number}"
                return self
        raise RuntimeError("no free X display")

    def __exit__(self, *_):
        self.server.terminate()
        self.server.wait()


@unittest.skipUnless(BINARY.exists() and shutil.which("Xvfb") and shutil.which("xwininfo"), "needs the built program, Xvfb and xwininfo")
class RunShEndsAllItStarted(unittest.TestCase):
    def test_each_signal(self):
        with Display() as display, tempfile.TemporaryDirectory(prefix="larkspan-run-sh-") as home:
            for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                with self.subTest(signal=sig.name):
                    self.run_and_end(display.name, Path(home, sig.name), sig)

    def run_and_end(self, display: str, home: Path, sig: signal.Signals):
        mark = uuid.uuid4().hex
        env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "XDG_"))}
        env.update(
            {
                MARK: mark,
                "HOME": str(home / "home"),
                "XDG_DATA_HOME": str(home / "data"),
                "XDG_CONFIG_HOME": str(home / "config"),
                "XDG_CACHE_HOME": str(home / "cache"),
                "XDG_RUNTIME_DIR": str(home / "run"),
                "NO_AT_BRIDGE": "1",
                "RUN_SKIP_BUILD": "1",
            }
        )
        for name in ("home", "data", "config", "cache", "run"):
            (home / name).mkdir(parents=True, mode=0o700)
        log = open(home / "run.log", "w+")
        run = subprocess.Popen([str(ROOT / "run.sh"), "--display", display], env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True,
                               preexec_fn=default_signals)
        try:
            def window():
                if run.poll() is not None:
                    raise AssertionError(f"run.sh ended early ({run.returncode}): {Path(log.name).read_text()}")
                tree = subprocess.run(["xwininfo", "-display", display, "-root", "-tree"], capture_output=True, text=True).stdout
                return f'"{TITLE}"' in tree

            wait_for(window, START_DEADLINE_S, "the window")
            wait_for(lambda: answers("http://127.0.0.1:5066/api/v1/auth/me"), START_DEADLINE_S, "the service stand-in")
            wait_for(lambda: answers("http://127.0.0.1:5065/"), START_DEADLINE_S, "the page server")
            started = marked(mark)
            self.assertTrue(any("larkspan" in command.split(" ")[0] for command in started.values()), started)

            run.send_signal(sig)
            deadline = time.monotonic() + END_DEADLINE_S
            while marked(mark) and time.monotonic() < deadline:
                time.sleep(0.05)
            left = marked(mark)
            self.assertEqual(left, {}, f"still running {END_DEADLINE_S} s after {sig.name} (of {started})")
            self.assertFalse(answers("http://127.0.0.1:5066/api/v1/auth/me"))
        finally:
            for pid in marked(mark):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            if run.poll() is None:
                run.kill()
            run.wait()
            log.close()


if __name__ == "__main__":
    unittest.main()
