#!/usr/bin/env python3
"""The jobs people reach for first, end to end through tidelnk-sim in both command
sets: fetching files as plain files, sending several in one run, every file of a
backup file, waiting for the organiser, the settings printed and the password
forgotten, lists as JSON; and the command line itself: the errors, the closest
subcommand, the trace's time stamps, the bash completion and the README.

Usage: everyday_test.py TOOL SIM LIBRARY SOURCE_DIR [unittest arguments].
"""
import json
import os
import re
import subprocess
import time
import unittest

from cli_test import ALIASES, README, SAMPLE, SIM, SOURCE, SUBCOMMANDS, TOOL, Sim, ToolTest, image

EXIT_FAILED, EXIT_USAGE, EXIT_NO_ANSWER, EXIT_LOCAL_FILE, EXIT_DAMAGED = 1, 2, 3, 4, 6
COMPLETION = os.path.join(SOURCE, "tools", "tidelnk", "completion.bash")
MODELS = [("zr5000", "0200 "), ("iq", "")]  # the model, and what its file commands carry behind the verb


class EverydayTest(ToolTest):
    def sample(self, name):
        return self.read(SAMPLE, name)

    def traced_sim(self, root, *args):
        self.trace = self.path("sim-%d.trace" % time.monotonic_ns())
        return Sim(root, "--trace", self.trace, *args)

    def commands_seen(self):
        with open(self.trace, errors="replace") as f:
            return re.findall(r"\*\* command (.*)", f.read())


