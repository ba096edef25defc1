#!/usr/bin/env python3
"""The Windows installer shows what the format does not protect before it
installs: a page of the installer's script, before its directory and
install pages, whose text makes each of the README's claims of that section.

    installer_texts_test.py SOURCE_DIR
"""

import os
import re
import sys
import unittest

SOURCE = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
README = os.path.join(SOURCE, "README.md")
SCRIPT = os.path.join(SOURCE, "packaging", "windows", "taviencrypt.nsi")
LIMITS = os.path.join(SOURCE, "packaging", "windows", "format-limits.txt")
SECTION = "## What the format does and does not protect"


def words(text):
    return " ".join(text.split())


class InstallerTextsTest(unittest.TestCase):
    def test_the_page_comes_before_anything_is_installed(self):
        with open(SCRIPT, encoding="utf-8") as file:
            lines = [line.strip() for line in file]
        pages = [i for i, line in enumerate(lines) if re.match(r"(Page|PageEx)\s", line)]
        shown = [lines[i] for i in pages]
        limits = next(i for i in pages if lines[i] == "PageEx license" and any(
            "format-limits.txt" in line for line in lines[i:lines.index("PageExEnd", i)]))
        for later in ("Page directory", "Page instfiles"):
            self.assertLess(limits, pages[shown.index(later)], later)

    def test_the_page_makes_the_readmes_claims(self):
        with open(README, encoding="utf-8") as file:
            readme = file.read()
        section = readme.split(SECTION, 1)[1].split("\n## ", 1)[0]
        claims = re.findall(r"\*\*(.+?)\*\*", section)
        self.assertEqual(len(claims), 3, claims)
        with open(LIMITS, encoding="utf-8") as file:
            limits = words(file.read())
        for claim in claims:
            self.assertIn(words(claim), limits)
        for advice in ("age", "gpg"):
            self.assertIn(advice, re.findall(r"[a-z]+", limits))


if __name__ == "__main__":
    unittest.main()
