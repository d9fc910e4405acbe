#!/usr/bin/env python3
"""The tool at its edges, through tidelnk-sim: the destinations it writes (what it
must write into, what it must not replace), names from a hostile organiser or a
crafted backup file, signals at points across a backup and a restore, between
the steps of a job, where the tool waits in its own code and at the edges of
the process, results that must not overstate, settings that cannot be kept, and
the password file.

Usage: edges_test.py TOOL SIM LIBRARY SOURCE_DIR [unittest arguments].
"""
import fcntl
import itertools
import json
import os
import pty
import re
import resource
import select
import shutil
import signal
import stat
import subprocess
import time
import unittest

from cli_test import SAMPLE, SIM, TOOL, Sim, ToolTest, image

EXIT_FAILED, EXIT_USAGE, EXIT_NO_ANSWER, EXIT_LOCAL_FILE = 1, 2, 3, 4
MEMO = b"buy lemons\r\nand thyme\r\n"
SIGNALS = [("INT", signal.SIGINT, 130), ("TERM", signal.SIGTERM, 143), ("HUP", signal.SIGHUP, 129)]


def no_core():
    """SIGQUIT's default action makes a core: none in the test folders."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def full_pipe():
    """A pipe without room: a write into it waits until its other end is read (drain)."""
    reader, writer = os.pipe()
    try:
        fcntl.fcntl(writer, fcntl.F_SETPIPE_SZ, 4096)
    except OSError:
        pass
    os.set_blocking(writer, False)
    filler = 0
    for size in (4096, 1):
        try:
            while True:
                filler += os.write(writer, b"." * size)
        except BlockingIOError:
            pass
    os.set_blocking(writer, True)
    return reader, writer, filler


def drain(reader, filler):
    """What came into a full pipe behind its filler, up to the writer's end."""
    data = b""
    while True:
        chunk = os.read(reader, 65536)
        if not chunk:
            break
        data += chunk
    os.close(reader)
    return data[filler:].decode(errors="replace")


class EdgeTest(ToolTest):
    def backup_file(self, *images):
        return self.write("crafted.bak", b"".join(image(name, data) for name, data in images))

    def leftovers(self):
        """Temporary files beside destinations anywhere under the test folder, and what the
        scratch folder holds."""
        stray = []
        for folder, _, files in os.walk(self.folder):
            stray += [os.path.join(folder, n) for n in files
                      if (".tidelnk-" in n and "tidelnk-sim" not in n) or n == "organize.dir"]
        return stray + [os.path.join(self.scratch, n) for n in os.listdir(self.scratch)]

    def start(self, *args, **options):
        streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, "preexec_fn": no_core}
        streams.update(options)
        process = subprocess.Popen([TOOL] + list(args), env=self.env, cwd=self.folder, **streams)
        self.addCleanup(self.end, process)
        return process

    @staticmethod
    def end(process):
        """A tool that a failed test left waiting goes with the test."""
        if process.poll() is None:
            process.kill()
            process.wait()

    def wait_until(self, condition, what, timeout=30):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                self.fail("never came: " + what)
            time.sleep(0.001)

    def holds(self, path, data):
        try:
            return self.read(path) == data
        except OSError:
            return False

    def running(self):
        """The tool has made its scratch folder: its handlers are in."""
        return any(n.startswith("tidelnk-scratch-") for n in os.listdir(self.scratch))

    def trace_of(self, trace):
        with open(trace, errors="replace") as f:
            return f.read()

    def wait_for_trace(self, trace, pattern, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(trace):
                with open(trace, errors="replace") as f:
                    if re.search(pattern, f.read()):
                        return
            time.sleep(0.05)
        self.fail("the sim's trace never showed " + pattern)

    def wait_until_open(self, process, path, timeout=30):
        """Until `process` holds `path` open; the process is killed at the end of the test."""
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.communicate()))
        folder = "/proc/%d/fd" % process.pid
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and process.poll() is None:
            for fd in os.listdir(folder):
                try:
                    if os.readlink(os.path.join(folder, fd)) == path:
                        return
                except OSError:
                    pass
            time.sleep(0.05)
        self.fail("the tool never held %s open" % path)


