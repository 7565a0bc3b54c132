#!/usr/bin/env python3
"""Deals the browser tests out to N shards, one test to each shard in turn, and writes one test list a
shard (for `playwright test --test-list`). Playwright's own `--shard` cuts the run into ranges of tests in
file order, which leaves a long file (every page's accessibility check) to one shard; dealt out, each
shard gets a part of it.

    python3 scripts/playwright-shards.py LIST.json N PREFIX     (LIST.json: `playwright test --list --reporter=json`)

writes PREFIX-1.txt ... PREFIX-N.txt and prints how many tests each holds.
"""
import json
import sys
from pathlib import Path


def tests(suite: dict, file: str, titles: list[str]):
    """Yields the title path (file, describe titles..., test title) of every test below `suite`."""
    for spec in suite.get("specs", []):
        yield [file, *titles, spec["title"]]
    for child in suite.get("suites", []):
        yield from tests(child, file, [*titles, child["title"]])


def deal(listing: dict, shards: int) -> list[list[str]]:
    lines = []
    for top in listing["suites"]:
        for path in tests(top, top["file"], []):
            if any("›" in part or ">" in part for part in path[1:]):
                raise ValueError(f"a title holds a list delimiter: {path}")
            lines.append(" › ".join(path))
    return [lines[i::shards] for i in range(shards)]


def main() -> int:
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    listing = json.loads(Path(sys.argv[1]).read_text())
    if listing.get("errors"):
        print(f"playwright-shards: the listing has errors: {listing['errors']}", file=sys.stderr)
        return 1
    for i, part in enumerate(deal(listing, int(sys.argv[2])), start=1):
        Path(f"{sys.argv[3]}-{i}.txt").write_text("".join(f"{line}\n" for line in part))
        print(f"shard {i}: {len(part)} tests")
    return 0


if __name__ == "__main__":
    sys.exit(main())
