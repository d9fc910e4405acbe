#!/usr/bin/env python3
"""Messages that name the real cause, end to end through tidelnk-sim: a port
that nobody chose and one that is gone, a connect that was not let in (a lost
status, a locked organiser with no prompt, Cancel at the prompt), a scratch
folder that cannot be written, a missing file that the organiser answers with
its error text or has under another case, settings that cannot be written
while nothing changes; and what the organiser's system file says (info).

Usage: messages_test.py TOOL SIM LIBRARY SOURCE_DIR [unittest arguments].
"""
import json
import os
import re
import shutil
import subprocess
import unittest

from cli_test import SIM, TOOL, Sim, ToolTest

EXIT_FAILED, EXIT_LOCAL_FILE, EXIT_PORT, EXIT_CANCELLED = 1, 4, 5, 130
DEFAULT_DEVICE = "/dev/ttyS0"


def in_private_mounts(script, *paths):
    """The start of a command run in a mount namespace of its own, as root of a user
    namespace: `script` (sh, with `paths` as "$1" ...) mounts what it needs, and the command
    that follows runs there."""
    return ["unshare", "-rm", "sh", "-c", script + ' && shift %d && exec "$@"' % len(paths), "sh", *paths]


class MessagesTest(ToolTest):
    def setUp(self):
        super().setUp()
        if shutil.which("unshare") is None:
            self.namespaces = False
        else:
            probe = subprocess.run(in_private_mounts('mount --bind "$1" "$1"', self.folder) + ["true"],
                                   capture_output=True)
            self.namespaces = probe.returncode == 0

    def need_namespaces(self):
        if not self.namespaces:
            self.skipTest("needs `unshare -rm` (user and mount namespaces) to mount over a path without root")

    def tidelnk_in(self, wrapper, *args, device=None):
        command = wrapper + [TOOL] + (["--device", device] if device else []) + list(args)
        return subprocess.run(command, env=self.env, cwd=self.folder, capture_output=True, text=True, timeout=60)


class PortThatNobodyChose(MessagesTest):
    def test_the_default_device_is_told_as_the_default_with_how_to_choose_one(self):
        # The default is never opened: where it exists, a regular file is mounted over it.
        wrapper = []
        if os.path.exists(DEFAULT_DEVICE):
            self.need_namespaces()
            wrapper = in_private_mounts('mount --bind "$1" %s' % DEFAULT_DEVICE, self.write("not-a-port", b""))
        shown = self.tidelnk("config", "--show")
        self.expect(shown, 0)
        self.assertIn("device    %s (the default)\n" % DEFAULT_DEVICE, shown.stdout)
        self.assertIn("model     no model chosen\n", shown.stdout)
        result = self.tidelnk_in(wrapper, "online")
        self.expect(result, EXIT_PORT, "No device is configured for the organiser: %s was only the default"
                    % DEFAULT_DEVICE, "`tidelnk config --device PATH`", "`tidelnk ports`")
        self.assertNotIn("permission", result.stderr.lower())

    def test_a_configured_device_that_is_gone_suggests_choosing_another(self):
        gone = self.path("unplugged-adaptor")
        self.expect(self.tidelnk("config", "--device", gone), 0)
        for args, phrases in (([], ["There is no device %s, which the settings file names for COM1" % gone,
                                    "`tidelnk config --device PATH`"]),
                              (["--device", gone], ["There is no device %s: check the path, or give another "
                                                    "with --device PATH." % gone])):
            with self.subTest(args=args):
                self.expect(self.tidelnk(*args, "online"), EXIT_PORT, *phrases)


class ConnectNotLetIn(MessagesTest):
    def test_a_lost_status_answer_is_no_lock(self):
        self.choose_model()
        # The status is the first data packet the organiser sends: CAN takes its place.
        with Sim(self.organiser(), "--fault", "can-tx@1") as sim:
            result = self.tidelnk("connect", device=sim.device)
        self.expect(result, EXIT_FAILED, "The organiser on %s answered, but its status did not arrive" % sim.device)
        self.assertNotIn("locked", result.stderr)

    def test_a_locked_organiser_without_a_prompt_says_it_is_locked_and_why_no_prompt_came(self):
        password = self.write("password", b"tulip7\n")
        self.choose_model()
        with Sim(self.organiser(), "--password-file", password) as sim:
            # --ui none; and the terminal view in a session without a controlling terminal.
            for args in (["--ui", "none", "dir"], ["--ui", "tty", "connect"], ["--ui", "tty", "password"]):
                with self.subTest(args=args):
                    result = subprocess.run([TOOL, "--device", sim.device] + args, env=self.env, cwd=self.folder,
                                            capture_output=True, text=True, timeout=60, input="",
                                            start_new_session=True)
                    self.expect(result, EXIT_FAILED, "The organiser is locked, and no password prompt can be shown",
                                "--file FILE")
                    self.assertNotIn("did not accept", result.stderr)
            self.assertEqual(sim.control("status"), "ok locked")

    def test_cancel_at_the_password_prompt_is_a_cancel(self):
        password = self.write("password", b"tulip7\n")
        self.choose_model()
        with Sim(self.organiser(), "--password-file", password) as sim:
            # A lone Esc cancels the prompt; each of the three tries shows it.
            code, said = self.on_terminal(["--device", sim.device, "--ui", "tty", "connect"],
                                          [(b"Enter password: ", b"\x1b")] * 3)
            self.assertEqual(sim.control("status"), "ok locked")
        self.assertEqual(code, EXIT_CANCELLED, said)
        self.assertIn("tidelnk: Cancelled.", said)
        self.assertNotIn("did not", said)


