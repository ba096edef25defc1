#!/usr/bin/env python3
"""The README's recipe for moving files off the format, run as it stands
there: its lines are read from the README, the one-file lines on a terminal
(a pseudo-terminal that types the new passphrase when asked), the tree's
script in bash; the new files must open with the new passphrase to the very
plaintext, and no plaintext file may appear.

    move_off_format_test.py README taviencrypt-cli

Exits 77 (skipped) where age or gpg is not installed.
"""

import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

README, CLI = (sys.argv.pop(1), sys.argv.pop(1)) if len(sys.argv) > 2 else (None, None)
SECTION = "### Moving files off this format"
PASSPHRASE = "a new passphrase, long enough"


def recipe_blocks():
    """The section's indented blocks, each as its lines without the indent."""
    with open(README, encoding="utf-8") as file:
        text = file.read()
    section = text.split(SECTION, 1)[1].split("\n#", 1)[0]
    blocks, block = [], []
    for line in section.split("\n"):
        if line.startswith("    "):
            block.append(line[4:])
        elif line.strip() == "" and block:
            continue
        elif block:
            blocks.append(block)
            block = []
    if block:
        blocks.append(block)
    return blocks


def on_terminal(command, cwd, env, timeout=120):
    """Runs command in bash on a pseudo-terminal, typing the passphrase at
    every prompt that asks for one; its exit status and what it showed."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execvpe("bash", ["bash", "-c", command], env)
    shown, answered, deadline = b"", 0, time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.5)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
            prompts = len(re.findall(rb"passphrase[^\n]*: ?$|passphrase[^\n]*:\s", shown, re.I | re.M))
            while answered < prompts:
                time.sleep(0.2)
                os.write(fd, PASSPHRASE.encode() + b"\n")
                answered += 1
    else:
        os.kill(pid, 9)
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(status), shown.decode(errors="replace")


def files_under(root):
    return {os.path.relpath(os.path.join(folder, name), root)
            for folder, _, names in os.walk(root) for name in names}


class MoveOffFormatTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tavi-move-")
        self.gnupg = tempfile.mkdtemp(prefix="g-")
        self.env = dict(os.environ, GNUPGHOME=self.gnupg,
                        PATH=os.path.dirname(os.path.abspath(CLI)) + os.pathsep + os.environ["PATH"])
        with open(os.path.join(self.work, "key.txt"), "w") as file:
            file.write("the old key\n")
        with open(os.path.join(self.work, "new-key.txt"), "w") as file:
            file.write(PASSPHRASE + "\n")
        self.plain = {}

    def tearDown(self):
        subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=self.env, check=False)
        shutil.rmtree(self.work)
        shutil.rmtree(self.gnupg)

    def encrypted(self, relative, size):
        """An .enc file of the format in the work folder, its plaintext gone."""
        path = os.path.join(self.work, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = os.urandom(size)
        with open(path, "wb") as file:
            file.write(data)
        subprocess.run([CLI, "encrypt", "-q", "-k", os.path.join(self.work, "key.txt"), path],
                       check=True)
        os.remove(path)
        self.plain[relative] = data

    def gpg_opened(self, path):
        return subprocess.run(["gpg", "-d", "-q", "--batch", "--pinentry-mode", "loopback",
                               "--passphrase-file", os.path.join(self.work, "new-key.txt"), path],
                              env=self.env, check=True, capture_output=True).stdout

    def test_one_file(self):
        blocks = recipe_blocks()
        self.encrypted("notes.txt", 1000)
        before = files_under(self.work)
        lines = blocks[0]
        self.assertEqual(len(lines), 2, lines)
        for line, output in zip(lines, ("notes.txt.age", "notes.txt.gpg")):
            with self.subTest(line=line):
                status, shown = on_terminal(line, self.work, self.env)
                self.assertEqual(status, 0, shown)
                self.assertIn(output, line)
        self.assertEqual(files_under(self.work), before | {"notes.txt.age", "notes.txt.gpg"})
        status, shown = on_terminal("age -d -o opened notes.txt.age", self.work, self.env)
        self.assertEqual(status, 0, shown)
        with open(os.path.join(self.work, "opened"), "rb") as file:
            self.assertEqual(file.read(), self.plain["notes.txt"])
        self.assertEqual(self.gpg_opened(os.path.join(self.work, "notes.txt.gpg")),
                         self.plain["notes.txt"])

    def test_a_tree(self):
        script = "\n".join(recipe_blocks()[1])
        self.assertIn("find photos", script)
        self.encrypted("photos/a.jpg", 300)
        self.encrypted("photos/deeper/b raw's file", 129)
        self.encrypted("photos/deeper/empty", 0)
        with open(os.path.join(self.work, "photos", "readme.txt"), "w") as file:
            file.write("not encrypted: left alone\n")
        before = files_under(self.work)
        run = subprocess.run(["bash", "-c", script], cwd=self.work, env=self.env,
                             capture_output=True, text=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertNotIn("not moved", run.stderr)
        moved = {name + ".gpg" for name in self.plain}
        self.assertEqual(files_under(self.work), before | moved, "no plaintext file appeared")
        for name, data in self.plain.items():
            with self.subTest(file=name):
                self.assertEqual(self.gpg_opened(os.path.join(self.work, name + ".gpg")), data)


if __name__ == "__main__":
    if README is None:
        sys.exit("usage: move_off_format_test.py README taviencrypt-cli")
    if shutil.which("age") is None or shutil.which("gpg") is None:
        print("age or gpg is not installed")
        sys.exit(77)
    unittest.main()
