#!/usr/bin/env python3
"""The Python module against tidelnk-sim: the library's functions under Python
names, results as return values, and failures as the TidelnkError kinds.

Usage: module_test.py SIM SAMPLE_DIR [unittest arguments]; PYTHONPATH holds the
module and TIDELNK_LIBRARY names the library.
"""
import errno
import os
import shutil
import subprocess
import sys
import tempfile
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


class Module(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = os.path.join(FOLDER, "organiser")
        shutil.copytree(SAMPLE, cls.root)
        cls.sim = subprocess.Popen([SIM, "--root", cls.root, "--unpaced"], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        cls.device = cls.sim.stdout.readline().strip()

    @classmethod
    def tearDownClass(cls):
        cls.sim.kill()
        cls.sim.wait()
        cls.sim.stdin.close()
        cls.sim.stdout.close()
        shutil.rmtree(FOLDER, True)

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

    def test_a_port_that_cannot_be_opened_raises_port_error(self):
        tidelnk.close()
        os.environ["TIDELNK_COM1"] = "/dev/null"
        with self.assertRaises(tidelnk.PortError) as failure:
            tidelnk.open()
        self.assertEqual(failure.exception.errno, errno.ENOTTY)
        self.assertIn("/dev/null", failure.exception.text)


if __name__ == "__main__":
    unittest.main()
