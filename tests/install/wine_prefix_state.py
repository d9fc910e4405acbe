#!/usr/bin/env python3
"""Prints the state of a Wine prefix, one sorted line an item, for a comparison before and after:

    wine_prefix_state.py PREFIX

    file drive_c/PATH           each file, folder (a "/" at its end) and link of drive C
    reg HIVE [KEY]              each registry key of system.reg, user.reg and userdef.reg
    reg HIVE [KEY] VALUE        and each of its values

Run it when no wineserver holds the prefix (after `wineserver -w`), so that the registry is on
disk whole.  Left out: the times that Wine writes with each key, and the driver dates that it
writes again each time it starts, which no program's doing changes.
"""
import os
import re
import sys

VOLATILE_VALUES = re.compile(r'^"DriverDateData"=')


def files(prefix):
    root = os.path.join(prefix, "drive_c")
    for folder, dirs, names in os.walk(root):
        relative = os.path.relpath(folder, prefix)
        for name in dirs:
            path = os.path.join(folder, name)
            yield f"file {relative}/{name}" + ("" if os.path.islink(path) else "/")
        for name in names:
            yield f"file {relative}/{name}"


def registry(prefix):
    for hive in ("system", "user", "userdef"):
        path = os.path.join(prefix, f"{hive}.reg")
        if not os.path.exists(path):
            continue
        key = None
        with open(path, encoding="utf-8", errors="surrogateescape") as reg:
            for line in reg:
                line = line.rstrip("\n")
                if line.startswith("["):
                    key = re.sub(r"\]\s+\d+$", "]", line)
                    yield f"reg {hive} {key}"
                elif key and line and not line.startswith("#") and not VOLATILE_VALUES.match(line):
                    yield f"reg {hive} {key} {line}"


def main():
    prefix = sys.argv[1]
    for line in sorted([*files(prefix), *registry(prefix)]):
        sys.stdout.buffer.write(line.encode("utf-8", "surrogateescape") + b"\n")


if __name__ == "__main__":
    main()
