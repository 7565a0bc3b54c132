#!/usr/bin/env python3
"""Checks scripts/junit-summary.py on small reports: python3 scripts/junit_summary_test.py"""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).with_name("junit-summary.py")

PLAYWRIGHT = """<testsuites><testsuite name="a.spec.mjs">
<testcase name="steady" classname="a.spec.mjs"/>
<testcase name="needed its retry" classname="a.spec.mjs"><flakyFailure message="x"><stackTrace>boom</stackTrace></flakyFailure></testcase>
<testcase name="failed both tries" classname="a.spec.mjs"><failure message="x"/><rerunFailure message="y"/></testcase>
<testcase name="skipped" classname="a.spec.mjs"><skipped/></testcase>
</testsuite></testsuites>"""

NATIVE = """<testsuite><testcase name="one" classname="native"/><testcase name="two" classname="native"><flakyError message="e"/></testcase></testsuite>"""


def run(reports: dict[str, str], crashed: int = 0) -> tuple[int, list[str]]:
    with tempfile.TemporaryDirectory() as folder:
        for name, text in reports.items():
            Path(folder, name).write_text(text)
        done = subprocess.run([sys.executable, str(SCRIPT), folder, str(crashed)], capture_output=True, text=True)
        return done.returncode, done.stdout.splitlines()


class Summary(unittest.TestCase):
    def test_cases(self):
        rows = [
            # reports, crashed suites, last line, exit code, flaky names printed
            ({"playwright.xml": PLAYWRIGHT}, 0, "1 passed, 1 failed, 1 flaky, 1 skipped", 1, ["playwright: a.spec.mjs > needed its retry"]),
            ({"playwright.xml": PLAYWRIGHT, "native.xml": NATIVE}, 0, "2 passed, 1 failed, 2 flaky, 1 skipped", 1,
             ["native: native > two", "playwright: a.spec.mjs > needed its retry"]),
            ({"native.xml": NATIVE}, 0, "1 passed, 0 failed, 1 flaky", 0, ["native: native > two"]),
            ({"native.xml": NATIVE}, 1, "1 passed, 1 failed, 1 flaky", 1, ["native: native > two"]),
            ({"native.xml": "<testsuite><testcase name='a'/></testsuite>"}, 0, "1 passed, 0 failed", 0, []),
            ({"broken.xml": "<testsuite"}, 0, "0 passed, 1 failed", 1, []),
            ({}, 0, "0 passed, 0 failed", 1, []),
        ]
        for reports, crashed, last, code, flaky in rows:
            with self.subTest(reports=list(reports), crashed=crashed):
                rc, lines = run(reports, crashed)
                self.assertEqual(lines[-1], last)
                self.assertEqual(rc, code)
                named = [line.strip() for line in lines if line.startswith("    ") or (line.startswith("  ") and " > " in line)]
                self.assertEqual(named, flaky)


if __name__ == "__main__":
    unittest.main()
