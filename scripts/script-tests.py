#!/usr/bin/env python3
"""Runs the scripts' own tests (scripts/*_test.py, unittest) and writes a JUnit report for test.sh.

    python3 scripts/script-tests.py REPORT.xml [NAME_test.py ...]
"""
import sys
import time
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

HERE = Path(__file__).resolve().parent


class JUnitResult(unittest.TextTestResult):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.cases: dict[str, dict] = {}

    def _case(self, test):
        name = test.id()
        return self.cases.setdefault(name, {"problems": [], "skipped": None, "started": time.monotonic(), "seconds": 0.0})

    def startTest(self, test):
        self._case(test)["started"] = time.monotonic()
        super().startTest(test)

    def stopTest(self, test):
        case = self._case(test)
        case["seconds"] = time.monotonic() - case["started"]
        super().stopTest(test)

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self._case(test)["problems"].append(("failure", self._exc_info_to_string(err, test)))

    def addError(self, test, err):
        super().addError(test, err)
        self._case(test)["problems"].append(("error", self._exc_info_to_string(err, test)))

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            kind = "failure" if issubclass(err[0], test.failureException) else "error"
            self._case(test)["problems"].append((kind, f"{subtest.id()}\n{self._exc_info_to_string(err, test)}"))

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        self._case(test)["skipped"] = reason


def report(result: JUnitResult) -> ET.ElementTree:
    suite = ET.Element("testsuite", name="scripts", tests=str(len(result.cases)))
    for name, case in result.cases.items():
        module, _, method = name.rpartition(".")
        element = ET.SubElement(suite, "testcase", classname=module, name=method, time=f"{case['seconds']:.3f}")
        for kind, text in case["problems"]:
            ET.SubElement(element, kind, message=text.strip().splitlines()[-1][:200]).text = text
        if case["skipped"] is not None and not case["problems"]:
            ET.SubElement(element, "skipped", message=case["skipped"])
    root = ET.Element("testsuites")
    root.append(suite)
    return ET.ElementTree(root)


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = Path(sys.argv[1])
    patterns = sys.argv[2:] or ["*_test.py"]
    sys.path.insert(0, str(HERE))
    loader = unittest.TestLoader()
    tests = unittest.TestSuite()
    for pattern in patterns:
        tests.addTests(loader.discover(str(HERE), pattern=pattern, top_level_dir=str(HERE)))
    runner = unittest.TextTestRunner(resultclass=JUnitResult, verbosity=2, stream=sys.stdout)
    result = runner.run(tests)
    report(result).write(out, encoding="utf-8", xml_declaration=True)
    return 0 if result.wasSuccessful() and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
