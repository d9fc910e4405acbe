#!/usr/bin/env python3
"""What a person sees of the tool's progress, end to end through tidelnk-sim,
with the view the tool chooses itself (no --ui, no TIDELNK_UI): into a pipe,
one line for each file, counted as the file, and the summary; on a terminal, a
restore's share of the whole and its time left, and the seconds of a call to an
organiser that does not answer (of which a pipe gets nothing); and the
configuration dialog on a terminal, which shows a missing device as missing
and takes the path of one that is there.

Usage: progress_test.py TOOL SIM LIBRARY SOURCE_DIR [unittest arguments].
"""
import os
import pty
import re
import select
import signal
import subprocess
import time
import unittest

from cli_test import SAMPLE, TOOL, Sim, ToolTest, image


def screen_lines(shown):
    """The lines a terminal shows at the end of `shown`: a carriage return goes back to
    the start of the line, ESC [ K clears the rest of it."""
    lines, line, column = [], [], 0
    i = 0
    while i < len(shown):
        if shown.startswith("\x1b[K", i):
            del line[column:]
            i += 3
            continue
        c = shown[i]
        if c == "\r":
            column = 0
        elif c == "\n":
            lines.append("".join(line))
            line, column = [], 0
        else:
            if column < len(line):
                line[column] = c
            else:
                line.append(c)
            column += 1
        i += 1
    if line:
        lines.append("".join(line))
    return lines