class Destinations(EdgeTest):
    """backup-extract writes MEMO.TXT of a crafted backup to each kind of destination."""

    def extract_to(self, out, **options):
        backup = self.backup_file(("MEMO.TXT", MEMO), ("NOTE.TXT", b"call the garage\n"))
        streams = {} if "stdout" in options else {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE}
        return subprocess.run([TOOL, "backup-extract", backup, "MEMO.TXT", "-o", out], env=self.env, cwd=self.folder,
                              timeout=30, **streams, **options)

    def test_a_fifo_is_written_into_and_stays_a_fifo(self):
        fifo = self.path("memo.fifo")
        os.mkfifo(fifo)
        reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
        result = self.extract_to(fifo)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(reader.communicate(timeout=10)[0], MEMO)
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        self.assertEqual(self.leftovers(), [])

    def test_a_symlink_stays_a_link_and_its_target_is_replaced(self):
        os.mkdir(self.path("real"))
        target = self.write("real/memo.txt", b"the earlier memo")
        os.symlink("real/memo.txt", self.path("memo-link"))
        result = self.extract_to("memo-link")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.islink(self.path("memo-link")))
        self.assertEqual(self.read(target), MEMO)
        self.assertEqual(self.leftovers(), [])

    def test_a_replaced_file_keeps_its_mode_owner_and_group_and_a_new_one_follows_the_umask(self):
        kept = self.write("kept.txt", b"private")
        os.chmod(kept, 0o600)
        if os.getuid() == 0:
            os.chown(kept, 65534, 65533)
        self.assertEqual(self.extract_to("kept.txt").returncode, 0)
        info = os.stat(kept)
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o600)
        if os.getuid() == 0:
            self.assertEqual((info.st_uid, info.st_gid), (65534, 65533))
        self.assertEqual(self.read(kept), MEMO)
        result = self.extract_to("new.txt", preexec_fn=lambda: os.umask(0o027))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("new.txt")).st_mode), 0o640)

    def test_standard_output_is_written_into_directly(self):
        self.assertEqual(self.extract_to("-").stdout, MEMO)
        # /dev/stdout onto a file opened for appending: the file is written, not replaced.
        out = self.write("appended.txt", b"before\n")
        before = os.stat(out).st_ino
        with open(out, "ab") as stdout:
            result = self.extract_to("/dev/stdout", stdout=stdout, stderr=subprocess.PIPE)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read(out), b"before\n" + MEMO)
        self.assertEqual(os.stat(out).st_ino, before)
        self.assertEqual(self.leftovers(), [])

    def test_a_folder_is_refused(self):
        os.mkdir(self.path("a-folder"))
        result = self.extract_to("a-folder")
        self.expect_bytes(result, EXIT_LOCAL_FILE, b"a-folder is a folder")
        self.assertEqual(os.listdir(self.path("a-folder")), [])

    def test_a_full_disk_ends_with_the_systems_reason_and_keeps_the_earlier_file(self):
        kept = self.write("kept.bak", b"an earlier backup")
        limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (20000, 20000))
        extract = self.extract_to("kept.bak", preexec_fn=limit)
        # The memo fits; a copy of the sample's SCHEDULE.TXT (68,314 bytes) does not.
        self.assertEqual(extract.returncode, 0, extract.stderr)
        self.write("kept.bak", b"an earlier backup")
        self.choose_model()
        with Sim(self.organiser()) as sim:
            backup = subprocess.run([TOOL, "--device", sim.device, "backup", "kept.bak"], env=self.env,
                                    cwd=self.folder, capture_output=True, text=True, timeout=60, preexec_fn=limit)
        self.assertEqual(backup.returncode, EXIT_LOCAL_FILE, backup.stderr)
        self.assertIn("File too large", backup.stderr)
        self.assertNotIn("locked", backup.stderr)
        self.assertEqual(self.read(kept), b"an earlier backup")
        self.assertEqual(self.leftovers(), [])

    def test_standard_output_that_cannot_be_written_is_exit_4(self):
        backup = self.backup_file(("MEMO.TXT", MEMO))
        for what, options in (("closed", {"stdout": None, "preexec_fn": lambda: os.close(1)}),
                              ("a broken pipe", "pipe")):
            with self.subTest(what):
                if options == "pipe":
                    read_end, write_end = os.pipe()
                    os.close(read_end)
                    options = {"stdout": write_end}
                result = subprocess.run([TOOL, "backup-list", backup], env=self.env, stderr=subprocess.PIPE,
                                        text=True, timeout=30, **options)
                if "stdout" in options and options["stdout"] is not None:
                    os.close(options["stdout"])
                self.assertEqual(result.returncode, EXIT_LOCAL_FILE, result.stderr)
                self.assertIn("Cannot write to standard output", result.stderr)

    def test_a_fifo_without_a_reader_is_waited_for_until_the_first_signal(self):
        fifo = self.path("memo.fifo")
        os.mkfifo(fifo)
        extract = self.start("backup-extract", self.backup_file(("MEMO.TXT", MEMO)), "MEMO.TXT", "-o", fifo)
        self.wait_until_open(extract, fifo)
        extract.send_signal(signal.SIGINT)
        _, errors = extract.communicate(timeout=30)
        self.assertEqual(extract.returncode, 130, errors)
        self.assertIn(b"Cancelled.", errors)
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        self.assertEqual(self.leftovers(), [])

    def test_a_link_to_nothing_is_not_written_through(self):
        os.mkdir(self.path("real"))
        os.symlink("real/memo.txt", self.path("dangling"))
        result = self.extract_to("dangling")
        self.expect_bytes(result, EXIT_LOCAL_FILE, b"dangling is a symbolic link to a file that does not exist")
        self.assertEqual(os.listdir(self.path("real")), [])
        self.assertTrue(os.path.islink(self.path("dangling")))

    def test_the_kernel_follows_the_link_with_its_protections(self):
        with open("/proc/sys/fs/protected_symlinks") as f:
            protected = f.read().strip() == "1"
        if os.getuid() != 0 or not protected:
            self.skipTest("needs root (to give a link to another user) and fs.protected_symlinks = 1")
        shared = self.path("shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        mine = self.write("mine.txt", b"not to be replaced")
        os.symlink(mine, os.path.join(shared, "memo.txt"))
        os.lchown(os.path.join(shared, "memo.txt"), 65534, 65534)  # another user's link in a sticky folder
        result = self.extract_to(os.path.join(shared, "memo.txt"))
        self.expect_bytes(result, EXIT_LOCAL_FILE, b"Permission denied")
        self.assertEqual(self.read(mine), b"not to be replaced")

    def test_a_replaced_file_gives_no_bits_to_a_group_it_could_not_keep(self):
        if os.getuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to run the tool as the user nobody")
        os.chmod(self.folder, 0o777)
        os.chmod(self.scratch, 0o777)
        shared = self.write("shared.txt", b"for the group")
        os.chown(shared, 65534, 65533)  # nobody's file, of a group that nobody is not in
        os.chmod(shared, 0o664)
        backup = self.backup_file(("MEMO.TXT", MEMO))
        result = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", TOOL,
                                 "backup-extract", backup, "MEMO.TXT", "-o", shared], env=self.env, cwd=self.folder,
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read(shared), MEMO)
        self.assertEqual(stat.S_IMODE(os.stat(shared).st_mode), 0o600)

    def test_the_folder_of_c_is_opened_once_for_every_file(self):
        self.choose_model()
        os.mkdir(self.path("out"))
        os.mkdir(self.path("elsewhere"))
        trace = self.path("sim.trace")
        with Sim(self.organiser(), "--trace", trace, unpaced=False) as sim:
            fetch = self.start("--device", sim.device, "fetch", "ADDRESS.TXT", "MEMO.TXT", "KEYCLICK.SET", "-C", "out")
            self.wait_for_trace(trace, r"command FILE RECEIVE S1:ADDRESS.TXT")
            # The folder is swapped for a link to another while the first file arrives.
            os.rename(self.path("out"), self.path("moved"))
            os.symlink("elsewhere", self.path("out"))
            _, errors = fetch.communicate(timeout=120)
        self.assertEqual(fetch.returncode, 0, errors)
        self.assertEqual(sorted(os.listdir(self.path("moved"))), ["ADDRESS.TXT", "KEYCLICK.SET", "MEMO.TXT"])
        for name in ("ADDRESS.TXT", "KEYCLICK.SET", "MEMO.TXT"):
            self.assertEqual(self.read("moved", name), self.read(SAMPLE, name), name)
        self.assertEqual(os.listdir(self.path("elsewhere")), [])

    def expect_bytes(self, result, code, phrase):
        self.assertEqual(result.returncode, code, result.stderr)
        self.assertIn(phrase, result.stderr)


