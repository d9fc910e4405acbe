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


if __name__ == "__main__":
    unittest.main()