class Fetch(EverydayTest):
    def test_files_are_fetched_as_their_own_bytes_in_both_command_sets(self):
        for model, infix in MODELS:
            with self.subTest(model):
                os.mkdir(self.path(model))
                self.choose_model(model)
                with self.traced_sim(self.organiser("organiser-" + model)) as sim:
                    # The progress (of the terminal view, one line a file on a pipe) names each file,
                    # with its place in a run of several.
                    here = subprocess.run([TOOL, "--device", sim.device, "--ui", "tty", "fetch", "MEMO.TXT"],
                                          env=self.env, cwd=self.path(model), capture_output=True, text=True,
                                          timeout=60)
                    into = self.tidelnk("--ui", "tty", "fetch", "S1:ADDRESS.TXT", "SCHEDULE.TXT", "-C", model,
                                        device=sim.device)
                    out = self.tidelnk("fetch", "KEYCLICK.SET", "-o", model + "/key.out", device=sim.device)
                    piped = subprocess.run([TOOL, "--device", sim.device, "fetch", "-o", "-", "MEMO.IDX"],
                                           env=self.env, cwd=self.folder, capture_output=True, timeout=60)
                self.expect(here, 0, "Fetched MEMO.TXT (270 bytes) into MEMO.TXT")
                self.assertRegex(here.stderr, r"(?m)^MEMO\.TXT  ")
                self.expect(into, 0, "Fetched 2 files (69,106 bytes)")
                self.assertRegex(into.stderr, r"(?m)^\[1/2\] ADDRESS\.TXT  (.|\n)*^\[2/2\] SCHEDULE\.TXT  ")
                self.expect(out, 0)
                self.assertEqual(piped.returncode, 0, piped.stderr)
                self.assertEqual(sorted(os.listdir(self.path(model))),
                                 ["ADDRESS.TXT", "MEMO.TXT", "SCHEDULE.TXT", "key.out"])
                for name in ("MEMO.TXT", "ADDRESS.TXT", "SCHEDULE.TXT"):
                    self.assertEqual(self.read(model, name), self.sample(name), name)
                self.assertEqual(self.read(model, "key.out"), self.sample("KEYCLICK.SET"))
                self.assertEqual(piped.stdout, self.sample("MEMO.IDX"))
                fetched = [c for c in self.commands_seen() if c.startswith("FILE RECEIVE")]
                self.assertEqual(fetched, ["FILE RECEIVE %sS1:%s" % (infix, name) for name in
                                           ("MEMO.TXT", "ADDRESS.TXT", "SCHEDULE.TXT", "KEYCLICK.SET", "MEMO.IDX")])
        self.assert_no_leftovers()

    def test_a_file_the_organiser_does_not_have_is_named_in_its_own_words(self):
        # One missing file of one, in the IQ/ZQ set; one of three in the ZR-5000 set, whose
        # error query has words of its own.
        for model, names, fetched, phrases in (
                ("iq", ["NOSUCH.TXT"], [],
                 ["The organiser has no file NOSUCH.TXT (its words: no such file NOSUCH.TXT)."]),
                ("zr5000", ["MEMO.TXT", "GONE.TXT", "ADDRESS.TXT"], ["ADDRESS.TXT", "MEMO.TXT"],
                 ["The organiser has no file GONE.TXT (its words: no such file GONE.TXT).",
                  "2 of 3 files were fetched; GONE.TXT was not."])):
            with self.subTest(model):
                os.mkdir(self.path(model))
                self.choose_model(model)
                with self.traced_sim(self.organiser("organiser-" + model)) as sim:
                    result = self.tidelnk("fetch", *names, "-C", model, device=sim.device)
                self.expect(result, EXIT_FAILED, *phrases)
                self.assertTrue(result.stderr.splitlines()[-1].startswith("tidelnk: "))
                self.assertEqual(sorted(os.listdir(self.path(model))), fetched)
                self.assertIn(("ZRSYST ERROR" if model == "zr5000" else "SYSTEM ERROR"), self.commands_seen())
        self.assert_no_leftovers()

    def test_names_and_destinations_are_checked_before_anything_is_fetched(self):
        self.choose_model()
        cases = [(["A.TXT", "B.TXT", "-o", "x"], EXIT_USAGE, "-o names one file"),
                 (["MEMO.TXT", "-o", "x", "-C", "."], EXIT_USAGE, "leave out -C"),
                 (["A NAME"], EXIT_USAGE, "\"A NAME\" cannot name a file on the organiser"),
                 (["S1:"], EXIT_USAGE, "cannot name a file on the organiser"),
                 (["../up.txt"], EXIT_USAGE, "holds a \"/\""),
                 (["MEMO.TXT", "S2:MEMO.TXT"], EXIT_USAGE, "would both be written to MEMO.TXT"),
                 (["MEMO.TXT", "-C", "no-such/folder"], EXIT_LOCAL_FILE, "Cannot make the folder no-such/folder")]
        trace = self.path("sim.trace")
        with Sim(self.organiser(), "--trace", trace) as sim:
            for args, code, phrase in cases:
                with self.subTest(args=args):
                    self.expect(self.tidelnk("fetch", *args, device=sim.device), code, phrase)
        with open(trace) as f:
            self.assertNotIn("** command", f.read(), "nothing was asked of the organiser")
        self.assertEqual(sorted(os.listdir(self.folder)), ["config", "organiser", "scratch", "sim.trace"])


