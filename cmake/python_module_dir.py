"""Prints the folder, relative to the prefix given as the one argument, in which this
interpreter finds a module installed under that prefix without PYTHONPATH: on Debian
lib/python3/dist-packages for /usr, lib/python3.X/dist-packages for /usr/local, and the
user site lib/python3.X/site-packages for ~/.local.

When no folder of the interpreter's search path lies under the prefix, prints the
standard layout lib/python3.X/site-packages and exits with 3: the module is then reached
through PYTHONPATH."""
import os
import site
import sys

NOT_ON_PATH = 3


def module_dir(prefix):
    prefix = os.path.realpath(prefix)
    # The user site is searched only once it exists, so it is named here in any case.
    folders = list(sys.path)
    if site.ENABLE_USER_SITE is not False:
        folders.append(site.getusersitepackages())
    for folder in folders:
        if os.path.basename(folder) not in ("site-packages", "dist-packages"):
            continue
        relative = os.path.relpath(os.path.realpath(folder), prefix)
        if relative.split(os.sep)[0] == "lib":
            return relative, True
    return "lib/python%d.%d/site-packages" % sys.version_info[:2], False


if __name__ == "__main__":
    folder, on_path = module_dir(sys.argv[1])
    print(folder)
    sys.exit(0 if on_path else NOT_ON_PATH)
