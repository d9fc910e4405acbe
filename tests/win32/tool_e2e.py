#!/usr/bin/env python3
"""tidelnk.exe end to end under Wine, against tidelnk-sim (a Linux program) on a pty that
the Wine prefix's COM33 to COM40 name: a backup, a restore, a fetch and a send in both
command sets, byte for byte; a block refused with NAK and one that never came; a console
Ctrl-C (pressed by console_ctrl.exe in the tool's console); the prompts typed at the
console of a pty; the names Windows cannot keep.

Usage: tool_e2e.py SIM WINE_RUN PREFIX TOOL CONSOLE_CTRL SOURCE_DIR [unittest arguments]
"""
import glob
import json
import os
import pathlib
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import tty
import unittest

SIM, WINE_RUN, PREFIX, TOOL, CONSOLE_CTRL, SOURCE = sys.argv[1:7]
del sys.argv[1:7]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sim_relay import take_port, windows_path  # noqa: E402

SAMPLE = pathlib.Path(SOURCE, "tools", "tidelnk-sim", "sample")
EXIT_FAILED, EXIT_USAGE, EXIT_CANCELLED = 1, 2, 130
PORT, PORT_LOCK = take_port(pathlib.Path(PREFIX + "-ports"))
LINK = pathlib.Path(PREFIX + "-ports", "com%d" % PORT)


def image(name, content):
    n = len(content)
    return name.encode() + b" " + (b"%02X%02X%02X" % (n & 0xFF, (n >> 8) & 0xFF, n >> 16)) + content + b"\x1a"


def settle_line():
    """Wine leaves a pty's input flags as its SetCommState made them (IGNBRK and INPCK), and
    its next SetCommState on that pty then fails (tcsetattr: EINVAL), which a serial port
    does not do: before each run the line's input flags are put back as a fresh pty has
    them, as a run of the Linux tool also leaves them."""
    fd = os.open(LINK, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        attributes = termios.tcgetattr(fd)
        attributes[0] = 0
        termios.tcsetattr(fd, termios.TCSANOW, attributes)
    finally:
        os.close(fd)


class Sim:
    """tidelnk-sim serving `root` on a new pty that COMnn of the prefix names."""

    def __init__(self, root, *args, unpaced=True):
        command = [SIM, "--root", str(root), "--link", str(LINK)] + (["--unpaced"] if unpaced else []) + list(args)
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        if not self.process.stdout.readline().startswith("/"):
            raise RuntimeError("tidelnk-sim printed no device")

    def control(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.process.terminate()
        self.process.wait()
        self.process.stdin.close()
        self.process.stdout.close()


class ToolUnderWine(unittest.TestCase):
    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="tidelnk-exe-"))
        self.addCleanup(shutil.rmtree, self.folder, True)
        # TMPDIR stays Wine's own (its wineserver lives there): the tool's scratch folder is
        # made in the prefix's temporary folder, and what it left is what was not there before.
        self.scratch_before = self.scratch_folders()
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("TIDELNK_")}
        self.env.update(TIDELNK_CONFIG_DIR=windows_path(self.folder / "config"), TIDELNK_UI="none")

    @staticmethod
    def scratch_folders():
        temporary = [pathlib.Path(p) for p in glob.glob(PREFIX + "/drive_c/users/*/Temp")]
        return {str(entry) for folder in temporary for entry in folder.glob("tidelnk-scratch-*")}

    def organiser(self, name, files=True):
        root = self.folder / name
        if files:
            shutil.copytree(SAMPLE, root)
        else:
            root.mkdir()
        return root

    def command(self, *args):
        return [WINE_RUN, PREFIX, TOOL, "--device", "COM%d" % PORT, *args]

    def tidelnk(self, *args, timeout=120):
        if os.path.exists(LINK):
            settle_line()
        return subprocess.run(self.command(*args), env=self.env, cwd=self.folder, capture_output=True, text=True,
                              encoding="latin-1", timeout=timeout)

    def expect(self, result, code, *phrases):
        self.assertEqual(result.returncode, code, result.stderr)
        for phrase in phrases:
            self.assertIn(phrase, result.stderr)

    def assert_no_leftovers(self):
        self.assertEqual([n for n in os.listdir(self.folder) if ".tidelnk-" in n or n == "organize.dir"], [])
        self.assertEqual(self.scratch_folders() - self.scratch_before, set())


