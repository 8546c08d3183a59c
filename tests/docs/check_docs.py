#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Checks the project's documentation as a reader meets it.

  check_docs.py SOURCE_DIR [METAINFO [WEB_ADDRESS...]]

Every relative link in README.md, docs/*.md and the other Markdown pages
must point at a file that exists, and a link with a #heading at a heading
of that page (as GitHub names headings); the README must stay short enough
to read on one screen or two (under 150 lines).

The man pages and the metainfo must tell of the signal sources there are
(a folder of sources/ each, but common/): each is listed in
oscilloscope(1)'s SIGNAL SOURCES and in oscilloscope-source(1), every DSO_
setting its code reads is named in one of the two, and the metainfo's
description speaks of it. The built METAINFO must pass `appstreamcli
validate --no-net` and name no web address but the WEB_ADDRESSes the build
was given (none by default: nothing a reader cannot reach; Debian 13's
validator then warns that the homepage is missing, which is accepted).

Says each problem with its page (exit 1).
"""

import os
import re
import subprocess
import sys

# How the metainfo's description speaks of each source.
SOURCE_WORDS = {
    "simulated": "simulated instrument",
    "sound": "sound input",
    "sigrok": "libsigrok",
    "serial": "serial port",
}
SETTING = re.compile(r"\bDSO_[A-Z]+(?:_[A-Z]+)*\b")
NOT_SETTINGS = {"DSO_API", "DSO_CALL"}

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


def read(path):
    with open(path, encoding="utf-8") as text:
        return text.read()


def section(page, title):
    """The text of a man page's section, up to the next .SH."""
    match = re.search(r"^\.SH %s\n(.*?)(?=^\.SH |\Z)" % re.escape(title), page, re.M | re.S)
    return match.group(1) if match else ""


def check_sources(root):
    problems = []
    folder = os.path.join(root, "sources")
    sources = sorted(name for name in os.listdir(folder)
                     if os.path.isdir(os.path.join(folder, name)) and name != "common")
    program = read(os.path.join(root, "packaging", "oscilloscope.1"))
    launcher = read(os.path.join(root, "packaging", "oscilloscope-source.1"))
    metainfo = read(os.path.join(root, "packaging", "oscilloscope.metainfo.xml.in"))
    description = re.sub(r"\s+", " ", metainfo[metainfo.find("<description>"):metainfo.find("</description>")])
    named = set(SETTING.findall(program + launcher))
    for name in sources + ["common"]:
        code = ""
        for path, _, files in os.walk(os.path.join(folder, name)):
            code += "".join(read(os.path.join(path, f)) for f in files if f.endswith((".cpp", ".h")))
        for setting in sorted(set(SETTING.findall(code)) - NOT_SETTINGS - named):
            problems.append("packaging/oscilloscope.1, oscilloscope-source.1: no word of %s, which sources/%s reads"
                            % (setting, name))
        if name == "common":
            continue
        if ".B %s\n" % name not in section(program, "SIGNAL SOURCES"):
            problems.append("packaging/oscilloscope.1: SIGNAL SOURCES does not list '%s'" % name)
        if ".B %s\n" % name not in launcher:
            problems.append("packaging/oscilloscope-source.1: does not list '%s'" % name)
        word = SOURCE_WORDS.get(name)
        if word is None:
            problems.append("check_docs.py: no word for the source '%s' to look for in the metainfo" % name)
        elif word not in description:
            problems.append("packaging/oscilloscope.metainfo.xml.in: the description does not speak of the %s" % word)
    return problems


def check_metainfo(path, addresses):
    problems = []
    result = subprocess.run(["appstreamcli", "validate", "--no-net", path],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
    # Without a homepage (none given) Debian 13's appstreamcli warns of it;
    # that alone is no fault here.
    faults = [tag for tag in re.findall(r"^[EW]: [^:]+:[^:]*: (\S+)", result.stdout, re.M)
              if addresses or tag != "url-homepage-missing"]
    if faults or (result.returncode != 0 and not re.search(r"^W: ", result.stdout, re.M)):
        problems.append("%s: appstreamcli validate --no-net fails:\n%s" % (path, result.stdout))
    for address in re.findall(r"[a-z]+://[^<\s\"]+", read(path)):
        if address not in addresses:
            problems.append("%s: names %s, which the build was not given" % (path, address))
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
    problems += check_sources(root)
    if len(sys.argv) > 2:
        problems += check_metainfo(sys.argv[2], [a for a in sys.argv[3:] if a])
    print("\n".join(problems) if problems else "%d pages, every link found" % len(pages))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
