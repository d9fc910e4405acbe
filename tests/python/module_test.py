#!/usr/bin/env python3
"""The Python module against tidelnk-sim: the library's functions under Python
names, results as return values, and failures as the TidelnkError kinds.

Usage: module_test.py SIM SAMPLE_DIR [unittest arguments]; PYTHONPATH holds the
module and TIDELNK_LIBRARY names the library.
"""
import errno
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SIM, SAMPLE = sys.argv[1:3]
del sys.argv[1:3]

# The library reads its settings and devices from the environment: set before it loads.
FOLDER = tempfile.mkdtemp(prefix="tidelnk-python-")
os.environ.update(TIDELNK_CONFIG_DIR=os.path.join(FOLDER, "config"), TIDELNK_KEY_DIR=os.path.join(FOLDER, "keys"),
                  TMPDIR=FOLDER, TIDELNK_UI="none")
import tidelnk  # noqa: E402


def image(name, content):
    n = len(content)
    return b"%s %02X%02X%02X" % (name, n & 0xFF, (n >> 8) & 0xFF, (n >> 16) & 0xFF) + content + b"\x1a"


def start_sim(root, *arguments):
    """tidelnk-sim serving `root` unpaced: the process and its device."""
    sim = subprocess.Popen([SIM, "--root", root, "--unpaced", *arguments], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return sim, sim.stdout.readline().strip()


def stop_sim(sim):
    sim.kill()
    sim.wait()
    sim.stdin.close()
    sim.stdout.close()


class Module(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = os.path.join(FOLDER, "organiser")
        shutil.copytree(SAMPLE, cls.root)
        cls.sim, cls.device = start_sim(cls.root)

    @classmethod
    def tearDownClass(cls):
        stop_sim(cls.sim)
        shutil.rmtree(FOLDER, True)

    def control(self, line):
        """A control line for the sim, and its reply."""
        self.sim.stdin.write(line + "\n")
        self.sim.stdin.flush()
        return self.sim.stdout.readline().strip()

    def setUp(self):
        os.environ["TIDELNK_COM1"] = self.device
        tidelnk.open()
        self.addCleanup(tidelnk.close)
        tidelnk.set_model(tidelnk.IQ)

    def path(self, name):
        return os.path.join(FOLDER, name)

    def test_list_query_send_and_fetch(self):
        self.assertTrue(tidelnk.online())
        tidelnk.connect()
        self.assertEqual(tidelnk.list_files(), sorted(os.listdir(SAMPLE)))
        self.assertEqual(tidelnk.list_files("S1:MEMO.*"), ["MEMO.BOX", "MEMO.IDX", "MEMO.TXT"])
        self.assertEqual(tidelnk.query("SYSTEM RECEIVE STATUS S1:"), "00\r")

        with open(self.path("plan.img"), "wb") as f:
            f.write(image(b"PLAN.TXT", b"plant the tulips\n"))
        tidelnk.send_command("FILE SEND S1:PLAN.TXT")
        tidelnk.send_file(self.path("plan.img"), 2)
        with open(os.path.join(self.root, "PLAN.TXT"), "rb") as f:
            self.assertEqual(f.read(), b"plant the tulips\n")

        tidelnk.receive_file("FILE RECEIVE S1:MEMO.TXT", self.path("memo.img"))
        with open(self.path("memo.img"), "rb") as f, open(os.path.join(SAMPLE, "MEMO.TXT"), "rb") as g:
            self.assertEqual(f.read(), image(b"MEMO.TXT", g.read()))
        tidelnk.fetch_records("MEMO", self.path("memo.idx"))
        with open(self.path("memo.idx"), "rb") as f, open(os.path.join(SAMPLE, "MEMO.IDX"), "rb") as g:
            self.assertEqual(f.read(), g.read())

    def sent_data(self):
        """A trace of the data the library sends: call it again for the data sent since."""
        sent = []
        tidelnk.set_trace(lambda direction, data: sent.append(data) if direction == 0 else None)
        self.addCleanup(tidelnk.set_trace, None)
        return lambda: b"".join(sent)

    def listing_of(self, folder):
        return sorted(os.listdir(folder))

    def test_fetch_writes_each_file_as_its_own_bytes_in_both_command_sets(self):
        open(os.path.join(self.root, "EMPTY.TXT"), "wb").close()
        self.addCleanup(os.remove, os.path.join(self.root, "EMPTY.TXT"))
        out = tempfile.mkdtemp(dir=FOLDER)
        # An earlier file is replaced and keeps its mode.
        with open(os.path.join(out, "KEYCLICK.SET"), "wb") as f:
            f.write(b"an earlier setting")
        os.chmod(os.path.join(out, "KEYCLICK.SET"), 0o640)
        sent = self.sent_data()
        # SCHEDULE.TXT is over 64 KiB: its length has three pairs that differ.
        for model, word, names in ((tidelnk.IQ, b"FILE RECEIVE S1:", ["MEMO.TXT", "SCHEDULE.TXT"]),
                                   (tidelnk.ZR5000, b"FILE RECEIVE 0200 S1:", ["KEYCLICK.SET", "EMPTY.TXT"])):
            tidelnk.set_model(model)
            for name in names:
                with self.subTest(model=model, name=name):
                    with open(os.path.join(self.root, name), "rb") as f:
                        content = f.read()
                    fetched = tidelnk.fetch(name, os.path.join(out, name))
                    self.assertEqual(fetched, tidelnk.Fetched(name, len(content), len(content), True, None))
                    self.assertEqual(fetched.note, "")
                    with open(os.path.join(out, name), "rb") as f:
                        self.assertEqual(f.read(), content)
                    self.assertIn(word + name.encode() + b"\0", sent())
        self.assertEqual(os.stat(os.path.join(out, "KEYCLICK.SET")).st_mode & 0o777, 0o640)
        self.assertEqual(self.listing_of(out), ["EMPTY.TXT", "KEYCLICK.SET", "MEMO.TXT", "SCHEDULE.TXT"])

    def test_a_fetch_that_fails_leaves_the_destination_as_it_was(self):
        out = tempfile.mkdtemp(dir=FOLDER)
        destination = os.path.join(out, "memo.txt")
        with open(destination, "wb") as f:
            f.write(b"the memo fetched yesterday")
        cases = [
            ("NOPE.TXT", None, tidelnk.LinkError, "The organiser has no file NOPE.TXT (its words: no such file "
                                                  "NOPE.TXT)"),
            ("SCHEDULE.TXT", "fault can-tx@3", tidelnk.LinkError, "SCHEDULE.TXT did not arrive whole"),
            ("MY MEMO.TXT", None, tidelnk.ArgumentError, "cannot name a file on the organiser"),
            ("S1:", None, tidelnk.ArgumentError, "cannot name a file on the organiser"),
            ("MEMO\0.TXT", None, tidelnk.ArgumentError, "holds a NUL byte"),
            ("A_NAME_OF_20_CHARS__", None, tidelnk.ArgumentError, "cannot name a file on the organiser"),
        ]
        for name, fault, kind, phrase in cases:
            with self.subTest(name=name):
                if fault:
                    self.assertTrue(self.control(fault).startswith("ok"))
                with self.assertRaises(kind) as failure:
                    tidelnk.fetch(name, destination)
                self.assertIn(phrase, str(failure.exception))
                with open(destination, "rb") as f:
                    self.assertEqual(f.read(), b"the memo fetched yesterday")
                self.assertEqual(self.listing_of(out), ["memo.txt"], "nothing left beside it")
        self.assertEqual(failure.exception.result, 3)
        with self.assertRaises(tidelnk.LinkError) as missing:
            tidelnk.fetch("S1:NOPE2.TXT", destination)
        self.assertEqual(missing.exception.words, "no such file NOPE2.TXT")
        for where, phrase in ((out, "is a folder"), (os.path.join(out, "no", "memo.txt"), "Cannot create a file")):
            with self.subTest(where=where), self.assertRaises(tidelnk.LocalFileError) as failure:
                tidelnk.fetch("MEMO.TXT", where)
            self.assertIn(phrase, str(failure.exception))

    def test_send_gives_the_organiser_plain_files_under_their_own_names_in_both_command_sets(self):
        folder = tempfile.mkdtemp(dir=FOLDER)
        files = {"PLANT.TXT": b"plant the tulips\n", "SOW.TXT": b"sow the beans\n" * 100, "NIL.TXT": b"",
                 "SEEDS.TXT": bytes(range(256)) * 3}
        for name, content in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content)
        self.addCleanup(lambda: [os.remove(os.path.join(self.root, name)) for name in files])
        sent = self.sent_data()
        for model, word, names in ((tidelnk.IQ, b"FILE SEND S1:", ["PLANT.TXT", "SOW.TXT"]),
                                   (tidelnk.ZR5000, b"FILE SEND 0200 S1:", ["NIL.TXT", "SEEDS.TXT"])):
            with self.subTest(model=model):
                tidelnk.set_model(model)
                self.assertEqual(tidelnk.send([os.path.join(folder, name) for name in names]),
                                 ["S1:" + name for name in names])
                for name in names:
                    with open(os.path.join(self.root, name), "rb") as f:
                        self.assertEqual(f.read(), files[name])
                    self.assertIn(word + name.encode() + b"\0", sent())
        # One path alone is one file, not a run of its characters.
        with open(os.path.join(folder, "PLANT.TXT"), "wb") as f:
            f.write(b"plant the roses\n")
        self.assertEqual(tidelnk.send(os.path.join(folder, "PLANT.TXT")), ["S1:PLANT.TXT"])
        with open(os.path.join(self.root, "PLANT.TXT"), "rb") as f:
            self.assertEqual(f.read(), b"plant the roses\n")

    def test_what_send_cannot_do_is_refused_before_anything_goes(self):
        folder = tempfile.mkdtemp(dir=FOLDER)
        for name in ("GOOD.TXT", "A_NAME_OF_16_CHR", "TWO WORDS.TXT", "sub"):
            if name == "sub":
                os.mkdir(os.path.join(folder, name))
                name = "sub/GOOD.TXT"
            with open(os.path.join(folder, name), "wb") as f:
                f.write(name.encode())
        good = os.path.join(folder, "GOOD.TXT")
        before = self.listing_of(self.root)
        for paths, drive, kind, phrase in (
                ([good, os.path.join(folder, "A_NAME_OF_16_CHR")], "S1:", tidelnk.ArgumentError, "1 to 15 characters"),
                ([good, os.path.join(folder, "TWO WORDS.TXT")], "S1:", tidelnk.ArgumentError, "no blanks"),
                ([good, os.path.join(folder, "sub", "GOOD.TXT")], "S1:", tidelnk.ArgumentError,
                 "would both become S1:GOOD.TXT"),
                ([good, os.path.join(folder, "MISSING.TXT")], "S1:", tidelnk.LocalFileError, "Cannot read"),
                ([good], "S1", tidelnk.ArgumentError, "is no drive")):
            with self.subTest(paths=paths, drive=drive), self.assertRaises(kind) as failure:
                tidelnk.send(paths, drive)
            self.assertIn(phrase, str(failure.exception))
            self.assertEqual(self.listing_of(self.root), before, "nothing was sent")

    def test_list_files_and_backup_leave_nothing_in_the_current_folder(self):
        here = tempfile.mkdtemp(dir=FOLDER)
        with open(os.path.join(here, "organize.dir"), "wb") as f:
            f.write(b"a listing of the script's own")
        previous = os.getcwd()
        os.chdir(here)
        self.addCleanup(os.chdir, previous)
        names = sorted(os.listdir(self.root))
        self.assertEqual(tidelnk.list_files(), names)
        backup, listing = self.path("all.bak"), self.path("all.dir")
        self.assertEqual(tidelnk.backup(backup, listing), names)
        self.assertEqual(os.getcwd(), here)
        self.assertEqual(self.listing_of(here), ["organize.dir"])
        with open("organize.dir", "rb") as f:
            self.assertEqual(f.read(), b"a listing of the script's own")
        with open(listing, "rb") as f:
            self.assertEqual(f.read(), b"".join(name.encode() + b"\r\n" for name in names))
        images = []
        for name in names:
            with open(os.path.join(self.root, name), "rb") as f:
                images.append(image(name.encode(), f.read()))
        with open(backup, "rb") as f:
            self.assertEqual(f.read(), b"".join(images))

    def test_a_failed_backup_leaves_the_earlier_backup_as_it_was(self):
        backup = self.path("earlier.bak")
        previous = os.getcwd()
        # Locked, nothing is fetched; KEYCLICK.SET (the sim's fifth data packet, after the
        # status, the list and ADDRESS.TXT's two) broken off twice is missing from the backup.
        for controls, phrase in ((["lock tulip"], "did not let the link in"),
                                 (["fault can-tx@5", "fault can-tx@6"], "not every listed file could be fetched")):
            with self.subTest(controls=controls):
                earlier = image(b"OLD.TXT", ("before %s" % controls).encode())
                with open(backup, "wb") as f:
                    f.write(earlier)
                for line in controls:
                    self.assertTrue(self.control(line).startswith("ok"))
                try:
                    with self.assertRaises(tidelnk.LinkError) as failure:
                        tidelnk.backup(backup)
                finally:
                    self.control("unlock")
                    self.control("fault clear")
                self.assertIn(phrase, str(failure.exception))
                self.assertIn("earlier.bak was left as it was", str(failure.exception))
                self.assertEqual(os.getcwd(), previous)
                with open(backup, "rb") as f:
                    self.assertEqual(f.read(), earlier)
                self.assertEqual([name for name in os.listdir(FOLDER) if "earlier.bak" in name], ["earlier.bak"])

    def test_failures_raise_their_kind(self):
        with self.assertRaises(tidelnk.LinkError) as refused:
            tidelnk.query("NO SUCH QUERY")
        self.assertEqual(refused.exception.result, 0)
        self.assertEqual(tidelnk.error_text(), "unknown command NO SUCH QUERY")
        with self.assertRaises(tidelnk.LocalFileError):
            tidelnk.receive_file("FILE RECEIVE S1:MEMO.TXT", self.path("no/such/folder/memo.img"))
        with self.assertRaises(tidelnk.ArgumentError):
            tidelnk.send_command("X" * 600)

    def test_trace_sees_each_packet_both_ways(self):
        seen = []
        tidelnk.set_trace(lambda direction, data: seen.append((direction, data)))
        try:
            self.assertTrue(tidelnk.online())
        finally:
            tidelnk.set_trace(None)
        enq = b"\x00\x00\x00\x00\x00\x96\x82\x05"
        self.assertIn((0, enq), seen)
        self.assertTrue(any(direction == 1 and b"\x96\x82\x16" in data for direction, data in seen), seen)

    def test_a_file_list_that_broke_off_is_no_list(self):
        names = ["LONG_NAME_%03d.TXT" % i for i in range(60)]  # more than one block of names
        for name in names:
            open(os.path.join(self.root, name), "wb").close()
        self.addCleanup(lambda: [os.remove(os.path.join(self.root, name)) for name in names])
        self.assertTrue(self.control("fault can-tx@2").startswith("ok"))
        with self.assertRaises(tidelnk.LinkError) as broken:
            tidelnk.list_files()
        self.assertIn("the organiser's file list broke off", str(broken.exception))
        self.assertEqual(tidelnk.list_files(), sorted(os.listdir(self.root)))

    def test_ctrl_c_cancels_a_waiting_get_and_raises_keyboard_interrupt(self):
        # The organiser sees the CAN in its trace; the program's own wake-up descriptor is
        # given back, and was passed the signal.
        tidelnk.close()
        trace = self.path("sim.trace")
        sim, device = start_sim(self.root, "--trace", trace)
        self.addCleanup(stop_sim, sim)
        os.environ["TIDELNK_COM1"] = device
        tidelnk.open()
        own = os.pipe()
        for end in own:
            os.set_blocking(end, False)
        signal.set_wakeup_fd(own[1])
        self.addCleanup(lambda: [signal.set_wakeup_fd(-1), os.close(own[0]), os.close(own[1])])
        interrupt = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
        interrupt.start()
        started = time.monotonic()
        with self.assertRaises(KeyboardInterrupt):
            tidelnk.get(self.path("never.bin"))
        interrupt.join()
        self.assertLess(time.monotonic() - started, 10, "ended by the interrupt, not a time-out")
        self.assertTrue(tidelnk.cancelled())
        self.assertEqual(signal.set_wakeup_fd(own[1]), own[1], "the program's wake-up descriptor is back")
        self.assertEqual(os.read(own[0], 16), bytes([signal.SIGINT]))
        for _ in range(100):
            with open(trace) as f:
                if "<- 80 ctl CAN" in f.read():
                    break
            time.sleep(0.05)
        with open(trace) as f:
            self.assertIn("<- 80 ctl CAN", f.read())

    def test_a_port_that_cannot_be_opened_raises_port_error(self):
        tidelnk.close()
        os.environ["TIDELNK_COM1"] = "/dev/null"
        with self.assertRaises(tidelnk.PortError) as failure:
            tidelnk.open()
        self.assertEqual(failure.exception.errno, errno.ENOTTY)
        self.assertIn("/dev/null", failure.exception.text)


class ImageHeader(unittest.TestCase):
    """The module's reading of an image's header and of what behind it is the file: the
    library bounds a fetched image by its own reading of the header, so that every fetch
    above checks the two agree; these are the cases a sim does not send."""

    def test_headers(self):
        from tidelnk import _image
        for head, header in (
                (b"MEMO.TXT 452301rest", (b"MEMO.TXT", 0x012345, 15)),
                (b"M 4a2B0c", (b"M", 0x0C2B4A, 8)),          # either case
                (b"A_NAME_OF_19_CHARS_ 000000", (b"A_NAME_OF_19_CHARS_", 0, 26)),
                (b"A_NAME_OF_20_CHARS__ 000000", None),         # no blank within 20 bytes
                (b" 000000", None), (b"MEM\0 000000", None),    # no name, a NUL in it
                (b"MEMO.TXT 4523G1", None), (b"MEMO.TXT 4523", None)):
            with self.subTest(head=head):
                self.assertEqual(_image.parse_header(head), header)

    def test_what_behind_the_header_is_the_file(self):
        from tidelnk import _image
        for length, behind, after, content in (
                (5, 6, 0x1A, (5, True, None)),    # the end mark, dropped
                (5, 6, 0x58, (6, False, 0x58)),   # another byte, kept
                (5, 5, None, (5, False, None)),   # no end mark: all kept
                (5, 9, 0x1A, (9, False, None)),   # more than the image: all kept
                (5, 4, None, None)):              # cut short: no file
            with self.subTest(length=length, behind=behind, after=after):
                self.assertEqual(_image.content_of(length, behind, after), content)
        kept = tidelnk.Fetched("NOTE.TXT", 6, 5, False, 0x58)
        self.assertIn("ends with the byte 58h where the end mark 1Ah belongs", kept.note)


if __name__ == "__main__":
    unittest.main()
