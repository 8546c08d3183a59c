#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Reads back a Windows program's icon and version resources, as Explorer
and a support desk see them, with icoutils' wrestool and icotool.

  check_resources.py PROGRAM.exe VERSION COMPANY

Passes (exit 0) when the first icon group holds the icon at 16, 24, 32, 48,
64, 128 and 256 pixels, and the version resource carries VERSION (in its
numbers and its texts), the product name, COMPANY and the licence. Says what differs
otherwise (exit 1).
"""

import re
import struct
import subprocess
import sys
import tempfile


def first_icon_sizes(program):
    listing = subprocess.run(["wrestool", "-l", "--type=14", program], capture_output=True, text=True, check=True)
    names = sorted(line.split("--name=")[1].split()[0].strip("'") for line in listing.stdout.splitlines())
    with tempfile.NamedTemporaryFile(suffix=".ico") as icon:
        subprocess.run(["wrestool", "-x", "--type=14", "--name=" + names[0], "-o", icon.name, program], check=True)
        shown = subprocess.run(["icotool", "-l", icon.name], capture_output=True, text=True, check=True).stdout
    return names[0], sorted(int(line.split("--width=")[1].split()[0]) for line in shown.splitlines())


def version_info(program):
    raw = subprocess.run(["wrestool", "-x", "--raw", "--type=16", program], capture_output=True, check=True).stdout
    fixed = raw.find(struct.pack("<I", 0xFEEF04BD))
    ms, ls = struct.unpack_from("<II", raw, fixed + 8)
    numbers = "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    # Each string is its key, padding and its value, all UTF-16.
    text = raw.decode("utf-16-le", "replace")
    texts = {}
    for key in ("CompanyName", "FileDescription", "FileVersion", "LegalCopyright", "ProductName", "ProductVersion"):
        found = re.search(key + "\0+([^\0]+)", text)
        if found:
            texts[key] = found.group(1)
    return numbers, texts


def main():
    program, version, company = sys.argv[1:4]
    problems = []
    name, sizes = first_icon_sizes(program)
    if sizes != [16, 24, 32, 48, 64, 128, 256]:
        problems.append("the first icon (%s) has sizes %s" % (name, sizes))
    numbers, texts = version_info(program)
    if numbers != version + ".0":
        problems.append("the version numbers are %s" % numbers)
    wanted = {"CompanyName": company, "FileVersion": version, "ProductName": "Oscilloscope", "ProductVersion": version}
    for key, value in wanted.items():
        if texts.get(key) != value:
            problems.append("%s is %r, not %r" % (key, texts.get(key), value))
    if not texts.get("FileDescription"):
        problems.append("no FileDescription")
    if "MIT licence" not in texts.get("LegalCopyright", ""):
        problems.append("LegalCopyright %r names no licence" % texts.get("LegalCopyright"))
    print("\n".join(problems) if problems else "icon %s %s; version %s %s" % (name, sizes, numbers, texts))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
