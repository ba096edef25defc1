#!/usr/bin/env python3
"""The file managers' entries read as each file manager reads them: the
desktop entry's and Dolphin's service menu's Exec lines by the desktop entry
rules, Nemo's by its shell-word rules, each run for real on a selection of
awkward names with a recording stand-in for taviencrypt first on PATH.

    file_manager_entries_test.py SOURCE_DIR
"""

import configparser
import os
import shlex
import subprocess
import sys
import tempfile
import unittest

SOURCE = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
GUI = os.path.join(SOURCE, "app", "gui")
DESKTOP_ENTRY = os.path.join(GUI, "resources", "org.taviencrypt.Taviencrypt.desktop")
SERVICE_MENU = os.path.join(GUI, "file_managers", "taviencrypt-servicemenu.desktop")
NEMO_ENCRYPT = os.path.join(GUI, "file_managers", "taviencrypt-encrypt.nemo_action")
NEMO_DECRYPT = os.path.join(GUI, "file_managers", "taviencrypt-decrypt.nemo_action")

# Spaces, quotes of both kinds, shell and field-code characters, non-ASCII.
NAMES = ["notes with spaces.txt", "it's \"quoted\".enc", "naïve café – ünïcode.enc",
         "$HOME `date` ; & | *.txt", "100%F %% done.enc"]

STAND_IN = """#!/bin/sh
# Records its arguments, NUL-separated, in $TAVIENCRYPT_RECORD.
for arg do printf '%s\\0' "$arg"; done >"$TAVIENCRYPT_RECORD.part"
mv "$TAVIENCRYPT_RECORD.part" "$TAVIENCRYPT_RECORD"
"""


def read_groups(path):
    parser = configparser.ConfigParser(interpolation=None, strict=True, delimiters=("=",))
    parser.optionxform = str  # keys are case-sensitive
    with open(path, encoding="utf-8") as file:
        parser.read_file(file)
    return parser


def desktop_exec_argv(value, files):
    """An Exec value as a desktop entry launcher turns it into arguments: the
    value's own escapes, then words split at spaces with double-quoted words
    and their backslash escapes; %F a word of its own that becomes each file,
    %f the first, %% a percent sign. A field code inside quotes is an error."""
    unescaped = []
    i = 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value):
            unescaped.append({"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(
                value[i + 1], "\\" + value[i + 1]))
            i += 2
        else:
            unescaped.append(value[i])
            i += 1
    text = "".join(unescaped)
    words, word, quoted, in_quotes, i = [], "", False, False, 0
    while i < len(text):
        c = text[i]
        if in_quotes:
            if c == "\\" and i + 1 < len(text) and text[i + 1] in "\"`$\\":
                word += text[i + 1]
                i += 1
            elif c == '"':
                in_quotes = False
            elif c == "%":
                raise ValueError("a field code inside quotes: " + value)
            else:
                word += c
        elif c == '"':
            in_quotes, quoted = True, True
        elif c == " ":
            if word or quoted:
                words.append(word)
            word, quoted = "", False
        else:
            word += c
        i += 1
    if in_quotes:
        raise ValueError("an unclosed quote: " + value)
    if word or quoted:
        words.append(word)
    argv = []
    for word in words:
        if word == "%F":
            argv.extend(files)
        elif word == "%f":
            argv.extend(files[:1])
        elif "%" in word.replace("%%", ""):
            raise ValueError("a field code within a word: " + word)
        else:
            argv.append(word.replace("%%", "%"))
    return argv


def nemo_exec_argv(value, files):
    """Nemo puts each path of %F in, quoted for the shell, and splits the line
    into words as the shell would."""
    if value.count("%F") != 1:
        raise ValueError("no single %F: " + value)
    return shlex.split(value.replace("%F", " ".join(shlex.quote(path) for path in files)))


def nemo_offers(group, files):
    """Whether Nemo shows the action for a selection (a folder ends in "/"):
    Selection=notnone, and Extensions either "any" alone or, for every
    selected item, one entry that fits it: "dir" a folder, "nodirs" any
    other, else a suffix of the name, in any case."""
    if not files or group["Selection"].lower() != "notnone":
        return False
    extensions = [e.lower() for e in group["Extensions"].split(";") if e]
    if extensions == ["any"]:
        return True

    def fits(path, extension):
        folder = path.endswith("/")
        if extension == "dir":
            return folder
        if extension == "nodirs":
            return not folder
        return os.path.basename(path.rstrip("/")).lower().endswith(extension)

    return all(any(fits(f, e) for e in extensions) for f in files)