class HostileNames(EdgeTest):
    NAMES = ["..", ".", "../escaped.txt", "sub/dir.txt", "BELL\x07.TXT", "ESC\x1b]0;owned\x07"]

    def test_names_from_a_crafted_backup_never_leave_the_folder(self):
        os.mkdir(self.path("work"))
        backup = self.backup_file(*[(name, ("content of %r\n" % name).encode()) for name in self.NAMES])
        for name in self.NAMES:
            with self.subTest(name=name):
                result = subprocess.run([TOOL, "backup-extract", backup, name], env=self.env,
                                        cwd=self.path("work"), capture_output=True, timeout=30)
                self.assertEqual(result.returncode, EXIT_USAGE, result.stderr)
                self.assertIn(b"cannot be written under its own name", result.stderr)
                self.assertNotIn(b"\x1b", result.stderr)
                self.assertEqual(os.listdir(self.path("work")), [])
        self.assertFalse(os.path.exists(self.path("escaped.txt")))
        # Named with -o, such a file is written where the user says.
        result = self.tidelnk("backup-extract", backup, "../escaped.txt", "-o", "chosen.txt")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read("chosen.txt"), b"content of '../escaped.txt'\n")

    def test_a_link_in_the_folder_under_an_images_name_is_not_followed(self):
        outside = self.write("outside.txt", b"not to be touched")
        os.mkdir(self.path("work"))
        os.symlink(outside, self.path("work", "MEMO.TXT"))
        backup = self.backup_file(("MEMO.TXT", MEMO))
        result = subprocess.run([TOOL, "backup-extract", backup, "MEMO.TXT"], env=self.env, cwd=self.path("work"),
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, EXIT_LOCAL_FILE, result.stderr)
        self.assertIn("symbolic link", result.stderr)
        self.assertEqual(self.read(outside), b"not to be touched")

    def test_under_a_name_from_outside_nothing_but_a_regular_file_is_written(self):
        backup = self.backup_file(("MEMO.TXT", MEMO))
        os.mkdir(self.path("cdir"))
        under_name = self.path("cdir", "MEMO.TXT")
        kinds = [("a FIFO", lambda: os.mkfifo(under_name))]
        if os.getuid() == 0:
            # A node of the test's own pty under the image's name.
            master, slave = pty.openpty()
            self.addCleanup(os.close, master)
            self.addCleanup(os.close, slave)
            kinds.append(("a character device",
                          lambda: os.mknod(under_name, stat.S_IFCHR | 0o600, os.fstat(slave).st_rdev)))
        for what, make in kinds:
            with self.subTest(what):
                make()
                result = subprocess.run([TOOL, "backup-extract", backup, "MEMO.TXT", "-C", "cdir"], env=self.env,
                                        cwd=self.folder, capture_output=True, text=True, timeout=30)
                self.assertEqual(result.returncode, EXIT_LOCAL_FILE, result.stderr)
                self.assertIn("MEMO.TXT in cdir is " + what, result.stderr)
                self.assertEqual(os.listdir(self.path("cdir")), ["MEMO.TXT"])
                if what == "a character device":
                    self.assertEqual(select.select([master], [], [], 0)[0], [], "nothing reached the pty")
                os.unlink(under_name)
        # A fetch holds the port: it must not wait for a reader of a FIFO either.
        self.choose_model()
        os.mkfifo(under_name)
        trace = self.path("sim.trace")
        with Sim(self.organiser(), "--trace", trace) as sim:
            fetch = self.tidelnk("fetch", "MEMO.TXT", "-C", "cdir", device=sim.device, timeout=60)
        self.expect(fetch, EXIT_LOCAL_FILE, "MEMO.TXT in cdir is a FIFO")
        with open(trace) as f:
            self.assertNotIn("FILE RECEIVE", f.read())

    def test_a_name_with_a_line_break_is_one_name(self):
        self.choose_model()
        broken = "TWO\r\nLINES"
        with Sim(self.organiser(), "--listed-name", broken) as sim:
            listed = subprocess.run([TOOL, "--device", sim.device, "dir"], env=self.env, capture_output=True,
                                    timeout=60)
            as_json = self.tidelnk("dir", "--json", device=sim.device)
        files = sorted(os.listdir(SAMPLE))
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertIn(b"%d files on drive S1:" % (len(files) + 1), listed.stderr)
        self.assertEqual(listed.stdout.split(b"\n"), [n.encode() for n in files] + [b"TWO\\x0d\\x0aLINES", b""])
        self.assertEqual([f["name"] for f in json.loads(as_json.stdout)], files + [broken])
        # A backup file's names alike.
        backup = self.backup_file(("ME\nMO", b"one"), ("NOTE.TXT", b"note"))
        self.assertEqual([line.split() for line in self.tidelnk("backup-list", backup).stdout.splitlines()],
                         [["ME\\x0aMO", "3"], ["NOTE.TXT", "4"]])

    def test_a_name_too_long_to_send_whole_is_refused_and_a_restore_of_one_warned_of(self):
        self.choose_model()
        self.write("notes.txt", b"the notes\n")
        root = self.organiser("empty", files=False)
        long_image = self.backup_file(("SEVENTEEN-CHARS.1", b"the long one\n"))
        with Sim(root) as sim:
            for name in ("SIXTEEN-CHARS.12", "NINETEEN-CHARS.1234"):
                with self.subTest(name):
                    self.expect(self.tidelnk("send", "notes.txt", "--as", name, device=sim.device), EXIT_USAGE,
                                "%s has %d characters, too many to send" % (name, len(name)))
            self.expect(self.tidelnk("send", "notes.txt", "--as", "FIFTEEN-CHARS.1", device=sim.device), 0)
            restore = self.tidelnk("restore", long_image, device=sim.device)
        self.assertIn("SEVENTEEN-CHARS.1 has a name of 17 characters", restore.stderr)
        self.assertEqual(self.read(root, "FIFTEEN-CHARS.1"), b"the notes\n")
        self.assertNotIn("SIXTEEN-CHARS.12", os.listdir(root))

    def test_a_hostile_organisers_names_are_stored_with_a_warning_and_shown_escaped_on_a_terminal(self):
        escape = "ESC\x1b]0;owned\x07"
        self.choose_model()
        with Sim(self.organiser(), "--listed-name", "../escaped.txt", "--listed-name", escape) as sim:
            backup = self.tidelnk("backup", "hostile.bak", device=sim.device)
            listed = subprocess.run([TOOL, "--device", sim.device, "dir"], env=self.env, capture_output=True,
                                    timeout=60)
            on_terminal = self.run_on_terminal(["--device", sim.device, "dir"])
        self.expect(backup, 0, "../escaped.txt holds a \"/\"", "\"ESC\\x1b]0;owned\\x07\" holds a control character")
        self.assertNotIn("\x1b", backup.stderr)
        self.assertEqual(self.tidelnk("backup-list", "hostile.bak").stdout.split()[-4:],
                         ["../escaped.txt", "25", escape, "24"])
        # A pipe gets the names exactly; a terminal gets them escaped.
        self.assertIn(b"\n" + escape.encode() + b"\n", listed.stdout)
        self.assertIn(b"ESC\\x1b]0;owned\\x07", on_terminal)
        self.assertNotIn(b"\x1b]0;", on_terminal)
        self.assertFalse(os.path.exists(self.path("escaped.txt")))

    def run_on_terminal(self, args):
        """The tool's standard output on a pseudo-terminal: what the terminal was sent."""
        master, slave = pty.openpty()
        with open(self.path("terminal-errors.txt"), "wb") as errors:
            process = subprocess.Popen([TOOL] + args, env=self.env, cwd=self.folder, stdout=slave, stderr=errors)
        os.close(slave)
        received = b""
        while True:
            ready, _, _ = select.select([master], [], [], 30)
            if not ready:
                break
            try:
                chunk = os.read(master, 4096)
            except OSError:  # EIO: the tool has closed its side
                break
            if not chunk:
                break
            received += chunk
        process.wait(timeout=30)
        os.close(master)
        return received


