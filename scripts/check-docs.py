#!/usr/bin/env python3
"""Checks the README and the manual in docs/: every relative link leads to a
file of the repository, every #anchor to a heading of its page, and the
README stays a front page (at most 1,500 words). Exits 1 naming each fault."""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
pages = [root / "README.md", root / "CHANGELOG.md"] + sorted((root / "docs").glob("*.md"))
readme_word_limit = 1500

link = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")


def without_code(text):
    """The text with fenced blocks and inline code removed: links in code are examples."""
    text = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
    return re.sub(r"`[^`\n]*`", "", text)


def anchors_of(path):
    """GitHub's anchors: headings lower-cased, punctuation dropped, blanks as '-'."""
    found = set()
    for line in without_code(path.read_text(encoding="utf-8")).splitlines():
        heading = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if heading:
            name = re.sub(r"[^\w\- ]", "", heading.group(1).strip().lower())
            found.add(name.replace(" ", "-"))
    return found


faults = []
for page in pages:
    text = without_code(page.read_text(encoding="utf-8"))
    for target in link.findall(text):
        if re.match(r"^[a-z][a-z0-9+.-]*:", target):
            continue  # a web address: not followed offline
        path_part, _, anchor = target.partition("#")
        destination = (page.parent / path_part).resolve() if path_part else page
        shown = page.relative_to(root)
        if not destination.exists():
            faults.append(f"{shown}: the link {target} leads to no file")
        elif root not in destination.parents and destination != root:
            faults.append(f"{shown}: the link {target} leads outside the repository")
        elif anchor and destination.suffix == ".md" and anchor not in anchors_of(destination):
            faults.append(f"{shown}: the link {target} names no heading of {destination.name}")

words = len((root / "README.md").read_text(encoding="utf-8").split())
if words > readme_word_limit:
    faults.append(f"README.md: {words} words, over the front page's {readme_word_limit}")

for fault in faults:
    print(fault, file=sys.stderr)
if faults:
    sys.exit(1)
print(f"README.md ({words} words) and {len(pages) - 1} more pages: every link resolves")