class ScratchFolder(MessagesTest):
    def test_a_scratch_folder_that_cannot_be_written_is_named_alike_by_connect_and_password(self):
        password = self.write("password", b"tulip7\n")
        self.choose_model()
        missing = self.path("no-such-tmp")
        self.env["TMPDIR"] = missing
        for args, locked in ((["connect"], False), (["password", "--file", password], True)):
            with self.subTest(args[0]), Sim(self.organiser("organiser-" + args[0]),
                                            *(["--password-file", password] if locked else [])) as sim:
                result = self.tidelnk(*args, device=sim.device)
                self.expect(result, EXIT_LOCAL_FILE, "No scratch file can be made in %s: check that $TMPDIR (or "
                            "/tmp) is writable." % missing)


class MissingFiles(MessagesTest):
    def test_a_missing_file_is_told_in_the_organisers_words_and_a_name_it_has_is_offered(self):
        cases = [("zr5000", ["--answer-errors"], "GONE.TXT",
                  "The organiser has no file GONE.TXT (its words: no such file GONE.TXT)."),
                 ("iq", [], "memo.txt",
                  "The organiser has no file memo.txt (its words: no such file memo.txt): did you mean MEMO.TXT?"),
                 ("iq", ["--answer-errors"], "S1:schedule.txt",
                  "The organiser has no file S1:schedule.txt (its words: no such file schedule.txt): did you mean "
                  "S1:SCHEDULE.TXT?")]
        for model, sim_args, name, sentence in cases:
            with self.subTest(name):
                self.choose_model(model)
                with Sim(self.organiser("organiser-" + model + str(len(sim_args))), *sim_args) as sim:
                    result = self.tidelnk("fetch", name, device=sim.device)
                self.expect(result, EXIT_FAILED)
                self.assertEqual(result.stderr.splitlines()[-1], "tidelnk: " + sentence)
        self.assert_no_leftovers()


class ReadOnlySettings(MessagesTest):
    def test_settings_that_cannot_be_written_trouble_only_a_run_that_changes_them(self):
        self.need_namespaces()
        self.choose_model()
        config = self.env["TIDELNK_CONFIG_DIR"]
        read_only = in_private_mounts('mount --bind "$1" "$1" && mount -o remount,bind,ro "$1"', config)
        with Sim(self.organiser()) as sim:
            unchanged = self.tidelnk_in(read_only, "online", device=sim.device)
            changed = self.tidelnk_in(read_only, "model", "zr5000")
        self.expect(unchanged, 0, "The organiser answers")
        self.assertNotIn("cannot be written", unchanged.stderr)
        self.expect(changed, EXIT_LOCAL_FILE, "The settings file cannot be written", "Read-only file system")


class Info(MessagesTest):
    def test_info_prints_what_the_system_file_says_in_both_command_sets(self):
        for model, infix in (("zr5000", "0200 "), ("iq", "")):
            with self.subTest(model):
                self.choose_model(model)
                trace = self.path("sim-%s.trace" % model)
                with Sim(self.organiser("organiser-" + model), "--trace", trace) as sim:
                    shown = self.tidelnk("info", device=sim.device)
                    listed = self.tidelnk("info", "--json", device=sim.device)
                self.expect(shown, 0)
                self.assertEqual(shown.stdout, "model     TIDELNK-SIM\nversion   1.00\n")
                self.expect(listed, 0)
                self.assertEqual(json.loads(listed.stdout), {"fields": {"model": "TIDELNK-SIM", "version": "1.00"},
                                                             "lines": ["MODEL=TIDELNK-SIM", "VERSION=1.00"]})
                with open(trace) as f:
                    asked = re.findall(r"\*\* command (.*)", f.read())
                self.assertEqual(asked.count("FILE RECEIVE %sS1:SYSTEM.INF" % infix), 2, "once for each run")

    def test_the_system_file_of_the_organisers_own_is_shown_line_by_line(self):
        self.choose_model()
        root = self.organiser()
        with open(os.path.join(root, "SYSTEM.INF"), "wb") as f:
            f.write(b"IQ-9000 organiser\r\nVersion: 2.1\r\n\r\n ROM = 3.0 \nLAST LINE")
        with Sim(root) as sim:
            result = self.tidelnk("info", device=sim.device)
        self.expect(result, 0)
        self.assertEqual(result.stdout, "IQ-9000 organiser\nversion   2.1\nrom       3.0\nLAST LINE\n")


if __name__ == "__main__":
    unittest.main()