class Signals(EdgeTest):
    """A signal at a point of a backup or a restore: the exit code, the organiser's CAN,
    nothing left behind, and the destination whole."""

    CASES = [("INT", [signal.SIGINT], 130), ("INT twice", [signal.SIGINT, signal.SIGINT], 130),
             ("TERM", [signal.SIGTERM], 143), ("HUP", [signal.SIGHUP], 129),
             # Cleaned up as for TERM, then ended by the default action, which makes a core.
             ("QUIT", [signal.SIGQUIT], -signal.SIGQUIT)]

    def signal_at(self, process, signals, trace, point):
        self.wait_for_trace(trace, point)
        process.send_signal(signals[0])
        if len(signals) > 1:
            # The second follows the first's notice, as a person's second Ctrl-C does.
            notice = b""
            while b"cancelling" not in notice:
                byte = process.stderr.read(1)
                if not byte:
                    break
                notice += byte
            process.send_signal(signals[1])
        _, errors = process.communicate(timeout=60)
        return errors.decode(errors="replace")

    def assert_cancelled(self, process, code, errors, signals, trace):
        """While the sim still runs: it may take a moment to read the CAN the tool wrote."""
        self.assertEqual(process.returncode, code, errors)
        if len(signals) == 1:
            self.assertRegex(errors, r"tidelnk: Cancelled[.:]")
            self.wait_for_trace(trace, r"<- \w+ ctl CAN", timeout=10)
        else:
            # The forced end does not wait for the first signal's CAN to go out.
            self.assertIn("ended at once", errors)

    def test_a_signal_during_a_backup(self):
        self.choose_model()
        for what, signals, code in self.CASES:
            with self.subTest(what):
                self.write("kept.bak", b"an earlier backup")
                trace = self.path("backup-%s.trace" % what.replace(" ", "-"))
                with Sim(self.organiser("organiser-" + what.replace(" ", "-")), "--trace", trace,
                         unpaced=False) as sim:
                    backup = self.start("--device", sim.device, "backup", "kept.bak")
                    # The first block of the last file is on its way.
                    errors = self.signal_at(backup, signals, trace, r'-> \w+ data #1 len=512 ok "SCHEDULE.TXT')
                    self.assert_cancelled(backup, code, errors, signals, trace)
                if len(signals) == 1:
                    # Whatever the library's progress said it had fetched, none of it was kept.
                    self.assertIn("nothing was written to kept.bak, which was left as it was", errors)
                self.assertEqual(self.read("kept.bak"), b"an earlier backup")
                self.assertEqual(self.leftovers(), [])

    def test_a_signal_while_no_dialog_is_up_ends_at_once_and_leaves_nothing(self):
        trace = self.path("sim.trace")
        with Sim(self.organiser(), "--fault", "silent", "--trace", trace) as sim:
            online = self.start("--device", sim.device, "online")
            self.wait_for_trace(trace, r"<- \w+ ctl ENQ")  # in the enquiry, which has no Cancel
            online.send_signal(signal.SIGTERM)
            _, errors = online.communicate(timeout=20)
        self.assertEqual(online.returncode, 143, errors)
        self.assertIn(b"ended at once", errors)
        self.assertEqual(self.leftovers(), [])


