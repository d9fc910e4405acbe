#!/usr/bin/env python3
"""Every function the public headers declare is one the library exports: a C program that
refers to each of them must compile against the headers and link against libtidelnk.so.

Usage: header_exports_test.py CC INCLUDE_DIR LIBRARY WORK_DIR [CFLAG...]
"""
import pathlib
import re
import subprocess
import sys

cc, include_dir, library, work_dir = sys.argv[1:5]
cflags = sys.argv[5:]
include = pathlib.Path(include_dir)
headers = sorted((include / "tidelnk").glob("*.h"))
declared = []
for header in headers:
    # What a header declares for Windows alone (TIDELNK.DLL's own calls) is not here.
    text = re.sub(r"^#if defined\(_WIN32\)\n.*?^#endif.*?$", "", header.read_text(), flags=re.MULTILINE | re.DOTALL)
    declared += re.findall(r"TIDELNK_API\s+[\w\s\*]+?\b([A-Z][A-Z0-9_]*)\s*\(", text)
if len(declared) < 10:
    sys.exit(f"found only {declared} in {[str(h) for h in headers]}: the header parse is broken")

work = pathlib.Path(work_dir)
work.mkdir(parents=True, exist_ok=True)
program = work / "every_export.c"
lines = [f'#include "tidelnk/{h.name}"' for h in headers]
lines += ["#include <stdio.h>", "typedef void (*any_function)(void);", "static const any_function functions[] = {"]
lines += [f"  (any_function){name}," for name in declared]
lines += ["};", "int main(void) {", "  size_t i, present = 0;",
          "  for (i = 0; i < sizeof functions / sizeof functions[0]; ++i) present += functions[i] != 0;",
          '  printf("%u of %u functions present\\n", (unsigned)present, (unsigned)(sizeof functions / sizeof functions[0]));',
          "  return present == sizeof functions / sizeof functions[0] ? 0 : 1;", "}"]
program.write_text("\n".join(lines) + "\n")

binary = work / "every_export"
lib = pathlib.Path(library)
build = subprocess.run([cc, "-std=c99", "-Wall", "-Werror", *cflags, "-I", str(include), str(program), "-o", str(binary),
                        str(lib), f"-Wl,-rpath,{lib.parent}", "-Wl,--no-undefined"], capture_output=True, text=True)
if build.returncode != 0:
    sys.exit(f"a C program calling every declared function does not build:\n{build.stderr}")
run = subprocess.run([str(binary)], capture_output=True, text=True)
print(run.stdout, end="")
sys.exit(run.returncode)