class Transfers(ToolUnderWine):
    def test_backup_restore_fetch_and_send_byte_for_byte_in_both_command_sets(self):
        names = sorted(p.name for p in SAMPLE.iterdir())
        for model in ("iq", "zr5000"):
            with self.subTest(model=model):
                self.expect(self.tidelnk("config", "--model", model), 0)
                note = ("a note for the %s command set\r\n" % model).encode()
                (self.folder / "note.txt").write_bytes(note)
                root = self.organiser("organiser-" + model)
                with Sim(root):
                    self.expect(self.tidelnk("backup", model + ".bak"), 0, "Backed up %d files" % len(names))
                    self.expect(self.tidelnk("fetch", "MEMO.TXT", "SCHEDULE.TXT", "-C", model), 0)
                    self.expect(self.tidelnk("send", "note.txt", "--as", "S1:NOTE.TXT"), 0, "as S1:NOTE.TXT")
                    settle_line()
                    piped = subprocess.run(self.command("fetch", "-o", "-", "SCHEDULE.TXT"), env=self.env,
                                           cwd=self.folder, capture_output=True, timeout=120)
                    self.assertEqual(piped.returncode, 0, piped.stderr)
                    self.assertEqual(piped.stdout, (SAMPLE / "SCHEDULE.TXT").read_bytes())
                for name in ("MEMO.TXT", "SCHEDULE.TXT"):
                    self.assertEqual((self.folder / model / name).read_bytes(), (SAMPLE / name).read_bytes(), name)
                self.assertEqual((root / "NOTE.TXT").read_bytes(), note)
                self.assertEqual((self.folder / (model + ".bak")).read_bytes(),
                                 b"".join(image(n, (SAMPLE / n).read_bytes()) for n in names))

                empty = self.organiser("empty-" + model, files=False)
                with Sim(empty):
                    self.expect(self.tidelnk("restore", model + ".bak"), 0, "Restored %d files" % len(names))
                self.assertEqual(sorted(os.listdir(empty)), names)
                for name in names:
                    self.assertEqual((empty / name).read_bytes(), (SAMPLE / name).read_bytes(), name)
        self.assert_no_leftovers()

    def test_a_block_refused_with_nak_and_a_dropped_block_come_again(self):
        self.expect(self.tidelnk("config", "--model", "iq"), 0)
        sent = bytes(range(256)) * 90  # several blocks
        (self.folder / "big.dat").write_bytes(sent)
        root = self.organiser("organiser")
        trace = self.folder / "nak.trace"
        with Sim(root, "--fault", "nak@2", "--trace", str(trace)):
            self.expect(self.tidelnk("send", "big.dat", "--as", "S1:BIG.DAT"), 0)
        self.assertEqual((root / "BIG.DAT").read_bytes(), sent)
        self.assertRegex(trace.read_text(), r"-> \w+ ctl NAK")

        # The organiser's second block of a file it sends on its own never comes: the tool
        # asks for it again.
        trace = self.folder / "drop.trace"
        with Sim(root, "--fault", "drop@2", "--trace", str(trace)) as sim:
            settle_line()
            waiting = subprocess.Popen(self.command("get", "pushed.txt"), env=self.env, cwd=self.folder,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, encoding="latin-1")
            self.assertTrue(sim.control("push SCHEDULE.TXT").startswith("ok push"))
            _, errors = waiting.communicate(timeout=120)
            self.assertEqual(waiting.returncode, 0, errors)
        self.assertEqual((self.folder / "pushed.txt").read_bytes(), (SAMPLE / "SCHEDULE.TXT").read_bytes())
        self.assertRegex(trace.read_text(), r"<- \w+ ctl NAK")
        self.assert_no_leftovers()