class SignalsInARestore(Signals):
    """Between the images of a restore no dialog is up: a signal there stops the restore and
    tells the organiser CAN only where the library holds a cancel until its call returns."""

    def test_a_signal_in_the_command_phase_of_a_restores_second_image(self):
        self.choose_model()
        backup = self.backup_file(("FIRST.TXT", b"the first file\n" * 40), ("SECOND.TXT", b"the second file\n" * 400))
        for what, signals, code in self.CASES:
            with self.subTest(what):
                root = self.organiser("empty-" + what.replace(" ", "-"), files=False)
                trace = self.path("restore-%s.trace" % what.replace(" ", "-"))
                with Sim(root, "--trace", trace, unpaced=False) as sim:
                    restore = self.start("--device", sim.device, "restore", backup)
                    errors = self.signal_at(restore, signals, trace, r"command FILE SEND S1:SECOND.TXT")
                    self.assert_cancelled(restore, code, errors, signals, trace)
                # The first file arrived whole; of the second nothing is kept (the sim, stopped
                # in the middle, leaves its own receiving file).
                self.assertEqual([n for n in os.listdir(root) if not n.startswith(".tidelnk-sim")], ["FIRST.TXT"])
                self.assertEqual(self.read(root, "FIRST.TXT"), b"the first file\n" * 40)
                self.assertEqual(self.leftovers(), [])

    test_a_signal_during_a_backup = None
    test_a_signal_while_no_dialog_is_up_ends_at_once_and_leaves_nothing = None


