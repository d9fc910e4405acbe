#!/usr/bin/env python3
"""TIDELNK.DLL's windows under Wine on an Xvfb display of their own, with openbox for their
frames: the receive dialog is up while IRGET waits, and a click on its Cancel ends the call
as cancelled; a message is up in the library's own loop, so that IRCANCEL from another
thread closes it.  A screenshot of each window shown is left in SHOTS for a person to look at.
Wine draws every window of a prefix on the display its desktop was made for, so the test
has a prefix of its own (PREFIX-gui), whose wineserver it ends when it is done.

    gui_test.py SIM WINE_RUN PREFIX DRIVER DLL_FOLDER SHOTS [MODE...]

MODE is "get" and "message" (the tests) and any of "send", "password", "config"
(screenshots only: the program is ended once its window has been taken).
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import time

sim, wine_run, prefix, driver, dll_folder, shots = sys.argv[1:7]
prefix += "-gui"
modes = sys.argv[7:] or ["get"]
relay = pathlib.Path(__file__).with_name("sim_relay.py")
shots = pathlib.Path(shots)
shots.mkdir(parents=True, exist_ok=True)


def start_display():
    for number in range(90, 140):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
            log = open(shots / "xvfb.log", "w")
            xvfb = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                    stdout=log, stderr=log)
            for _ in range(100):
                if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                    return xvfb, f":{number}"
                time.sleep(0.05)
            xvfb.kill()
    sys.exit("no display for Xvfb")


def window(name, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        found = subprocess.run(["xdotool", "search", "--name", name], capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.2)
    return None


def geometry(window_id):
    text = subprocess.run(["xdotool", "getwindowgeometry", window_id], capture_output=True, text=True).stdout
    width, height = text.split("Geometry:")[1].split()[0].split("x")
    return int(width), int(height)


def click(window_id, x, y):
    subprocess.run(["xdotool", "mousemove", "--window", window_id, str(x), str(y), "click", "1"], check=True)


def screenshot(name):
    time.sleep(0.5)  # painted
    subprocess.run(["import", "-window", "root", str(shots / f"{name}.png")], check=True)


# The window that each mode shows.
WINDOWS = {"get": "Waiting", "send": "Transfer Progress", "password": "Your Organizer is Locked",
           "config": "Configure Organiser Comms", "message": "Confirm"}
# Where the receive dialog's Cancel lies, as fractions of its window.
CANCEL = (0.5, 0.875)

xvfb, display = start_display()
os.environ["DISPLAY"] = display  # for xdotool and import as well
env = dict(os.environ, TIDELNK_UI="gui", WINEPATH=dll_folder)
openbox = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
failures = []
try:
    for mode in modes:
        name = WINDOWS[mode]
        # The message stays up until this file appears (the driver then presses IRCANCEL).
        cancel_file = shots / "cancel-message"
        cancel_file.unlink(missing_ok=True)
        extra = ["Z:" + str(cancel_file).replace("/", "\\")] if mode == "message" else []
        program = subprocess.Popen([sys.executable, str(relay), sim, prefix + "-ports", wine_run, prefix, driver, mode,
                                    *extra], env=env, stdout=subprocess.PIPE, text=True)
        lines = []
        for line in program.stdout:
            lines.append(line.strip())
            if line.strip() == "shown":
                break
        found = window(name)
        if found is None:
            failures.append(f"{mode}: no window named {name!r}")
            program.terminate()  # the relay ends its program and sim
            program.communicate()
            continue
        screenshot(mode)
        if mode not in ("get", "message"):
            program.terminate()  # the relay ends its program and sim
            program.communicate()
            continue
        if mode == "get":
            width, height = geometry(found)
            click(found, int(width * CANCEL[0]), int(height * CANCEL[1]))
        else:
            cancel_file.touch()
        try:
            out, _ = program.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            program.terminate()
            out, _ = program.communicate()
        lines += out.splitlines()
        result = next((line for line in lines if line.startswith("result")), "no result")
        print(f"{mode}: {result}")
        if result != "result 0 cancelled 1":
            what = "the Cancel of the receive dialog did not cancel IRGET" if mode == "get" else \
                "IRCANCEL did not close the message"
            failures.append(f"{what}: {result}")
        if window(name, timeout=1) is not None:
            failures.append(f"{mode}: the window stays after its call")
finally:
    subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix), stderr=subprocess.DEVNULL)
    openbox.terminate()
    xvfb.terminate()
for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
