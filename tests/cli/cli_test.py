#!/usr/bin/env python3
"""The tidelnk tool end to end: each subcommand against tidelnk-sim on a
pseudo-terminal, its main path and its failures (exit codes and messages), the
serial port failures people meet (no such device, no permission, in use, not a
serial port, a device that vanishes), damaged backup files and Ctrl-C.

Usage: cli_test.py TOOL SIM LIBRARY SOURCE_DIR [unittest arguments]; the README's
first program is built with $TIDELNK_TEST_CC and $TIDELNK_TEST_CFLAGS.
"""
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

TOOL, SIM, LIBRARY, SOURCE = sys.argv[1:5]
del sys.argv[1:5]
SAMPLE = os.path.join(SOURCE, "tools", "tidelnk-sim", "sample")
MAN_PAGE = os.path.join(SOURCE, "man", "tidelnk.1")
README = os.path.join(SOURCE, "README.md")
# Ctrl-C tells the organiser CAN through IRCANCEL, where the library exports it.
LIBRARY_CANCELS = " IRCANCEL" in subprocess.run(["nm", "-D", "--defined-only", LIBRARY], capture_output=True,
                                                text=True).stdout

EXIT_FAILED, EXIT_USAGE, EXIT_NO_ANSWER, EXIT_LOCAL_FILE, EXIT_PORT, EXIT_DAMAGED = 1, 2, 3, 4, 5, 6
EXIT_CANCELLED = 130

# In the order and the groups of --help.
SUBCOMMAND_GROUPS = [("Everyday jobs", ["dir", "fetch", "send", "backup", "restore"]),
                     ("Backup files (no organiser needed)", ["backup-list", "backup-extract", "verify"]),
                     ("The organiser", ["online", "connect", "info", "password", "wait", "error", "transfer"]),
                     ("Settings and ports", ["config", "model", "ports"]),
                     ("Raw commands", ["receive", "query", "send-command"])]
SUBCOMMANDS = [name for _, names in SUBCOMMAND_GROUPS for name in names]
ALIASES = {"get": "wait"}


def image(name, content):
    """A file image as the organiser sends it: name, blank, length (three hex pairs, lowest
    byte first), the content and one more byte."""
    n = len(content)
    digits = "%02X%02X%02X" % (n & 0xFF, (n >> 8) & 0xFF, (n >> 16) & 0xFF)
    return name.encode() + b" " + digits.encode() + content + b"\x1a"