class SignalsBetweenSteps(EdgeTest):
    """A signal at an exact step of a job, made exact by a stderr that nobody reads: the tool
    waits in its message right after a commit.  Exit code, files and words must agree."""

    def start_with_full_stderr(self, *args):
        reader, writer, filler = full_pipe()
        process = self.start(*args, stderr=writer)
        os.close(writer)
        return process, reader, filler

    def test_a_signal_between_two_files_ends_the_run_there_and_names_what_was_done(self):
        self.choose_model()
        backup = self.backup_file(("FIRST.TXT", b"the first file\n"), ("SECOND.TXT", b"the second\n"),
                                  ("THIRD.TXT", b"the third\n"))
        for what, number, code in SIGNALS:
            os.mkdir(self.path("extracted-" + what))
            os.mkdir(self.path("fetched-" + what))
            trace = self.path("fetch-%s.trace" % what)
            with Sim(self.organiser("organiser-" + what), "--trace", trace) as sim:
                jobs = [("backup-extract", ["backup-extract", backup, "--all", "-C", "extracted-" + what],
                         "extracted-" + what, "FIRST.TXT", b"the first file\n", "1 of 3 files was written: FIRST.TXT."),
                        ("fetch", ["--device", sim.device, "fetch", "MEMO.TXT", "ADDRESS.TXT", "KEYCLICK.SET", "-C",
                                   "fetched-" + what],
                         "fetched-" + what, "MEMO.TXT", self.read(SAMPLE, "MEMO.TXT"),
                         "1 of 3 files was fetched: MEMO.TXT.")]
                for job, args, folder, first, content, done in jobs:
                    with self.subTest(job=job, signal=what):
                        process, reader, filler = self.start_with_full_stderr(*args)
                        self.wait_until(lambda: self.holds(self.path(folder, first), content), first + " written")
                        process.send_signal(number)
                        errors = drain(reader, filler)
                        process.communicate(timeout=30)
                        self.assertEqual(process.returncode, code, errors)
                        self.assertIn("Cancelled.", errors)
                        self.assertIn("Before it, " + done, errors)
                        self.assertEqual(os.listdir(self.path(folder)), [first])
                        self.assertEqual(self.leftovers(), [])
            # The organiser was never asked for the files after the signal.
            self.assertIn("MEMO.TXT", self.trace_of(trace))
            self.assertNotIn("ADDRESS.TXT", self.trace_of(trace))

    def test_a_signal_right_after_the_last_commit_cancels_nothing(self):
        self.choose_model()
        backup = self.backup_file(("MEMO.TXT", MEMO))
        with Sim(self.organiser()) as sim:
            jobs = [("backup-extract", ["backup-extract", backup, "MEMO.TXT", "-o", "extracted.txt"], "extracted.txt",
                     MEMO),
                    ("fetch", ["--device", sim.device, "fetch", "MEMO.TXT", "-o", "fetched.txt"], "fetched.txt",
                     self.read(SAMPLE, "MEMO.TXT"))]
            for (job, args, out, content), (what, number, _) in itertools.product(jobs, SIGNALS):
                with self.subTest(job=job, signal=what):
                    self.write(out, b"the earlier file")
                    process, reader, filler = self.start_with_full_stderr(*args)
                    self.wait_until(lambda: self.holds(self.path(out), content), out + " replaced")
                    process.send_signal(number)
                    errors = drain(reader, filler)
                    process.communicate(timeout=30)
                    self.assertEqual(process.returncode, 0, errors)
                    self.assertIn("nothing was cancelled", errors)
                    self.assertNotIn("Cancelled.", errors)
                    self.assertEqual(self.read(out), content)
                    self.assertEqual(self.leftovers(), [])

    def test_exit_code_and_file_agree_wherever_a_signal_comes_near_a_commit(self):
        """The soak's case: signals at moments spread from the start of an extract (its
        handlers in) to well past its commit; the new file is in place exactly when the exit
        code says it was written."""
        content = bytes(range(256)) * (1 << 15)
        backup = self.backup_file(("BIG.DAT", content))
        process = self.start("backup-extract", backup, "BIG.DAT", "-o", "timed.dat")
        self.wait_until(lambda: self.running() or process.poll() is not None, "the tool running")
        start = time.monotonic()
        process.communicate(timeout=60)
        took = time.monotonic() - start
        self.assertEqual(process.returncode, 0)
        runs = 30
        for run in range(runs):
            what, number, code = SIGNALS[run % len(SIGNALS)]
            with self.subTest(run=run, signal=what):
                self.write("big.dat", b"the earlier file")
                process = self.start("backup-extract", backup, "BIG.DAT", "-o", "big.dat")
                self.wait_until(lambda: self.running() or process.poll() is not None, "the tool running")
                time.sleep(took * 0.6 * run / (runs - 1))
                process.send_signal(number)
                _, errors = process.communicate(timeout=60)
                self.assertIn(process.returncode, (0, code), errors)
                self.assertEqual(self.read("big.dat") == content, process.returncode == 0, errors)
                self.assertEqual(self.leftovers(), [])


class SignalsWhereTheToolWaits(EdgeTest):
    """Where the tool waits in its own code, not in a call of the library, the first signal
    ends it as a cancel, not at the second signal and not by the default action."""

    def test_the_first_signal_ends_a_wait_outside_the_library(self):
        backup = self.backup_file(("MEMO.TXT", MEMO))
        os.mkfifo(self.path("no-reader.fifo"))
        silent_stdin, held_open = os.pipe()
        self.addCleanup(os.close, held_open)
        self.addCleanup(os.close, silent_stdin)
        cases = [("a FIFO without a reader", ["backup-extract", backup, "MEMO.TXT", "-o", "no-reader.fifo"], {}),
                 ("a password on a stdin that never comes", ["password", "--file", "-"], {"stdin": silent_stdin}),
                 ("a stdout nobody reads, after the last message", ["backup-list", backup], "full stdout")]
        for (what, args, options), (name, number, code) in zip(cases, SIGNALS):
            with self.subTest(what, signal=name):
                reader = None
                if options == "full stdout":
                    reader, writer, _ = full_pipe()
                    options = {"stdout": writer}
                process = self.start(*args, **options)
                if reader is None:
                    self.wait_until(self.running, "the tool running")
                else:
                    os.close(writer)
                    # The summary on stderr is the last message: then only its stdout is left.
                    self.assertIn(b"whole", process.stderr.readline())
                process.send_signal(number)
                _, errors = process.communicate(timeout=30)
                self.assertEqual(process.returncode, code, errors)
                self.assertIn(b"Cancelled.", errors)
                self.assertEqual(self.leftovers(), [])
                if reader is not None:
                    os.close(reader)
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("no-reader.fifo")).st_mode))