class Terminal:
    """The tool on a terminal of its own, which is its controlling terminal."""

    def __init__(self, args, env, cwd):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execve(TOOL, [TOOL] + args, env)
        self.shown = ""

    def read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        try:
            chunk = os.read(self.fd, 4096) if ready else b""
        except OSError:  # EIO: the tool has closed the terminal
            chunk = b""
        self.shown += chunk.decode(errors="replace")
        return bool(chunk)

    def wait_for(self, pattern, timeout=30):
        """True once the screen matches `pattern` (a regular expression)."""
        deadline = time.monotonic() + timeout
        while not re.search(pattern, self.shown):
            left = deadline - time.monotonic()
            if left <= 0 or not self.read(left):
                return False
        return True

    def type(self, keys):
        os.write(self.fd, keys.encode())

    def finish(self, timeout=60):
        """The exit code, once the tool has ended (what it showed is kept)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.read(deadline - time.monotonic()):
            pass
        _, status = os.waitpid(self.pid, 0)
        os.close(self.fd)
        return os.waitstatus_to_exitcode(status)


class ProgressTest(ToolTest):
    def setUp(self):
        super().setUp()
        del self.env["TIDELNK_UI"]  # the tool chooses

    def terminal(self, *args):
        terminal = Terminal(list(args), self.env, self.folder)
        self.addCleanup(lambda: terminal.pid and _kill(terminal.pid))
        return terminal

    def into_a_pipe(self, *args, device):
        """The tool with its standard error into a pipe, and nothing to read on stdin."""
        return subprocess.run([TOOL, "--device", device] + list(args), env=self.env, cwd=self.folder, input=b"",
                              capture_output=True, timeout=120)


def _kill(pid):
    try:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    except (ProcessLookupError, ChildProcessError):
        pass


class IntoAPipe(ProgressTest):
    def test_each_file_leaves_one_line_counted_as_the_file_and_the_run_its_summary(self):
        names = sorted(os.listdir(SAMPLE))
        sizes = {n: os.path.getsize(os.path.join(SAMPLE, n)) for n in names}
        self.choose_model()
        with Sim(self.organiser()) as sim:
            backup = self.into_a_pipe("backup", "all.bak", device=sim.device)
        self.assertEqual(backup.returncode, 0, backup.stderr)
        lines = backup.stderr.decode().splitlines()
        self.assertEqual(lines[0], "Backing up the organiser into all.bak ...")
        self.assertRegex(lines[-1], r"^Backed up 6 files \([\d,]+ bytes\) into all.bak in ")
        self.assertEqual(len(lines), len(names) + 2, "nothing of the call, the status or the listing: %r" % lines)
        for i, (name, line) in enumerate(zip(names, lines[1:-1]), 1):
            self.assertRegex(line, r"^\[%d/6\] %s  %s B  100%%  " % (i, re.escape(name), "{:,}".format(sizes[name])))

        # The files' bytes and the share of the whole backup, file by file.
        with Sim(self.organiser("empty", files=False)) as sim:
            restore = self.into_a_pipe("restore", "all.bak", device=sim.device)
        self.assertEqual(restore.returncode, 0, restore.stderr)
        lines = restore.stderr.decode().splitlines()
        self.assertEqual(len(lines), len(names) + 2, lines)
        total, done = sum(sizes.values()), 0
        for i, (name, line) in enumerate(zip(names, lines[1:-1]), 1):
            done += sizes[name]
            share = r"\(restore 100%\)" if done == total else r"\(restore %d%%(, [\d:]+ left)?\)" % (done * 100 // total)
            self.assertRegex(line, r"^\[%d/6\] %s  %s B  100%%  .*  %s$" % (i, re.escape(name),
                                                                           "{:,}".format(sizes[name]), share))
        self.assertRegex(lines[-1], r"^Restored 6 files ")


class OnATerminal(ProgressTest):
    def test_a_restore_shows_its_share_of_the_whole_and_the_time_left(self):
        # Two files that take some seconds at the line's rate.
        self.write("two.bak", image("A.TXT", bytes(range(256)) * 3) + image("B.TXT", b"b" * 1500))
        self.choose_model()
        with Sim(self.organiser("empty", files=False), unpaced=False) as sim:
            terminal = self.terminal("--device", sim.device, "restore", "two.bak")
            self.assertTrue(terminal.wait_for(r"\r\[2/2\] B\.TXT  [\d,]+ of 1,500 B  \d+%  .*\(restore \d+%, 0:0\d left\)"),
                            terminal.shown)
            self.assertEqual(terminal.finish(), 0, terminal.shown)
        shown = [line for line in screen_lines(terminal.shown) if line.startswith("[")]
        self.assertEqual(len(shown), 2, shown)
        self.assertRegex(shown[0], r"^\[1/2\] A\.TXT  768 B  100%  .*  \(restore 33%, 0:0\d left\)$")
        self.assertRegex(shown[1], r"^\[2/2\] B\.TXT  1,500 B  100%  .*  \(restore 100%\)$")

    def test_a_silent_organiser_shows_the_seconds_of_the_call_and_a_pipe_gets_nothing_of_them(self):
        self.choose_model()
        with Sim(self.organiser(), "--fault", "silent") as quiet, Sim(self.organiser("other"), "--fault", "silent") as piped:
            errors = self.path("stderr.txt")
            with open(errors, "wb") as into:
                pipe = subprocess.Popen([TOOL, "--device", piped.device, "dir"], env=self.env, cwd=self.folder,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=into)
            terminal = self.terminal("--device", quiet.device, "dir")
            self.assertTrue(terminal.wait_for(r"\rCalling the organiser on %s \(COM1\) \.\.\.  2 s\x1b\[K"
                                              % re.escape(quiet.device), timeout=15), terminal.shown)
            terminal.type("\x03")
            pipe.send_signal(signal.SIGINT)
            pipe.communicate(timeout=30)
            self.assertEqual(terminal.finish(), 130, terminal.shown)
        self.assertIn("1 s", terminal.shown, "each second as it passes")
        with open(errors) as f:
            said = f.read()
        self.assertEqual(pipe.returncode, 130, said)
        self.assertNotIn("Calling", said)
        self.assertNotRegex(said, r"\d s\b")
        self.assertNotIn("\r", said)


class ConfigurationOnATerminal(ProgressTest):
    def test_a_missing_device_shows_as_missing_and_a_path_typed_becomes_the_ports_device(self):
        gone = self.path("ttyUSB9")
        os.makedirs(self.path("config"))
        with open(self.path("config", "TIDELNK.INI"), "w") as f:
            f.write("[I/O]\nComPort=2\n[Organizer]\nOrganizerModel=0\n[Devices]\nCOM2=%s\n" % gone)
        with Sim(self.organiser()) as sim:
            terminal = self.terminal("config")
            self.assertTrue(terminal.wait_for(r"  4  Com 2  %s  \(missing\)\r\n" % re.escape(gone)), terminal.shown)
            self.assertTrue(terminal.wait_for(r"Communications Port: Com 2  %s  \(missing\)\r\n  Missing: "
                                              % re.escape(gone)), terminal.shown)
            self.assertTrue(terminal.wait_for(r"type a device's path, or Enter for Ok: $"), terminal.shown)
            terminal.type("ttyUSB0\n")
            self.assertTrue(terminal.wait_for(r"give the device's whole path"), terminal.shown)
            terminal.type(sim.device + "\n")
            self.assertTrue(terminal.wait_for(r"Communications Port: Com 2  %s\r\n(?!  Missing)"
                                              % re.escape(sim.device)), terminal.shown)
            terminal.type("\n")
            self.assertEqual(terminal.finish(), 0, terminal.shown)
            # Kept for the runs that follow, on the configured port.
            self.expect(self.tidelnk("online"), 0, "The organiser answers on " + sim.device)
        with open(self.path("config", "TIDELNK.INI")) as f:
            self.assertIn("COM2=%s\n" % sim.device, f.read())


if __name__ == "__main__":
    unittest.main()