class SendSeveral(EverydayTest):
    def test_several_files_go_in_one_run_in_both_command_sets(self):
        self.write("note.txt", b"meet at the station\n")
        self.write("plan.txt", b"plant the tulips\n" * 100)
        self.write("list.img", image("LIST.TXT", b"eggs, flour, milk\n"))
        for model, infix in MODELS:
            with self.subTest(model):
                root = self.organiser("empty-" + model, files=False)
                self.choose_model(model)
                with self.traced_sim(root) as sim:
                    plain = self.tidelnk("--ui", "tty", "send", "note.txt", "plan.txt", device=sim.device)
                    images = self.tidelnk("send", "--image", "list.img", device=sim.device)
                self.expect(plain, 0, "as S1:note.txt", "as S1:plan.txt", "Sent 2 files (1,720 bytes)")
                self.assertRegex(plain.stderr, r"(?m)^\[1/2\] note\.txt  (.|\n)*^\[2/2\] plan\.txt  ")
                self.expect(images, 0, "as S1:LIST.TXT")
                self.assertEqual({n: self.read(root, n) for n in os.listdir(root)},
                                 {"note.txt": self.read("note.txt"), "plan.txt": self.read("plan.txt"),
                                  "LIST.TXT": b"eggs, flour, milk\n"})
                self.assertEqual([c for c in self.commands_seen() if c.startswith("FILE SEND")],
                                 ["FILE SEND %sS1:%s" % (infix, n) for n in ("note.txt", "plan.txt", "LIST.TXT")])
        self.assert_no_leftovers()

    def test_a_file_the_organiser_refuses_does_not_stop_the_others(self):
        for name, data in (("a.txt", b"first\n"), ("b.txt", b"second\n"), ("c.txt", b"third\n")):
            self.write(name, data)
        self.choose_model()
        root = self.organiser("empty", files=False)
        # The status query is the first block the organiser takes, a.txt's command the second
        # and its data the third: that one is refused.
        with Sim(root, "--fault", "can-rx@3") as sim:
            result = self.tidelnk("send", "a.txt", "b.txt", "c.txt", device=sim.device)
        self.expect(result, EXIT_FAILED, "did not take the whole of S1:a.txt", "2 of 3 files were sent; S1:a.txt was not.")
        self.assertEqual({n: self.read(root, n) for n in os.listdir(root)}, {"b.txt": b"second\n", "c.txt": b"third\n"})

    def test_a_block_answered_with_extra_acks_then_silence_is_never_reported_as_sent(self):
        self.write("f600.txt", bytes(range(200)) * 3)
        self.choose_model()
        root = self.organiser("empty", files=False)
        # The status query is the first block taken, the command the second, and the file's
        # first block the third: that one draws three ACKs in one write, then nothing more.
        with Sim(root, "--fault", "acks@3") as sim:
            result = self.tidelnk("send", "f600.txt", device=sim.device)
        self.expect(result, EXIT_FAILED, "did not take the whole of S1:f600.txt")
        self.assertNotIn("Sent f600.txt", result.stderr)
        self.assertEqual(os.listdir(root), [])

    def test_what_a_run_of_several_cannot_do_is_refused_before_anything_goes(self):
        self.write("a.txt", b"a")
        os.mkdir(self.path("sub"))
        self.write("sub/a.txt", b"another a")
        for args, phrase in ((["a.txt", "sub/a.txt"], "would both become S1:a.txt"),
                             (["a.txt", "sub/a.txt", "--as", "X.TXT"], "--as names one file"),
                             (["a.txt", "sub/a.txt", "--command", "DATA SEND"], "--command sends one FILE")):
            with self.subTest(args=args):
                self.expect(self.tidelnk("send", *args), EXIT_USAGE, phrase)


