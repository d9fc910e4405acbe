#!/usr/bin/env python3
"""No code above the platform layer includes a system header: every #include <...> in src/
outside src/platform/ names a header of the C++ standard library.  The dialogs' views
(src/dialogs/gtk/, src/dialogs/win32/) are a system's own code, as the platform is.

    system_headers.py SRC_FOLDER
"""
import pathlib
import re
import sys

STANDARD = set("""
algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv chrono cinttypes
climits clocale cmath codecvt compare complex concepts condition_variable coroutine csetjmp csignal cstdarg
cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception execution expected
filesystem format forward_list fstream functional future initializer_list iomanip ios iosfwd iostream
istream iterator latch limits list locale map memory memory_resource mutex new numbers numeric optional
ostream queue random ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span
sstream stack stdexcept stop_token streambuf string string_view syncstream system_error thread tuple
type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector version
""".split())
SYSTEM_CODE = ("platform/", "dialogs/gtk/", "dialogs/win32/")
INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>', re.MULTILINE)

src = pathlib.Path(sys.argv[1])
found = []
for path in sorted(src.rglob("*")):
    relative = path.relative_to(src).as_posix()
    if path.suffix not in (".h", ".cpp", ".c") or relative.startswith(SYSTEM_CODE):
        continue
    for header in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
        if header not in STANDARD:
            found.append(f"{relative}: #include <{header}>")
for line in found:
    print(line)
print(f"{len(found)} system headers above the platform" if found else "no system header above the platform")
sys.exit(1 if found else 0)