def dolphin_menu(parser, selection, sort_key):
    """The labels Dolphin shows for a selection of (MIME type, is a folder)
    pairs: the entry only when every item's type is listed (all/allfiles
    stands for every file that is no folder), its actions sorted by
    sort_key, each group between separators on its own ("groups") or all
    of them together, separators included ("whole")."""
    entry = parser["Desktop Entry"]
    types = [t for t in entry["MimeType"].split(";") if t]

    def listed(mime, folder):
        return mime in types or (not folder and ("all/allfiles" in types or
                                                 "application/octet-stream" in types))

    if not selection or not all(listed(mime, folder) for mime, folder in selection):
        return []
    keys = [a for a in entry["Actions"].split(";") if a]
    name = lambda key: parser["Desktop Action " + key]["Name"] if key != "_SEPARATOR_" else key
    if sort_key == "whole key":
        keys.sort()
        return [name(k) for k in keys if k != "_SEPARATOR_"]
    groups, group = [], []
    for key in keys + ["_SEPARATOR_"]:
        if key == "_SEPARATOR_":
            groups.append(sorted(group, key=name if sort_key == "groups by name" else None))
            group = []
        else:
            group.append(key)
    return [name(k) for g in groups for k in g]


class EntriesTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        root = self.work.name
        os.mkdir(os.path.join(root, "bin"))
        os.mkdir(os.path.join(root, "files"))
        self.program = os.path.join(root, "bin", "taviencrypt")
        with open(self.program, "w") as file:
            file.write(STAND_IN)
        os.chmod(self.program, 0o755)
        self.record = os.path.join(root, "argv")
        self.files = []
        for name in NAMES:
            path = os.path.join(root, "files", name)
            open(path, "w").close()
            self.files.append(path)

    def tearDown(self):
        self.work.cleanup()

    def run_recorded(self, argv):
        """Runs argv (no shell) with the stand-in first on PATH; the
        arguments it got."""
        if os.path.exists(self.record):
            os.remove(self.record)
        env = dict(os.environ, PATH=os.path.dirname(self.program) + os.pathsep + os.environ["PATH"],
                   TAVIENCRYPT_RECORD=self.record)
        subprocess.run(argv, env=env, check=True, timeout=60)
        with open(self.record, "rb") as file:
            recorded = file.read()
        self.assertTrue(recorded.endswith(b"\0"), recorded)
        return [os.fsdecode(arg) for arg in recorded[:-1].split(b"\0")]

    def check_actions(self, parser, groups, run_exec):
        """Each action group: its name, and its Exec run on the selection."""
        for group, name, option in groups:
            with self.subTest(group=group):
                self.assertIn(group, parser)
                self.assertEqual(parser[group]["Name"], name)
                for selection in ([self.files[0]], self.files):
                    argv = run_exec(parser[group]["Exec"], selection)
                    self.assertEqual(argv[0], "taviencrypt")
                    self.assertEqual(self.run_recorded(argv), [option] + selection)

    def test_desktop_entry_actions(self):
        parser = read_groups(DESKTOP_ENTRY)
        entry = parser["Desktop Entry"]
        # Not the default program of every file of unknown type.
        self.assertNotIn("MimeType", entry)
        self.assertEqual(entry["Actions"].split(";"), ["Encrypt", "Decrypt", ""])
        self.assertEqual(self.run_recorded(desktop_exec_argv(entry["Exec"], self.files)), self.files)
        self.check_actions(parser, [
            ("Desktop Action Encrypt", "Encrypt with Taviencrypt", "--encrypt"),
            ("Desktop Action Decrypt", "Decrypt with Taviencrypt", "--decrypt"),
        ], desktop_exec_argv)

    def test_dolphin_service_menu(self):
        parser = read_groups(SERVICE_MENU)
        entry = parser["Desktop Entry"]
        self.assertEqual(entry["Type"], "Service")
        self.assertIn("KonqPopupMenu/Plugin", entry["X-KDE-ServiceTypes"].split(","))
        # Chosen by MIME type alone: every file and every folder, so Decrypt
        # too is on every file.
        mime_types = [t for t in entry["MimeType"].split(";") if t]
        self.assertTrue(set(mime_types) <= {"all/allfiles", "application/octet-stream",
                                            "inode/directory"}, mime_types)
        actions = [a for a in entry["Actions"].split(";") if a and a != "_SEPARATOR_"]
        self.check_actions(parser, [
            ("Desktop Action " + actions[0], "Encrypt with Taviencrypt", "--encrypt"),
            ("Desktop Action " + actions[1], "Decrypt with Taviencrypt", "--decrypt"),
        ], desktop_exec_argv)
        both = ["Encrypt with Taviencrypt", "Decrypt with Taviencrypt"]
        selections = [
            ([("text/plain", False)], both),
            ([("inode/directory", True)], both),
            ([("application/pdf", False), ("inode/directory", True)], both),
            ([("application/octet-stream", False)], both),
        ]
        # Encrypt first however the version at hand sorts: KDE Frameworks 5
        # by the keys, all at once; 6 each group between separators, by the
        # keys or (some releases) by the names.
        for sort_key in ("whole key", "groups by key", "groups by name"):
            for selection, labels in selections:
                with self.subTest(sort=sort_key, selection=selection):
                    self.assertEqual(dolphin_menu(parser, selection, sort_key), labels)

    def test_the_dolphin_model_sorts_as_dolphin(self):
        # The order given in the file is not the order shown: entries keyed
        # Encrypt and Decrypt came out with Decrypt first.
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read_string("[Desktop Entry]\nMimeType=all/allfiles;\nActions=Encrypt;Decrypt;\n"
                           "[Desktop Action Encrypt]\nName=E\n[Desktop Action Decrypt]\nName=D\n")
        for sort_key in ("whole key", "groups by key", "groups by name"):
            self.assertEqual(dolphin_menu(parser, [("text/plain", False)], sort_key), ["D", "E"])
        self.assertEqual(dolphin_menu(parser, [("inode/directory", True)], "whole key"), [])

    def test_nemo_actions(self):
        encrypt = read_groups(NEMO_ENCRYPT)
        decrypt = read_groups(NEMO_DECRYPT)
        self.check_actions(encrypt, [("Nemo Action", "Encrypt with Taviencrypt", "--encrypt")],
                           nemo_exec_argv)
        self.check_actions(decrypt, [("Nemo Action", "Decrypt with Taviencrypt", "--decrypt")],
                           nemo_exec_argv)
        plain, sealed, upper = "/x/notes.txt", "/x/notes.txt.enc", "/x/OLD.ENC"
        folder = "/x/photos/"
        cases = [
            ([plain], True, False),
            ([sealed], True, True),
            ([sealed, upper], True, True),
            ([sealed, plain], True, False),
            (["/x/encrypted"], True, False),
            # A folder is walked: its .enc files for Decrypt.
            ([folder], True, True),
            ([folder, sealed], True, True),
            ([folder, plain], True, False),
            ([], False, False),
        ]
        for selection, offers_encrypt, offers_decrypt in cases:
            with self.subTest(selection=selection):
                self.assertEqual(nemo_offers(encrypt["Nemo Action"], selection), offers_encrypt)
                self.assertEqual(nemo_offers(decrypt["Nemo Action"], selection), offers_decrypt)

    def test_the_readers_here_refuse_broken_lines(self):
        # The readers above are what the checks rest on: they must not take
        # a line that a launcher would run otherwise.
        files = ["/a b", "/c"]
        self.assertEqual(desktop_exec_argv('taviencrypt --encrypt %F', files), ["taviencrypt", "--encrypt"] + files)
        self.assertEqual(desktop_exec_argv('taviencrypt %f', files), ["taviencrypt", "/a b"])
        self.assertEqual(desktop_exec_argv('"tavi encrypt" x', files), ["tavi encrypt", "x"])
        for broken in ['taviencrypt "%F"', 'taviencrypt --file=%F', 'taviencrypt "--encrypt']:
            with self.assertRaises(ValueError):
                desktop_exec_argv(broken, files)
        self.assertEqual(nemo_exec_argv("taviencrypt %F", ["/it's"]), ["taviencrypt", "/it's"])


if __name__ == "__main__":
    unittest.main()
