#!/usr/bin/env python3
"""Merges JUnit reports (the Playwright shards' ones) into one, for scripts/junit-summary.py.

    python3 scripts/junit-merge.py OUT.xml IN.xml...

Every <testsuite> of the inputs goes under one <testsuites>, in the order given. A missing or unreadable
input is named and left out: test.sh counts a suite whose report shows no failure but which failed.
"""
import sys
import xml.etree.ElementTree as ET
from pathlib import Path


def merge(inputs: list[Path]) -> ET.ElementTree:
    merged = ET.Element("testsuites")
    for path in inputs:
        try:
            root = ET.parse(path).getroot()
        except (OSError, ET.ParseError) as error:
            print(f"junit-merge: {path.name} left out ({error})", file=sys.stderr)
            continue
        suites = [root] if root.tag == "testsuite" else root.findall("testsuite")
        merged.extend(suites)
    merged.set("tests", str(sum(1 for _ in merged.iter("testcase"))))
    return ET.ElementTree(merged)


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    merge([Path(p) for p in sys.argv[2:]]).write(sys.argv[1], encoding="utf-8", xml_declaration=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
