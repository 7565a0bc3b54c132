#!/usr/bin/env python3
"""Checks scripts/own-loopback.sh: two commands on one fixed port side by side, each on a loopback of its
own; and, on the shared loopback, one after the other. python3 scripts/own_loopback_test.py"""
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().with_name("own-loopback.sh")
# Listens on 127.0.0.1:5066, says so, and holds the port until its input closes.
LISTEN = "import socket, sys; s = socket.create_server(('127.0.0.1', 5066)); print('listening', flush=True); sys.stdin.read()"


def start(command, env=None, **kwargs):
    return subprocess.Popen([str(SCRIPT), *command], env={**os.environ, **(env or {})}, text=True, **kwargs)


class OwnLoopback(unittest.TestCase):
    @unittest.skipUnless(subprocess.run([str(SCRIPT), "--check"]).returncode == 0, "no network namespace can be made here")
    def test_two_listeners_on_one_port_side_by_side(self):
        first, second = (start(["python3", "-c", LISTEN], stdin=subprocess.PIPE, stdout=subprocess.PIPE) for _ in range(2))
        try:
            for listener in (first, second):
                self.assertEqual(listener.stdout.readline().strip(), "listening")
        finally:
            for listener in (first, second):
                listener.stdin.close()
                self.assertEqual(listener.wait(), 0)

    def test_shared_loopback_takes_turns(self):
        with tempfile.TemporaryDirectory() as folder:
            log, gate = Path(folder, "log"), Path(folder, "gate")
            os.mkfifo(gate)
            # A lock of the test's own: the test itself may run on the shared loopback, holding the usual one.
            shared = {"LARKSPAN_SHARED_LOOPBACK": "1", "LARKSPAN_LOOPBACK_LOCK": str(Path(folder, "lock"))}
            self.assertEqual(subprocess.run([str(SCRIPT), "--check"], env={**os.environ, **shared}).returncode, 1)
            first = start(["sh", "-c", f"echo first >> '{log}'; echo started; read line < '{gate}'"], shared, stdout=subprocess.PIPE)
            try:
                self.assertEqual(first.stdout.readline().strip(), "started")
                second = start(["sh", "-c", f"echo second >> '{log}'"], shared, stderr=subprocess.PIPE)
                # The second says it waits, and does not run while the first holds the loopback.
                self.assertIn("waiting for the other suite on the shared loopback", second.stderr.readline())
                self.assertEqual(log.read_text(), "first\n")
            finally:
                with open(gate, "w") as opened:
                    opened.write("go\n")
                first.wait()
            self.assertEqual(second.wait(), 0)
            self.assertEqual(log.read_text(), "first\nsecond\n")


if __name__ == "__main__":
    unittest.main()