class Sim:
    """tidelnk-sim serving `root` on a new pty; its control lines on stdin."""

    def __init__(self, root, *args, unpaced=True):
        command = [SIM, "--root", root] + (["--unpaced"] if unpaced else []) + list(args)
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.device = self.process.stdout.readline().strip()
        if not self.device.startswith("/"):
            raise RuntimeError("tidelnk-sim printed no device")

    def control(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.kill()
        for stream in (self.process.stdin, self.process.stdout):
            try:
                stream.close()
            except OSError:
                pass


class ToolTest(unittest.TestCase):
    """Each test has a folder of its own: settings, keys, scratch files and an organiser."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tidelnk-cli-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.scratch = self.path("scratch")
        os.mkdir(self.scratch)
        self.env = dict(os.environ)
        for name in [n for n in self.env if n.startswith("TIDELNK_")]:
            del self.env[name]
        self.env.update(TIDELNK_CONFIG_DIR=self.path("config"), TIDELNK_KEY_DIR=self.path("keys"),
                        TMPDIR=self.scratch, TIDELNK_UI="none")

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def organiser(self, name="organiser", files=True):
        root = self.path(name)
        if files:
            shutil.copytree(SAMPLE, root)
        else:
            os.mkdir(root)
        return root

    def tidelnk(self, *args, device=None, timeout=60, **options):
        command = [TOOL] + (["--device", device] if device else []) + list(args)
        return subprocess.run(command, env=self.env, cwd=self.folder, capture_output=True, text=True,
                              timeout=timeout, **options)

    def expect(self, result, code, *phrases):
        self.assertEqual(result.returncode, code, result.stderr)
        for phrase in phrases:
            self.assertIn(phrase, result.stderr)

    def choose_model(self, model="iq"):
        self.expect(self.tidelnk("config", "--model", model), 0)

    def read(self, *parts):
        with open(os.path.join(*parts) if os.path.isabs(parts[0]) else self.path(*parts), "rb") as f:
            return f.read()

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def on_terminal(self, args, answers):
        """Runs the tool on a terminal of its own, typing each answer once its prompt shows
        (a prompt that shows again is waited for again); the exit code and what the terminal
        showed."""
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(self.folder)
            os.execve(TOOL, [TOOL] + args, self.env)
        shown = b""
        answered_up_to = 0  # what the terminal showed before the last answer's prompt ends
        try:
            for prompt, keys in answers + [(None, None)]:
                while prompt is None or prompt not in shown[answered_up_to:]:
                    ready, _, _ = select.select([fd], [], [], 60)
                    try:
                        chunk = os.read(fd, 4096) if ready else b""
                    except OSError:  # EIO: the tool has closed the terminal
                        chunk = b""
                    if not chunk:
                        break
                    shown += chunk
                if keys:
                    answered_up_to = shown.index(prompt, answered_up_to) + len(prompt)
                    os.write(fd, keys)
        finally:
            _, status = os.waitpid(pid, 0)
            os.close(fd)
        return os.waitstatus_to_exitcode(status), shown.decode(errors="replace")

    def assert_no_leftovers(self, scratch=True):
        """No temporary fetch files beside the destinations, no listing in the current
        folder, and (unless the tool was made to end at once) nothing in the scratch folder."""
        stray = [n for n in os.listdir(self.folder) if ".tidelnk-" in n or n == "organize.dir"]
        self.assertEqual(stray, [])
        if scratch:
            self.assertEqual(os.listdir(self.scratch), [])


class HelpAndArguments(ToolTest):
    def test_help_lists_every_subcommand_in_its_group_and_the_exit_codes(self):
        result = self.tidelnk("--help")
        self.assertEqual(result.returncode, 0)
        listed = re.findall(r"^(\S[^:\n]*):\n((?:  \S.*\n)+)", result.stdout, re.M)
        groups = [(title, [re.match(r"  ([\w-]+)", line).group(1) for line in lines.splitlines()])
                  for title, lines in listed if title not in ("Options", "Exit codes", "Environment")]
        self.assertEqual(groups, SUBCOMMAND_GROUPS)
        self.assertIn("  wait, get ", result.stdout)
        for line in ("0    success", "3    the organiser did not answer", "130  cancelled"):
            self.assertIn(line, result.stdout)
        self.assertRegex(self.tidelnk("--version").stdout, r"^tidelnk \d+\.\d+\.\d+")
        for name in SUBCOMMANDS + list(ALIASES):
            self.assertEqual(self.tidelnk(name, "--help").returncode, 0, name)

    def test_the_manual_page_covers_every_subcommand_and_exit_code(self):
        with open(MAN_PAGE) as f:
            manual = f.read()
        for name in SUBCOMMANDS:
            self.assertRegex(manual, r"\\fB%s(\\fR| )" % name.replace("-", r"\\-"), name)
        for code in ("0", "1", "2", "3", "4", "5", "6", "130"):
            self.assertRegex(manual, r"\.TP\n\.B %s\n" % code)

    def test_bad_arguments_exit_with_the_usage_code(self):
        for args in (["no-such-command"], ["backup"], ["--ui", "windows", "online"], ["send", "x", "--type", "7"],
                     ["config", "--port", "5"], []):
            self.assertEqual(self.tidelnk(*args).returncode, EXIT_USAGE, args)


class MainJob(ToolTest):
    def test_list_back_up_check_extract_and_restore_onto_an_empty_organiser(self):
        names = sorted(os.listdir(SAMPLE))
        with Sim(self.organiser()) as sim:
            self.choose_model()
            listed = self.tidelnk("dir", device=sim.device)
            self.expect(listed, 0, "%d files on drive S1:" % len(names))
            self.assertEqual(listed.stdout.split(), names)
            self.assertEqual(self.tidelnk("dir", "*.TXT", device=sim.device).stdout.split(),
                             [n for n in names if n.endswith(".TXT")])

            backup = self.tidelnk("backup", "organiser.bak", "--listing", "organiser.dir", device=sim.device)
            self.expect(backup, 0, "Backed up %d files" % len(names))
            self.assertEqual(self.read("organiser.dir").decode().split("\r\n")[:-1], names)

        listing = self.tidelnk("backup-list", "organiser.bak")
        self.expect(listing, 0, "the backup file is whole")
        rows = [line.split() for line in listing.stdout.splitlines()]
        self.assertEqual(rows, [[n, "{:,}".format(os.path.getsize(os.path.join(SAMPLE, n)))] for n in names])
        self.expect(self.tidelnk("verify", "organiser.bak"), 0, "is whole: %d files" % len(names))
        self.assertEqual(self.tidelnk("--quiet", "verify", "organiser.bak").stderr, "")

        self.expect(self.tidelnk("backup-extract", "organiser.bak", "memo.txt", "-o", "memo.out"), 0)
        self.assertEqual(self.read("memo.out"), self.read(SAMPLE + "/MEMO.TXT"))
        self.expect(self.tidelnk("backup-extract", "organiser.bak", "KEYCLICK.SET", "--image"), 0)
        self.assertEqual(self.read("KEYCLICK.SET"), image("KEYCLICK.SET", self.read(SAMPLE + "/KEYCLICK.SET")))
        self.expect(self.tidelnk("backup-extract", "organiser.bak", "NOSUCH.TXT"), EXIT_USAGE, "There is no file")

        empty = self.organiser("empty", files=False)
        with Sim(empty) as sim:
            self.expect(self.tidelnk("restore", "organiser.bak", device=sim.device), 0,
                        "Restored %d files" % len(names))
        for name in names:
            self.assertEqual(self.read(empty, name), self.read(SAMPLE, name), name)
        self.assert_no_leftovers()

    def test_without_a_model_the_organiser_commands_say_how_to_choose_one(self):
        self.write("b.bak", image("MEMO.TXT", b"a memo"))
        with Sim(self.organiser()) as sim:
            for command in (["dir"], ["backup", "b.bak"], ["restore", "b.bak"]):
                self.expect(self.tidelnk(*command, device=sim.device), EXIT_USAGE, "tidelnk config --model")


class SingleFiles(ToolTest):
    def test_send_receive_transfer_and_query(self):
        root = self.organiser()
        self.write("note.txt", b"meet at the station\n")
        self.write("records.box", b"R1\x00first record\x00R2\x00second\x00")
        with Sim(root) as sim:
            self.choose_model("zr5000")
            self.expect(self.tidelnk("send", "note.txt", "--as", "S1:NOTE.TXT", device=sim.device), 0,
                        "as S1:NOTE.TXT")
            self.assertEqual(self.read(root, "NOTE.TXT"), b"meet at the station\n")
            self.expect(self.tidelnk("send", "note.txt", "--as", "A NAME", device=sim.device), EXIT_USAGE,
                        "cannot name a file on the organiser")
            self.write("plan.img", image("PLAN.TXT", b"plant the tulips\n"))
            self.expect(self.tidelnk("send", "plan.img", "--image", device=sim.device), 0, "as S1:PLAN.TXT")
            self.assertEqual(self.read(root, "PLAN.TXT"), b"plant the tulips\n")
            self.write("raw.box", b"R0\x00records sent as they are\x00")
            self.expect(self.tidelnk("send", "raw.box", "--command", "DATA SEND", device=sim.device), 0)
            self.assertEqual(self.read(root, "DATA.BOX"), self.read("raw.box"))

            self.expect(self.tidelnk("receive", "FILE RECEIVE 0200 S1:MEMO.TXT", "memo.img", device=sim.device), 0)
            self.assertEqual(self.read("memo.img"), image("MEMO.TXT", self.read(SAMPLE, "MEMO.TXT")))

            self.expect(self.tidelnk("transfer", "send", "records.box", "MEMO", device=sim.device), 0)
            self.assertEqual(self.read(root, "DATA.BOX"), self.read("records.box"))
            self.expect(self.tidelnk("transfer", "fetch", "MEMO", "memo.idx", device=sim.device), 0)
            self.assertEqual(self.read("memo.idx"), self.read(SAMPLE, "MEMO.IDX"))

            status = self.tidelnk("query", "ZRSYST RECEIVE STATUS S1:", device=sim.device)
            self.expect(status, 0)
            self.assertEqual(status.stdout, "00\n")
            self.expect(self.tidelnk("query", "NO SUCH QUERY", device=sim.device), EXIT_FAILED, "did not arrive")
            self.assertEqual(self.tidelnk("error", device=sim.device).stdout, "unknown command NO SUCH QUERY\n")

            self.expect(self.tidelnk("send-command", "ZRDA SEND", device=sim.device), 0, "took the command")
            self.expect(self.tidelnk("send-command", "X" * 600, device=sim.device), EXIT_USAGE, "511 characters")
        self.assert_no_leftovers()

    def test_get_receives_what_the_organiser_pushes(self):
        with Sim(self.organiser()) as sim:
            waiting = subprocess.Popen([TOOL, "--device", sim.device, "get", "pushed.txt"], env=self.env,
                                       cwd=self.folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            self.assertTrue(sim.control("push ADDRESS.TXT").startswith("ok push"))
            _, errors = waiting.communicate(timeout=30)
            self.assertEqual(waiting.returncode, 0, errors)
        self.assertEqual(self.read("pushed.txt"), self.read(SAMPLE, "ADDRESS.TXT"))
        self.assert_no_leftovers()

    def test_a_failed_fetch_leaves_the_earlier_file_as_it_was(self):
        self.write("kept.txt", b"the earlier file\n")
        with Sim(self.organiser()) as sim:
            result = self.tidelnk("receive", "FILE RECEIVE S1:NOSUCH.TXT", "kept.txt", device=sim.device)
            self.expect(result, EXIT_FAILED, "did not arrive complete", "kept.txt was left as it was")
        self.assertEqual(self.read("kept.txt"), b"the earlier file\n")
        self.assert_no_leftovers()


class Settings(ToolTest):
    def settings(self):
        with open(self.path("config", "TIDELNK.INI")) as f:
            return f.read()

    def test_model_port_and_device_are_kept_in_the_settings_file(self):
        for n in range(1, 10):
            self.env["TIDELNK_COM%d" % n] = "/dev/null"  # opens nothing
        shown = self.tidelnk("model")
        self.expect(shown, 0, "No model is chosen")
        self.assertEqual(shown.stdout, "no model chosen\n")
        self.expect(self.tidelnk("config", "--model", "zr5000"), 0)
        self.assertEqual(self.tidelnk("model").stdout, "zr5000 (ZR-5000 Zaurus)\n")
        self.expect(self.tidelnk("model", "iq"), 0)
        self.assertIn("OrganizerModel=0", self.settings())

        self.expect(self.tidelnk("config", "--port", "3"), 0, "The port is now COM3")
        self.assertIn("ComPort=3", self.settings())
        self.assertIn("OrganizerModel=0", self.settings(), "a port change keeps the model")
        # Without --port the device goes to the configured port.
        self.expect(self.tidelnk("config", "--device", "/dev/serial/by-id/usb-Test_Adaptor-port0"), 0,
                    "COM3 is now /dev/serial/by-id/usb-Test_Adaptor-port0")
        self.assertIn("COM3=/dev/serial/by-id/usb-Test_Adaptor-port0", self.settings())
        self.expect(self.tidelnk("config", "--port", "2", "--device", "/dev/ttyUSB1"), 0)
        self.assertIn("COM2=/dev/ttyUSB1", self.settings())
        self.assertIn("ComPort=2", self.settings())

    def test_ports_lists_without_failing(self):
        result = self.tidelnk("ports")
        self.assertEqual(result.returncode, 0, result.stderr)
        for line in result.stdout.splitlines():
            self.assertTrue(line.startswith("/dev/") or line.startswith("  "), line)


class PortFailures(ToolTest):
    def test_a_device_that_cannot_be_a_serial_port(self):
        regular = self.write("not-a-port", b"")
        for device, phrase in (("/dev/tidelnk-no-such-device", "There is no device /dev/tidelnk-no-such-device"),
                               ("/dev/null", "/dev/null is not a serial port"),
                               (regular, regular + " is not a serial port")):
            result = self.tidelnk("online", device=device, timeout=5)
            self.expect(result, EXIT_PORT, phrase)

    def test_a_port_in_use(self):
        with Sim(self.organiser()) as sim:
            holder = os.open(sim.device, os.O_RDWR | os.O_NOCTTY)
            fcntl.flock(holder, fcntl.LOCK_EX)
            try:
                self.expect(self.tidelnk("online", device=sim.device, timeout=5), EXIT_PORT,
                            sim.device + " is in use by another program", "ModemManager")
            finally:
                os.close(holder)
            self.expect(self.tidelnk("online", device=sim.device), 0, "answers")

    def test_a_device_without_permission_names_its_group(self):
        if os.getuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to run the tool as the user nobody")
        probe = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", TOOL, "--version"],
                               capture_output=True)
        if probe.returncode != 0:
            self.skipTest("the user nobody cannot run " + TOOL)
        os.chmod(self.folder, 0o777)
        with Sim(self.organiser()) as sim:
            shutil.chown(sim.device, group="dialout")
            os.chmod(sim.device, 0o660)
            result = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", TOOL,
                                     "--device", sim.device, "online"],
                                    env=self.env, capture_output=True, text=True, timeout=10)
            self.expect(result, EXIT_PORT, "No permission to use " + sim.device, "the group dialout",
                        "sudo usermod -aG dialout $USER", "new login")

    def test_an_organiser_that_does_not_answer(self):
        with Sim(self.organiser(), "--fault", "silent") as sim:
            self.expect(self.tidelnk("online", device=sim.device), EXIT_NO_ANSWER,
                        "does not answer on " + sim.device, "switched on")

    def test_a_device_that_vanishes_mid_transfer(self):
        self.choose_model()
        self.write("kept.bak", b"an earlier backup")
        sim = Sim(self.organiser(), unpaced=False)  # at 9600 baud the backup takes over a minute
        with sim:
            started = time.monotonic()
            backup = subprocess.Popen([TOOL, "--device", sim.device, "backup", "kept.bak"], env=self.env,
                                      cwd=self.folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            time.sleep(2)
            sim.kill()
            _, errors = backup.communicate(timeout=20)
        self.assertEqual(backup.returncode, EXIT_PORT, errors)
        self.assertIn(sim.device + " went away", errors)
        self.assertLess(time.monotonic() - started, 20)
        self.assertEqual(self.read("kept.bak"), b"an earlier backup")
        self.assert_no_leftovers()


class Refusals(ToolTest):
    def test_a_locked_organiser_and_its_password(self):
        password = self.write("password", b"tulip7\n")
        self.write("wrong", b"daisy\n")
        with Sim(self.organiser(), "--password-file", password) as sim:
            self.choose_model()
            self.expect(self.tidelnk("dir", device=sim.device), EXIT_FAILED, "tidelnk password")
            self.expect(self.tidelnk("password", "--file", "wrong", device=sim.device), EXIT_FAILED,
                        "did not accept the password")
            self.expect(self.tidelnk("password", device=sim.device), EXIT_USAGE, "--file")
            traced = self.tidelnk("--trace", "password", "--file", "-", input="tulip7\n", device=sim.device)
            self.expect(traced, 0, "unlocked", "********")
            self.assertNotIn("tulip7", traced.stderr)
            self.assertEqual(self.tidelnk("dir", device=sim.device).returncode, 0)


class DamagedBackups(ToolTest):
    def test_each_kind_of_damage_is_found_and_nothing_damaged_is_sent(self):
        memo = image("MEMO.TXT", b"buy lemons\r\n")
        note = image("NOTE.TXT", b"call the garage\r\n")
        cases = {
            "cut inside an image": (memo + note[:-5], "the file ends inside NOTE.TXT: 5 bytes are missing"),
            "a bad length": (memo + b"NOTE.TXT 0Z0000" + b"x" * 20, "the length of NOTE.TXT is not six"),
            "no image at all": (memo + b"\x00" * 40, "no file image starts"),
            # A length of 12 for 17 bytes: the walk would take "ge\r\n\x1aLAST.TXT" for the next
            # name and end in step with the file again.
            "a wrong length digit": (memo + b"NOTE.TXT 0C0000call the garage\r\n\x1a" + image("LAST.TXT", b"last"),
                                     "NOTE.TXT ends with the byte 61h where the end mark 1Ah belongs, and more "
                                     "follows"),
        }
        for what, (data, phrase) in cases.items():
            with self.subTest(what):
                backup = self.write("damaged.bak", data)
                self.expect(self.tidelnk("verify", backup), EXIT_DAMAGED, "at byte %d" % len(memo), phrase)
                listed = self.tidelnk("backup-list", backup)
                self.expect(listed, EXIT_DAMAGED, phrase)
                self.assertEqual(listed.stdout.split(), ["MEMO.TXT", "12"])
                self.expect(self.tidelnk("backup-extract", backup, "MEMO.TXT", "-o", "memo.out"), 0, "damaged")
                self.assertEqual(self.read("memo.out"), b"buy lemons\r\n")

        root = self.organiser("empty", files=False)
        with Sim(root) as sim:
            self.choose_model()
            self.expect(self.tidelnk("restore", "damaged.bak", device=sim.device), EXIT_DAMAGED, "nothing was sent")
            self.assertEqual(os.listdir(root), [])
            self.expect(self.tidelnk("restore", "--partial", "damaged.bak", device=sim.device), EXIT_DAMAGED,
                        "Restored 1 file")
            self.assertEqual(sorted(os.listdir(root)), ["MEMO.TXT"])

    def test_an_empty_backup_file_is_whole_and_restores_nothing(self):
        self.write("empty.bak", b"")
        self.expect(self.tidelnk("verify", "empty.bak"), 0, "holds no files")
        self.expect(self.tidelnk("restore", "empty.bak"), 0, "nothing to restore")


class LocalFileProblems(ToolTest):
    def test_files_that_cannot_be_read_or_written(self):
        os.mkdir(self.path("a-folder"))
        with Sim(self.organiser()) as sim:
            self.choose_model()
            for args, phrase in ((["backup", "no/such/folder/b.bak"], "no/such/folder: No such file"),
                                 (["receive", "FILE RECEIVE S1:MEMO.TXT", "a-folder"], "a-folder is a folder"),
                                 (["send", "missing.txt"], "Cannot read missing.txt"),
                                 (["verify", "missing.bak"], "Cannot read missing.bak"),
                                 (["restore", "a-folder"], "a-folder is not a regular file")):
                self.expect(self.tidelnk(*args, device=sim.device), EXIT_LOCAL_FILE, phrase)
        self.assert_no_leftovers()


class Interrupts(ToolTest):
    def start_backup(self, sim):
        return subprocess.Popen([TOOL, "--device", sim.device, "backup", "kept.bak"], env=self.env, cwd=self.folder,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_ctrl_c_cancels_and_releases_the_port(self):
        self.choose_model()
        self.write("kept.bak", b"an earlier backup")
        trace = self.path("sim.trace")
        with Sim(self.organiser(), "--trace", trace, unpaced=False) as sim:
            backup = self.start_backup(sim)
            time.sleep(5)  # into the last file, which takes over a minute at 9600 baud
            backup.send_signal(signal.SIGINT)
            _, errors = backup.communicate(timeout=20)
            self.assertEqual(backup.returncode, EXIT_CANCELLED, errors)
            self.assertIn("cancel", errors.lower())
            self.expect(self.tidelnk("online", device=sim.device), 0, "answers")
        if LIBRARY_CANCELS:
            with open(trace) as f:
                self.assertRegex(f.read(), r"<- \w+ ctl CAN")
        self.assertEqual(self.read("kept.bak"), b"an earlier backup")
        self.assert_no_leftovers(scratch=LIBRARY_CANCELS)

    def test_a_second_ctrl_c_ends_at_once(self):
        self.choose_model()
        with Sim(self.organiser(), unpaced=False) as sim:
            backup = self.start_backup(sim)
            time.sleep(2)
            backup.send_signal(signal.SIGINT)
            backup.send_signal(signal.SIGINT)
            _, errors = backup.communicate(timeout=5)
            self.assertEqual(backup.returncode, EXIT_CANCELLED, errors)
        self.assertFalse(os.path.exists(self.path("kept.bak")))
        self.assert_no_leftovers(scratch=False)


class ReadmeProgram(ToolTest):
    def test_the_first_program_of_the_readme_builds_and_does_its_jobs(self):
        with open(README) as f:
            source = re.search(r"```c\n(.*?)```", f.read(), re.S).group(1)
        program = self.write("first.c", source.encode())
        compiler = os.environ.get("TIDELNK_TEST_CC", "cc")
        flags = os.environ.get("TIDELNK_TEST_CFLAGS", "").split()
        library_dir = os.path.dirname(LIBRARY)
        built = subprocess.run([compiler, "-std=c99", "-Wall", "-Werror", *flags, program, "-o", self.path("first"),
                                "-I", os.path.join(SOURCE, "include"), "-L", library_dir, "-ltidelnk",
                                "-Wl,-rpath," + library_dir], capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)

        root = self.organiser()
        with Sim(root) as sim:
            missing = subprocess.run([self.path("first")], env=self.env, cwd=self.folder, capture_output=True,
                                     text=True, timeout=60)
            # As the README says: the sim's device as the configured port, and the records fetched.
            self.expect(self.tidelnk("config", "--device", sim.device, "--model", "iq"), 0)
            self.expect(self.tidelnk("fetch", "MEMO.BOX"), 0)
            ran = subprocess.run([self.path("first")], env=self.env, cwd=self.folder, capture_output=True, text=True,
                                 timeout=60)
        self.assertEqual(missing.returncode, 1)
        self.assertIn("MEMO.BOX", missing.stderr)
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        self.assertEqual(ran.stdout, "listed 1, fetched 1, sent 1\n")
        self.assertEqual(self.read("files.txt").decode().split(), sorted(os.listdir(SAMPLE)))
        self.assertEqual(self.read("memo.img"), image("MEMO.TXT", self.read(SAMPLE, "MEMO.TXT")))
        self.assertEqual(self.read(root, "DATA.BOX"), self.read(SAMPLE, "MEMO.BOX"))


if __name__ == "__main__":
    unittest.main()
