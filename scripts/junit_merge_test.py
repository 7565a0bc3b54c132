#!/usr/bin/env python3
"""Checks scripts/junit-merge.py: python3 scripts/junit_merge_test.py"""
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

HERE = Path(__file__).resolve().parent

SHARD_1 = """<testsuites><testsuite name="a.spec.mjs"><testcase name="one"/>
<testcase name="flaky"><flakyFailure message="x"/></testcase></testsuite></testsuites>"""
SHARD_2 = """<testsuites><testsuite name="a.spec.mjs"><testcase name="two"><failure message="y"/></testcase></testsuite>
<testsuite name="b.spec.mjs"><testcase name="three"/></testsuite></testsuites>"""
BARE = """<testsuite name="c.spec.mjs"><testcase name="four"/></testsuite>"""


class Merge(unittest.TestCase):
    def test_shards_add_up_to_one_report(self):
        rows = [
            # shard reports (None: never written), summary of the merged report
            ([SHARD_1, SHARD_2], "2 passed, 1 failed, 1 flaky"),
            ([SHARD_1, SHARD_2, BARE], "3 passed, 1 failed, 1 flaky"),
            ([SHARD_1, None, "<testsuites"], "1 passed, 0 failed, 1 flaky"),
            ([None], "0 passed, 0 failed"),
        ]
        for shards, last in rows:
            with self.subTest(shards=shards), tempfile.TemporaryDirectory() as folder:
                inputs = []
                for i, text in enumerate(shards):
                    path = Path(folder, f"shard-{i}.xml")
                    if text is not None:
                        path.write_text(text)
                    inputs.append(str(path))
                results = Path(folder, "results")
                results.mkdir()
                out = results / "playwright.xml"
                subprocess.run([sys.executable, str(HERE / "junit-merge.py"), str(out), *inputs], check=True, capture_output=True)
                ET.parse(out)
                summary = subprocess.run([sys.executable, str(HERE / "junit-summary.py"), str(results)], capture_output=True, text=True)
                self.assertEqual(summary.stdout.splitlines()[-1], last)
                self.assertIn("  playwright: ", summary.stdout)


if __name__ == "__main__":
    unittest.main()