class BackupExtractAll(EverydayTest):
    def test_every_file_is_written_into_a_folder_and_a_byte_in_the_end_marks_place_is_kept(self):
        memo, note = b"buy lemons\r\n", b"call the garage\r\n"
        odd_end = image("NOTE.TXT", note)[:-1] + b"X"
        # Of the last image alone: behind another, a wrong end byte is a wrong length.
        self.write("b.bak", image("MEMO.TXT", memo) + image("MEMO.TXT", b"a later memo") + odd_end)
        # The folder is made, as rsync makes it.
        result = self.tidelnk("backup-extract", "b.bak", "--all", "-C", "out")
        self.expect(result, 0, "ends with the byte 58h where the end mark 1Ah belongs",
                    "the backup holds MEMO.TXT more than once: the first is written")
        self.assertEqual({n: self.read("out", n) for n in os.listdir(self.path("out"))},
                         {"MEMO.TXT": memo, "NOTE.TXT": note + b"X"})
        # One file follows the same rule.
        self.expect(self.tidelnk("backup-extract", "b.bak", "NOTE.TXT", "-o", "note.out"), 0, "58h")
        self.assertEqual(self.read("note.out"), note + b"X")

    def test_names_that_cannot_be_written_and_damage_leave_the_other_files_written(self):
        os.mkdir(self.path("out"))
        self.write("hostile.bak", image("../escaped.txt", b"out of the folder") + image("GOOD.TXT", b"good"))
        hostile = self.tidelnk("backup-extract", "hostile.bak", "--all", "-C", "out")
        self.expect(hostile, EXIT_USAGE, "holds a \"/\"", "1 of 2 files were written; ../escaped.txt was not.")
        self.write("damaged.bak", image("FIRST.TXT", b"first") + image("CUT.TXT", b"cut short")[:-4])
        damaged = self.tidelnk("backup-extract", "damaged.bak", "--all", "-C", "out")
        self.expect(damaged, EXIT_DAMAGED, "the file ends inside CUT.TXT")
        self.assertEqual({n: self.read("out", n) for n in os.listdir(self.path("out"))},
                         {"GOOD.TXT": b"good", "FIRST.TXT": b"first"})
        self.assertFalse(os.path.exists(self.path("escaped.txt")))

    def test_the_options_that_do_not_go_together(self):
        self.write("b.bak", image("MEMO.TXT", b"memo"))
        for args, code, phrase in ((["--all", "MEMO.TXT"], EXIT_USAGE, "leave out NAME"),
                                   ([], EXIT_USAGE, "or --all for every file"),
                                   (["--all", "-o", "x"], EXIT_USAGE, "leave out --all"),
                                   (["--all", "-C", "missing/out"], EXIT_LOCAL_FILE,
                                    "Cannot make the folder missing/out")):
            with self.subTest(args=args):
                self.expect(self.tidelnk("backup-extract", "b.bak", *args), code, phrase)


class Wait(EverydayTest):
    def test_wait_and_its_old_name_get_receive_what_the_organiser_pushes(self):
        for command, model, pushed in (("wait", "zr5000", "ADDRESS.TXT"), ("get", "iq", "MEMO.TXT")):
            with self.subTest(command):
                self.choose_model(model)
                with Sim(self.organiser("organiser-" + command)) as sim:
                    waiting = subprocess.Popen([TOOL, "--device", sim.device, command, command + ".out"],
                                               env=self.env, cwd=self.folder, stderr=subprocess.PIPE, text=True)
                    self.assertTrue(sim.control("push " + pushed).startswith("ok push"))
                    _, errors = waiting.communicate(timeout=30)
                self.assertEqual(waiting.returncode, 0, errors)
                self.assertIn("Waiting for the organiser on %s to send" % sim.device, errors)
                self.assertEqual(self.read(command + ".out"), self.sample(pushed))


