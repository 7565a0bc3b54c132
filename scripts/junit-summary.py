#!/usr/bin/env python3
"""Adds up the JUnit reports of every test suite and prints 'N passed, N failed[, N flaky]'.

A flaky test is one that failed and then passed on a retry: Playwright's report (with
PLAYWRIGHT_JUNIT_INCLUDE_RETRIES=1) and the other reports that know retries mark the failed tries of a
passing test with <flakyFailure> or <flakyError>. It counts as flaky, not as passed, and its name is
printed, so a test that needs its retry is seen rather than hidden by it.
"""
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

FLAKY_TAGS = ("flakyFailure", "flakyError")


def case_name(case: ET.Element) -> str:
    classname = case.get("classname") or ""
    name = case.get("name") or "?"
    return f"{classname} > {name}" if classname and classname != name else name


def count(report: Path) -> tuple[int, int, int, list[str]]:
    passed = failed = skipped = 0
    flaky: list[str] = []
    root = ET.parse(report).getroot()
    for case in root.iter("testcase"):
        if case.find("failure") is not None or case.find("error") is not None or case.get("failure"):
            failed += 1
        elif case.find("skipped") is not None or case.get("status") in ("notrun", "disabled"):
            skipped += 1
        elif any(case.find(tag) is not None for tag in FLAKY_TAGS):
            flaky.append(case_name(case))
        else:
            passed += 1
    return passed, failed, skipped, flaky


def summary_line(passed: int, failed: int, flaky: int, skipped: int) -> str:
    line = f"{passed} passed, {failed} failed"
    if flaky:
        line += f", {flaky} flaky"
    if skipped:
        line += f", {skipped} skipped"
    return line


def main() -> int:
    folder = Path(sys.argv[1])
    crashed = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    total_passed = total_failed = total_skipped = 0
    all_flaky: list[tuple[str, str]] = []
    for report in sorted(folder.glob("*.xml")):
        try:
            p, f, s, flaky = count(report)
        except ET.ParseError as error:
            print(f"{report.name}: unreadable report ({error})")
            p, f, s, flaky = 0, 1, 0, []
        print(f"  {report.stem}: {summary_line(p, f, len(flaky), s)}")
        total_passed += p
        total_failed += f
        total_skipped += s
        all_flaky += [(report.stem, name) for name in flaky]
    total_failed += crashed
    if all_flaky:
        print("Flaky (failed, then passed on a retry):")
        for suite, name in all_flaky:
            print(f"  {suite}: {name}")
    print(summary_line(total_passed, total_failed, len(all_flaky), total_skipped))
    return 0 if total_failed == 0 and total_passed + len(all_flaky) > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