class SignalsAtTheEdgesOfTheRun(EdgeTest):
    def test_a_signal_that_came_before_the_handlers_ends_the_run_before_any_call(self):
        """Held back from the start (blocked when the tool starts), a signal reaches the
        handlers as soon as they are in, and the run ends before it talks to the organiser."""
        self.choose_model()
        for what, number, code in SIGNALS + [("QUIT", signal.SIGQUIT, -signal.SIGQUIT)]:
            with self.subTest(what):
                trace = self.path("early-%s.trace" % what)
                held = lambda number=number: (no_core(), signal.pthread_sigmask(signal.SIG_BLOCK, {number}))
                with Sim(self.organiser("organiser-" + what), "--trace", trace) as sim:
                    process = self.start("--device", sim.device, "fetch", "MEMO.TXT", preexec_fn=held)
                    process.send_signal(number)
                    _, errors = process.communicate(timeout=30)
                self.assertEqual(process.returncode, code, errors)
                self.assertIn(b"Cancelled.", errors)
                self.assertNotIn("<- ", self.trace_of(trace))
                self.assertFalse(os.path.exists(self.path("MEMO.TXT")))
                self.assertEqual(self.leftovers(), [])

    def test_a_signal_ignored_at_start_stays_ignored(self):
        """As under nohup (HUP) or in a background job of a script (INT): the run goes on."""
        files = [("FIRST.TXT", b"the first file\n"), ("SECOND.TXT", b"the second\n"), ("THIRD.TXT", b"the third\n")]
        backup = self.backup_file(*files)
        for what, number in (("HUP", signal.SIGHUP), ("INT", signal.SIGINT)):
            with self.subTest(what):
                folder = self.path("out-" + what)
                reader, writer, filler = full_pipe()
                ignored = lambda number=number: signal.signal(number, signal.SIG_IGN)
                process = self.start("backup-extract", backup, "--all", "-C", folder, preexec_fn=ignored, stderr=writer)
                os.close(writer)
                # The tool waits in its message about FIRST.TXT, on a stderr that nobody reads: the
                # signal comes there, in the middle of the run.
                self.wait_until(lambda: self.holds(os.path.join(folder, "FIRST.TXT"), files[0][1]), "FIRST.TXT")
                process.send_signal(number)
                errors = drain(reader, filler)
                process.communicate(timeout=30)
                self.assertEqual(process.returncode, 0, errors)
                self.assertNotIn("cancel", errors.lower())
                for name, data in files:
                    self.assertEqual(self.read(folder, name), data)


def start_display(test):
    """An Xvfb display of the test's own, ended with it.  Numbers of its own are tried in turn:
    -displayfd's own choice starts at :1, where a keymap that another user's server left in /tmp
    (server-1.xkm) makes Xvfb fail for every later user."""
    first = 100 + os.getpid() % 400 * 10
    for number in range(first, first + 10):
        number_read, number_write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", ":%d" % number, "-displayfd", str(number_write), "-screen", "0",
                                 "1024x768x24", "-nolisten", "tcp"], pass_fds=[number_write],
                                stderr=subprocess.DEVNULL)
        os.close(number_write)
        with os.fdopen(number_read, "rb") as ready:
            digits = ready.readline().decode().strip()
        if digits:
            test.addCleanup(lambda: (xvfb.kill(), xvfb.wait()))
            return ":" + digits
        xvfb.kill()
        xvfb.wait()
    test.fail("Xvfb did not start")


