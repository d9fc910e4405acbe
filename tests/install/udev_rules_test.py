"""The udev rules parse as udev reads them, and every adaptor they name is left alone by
ModemManager.  udev drops a line it cannot parse (a match written with "=", a stray
quote) and skips to the end on a GOTO whose LABEL is missing, so each of these faults
would leave some adaptor to ModemManager without a word.  Where this udev has
`udevadm verify`, it checks the file too.

Usage: udev_rules_test.py RULES_FILE"""
import re
import shutil
import subprocess
import sys
import unittest

RULES = sys.argv.pop(1) if __name__ == "__main__" else None

PAIR = re.compile(r'([A-Z_]+)(?:\{([A-Za-z0-9_]+)\})?(==|!=|\+=|:=|=)"([^"]*)"')
MATCH_KEYS = {"ACTION", "SUBSYSTEM", "SUBSYSTEMS", "KERNEL", "ATTR", "ATTRS", "DRIVERS"}
ASSIGN_KEYS = {"GOTO", "LABEL", "SYMLINK"}
IDS = re.compile(r"[0-9a-f]{4}(\|[0-9a-f]{4})*")


def parse(text):
    """The rules as lists of (key, attribute, operator, value); raises on a bad line."""
    rules = []
    for number, line in enumerate(text.splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        pairs = []
        for part in line.split(", "):
            found = PAIR.fullmatch(part.strip())
            if not found:
                raise ValueError("line %d: cannot parse %r" % (number, part))
            key, attribute, operator, value = found.groups()
            is_match = operator in ("==", "!=")
            if (key in MATCH_KEYS and not is_match) or (key in ASSIGN_KEYS and is_match) or \
                    key not in MATCH_KEYS | ASSIGN_KEYS | {"ENV"}:
                raise ValueError("line %d: %s%s cannot take %s" % (number, key, attribute or "", operator))
            pairs.append((key, attribute, operator, value))
        rules.append(pairs)
    return rules


class UdevRules(unittest.TestCase):
    def setUp(self):
        with open(RULES) as f:
            self.text = f.read()
        self.rules = parse(self.text)

    def test_every_goto_has_its_label(self):
        labels = {v for rule in self.rules for k, _, _, v in rule if k == "LABEL"}
        gotos = {v for rule in self.rules for k, _, _, v in rule if k == "GOTO"}
        self.assertTrue(gotos)
        self.assertLessEqual(gotos, labels)

    def test_each_adaptor_rule_names_vendor_and_products_and_sets_the_ignore_mark(self):
        adaptors = [rule for rule in self.rules if any(a == "idVendor" for _, a, _, _ in rule)]
        self.assertGreaterEqual(len(adaptors), 4)
        for rule in adaptors:
            fields = {(k, a): (o, v) for k, a, o, v in rule}
            for attribute in ("idVendor", "idProduct"):
                operator, ids = fields[("ATTRS", attribute)]
                self.assertEqual(operator, "==", rule)
                self.assertRegex(ids, IDS.pattern + "$")
            self.assertEqual(fields.get(("ENV", "ID_MM_DEVICE_IGNORE")), ("=", "1"), rule)

    def test_the_parser_refuses_what_udev_drops(self):
        for line in ('ATTRS{idVendor}="0403", ENV{ID_MM_DEVICE_IGNORE}="1"',
                     'ATTRS{idVendor}=="0403" ENV{ID_MM_DEVICE_IGNORE}="1"',
                     'GOTO=="end"'):
            with self.subTest(line=line), self.assertRaises(ValueError):
                parse(line)

    @unittest.skipUnless(shutil.which("udevadm"), "no udevadm here")
    def test_udevadm_verify_accepts_the_file(self):
        supported = subprocess.run(["udevadm", "verify", "--help"], capture_output=True)
        if supported.returncode != 0:
            self.skipTest("this udevadm has no verify")
        checked = subprocess.run(["udevadm", "verify", RULES], capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)


if __name__ == "__main__":
    unittest.main()
