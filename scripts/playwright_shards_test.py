#!/usr/bin/env python3
"""Checks scripts/playwright-shards.py: python3 scripts/playwright_shards_test.py"""
import importlib.util
import unittest
from pathlib import Path

spec = importlib.util.spec_from_file_location("playwright_shards", Path(__file__).with_name("playwright-shards.py"))
shards = importlib.util.module_from_spec(spec)
spec.loader.exec_module(shards)

LISTING = {
    "suites": [
        {
            "file": "long.spec.mjs",
            "title": "long.spec.mjs",
            "specs": [],
            "suites": [{"title": f"in {locale}", "specs": [{"title": f"page {n}"} for n in range(3)]} for locale in ("en-US", "zh-CN")],
        },
        {"file": "short.spec.mjs", "title": "short.spec.mjs", "specs": [{"title": "one"}, {"title": "two"}]},
    ]
}


class Deal(unittest.TestCase):
    def test_each_test_once_and_the_long_file_spread(self):
        everything = sorted(line for part in shards.deal(LISTING, 1) for line in part)
        self.assertEqual(len(everything), 8)
        self.assertIn("long.spec.mjs › in zh-CN › page 2", everything)
        for count in (1, 2, 3, 8, 9):
            with self.subTest(shards=count):
                parts = shards.deal(LISTING, count)
                self.assertEqual(len(parts), count)
                self.assertEqual(sorted(line for part in parts for line in part), everything)
                sizes = [len(part) for part in parts]
                self.assertLessEqual(max(sizes) - min(sizes), 1)
                long_ones = [sum(line.startswith("long") for line in part) for part in parts]
                self.assertLessEqual(max(long_ones) - min(long_ones), 1)

    def test_a_title_holding_a_delimiter_is_refused(self):
        for title in ("a › b", "a > b"):
            with self.subTest(title=title), self.assertRaises(ValueError):
                shards.deal({"suites": [{"file": "x.spec.mjs", "title": "x.spec.mjs", "specs": [{"title": title}]}]}, 2)


if __name__ == "__main__":
    unittest.main()