class WindowCancel(EdgeTest):
    def test_the_cancel_button_of_a_window_ends_the_tool_as_ctrl_c_does(self):
        plugin = os.environ.get("TIDELNK_TEST_GUI_PLUGIN", "")
        missing = [t for t in ("Xvfb", "xdotool", "xwininfo") if shutil.which(t) is None]
        if not os.path.exists(plugin) or missing:
            self.skipTest("needs the GUI plugin, Xvfb, xdotool and xwininfo")
        display = start_display(self)
        self.env.update(DISPLAY=display, TIDELNK_UI="gui", TIDELNK_GUI_PLUGIN=plugin, NO_AT_BRIDGE="1",
                        GSETTINGS_BACKEND="memory", GDK_BACKEND="x11")
        x = lambda *args: subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=10)
        with Sim(self.organiser()) as sim:
            get = self.start("--device", sim.device, "get", "pushed.txt")
            window = ""
            deadline = time.monotonic() + 30
            while not window and time.monotonic() < deadline:
                window = x("xdotool", "search", "--onlyvisible", "--name", "^Waiting ...$").stdout.split("\n")[0]
                time.sleep(0.1)
            self.assertTrue(window, "the receive window came up")

            def geometry():
                info = x("xwininfo", "-id", window).stdout
                return tuple(int(re.search(pattern, info).group(1)) for pattern in (
                    r"Absolute upper-left X:\s+(-?\d+)", r"Absolute upper-left Y:\s+(-?\d+)", r"Width:\s+(\d+)",
                    r"Height:\s+(\d+)"))

            # Where the window has settled: a window just mapped may still be placed and sized.
            placed, settled = geometry(), None
            while placed != settled and time.monotonic() < deadline:
                time.sleep(0.2)
                placed, settled = geometry(), placed
            left, top, width, height = placed
            # The window's Cancel button: centred, at the foot of the window.
            x("xdotool", "mousemove", str(left + width // 2), str(top + height - 34), "click", "1")
            _, errors = get.communicate(timeout=30)
        self.assertEqual(get.returncode, 130, errors)
        self.assertIn(b"Cancelled.", errors)
        self.assertFalse(os.path.exists(self.path("pushed.txt")))
        self.assertEqual(self.leftovers(), [])


class HonestResults(EdgeTest):
    def test_a_file_list_that_broke_off_is_no_list(self):
        self.choose_model()
        # The second data packet the organiser sends is the list's; CAN takes its place.
        with Sim(self.organiser(), "--fault", "can-tx@2") as sim:
            result = self.tidelnk("dir", device=sim.device)
        self.expect(result, EXIT_FAILED, "file list broke off")
        self.assertEqual(result.stdout, "")

    def test_a_backup_that_misses_a_file_names_it_and_keeps_the_rest_only_when_asked(self):
        self.choose_model()
        self.write("kept.bak", b"an earlier backup")
        with Sim(self.organiser(), "--listed-name", "TWO WORDS") as sim:
            refused = self.tidelnk("backup", "kept.bak", device=sim.device)
            self.assertEqual(self.read("kept.bak"), b"an earlier backup")
            kept = self.tidelnk("backup", "--keep-going", "kept.bak", device=sim.device)
        self.expect(refused, EXIT_FAILED, "could not be fetched: \"TWO WORDS\"", "kept.bak was left as it was")
        self.expect(kept, EXIT_FAILED, "could not be fetched: \"TWO WORDS\"", "holds the 6 files")
        names = [line.split()[0] for line in self.tidelnk("backup-list", "kept.bak").stdout.splitlines()]
        self.assertEqual(names, sorted(os.listdir(SAMPLE)))
        self.assertEqual(self.leftovers(), [])

    def test_an_organiser_that_does_not_answer_is_said_so_without_an_enquiry_first(self):
        self.choose_model()
        trace = self.path("sim.trace")
        with Sim(self.organiser(), "--trace", trace) as sim:
            self.expect(self.tidelnk("query", "SYSTEM ERROR", device=sim.device), 0)
        with open(trace) as f:
            before_command = f.read().split("** command")[0]
        self.assertEqual(before_command.count("ctl ENQ"), 1, "one enquiry: the command's own")
        with Sim(self.organiser("silent"), "--fault", "silent") as sim:
            for command in (["query", "SYSTEM ERROR"], ["dir"]):
                self.expect(self.tidelnk(*command, device=sim.device, timeout=90), EXIT_NO_ANSWER,
                            "does not answer on " + sim.device)

    def test_model_takes_only_the_two_models(self):
        self.env.update({"TIDELNK_COM%d" % n: self.path("no-such-port") for n in range(1, 10)})
        for text in ("5", "257", "zq", "-1", "ZR5000"):
            self.expect(self.tidelnk("model", text), EXIT_USAGE, "is no model")
        for text, shown in (("1", "zr5000"), ("0", "iq"), ("zr5000", "zr5000"), ("iq", "iq")):
            self.expect(self.tidelnk("model", text), 0)
            self.assertTrue(self.tidelnk("model").stdout.startswith(shown), text)

    def test_settings_that_cannot_be_written_or_read_say_so(self):
        self.env.update({"TIDELNK_COM%d" % n: self.path("no-such-port") for n in range(1, 10)})
        os.makedirs(self.path("config", "TIDELNK.INI"))  # a folder where the file should be
        for command in (["model", "iq"], ["config", "--model", "zr5000"], ["config", "--port", "2"]):
            self.expect(self.tidelnk(*command), EXIT_LOCAL_FILE, "The settings file cannot be written",
                        "TIDELNK.INI")
        with Sim(self.organiser()) as sim:
            for command in (["model"], ["dir"]):
                result = self.tidelnk(*command, device=sim.device)
                self.expect(result, EXIT_LOCAL_FILE, "The settings file cannot be read", "TIDELNK.INI")
                self.assertNotIn("No organiser model", result.stderr)


class PasswordFile(EdgeTest):
    def test_send_refuses_a_file_too_big_at_once_with_its_size(self):
        big = self.path("big.bin")
        with open(big, "wb") as f:
            f.truncate(1 << 30)
        started = time.monotonic()
        self.expect(self.tidelnk("send", "big.bin", timeout=30), EXIT_USAGE, "1,073,741,824 bytes",
                    "16,777,215 bytes")
        self.assertLess(time.monotonic() - started, 20)

    def test_the_password_is_held_in_locked_memory_by_a_process_that_cannot_be_dumped(self):
        if os.getuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to run the tool as the user nobody")
        os.chmod(self.folder, 0o777)
        os.chmod(self.scratch, 0o777)
        password = self.write("password", b"tulip7\n")
        os.chmod(password, 0o644)
        self.env["TIDELNK_CONFIG_DIR"] = self.path("nobody-config")
        self.env["TIDELNK_KEY_DIR"] = self.path("nobody-keys")
        as_nobody = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", TOOL]
        chosen = subprocess.run(as_nobody + ["config", "--model", "iq"], env=self.env, cwd=self.folder,
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(chosen.returncode, 0, chosen.stderr)
        # The password given, and a connect that may open the remembered one.
        for command, holds_password in ((["password", "--file", password], True), (["dir"], False)):
            with self.subTest(command[0]), Sim(self.organiser("organiser-" + command[0]), "--fault", "silent") as sim:
                os.chmod(sim.device, 0o666)
                tool = subprocess.Popen(as_nobody + ["--device", sim.device] + command, env=self.env,
                                        cwd=self.folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    self.expect_undumpable(tool, holds_password)
                finally:
                    tool.kill()
                    tool.communicate()

    def expect_undumpable(self, tool, holds_password):
        status_file = "/proc/%d/status" % tool.pid
        # The sanitizers make mlock do nothing: there the memory cannot be seen locked.
        sanitized = os.environ.get("TIDELNK_TEST_SANITIZED") == "1"
        deadline = time.monotonic() + 10
        locked, owner = 0, None
        while time.monotonic() < deadline and tool.poll() is None:
            with open(status_file) as f:
                status = f.read()
            if "tidelnk" in status.split("\n")[0]:
                locked = int(re.search(r"VmLck:\s+(\d+)", status).group(1))
                # A process that is not dumpable has its /proc files owned by root.
                owner = os.stat(status_file).st_uid
                if owner == 0 and (locked > 0 or sanitized or not holds_password):
                    break
            time.sleep(0.05)
        self.assertEqual(owner, 0, "the tool cannot be dumped while it may hold a password")
        if holds_password and not sanitized:
            self.assertGreater(locked, 0, "the password's memory is locked")


if __name__ == "__main__":
    unittest.main()