class PortsAndSettings(ToolUnderWine):
    def test_ports_come_from_the_registry_and_a_com_name_is_kept_as_the_port_opens(self):
        listed = self.tidelnk("ports")
        self.expect(listed, 0)
        names = [line.split()[0] for line in listed.stdout.splitlines()]
        # wine_run maps COM1 to COM40 in the prefix: the registry's serial map has them all,
        # in the order of their numbers.
        for number in range(33, 41):
            self.assertIn("COM%d" % number, names)
        numbers = [int(name[3:]) for name in names]
        self.assertEqual(numbers, sorted(numbers))
        self.assertEqual([port["path"] for port in json.loads(self.tidelnk("ports", "--json").stdout)], names)

        for typed, kept in (("COM7", "\\\\.\\COM7"), ("com12:", "\\\\.\\com12"), ("\\\\.\\COM200", "\\\\.\\COM200")):
            with self.subTest(typed=typed):
                self.expect(self.tidelnk("config", "--port", "2", "--device", typed), 0, "COM2 is now %s." % kept)
                settings = (self.folder / "config" / "TIDELNK.INI").read_text(encoding="latin-1")
                self.assertIn("COM2=%s" % kept, settings)


class Names(ToolUnderWine):
    def test_names_that_windows_cannot_keep_are_refused_and_a_device_is_written_directly(self):
        self.expect(self.tidelnk("config", "--model", "iq"), 0)
        refused = (("AUX.TXT", "is the name of a device on Windows"), ("PLAN:A", 'holds a ":"'),
                   ("NOTE.", "ends in a dot or a blank"))
        listed = [arg for name, _ in refused for arg in ("--listed-name", name)]
        with Sim(self.organiser("organiser"), *listed):
            for name, why in refused:
                with self.subTest(name=name):
                    self.expect(self.tidelnk("fetch", name), EXIT_USAGE, why, "-o PATH")
            # A device is written into, never replaced: COMnn here is a pty that the test reads.
            number, lock = take_port(pathlib.Path(PREFIX + "-ports"))
            self.addCleanup(lock.close)
            master, slave = pty.openpty()
            self.addCleanup(os.close, master)
            self.addCleanup(os.close, slave)
            tty.setraw(slave)
            device = pathlib.Path(PREFIX + "-ports", "com%d" % number)
            if device.is_symlink():
                device.unlink()
            device.symlink_to(os.ttyname(slave))
            self.addCleanup(device.unlink)
            self.expect(self.tidelnk("fetch", "MEMO.TXT", "-o", "\\\\.\\COM%d" % number), 0)
            memo = (SAMPLE / "MEMO.TXT").read_bytes()
            arrived = b""
            while len(arrived) < len(memo) and select.select([master], [], [], 10)[0]:
                arrived += os.read(master, 4096)
            self.assertEqual(arrived, memo)
            self.assertTrue(device.is_symlink())
        self.assert_no_leftovers()


class CodePagePaths(ToolUnderWine):
    def test_local_paths_in_the_code_page_name_the_files_they_say(self):
        # Wine's code page here is 1252, which has the "é" of these names.
        self.expect(self.tidelnk("config", "--model", "iq"), 0)
        (self.folder / "été.txt").write_bytes(b"a summer note\r\n")
        root = self.organiser("organiser")
        with Sim(root):
            self.expect(self.tidelnk("fetch", "MEMO.TXT", "-o", "café.txt"), 0)
            self.expect(self.tidelnk("fetch", "ADDRESS.TXT", "-C", "dossier-é"), 0)
            self.expect(self.tidelnk("send", "été.txt", "--as", "S1:ETE.TXT"), 0)
            self.expect(self.tidelnk("backup", "sauvegarde-é.bak"), 0)
        self.assertEqual((self.folder / "café.txt").read_bytes(), (SAMPLE / "MEMO.TXT").read_bytes())
        self.assertEqual((self.folder / "dossier-é" / "ADDRESS.TXT").read_bytes(), (SAMPLE / "ADDRESS.TXT").read_bytes())
        self.assertEqual((root / "ETE.TXT").read_bytes(), b"a summer note\r\n")
        self.assertTrue((self.folder / "sauvegarde-é.bak").read_bytes().startswith(b"ADDRESS.TXT "))
        self.assert_no_leftovers()


