#!/usr/bin/env python3
"""Adds up the JUnit reports of every test suite and prints 'N passed, N failed'."""
import sys
import xml.etree.ElementTree as ET
from pathlib import Path


def count(report: Path) -> tuple[int, int, int]:
    passed = failed = skipped = 0
    root = ET.parse(report).getroot()
    for case in root.iter("testcase"):
        if case.find("failure") is not None or case.find("error") is not None or case.get("failure"):
            failed += 1
        elif case.find("skipped") is not None or case.get("status") in ("notrun", "disabled"):
            skipped += 1
        else:
            passed += 1
    return passed, failed, skipped


def main() -> int:
    folder = Path(sys.argv[1])
    crashed = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    total_passed = total_failed = total_skipped = 0
    for report in sorted(folder.glob("*.xml")):
        try:
            p, f, s = count(report)
        except ET.ParseError as error:
            print(f"{report.name}: unreadable report ({error})")
            p, f, s = 0, 1, 0
        print(f"  {report.stem}: {p} passed, {f} failed" + (f", {s} skipped" if s else ""))
        total_passed += p
        total_failed += f
        total_skipped += s
    total_failed += crashed
    line = f"{total_passed} passed, {total_failed} failed"
    if total_skipped:
        line += f", {total_skipped} skipped"
    print(line)
    return 0 if total_failed == 0 and total_passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