class Settings(EverydayTest):
    def setUp(self):
        super().setUp()
        # No port of this computer is opened: every port number opens a device that is not there.
        self.missing = self.path("no-such-port")
        self.env.update({"TIDELNK_COM%d" % n: self.missing for n in range(1, 10)})

    def show(self, *args, **options):
        result = self.tidelnk(*args, "config", "--show", **options)
        self.assertEqual(result.returncode, 0, result.stderr)
        return dict(line.split(None, 1) for line in result.stdout.splitlines())

    def test_the_settings_are_printed_with_the_device_and_where_it_comes_from(self):
        self.expect(self.tidelnk("config", "--port", "3"), 0, "The port is now COM3 (%s)" % self.missing)
        del self.env["TIDELNK_COM3"]
        self.expect(self.tidelnk("config", "--device", "/dev/serial/by-id/usb-Test-port0", "--model", "zr5000"), 0,
                    "COM3 is now /dev/serial/by-id/usb-Test-port0")
        settings = os.path.join(self.env["TIDELNK_CONFIG_DIR"], "TIDELNK.INI")
        self.assertEqual(self.show(), {"port": "COM3", "device": "/dev/serial/by-id/usb-Test-port0 (the settings file)",
                                       "model": "zr5000 (ZR-5000 Zaurus)", "password": "none remembered",
                                       "settings": settings})
        self.expect(self.tidelnk("config", "--model", "iq"), 0)
        self.assertEqual(self.show()["model"], "iq (IQ or ZQ with an IR port)")
        self.assertEqual(self.show("--device", self.path("adaptor"))["device"],
                         self.path("adaptor") + " (--device, for this run)")
        self.env["TIDELNK_COM3"] = self.path("from-the-environment")
        self.assertEqual(self.show()["device"], self.path("from-the-environment") + " (TIDELNK_COM3)")
        # Without options and without a terminal there is no dialog to show: the same lines.
        plain = self.tidelnk("config")
        self.assertEqual(plain.returncode, 0, plain.stderr)
        self.assertEqual(plain.stdout, self.tidelnk("config", "--show").stdout)

    def test_a_remembered_password_is_told_and_forgotten(self):
        password = self.write("password", b"tulip7\n")
        self.choose_model()
        with Sim(self.organiser(), "--password-file", password) as sim:
            code, said = self.on_terminal(["--device", sim.device, "--ui", "tty", "connect"],
                                          [(b"Enter password: ", b"tulip7\r"), (b"Remember Password?", b"y")])
            self.assertEqual(code, 0, said)
            self.assertEqual(self.show()["password"], "remembered (sealed)")
            self.assertEqual(sim.control("lock tulip7"), "ok locked")
            self.expect(self.tidelnk("connect", device=sim.device), 0, "Connected")  # with the remembered one

            self.expect(self.tidelnk("config", "--forget-password"), 0, "The remembered password is forgotten.")
            self.assertEqual(self.show()["password"], "none remembered")
            self.assertEqual(sim.control("lock tulip7"), "ok locked")
            self.expect(self.tidelnk("connect", device=sim.device), EXIT_FAILED, "tidelnk password")
        with open(os.path.join(self.env["TIDELNK_CONFIG_DIR"], "TIDELNK.INI")) as f:
            self.assertRegex(f.read(), r"(?m)^PW=$")
        self.expect(self.tidelnk("config", "--forget-password"), 0, "No password was remembered.")

    def test_a_key_file_that_others_may_read_is_told_and_the_password_kept(self):
        password = self.write("password", b"crocus5\n")
        key = os.path.join(self.env["TIDELNK_KEY_DIR"], "secret.key")
        settings = os.path.join(self.env["TIDELNK_CONFIG_DIR"], "TIDELNK.INI")
        self.choose_model()
        with Sim(self.organiser(), "--password-file", password) as sim:
            code, said = self.on_terminal(["--device", sim.device, "--ui", "tty", "connect"],
                                          [(b"Enter password: ", b"crocus5\r"), (b"Remember Password?", b"y")])
            self.assertEqual(code, 0, said)
            with open(settings) as f:
                remembered = re.search(r"(?m)^PW=(.+)$", f.read()).group(1)
            os.chmod(key, 0o644)
            self.assertEqual(sim.control("lock crocus5"), "ok locked")
            self.expect(self.tidelnk("connect", device=sim.device), EXIT_FAILED,
                        "cannot use the key file %s: it is not private (mode 0644); chmod 600 %s makes it private; "
                        "the remembered password is kept as it was" % (key, key))
            with open(settings) as f:
                self.assertIn("PW=" + remembered + "\n", f.read())
            os.chmod(key, 0o600)
            self.expect(self.tidelnk("connect", device=sim.device), 0, "Connected")  # with the remembered one

    def test_messages_about_the_configured_port_name_its_device(self):
        del self.env["TIDELNK_COM1"]
        self.choose_model()
        with Sim(self.organiser(), "--fault", "silent") as sim:
            self.expect(self.tidelnk("config", "--device", sim.device), 0)
            self.expect(self.tidelnk("online"), EXIT_NO_ANSWER, "does not answer on " + sim.device)