class Cancel(ToolUnderWine):
    def test_a_console_ctrl_c_cancels_and_a_second_one_ends_at_once(self):
        self.expect(self.tidelnk("config", "--model", "iq"), 0)
        (self.folder / "SCHEDULE.TXT").write_bytes(b"the earlier schedule")
        # Two presses end at once, or as a cancel when the first one's cancel has ended the
        # run before the second comes.
        for presses, said in ((1, r"Cancelled\."), (2, r"ended at once\.|Cancelled\.")):
            with self.subTest(presses=presses):
                trace = self.folder / ("sim-%d.trace" % presses)
                with Sim(self.organiser("organiser-%d" % presses), "--trace", str(trace), unpaced=False):
                    settle_line()
                    fetch = subprocess.Popen([WINE_RUN, PREFIX, CONSOLE_CTRL, windows_path(TOOL),
                                              *self.command("fetch", "SCHEDULE.TXT")[3:]],
                                             env=self.env, cwd=self.folder, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                             stderr=subprocess.PIPE, text=True, encoding="latin-1")
                    # The whole file takes over a minute at 9600 baud: the Ctrl-C comes after
                    # its first blocks, while the temporary file beside SCHEDULE.TXT grows.
                    deadline = time.monotonic() + 60
                    while time.monotonic() < deadline and len(re.findall(r"-> \w+ data", trace.read_text()
                                                                         if trace.exists() else "")) < 3:
                        time.sleep(0.2)
                    fetch.stdin.write("ctrl-c\n" * presses)
                    fetch.stdin.flush()
                    _, errors = fetch.communicate(timeout=60)
                    self.assertEqual(fetch.returncode, EXIT_CANCELLED, errors)
                    self.assertRegex(errors, said)
                    if presses == 1:
                        # The organiser is told: CAN comes before the tool ends.
                        self.assertRegex(trace.read_text(), r"<- \w+ ctl CAN")
                self.assertEqual((self.folder / "SCHEDULE.TXT").read_bytes(), b"the earlier schedule")
                if presses == 2:
                    # A file the library had open stays in the scratch folder of the ended
                    # run (Windows keeps an open file); the next run removes it.
                    self.expect(self.tidelnk("config", "--show"), 0)
                self.assert_no_leftovers()


