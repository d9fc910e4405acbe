#!/usr/bin/env python3
"""TIDELNK.DLL's exports as the mingw tools read them, for either width.

    exports_check.py OBJDUMP NM DLL IMPORT_LIBRARY MSVC_LIBRARY HEADER

The functions of the header are at ordinals 1 to 19 in the header's order, under their own
names and undecorated (no "_", no "@n"), the extensions follow, and nothing else is exported.
On 32-bit x86 both import libraries give the stdcall names (_IRONLINE@0) that callers who
declare the functions WINAPI link against, the extensions' as well.
"""
import re
import subprocess
import sys

objdump, nm, dll, import_library, msvc_library, header = sys.argv[1:7]
failures = []

declared = re.findall(r"TIDELNK_API\s+\w+\s+TIDELNK_CALL\s+([A-Z][A-Z0-9_]*)\s*\(", open(header).read())
extensions = re.findall(r"TIDELNK_API\s+\w+\s+TIDELNK_CALL\s+([A-Z][A-Z0-9_]*)\s*\(",
                        open(header.replace("tidelnk.h", "tidelnk_ext.h")).read())
if len(declared) != 19:
    sys.exit(f"the header declares {len(declared)} functions with TIDELNK_CALL, not 19: {declared}")

dump = subprocess.run([objdump, "-p", dll], capture_output=True, text=True, check=True).stdout
base = int(re.search(r"Ordinal Base\s+(\d+)", dump).group(1))
table = dump[dump.index("[Ordinal/Name Pointer] Table"):]
exports = {}
for index, name in re.findall(r"\[\s*(\d+)\]\s+(\S+)", table.split("\n\n")[0]):
    exports[name] = int(index) + base
for ordinal, name in enumerate(declared, start=1):
    if exports.get(name) != ordinal:
        failures.append(f"{name} is at ordinal {exports.get(name)}, not {ordinal}")
decorated = [name for name in exports if "@" in name or name.startswith("_")]
if decorated:
    failures.append(f"decorated names exported: {decorated}")
others = [name for name, ordinal in exports.items() if ordinal > 19]
if sorted(others) != sorted(extensions):
    failures.append(f"the extensions exported are not those tidelnk_ext.h declares: {sorted(set(others) ^ set(extensions))}")
if not others or min(exports[name] for name in others) != 20:
    failures.append(f"the extensions do not follow at ordinal 20: {others}")
if any(not name.startswith("IR") for name in others):
    failures.append(f"something other than the library's functions is exported: {others}")

thirty_two = "i386" in dump.split("\n\n")[0] or "pe-i386" in dump
for library in (import_library, msvc_library):
    symbols = subprocess.run([nm, library], capture_output=True, text=True, check=True).stdout
    for name in declared + extensions:
        wanted = f"_{name}@" if thirty_two else f"__imp_{name}"
        if wanted not in symbols:
            failures.append(f"{library} lacks {wanted}")

print(f"{len(exports)} exports, {'32' if thirty_two else '64'}-bit")
for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
