#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Checks the project's documentation as a reader meets it.

  check_docs.py SOURCE_DIR

Every relative link in README.md, docs/*.md and the other Markdown pages
must point at a file that exists, and a link with a #heading at a heading
of that page (as GitHub names headings); the README must stay short enough
to read on one screen or two (under 150 lines). Says each broken link with
its page and line (exit 1).
"""

import os
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
README_LINES = 150


def anchors(path):
    """The #names of a page's headings, as GitHub makes them."""
    names = set()
    fenced = False
    with open(path, encoding="utf-8") as page:
        for line in page:
            if line.startswith("```"):
                fenced = not fenced
            if fenced or not line.startswith("#"):
                continue
            title = line.lstrip("#").strip().lower()
            slug = re.sub(r"[^\w\- ]", "", title).replace(" ", "-")
            names.add(slug)
    return names


def check(page, root):
    problems = []
    fenced = False
    with open(page, encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            if line.startswith("```"):
                fenced = not fenced
            if fenced:
                continue
            for target in LINK.findall(line):
                if re.match(r"^[a-z]+:", target):
                    continue  # a web address
                path, _, anchor = target.partition("#")
                where = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                shown = "%s:%d: %s" % (os.path.relpath(page, root), number, target)
                if not os.path.exists(where):
                    problems.append(shown + ": no such file")
                elif anchor and (not where.endswith(".md") or anchor not in anchors(where)):
                    problems.append(shown + ": no such heading")
    return problems


def main():
    root = sys.argv[1]
    pages = [os.path.join(root, "README.md"), os.path.join(root, "CHANGELOG.md")]
    docs = os.path.join(root, "docs")
    pages += sorted(os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))
    for folder, _, files in os.walk(os.path.join(root, "sources")):
        pages += [os.path.join(folder, name) for name in files if name.endswith(".md")]
    problems = []
    for page in pages:
        problems += check(page, root)
    with open(os.path.join(root, "README.md"), encoding="utf-8") as readme:
        lines = sum(1 for _ in readme)
    if lines >= README_LINES:
        problems.append("README.md has %d lines (fewer than %d, please)" % (lines, README_LINES))
    print("\n".join(problems) if problems else "%d pages, every link found" % len(pages))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
