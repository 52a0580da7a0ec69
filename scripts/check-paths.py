#!/usr/bin/env python3
"""Fails when a tracked file refers to a path outside the repository.

A clone holds only the repository: a test, script or build file that reads
from a folder beside it works on the machine it was written on and nowhere
else. Flagged: a CMake source or binary directory followed by "/..", a
relative path that climbs more folders than the file lies deep, and any climb
at all in a script or CI file, which run from the repository's root.
"""
import pathlib
import re
import subprocess
import sys

root = pathlib.Path(__file__).resolve().parent.parent
files = subprocess.run(["git", "ls-files", "-z"], cwd=root, check=True, capture_output=True).stdout.split(b"\0")
climb = re.compile(r"(?:\.\./)+")
patterns = [re.compile(r"_DIR\}/\.\.(?:/|\b)")]
found = []
for name in filter(None, (f.decode() for f in files)):
    if name == "scripts/check-paths.py":
        continue
    path = root / name
    try:
        text = path.read_text(encoding="utf-8")
    except (UnicodeDecodeError, IsADirectoryError, FileNotFoundError):
        continue
    runsFromRoot = name.startswith((".ci/", "scripts/", "bench/")) and path.suffix in ("", ".sh", ".py")
    depth = 0 if runsFromRoot else name.count("/")
    for number, line in enumerate(text.splitlines(), 1):
        above = any(p.search(line) for p in patterns)
        above = above or any(len(m.group(0)) // 3 > depth for m in climb.finditer(line))
        if above:
            found.append(f"{name}:{number}: {line.strip()}")
if found:
    print("Paths outside the repository:", *found, sep="\n  ", file=sys.stderr)
    sys.exit(1)
print("no tracked file refers to a path outside the repository")
