#!/usr/bin/env python3
"""The library's C interface called from another language (Python's ctypes):
start, the model functions, the settings written at close, and unload."""
import ctypes
import os
import sys
import tempfile
import unittest

LIBRARY = sys.argv.pop(1) if len(sys.argv) > 1 else "libtidelnk.so"


class FreshLibrary(unittest.TestCase):
    """Each test runs in a child process that loads the library anew."""

    def run_in_child(self, body):
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                with tempfile.TemporaryDirectory() as folder:
                    os.environ["TIDELNK_CONFIG_DIR"] = os.path.join(folder, "config")
                    os.environ["TIDELNK_KEY_DIR"] = os.path.join(folder, "keys")
                    os.environ["TIDELNK_COM1"] = "/dev/null"  # not a serial port: opens nothing
                    os.environ["TIDELNK_UI"] = "none"
                    lib = ctypes.CDLL(LIBRARY)
                    for name in ("IRGETMODEL", "IROPEN", "IRCLOSE", "WEP"):
                        getattr(lib, name).restype = ctypes.c_int16
                    lib.IRPORTERROR.argtypes = [ctypes.c_char_p, ctypes.c_int32]
                    lib.IRSETMODEL.argtypes = [ctypes.c_int16]
                    lib.WEP.argtypes = [ctypes.c_int16]
                    body(lib, os.path.join(folder, "config", "TIDELNK.INI"))
                    code = 0
            except AssertionError as failure:
                print(f"FAILED: {failure}", file=sys.stderr)
            finally:
                os._exit(code)
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)

    def test_model_functions(self):
        def body(lib, _):
            assert lib.IRGETMODEL() == 0, "0 right after start"
            for model, seen in ((1, 1), (0, 0), (257, 1), (-1, 255)):
                lib.IRSETMODEL(model)
                assert lib.IRGETMODEL() == seen, (model, lib.IRGETMODEL())
        self.run_in_child(body)

    def test_close_writes_all_sixteen_bits_of_the_model(self):
        def body(lib, ini):
            assert lib.IROPEN() == 0, "0 when the port cannot be opened"
            reason = ctypes.create_string_buffer(200)
            assert lib.IRPORTERROR(reason, len(reason)) != 0
            assert b"/dev/null" in reason.value, reason.value
            for model, text in ((257, "257"), (-1, "-1")):
                lib.IRSETMODEL(model)
                assert lib.IRCLOSE() == 1
                assert f"OrganizerModel={text}" in open(ini).read(), open(ini).read()
            assert lib.IRCLOSE() == 1, "closing a closed link writes the settings again"
        self.run_in_child(body)

    def test_open_replaces_the_model_with_the_files(self):
        def body(lib, ini):
            os.makedirs(os.path.dirname(ini))
            with open(ini, "w") as f:
                f.write("[Organizer]\nOrganizerModel=0\n")
            lib.IRSETMODEL(1)
            assert lib.IROPEN() == 0, "no port to be had"
            assert lib.IRGETMODEL() == 0, "the settings are read all the same"
            lib.IRCLOSE()
        self.run_in_child(body)

    def test_close_before_any_settings_were_read_leaves_the_file(self):
        def body(lib, ini):
            os.makedirs(os.path.dirname(ini))
            original = "; mine\n[I/O]\nComPort=3\n"
            with open(ini, "w") as f:
                f.write(original)
            lib.IRSETMODEL(1)
            assert lib.IRCLOSE() == 1
            assert open(ini).read() == original
        self.run_in_child(body)

    def test_unload_entry(self):
        def body(lib, _):
            lib.IRSETMODEL(1)
            assert lib.WEP(0) == 1
            assert lib.IRGETMODEL() == 0, "no link object after unload"
            assert lib.WEP(0) == 1, "a second unload does nothing"
        self.run_in_child(body)


if __name__ == "__main__":
    unittest.main(verbosity=2)
