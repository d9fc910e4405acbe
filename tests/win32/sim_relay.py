#!/usr/bin/env python3
"""Runs a Windows test program under Wine against tidelnk-sim, which stays a Linux program.

    sim_relay.py SIM PORTS_DIR WINE_RUN PREFIX PROGRAM [ARG...]

The relay takes one of the serial ports COM33 to COM40 of the Wine prefix (PORTS_DIR/comN is
the symbolic link that Wine's COMn names; a lock file keeps the port to this relay) and runs
PROGRAM with TIDELNK_COM1 naming that port, so that the program's COM1 is the sim and no low
COM number, which Wine maps to this machine's own serial ports, is ever opened.  The program
asks for the sim through lines on its standard output, and reads the answers on its standard
input:

    sim start [SIM-ARG...]   starts a sim on the port, serving a fresh root folder:
                             "ok Z:\\path\\of\\root" (the root as the program names it)
    sim LINE                 a control line for the running sim ("push NAME", "fault nak@2"):
                             the sim's reply
    sim stop                 stops it: "ok"

Every other line of the program is passed on to this relay's output.  The relay exits with the
program's exit status.
"""
import fcntl
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile


def take_port(ports_dir):
    ports_dir.mkdir(parents=True, exist_ok=True)
    for number in range(33, 41):
        lock = open(ports_dir / f"com{number}.lock", "w")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            lock.close()
            continue
        return number, lock
    sys.exit("sim_relay: every port COM33 to COM40 is in use")


class Sim:
    def __init__(self, sim, link, root, args):
        # The control lines go through pipes of the relay's own; the sim's trace, if any, to
        # the relay's error output.
        self.process = subprocess.Popen([sim, "--root", str(root), "--link", str(link), *args],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.device = self.process.stdout.readline().strip()

    def control(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def stop(self):
        self.process.terminate()
        self.process.wait()


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def main():
    # Ended from outside (a time-out), the relay still stops its sim and program.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    sim_path, ports_dir, wine_run, prefix, *program = sys.argv[1:]
    ports_dir = pathlib.Path(ports_dir)
    number, lock = take_port(ports_dir)
    link = ports_dir / f"com{number}"
    work = pathlib.Path(tempfile.mkdtemp(prefix="tidelnk-wine-"))
    env = dict(os.environ, TIDELNK_COM1=f"\\\\.\\COM{number}", TIDELNK_UI=os.environ.get("TIDELNK_UI", "none"),
               TIDELNK_CONFIG_DIR=windows_path(work / "config"))
    # A group of its own, so that the Windows program goes with its wine launcher.
    child = subprocess.Popen([wine_run, prefix, *program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             env=env, text=True, encoding="latin-1", start_new_session=True)
    sim = None
    roots = 0
    try:
        for line in child.stdout:
            line = line.rstrip("\r\n")
            if not line.startswith("sim "):
                print(line, flush=True)
                continue
            request = line[4:]
            if request.startswith("start"):
                if sim:
                    sim.stop()
                roots += 1
                root = work / f"root{roots}"
                root.mkdir()
                sim = Sim(sim_path, link, root, request.split()[1:])
                answer = f"ok {windows_path(root)}" if sim.device else "error the sim did not start"
            elif request == "stop":
                if sim:
                    sim.stop()
                sim = None
                answer = "ok"
            else:
                answer = sim.control(request) if sim else "error no sim"
            child.stdin.write(answer + "\n")
            child.stdin.flush()
        status = child.wait()
    finally:
        if child.poll() is None:
            os.killpg(child.pid, signal.SIGKILL)
        if sim:
            sim.stop()
        shutil.rmtree(work, ignore_errors=True)
        lock.close()
    sys.exit(status)


if __name__ == "__main__":
    main()
