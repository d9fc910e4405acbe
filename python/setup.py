"""The package's version is the CMake project's: read from the checkout's CMakeLists.txt, or,
when building from an sdist (which has no CMakeLists.txt), from the PKG-INFO written into it."""
import pathlib
import re

from setuptools import setup

HERE = pathlib.Path(__file__).resolve().parent


def project_version():
    cmake_lists = HERE.parent / "CMakeLists.txt"
    if cmake_lists.is_file():
        found = re.search(r"^project\(\s*tidelnk\s+VERSION\s+([0-9][0-9.]*)\b", cmake_lists.read_text(), re.MULTILINE)
        source = cmake_lists
    else:
        source = HERE / "PKG-INFO"
        found = source.is_file() and re.search(r"^Version:\s*(\S+)$", source.read_text(), re.MULTILINE)
    if not found:
        raise SystemExit("tidelnk: no version found in %s" % source)
    return found.group(1)


setup(version=project_version())