class Json(EverydayTest):
    EIGHT_BIT = b"CAF\xc9.TXT"

    def test_dir_lists_names_as_json_in_both_command_sets(self):
        for model, _ in MODELS:
            with self.subTest(model):
                self.choose_model(model)
                with Sim(self.organiser("organiser-" + model), "--listed-name", self.EIGHT_BIT) as sim:
                    result = subprocess.run([TOOL, "--device", sim.device, "dir", "--json"], env=self.env,
                                            capture_output=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout.isascii())
                self.assertIn(rb'"CAF\u00c9.TXT"', result.stdout)
                names = [entry["name"] for entry in json.loads(result.stdout)]
                self.assertEqual(sorted(n.encode("latin-1") for n in names),
                                 sorted([n.encode() for n in os.listdir(SAMPLE)] + [self.EIGHT_BIT]))

    def test_backup_list_gives_each_name_and_size_and_ports_their_fields(self):
        escape = b"ESC\x1b]0;x\x07"
        backup = self.write("b.bak", image("MEMO.TXT", b"memo") + image("SCHEDULE.TXT", b"s" * 70000) +
                            self.EIGHT_BIT + b" 030000" + b"caf\x1a" + escape + b" 000000" + b"\x1a")
        listed = subprocess.run([TOOL, "backup-list", "--json", backup], env=self.env, capture_output=True, timeout=30)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertNotIn(b"\x1b", listed.stdout)
        self.assertEqual([(e["name"].encode("latin-1"), e["size"]) for e in json.loads(listed.stdout)],
                         [(b"MEMO.TXT", 4), (b"SCHEDULE.TXT", 70000), (self.EIGHT_BIT, 3), (escape, 0)])

        ports = self.tidelnk("ports", "--json")
        self.assertEqual(ports.returncode, 0, ports.stderr)
        for port in json.loads(ports.stdout):
            self.assertEqual(set(port), {"path", "stable_path", "description", "group", "access"})
            self.assertTrue(port["path"].startswith("/dev/"))
            self.assertIsInstance(port["access"], bool)


class CommandLine(EverydayTest):
    def test_every_error_of_the_command_line_starts_with_the_tools_name(self):
        cases = [(["bakup"], "There is no subcommand \"bakup\": did you mean backup?"),
                 (["fecth", "MEMO.TXT"], "did you mean fetch?"),
                 (["--quiet", "extract"], "did you mean backup-extract?"),
                 (["xyzzy"], "There is no subcommand \"xyzzy\": `tidelnk --help` lists them."),
                 ([], "Give a subcommand"),
                 (["backup"], "backup: FILE is required"),
                 (["send", "x", "--type", "7"], "send: --type"),
                 (["dir", "--bogus"], "--bogus"),
                 (["--ui", "windows", "online"], "tidelnk: --ui: windows not in {gui,tty,none}: `tidelnk --help`"),
                 (["transfer"], "transfer: A subcommand is required")]
        for args, phrase in cases:
            with self.subTest(args=args):
                result = self.tidelnk(*args)
                self.expect(result, EXIT_USAGE, phrase)
                lines = result.stderr.splitlines()
                self.assertTrue(lines and all(line.startswith("tidelnk: ") for line in lines), result.stderr)

    def test_the_substitute_organiser_exits_2_on_a_usage_error(self):
        for args, code in (([], 2), (["--root", self.folder, "--bogus"], 2), (["--root", self.path("missing")], 2),
                           (["--root", self.folder, "--fault", "nonsense"], 2), (["--help"], 0)):
            with self.subTest(args=args):
                result = subprocess.run([SIM] + args, capture_output=True, text=True, timeout=30)
                self.assertEqual(result.returncode, code, result.stderr)

    def test_trace_lines_carry_the_milliseconds_since_the_start(self):
        with Sim(self.organiser()) as sim:
            result = self.tidelnk("--trace", "online", device=sim.device)
        self.expect(result, 0, "answers")
        stamps = [int(m) for m in re.findall(r"(?m)^tidelnk: trace +(\d+) ms (?:>>|<<|    |note: )", result.stderr)]
        traced = [line for line in result.stderr.splitlines() if line.startswith("tidelnk: trace")]
        self.assertEqual(len(stamps), len(traced), result.stderr)
        self.assertGreaterEqual(len(stamps), 4, "an enquiry and its answer, each with its bytes")
        self.assertEqual(stamps, sorted(stamps))
        self.assertLess(stamps[-1], 60000)

    def test_the_readme_names_every_subcommand_of_the_tool(self):
        with open(README) as f:
            tool_section = f.read().split("## The command-line tool")[1].split("\n## ")[0]
        for name in SUBCOMMANDS + list(ALIASES):
            self.assertRegex(tool_section, r"`%s[ `]" % re.escape(name), name)