class ConsolePrompts(ToolUnderWine):
    """The terminal view's prompts on the tool's console: Wine gives a program started on a
    pty a console there, which takes the keys typed on the pty as a person's key presses
    and draws what the program writes (with the escape sequences of a terminal)."""

    def setUp(self):
        super().setUp()
        self.expect(self.tidelnk("config", "--model", "iq"), 0)
        self.password = self.folder / "password"
        self.password.write_bytes(b"tulip7\n")

    def at_console(self, args, steps):
        """Runs tidelnk.exe ARGS on a pty with the terminal view; for each (text, keys) of
        `steps` waits until the console shows `text` once more than it did, then types
        `keys`.  Gives the exit code, the tool's stderr and what the console showed."""
        master, terminal = pty.openpty()
        # The console does its own echo: the pty's would show the keys before it takes them.
        tty.setraw(terminal)
        run = subprocess.Popen(self.command(*args), env=dict(self.env, TIDELNK_UI="tty"), cwd=self.folder,
                               stdin=terminal, stdout=terminal, stderr=subprocess.PIPE, start_new_session=True)
        os.close(terminal)
        drawn = b""
        try:
            for text, keys in steps:
                wanted = self.shown(drawn).count(text) + 1
                deadline = time.monotonic() + 60
                while self.shown(drawn).count(text) < wanted:
                    self.assertLess(time.monotonic(), deadline, "%r did not show:\n%s" % (text, self.shown(drawn)))
                    if select.select([master], [], [], 0.2)[0]:
                        drawn += os.read(master, 4096)
                # The console takes a key sequence as the keys of one press: each press alone.
                for key in keys:
                    os.write(master, key.encode())
                    time.sleep(0.05)
            # What it draws until it ends, and what it drew last (until the pty has no other end).
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                if not select.select([master], [], [], 0.2)[0]:
                    if run.poll() is not None:
                        break
                    continue
                try:
                    drawn += os.read(master, 4096)
                except OSError:
                    break
            errors = run.communicate(timeout=10)[1].decode("latin-1")
        finally:
            if run.poll() is None:
                run.kill()
            os.close(master)
        return run.returncode, errors, self.shown(drawn)

    @staticmethod
    def shown(drawn):
        """The text that the console drew: without its escape sequences and carriage returns
        (the blank at the end of a line comes as a cursor move, so it goes too)."""
        return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\r", "", drawn.decode("latin-1"))

    def show(self):
        result = self.tidelnk("config", "--show")
        self.assertEqual(result.returncode, 0, result.stderr)
        return dict(line.split(None, 1) for line in result.stdout.splitlines())

    def test_the_password_is_typed_masked_edited_tried_again_and_remembered(self):
        with Sim(self.organiser("locked"), "--password-file", str(self.password)) as sim:
            # Where no person can type (its streams are pipes, its console takes no keys), it
            # says that no prompt can be shown.
            self.env["TIDELNK_UI"] = "tty"
            self.expect(self.tidelnk("connect"), EXIT_FAILED, "no password prompt can be shown here")
            self.env["TIDELNK_UI"] = "none"
            settle_line()
            code, errors, shown = self.at_console(
                ["connect"], [("Enter password:", "wrong1\r"), ("Remember Password?", "n"), ("Press a key to go on", "x"),
                              ("Enter password:", "tulip77\x08\r"), ("Remember Password?", "y")])
            self.assertEqual(code, 0, errors + shown)
            self.assertIn("Your Organizer is Locked", shown)
            # Masked as typed; Backspace took the last key back.
            self.assertRegex(shown, r"Enter password: ?\*{6}\nRemember Password\? \[y/N\] ?n\n(.|\n)*"
                                    r"Enter password: ?\*{7}\x08( \x08)?\nRemember Password\? \[y/N\] ?y\n")
            self.assertNotIn("tulip7", shown)
            self.assertEqual(self.show()["password"], "remembered (sealed)")
            # The remembered password unlocks it with no prompt.
            self.assertEqual(sim.control("lock tulip7"), "ok locked")
            self.expect(self.tidelnk("connect"), 0, "Connected")

    def test_esc_at_the_prompt_cancels_and_a_typed_line_chooses_in_the_settings_menu(self):
        with Sim(self.organiser("locked"), "--password-file", str(self.password)) as sim:
            settle_line()
            code, errors, shown = self.at_console(["connect"], [("Enter password:", "\x1b")] * 3)
            self.assertEqual(code, EXIT_CANCELLED, errors + shown)
            self.assertIn("Cancelled.", errors)
            self.assertNotIn("did not", errors)
            self.assertEqual(sim.control("status"), "ok locked")
        # A line typed and edited, then Enter: the model numbered 1; then Enter for Ok.
        code, errors, shown = self.at_console(["config"], [("or Enter for Ok:", "9\x081\r"), ("or Enter for Ok:", "\r")])
        self.assertEqual(code, 0, errors + shown)
        self.assertIn("  1  ZR 5000 Zaurus\n", shown)
        self.assertRegex(shown, r"Organiser Model: IQ or ZQ with IR Port\n(.|\n)*Organiser Model: ZR 5000 Zaurus\n")
        self.assertEqual(self.show()["model"], "zr5000 (ZR-5000 Zaurus)")

if __name__ == "__main__":
    unittest.main()