class Completion(EverydayTest):
    """The bash completion against the tool's own help: it offers exactly the subcommands
    and the options that the tool has."""

    def complete(self, *words):
        script = 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _tidelnk; ' \
                 'printf "%s\\n" "${COMPREPLY[@]}"'
        result = subprocess.run(["bash", "-c", script, "bash", COMPLETION] + list(words), cwd=self.folder,
                                env=self.env, capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        return set(result.stdout.split())

    def help_options(self, *command):
        text = self.tidelnk(*command, "--help").stdout
        options = text.split("Options:\n")[1].split("\n\n")[0] if "Options:\n" in text else ""
        return {name for line in options.splitlines() for name in re.match(r"\s+(\S+)", line).group(1).split(",")}

    def test_it_offers_the_subcommands_and_the_options_of_each(self):
        self.assertEqual(self.complete(TOOL, ""), set(SUBCOMMANDS) | set(ALIASES))
        self.assertEqual(self.complete(TOOL, "-"), self.help_options())
        for command in [[name] for name in SUBCOMMANDS + list(ALIASES) if name != "transfer"] + \
                       [["transfer", "send"], ["transfer", "fetch"]]:
            with self.subTest(command=command):
                self.assertEqual(self.complete(TOOL, *command, "-"), self.help_options(*command))
        self.assertEqual(self.complete(TOOL, "transfer", ""), {"send", "fetch"})

    def test_it_offers_files_folders_names_in_a_backup_and_the_values_of_options(self):
        self.write("notes.txt", b"n")
        self.write("b.bak", image("MEMO.TXT", b"m") + image("MENU.TXT", b"u"))
        os.mkdir(self.path("out"))
        cases = [((TOOL, "send", "no"), {"notes.txt"}),
                 ((TOOL, "--device", "/dev/pts/1", "backup", "b."), {"b.bak"}),
                 ((TOOL, "fetch", "MEMO.TXT", "-C", ""),
                  {n for n in os.listdir(self.folder) if os.path.isdir(self.path(n))}),
                 ((TOOL, "backup-extract", "b.bak", "ME"), {"MEMO.TXT", "MENU.TXT"}),
                 ((TOOL, "backup-extract", "--image", "b.bak", "-o", "x", "MEN"), {"MENU.TXT"}),
                 ((TOOL, "receive", "FILE RECEIVE S1:MEMO.TXT", "no"), {"notes.txt"}),
                 ((TOOL, "--ui", ""), {"gui", "tty", "none"}),
                 ((TOOL, "config", "--model", ""), {"zr5000", "iq"}),
                 ((TOOL, "send", "--type", ""), {"0", "1", "2"}),
                 ((TOOL, "model", ""), {"zr5000", "iq"}),
                 ((TOOL, "fetch", ""), set())]
        for words, expected in cases:
            with self.subTest(words=words[1:]):
                self.assertEqual(self.complete(*words), expected)


if __name__ == "__main__":
    unittest.main()
