#!/usr/bin/env python3
"""The extension of Files (Nautilus) for nautilus-python 4, asked for its
menu items as Files asks, and its items activated: first against a stand-in
for the Nautilus module, then, where gir1.2-nautilus-4.0 and python3-gi are
installed, against the real one. Activating an item runs a recording
stand-in for taviencrypt that is first on PATH.

    nautilus_extension_test.py SOURCE_DIR
"""

import os
import subprocess
import sys
import tempfile
import time
import types
import unittest

SOURCE = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
EXTENSION = os.path.join(SOURCE, "app", "gui", "file_managers", "taviencrypt_nautilus.py")

STAND_IN = """#!/bin/sh
for arg do printf '%s\\0' "$arg"; done >"$TAVIENCRYPT_RECORD.part"
mv "$TAVIENCRYPT_RECORD.part" "$TAVIENCRYPT_RECORD"
"""


class StubMenuItem:
    """Nautilus.MenuItem: properties given by name, an activate signal."""

    def __init__(self, **properties):
        self.properties = properties
        self.handlers = []

    def connect(self, signal, handler):
        if signal != "activate":
            raise TypeError("unknown signal " + signal)
        self.handlers.append(handler)

    def activate(self):
        for handler in self.handlers:
            handler(self)

    def label(self):
        return self.properties["label"]


class StubLocation:
    def __init__(self, path):
        self.path = path

    def get_path(self):
        return self.path


class StubFileInfo:
    """A Nautilus.FileInfo: a local file by its path as bytes, or a remote
    one by its URI, which may have a path through gvfs's FUSE mount too."""

    def __init__(self, path=None, uri=None, directory=False):
        self.path = None if path is None else os.fsdecode(path)  # as PyGObject gives filenames
        self.uri = uri
        self.directory = directory

    def get_uri_scheme(self):
        return "file" if self.uri is None else self.uri.split(":", 1)[0]

    def get_location(self):
        return StubLocation(self.path)

    def get_name(self):
        return os.path.basename(self.path if self.path is not None else self.uri)

    def is_directory(self):
        return self.directory


def load_with_stubs():
    """The extension, imported with gi.repository's GObject and Nautilus
    replaced by stand-ins, as Files would load it."""
    gi = types.ModuleType("gi")
    repository = types.ModuleType("gi.repository")
    gobject = types.ModuleType("gi.repository.GObject")
    gobject.GObject = type("GObject", (), {})
    nautilus = types.ModuleType("gi.repository.Nautilus")
    nautilus.MenuProvider = type("MenuProvider", (), {})
    nautilus.MenuItem = StubMenuItem
    repository.GObject, repository.Nautilus = gobject, nautilus
    gi.repository = repository
    saved = {name: sys.modules.get(name) for name in ("gi", "gi.repository")}
    sys.modules.update({"gi": gi, "gi.repository": repository})
    try:
        module = types.ModuleType("taviencrypt_nautilus_stubbed")
        module.__file__ = EXTENSION
        with open(EXTENSION, encoding="utf-8") as file:
            exec(compile(file.read(), EXTENSION, "exec"), vars(module))
    finally:
        for name, value in saved.items():
            if value is None:
                sys.modules.pop(name, None)
            else:
                sys.modules[name] = value
    providers = [v for v in vars(module).values()
                 if isinstance(v, type) and issubclass(v, nautilus.MenuProvider) and v is not nautilus.MenuProvider]
    return providers


class Recorder:
    """A stand-in taviencrypt first on PATH that records its arguments."""

    def __init__(self):
        self.work = tempfile.TemporaryDirectory()
        self.bin = os.path.join(self.work.name, "bin")
        os.mkdir(self.bin)
        with open(os.path.join(self.bin, "taviencrypt"), "w") as file:
            file.write(STAND_IN)
        os.chmod(os.path.join(self.bin, "taviencrypt"), 0o755)
        self.record = os.path.join(self.work.name, "argv")
        self.saved = {name: os.environ.get(name) for name in ("PATH", "TAVIENCRYPT_RECORD")}
        os.environ["PATH"] = self.bin + os.pathsep + os.environ["PATH"]
        os.environ["TAVIENCRYPT_RECORD"] = self.record

    def close(self):
        for name, value in self.saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        self.work.cleanup()

    def clear(self):
        if os.path.exists(self.record):
            os.remove(self.record)

    def arguments_of(self, item):
        """Activates the item; the arguments of the program it starts."""
        self.clear()
        item.activate()
        return self.wait()

    def wait(self):
        # The program is started, not waited for: it ends on its own.
        for _ in range(600):
            if os.path.exists(self.record):
                break
            time.sleep(0.05)
        with open(self.record, "rb") as file:
            recorded = file.read()
        return recorded[:-1].split(b"\0")


LOCAL = [b"/tmp/notes with spaces.txt", b"/tmp/it's \"quoted\".txt.enc",
         "/tmp/naïve café.enc".encode(), b"/tmp/not-utf8-\xe9.enc"]


class StubbedNautilusTest(unittest.TestCase):
    def setUp(self):
        providers = load_with_stubs()
        self.assertEqual(len(providers), 1)
        self.provider = providers[0]()
        self.recorder = Recorder()

    def tearDown(self):
        self.recorder.close()

    def items(self, files):
        return {item.label(): item for item in self.provider.get_file_items(files)}

    def test_offers_and_starts(self):
        plain, sealed, named, raw = LOCAL
        remote = StubFileInfo(uri="sftp://host/home/me/x.enc",
                              path=b"/run/user/1000/gvfs/sftp:host=host/home/me/x.enc")
        unreachable = StubFileInfo(uri="trash:///x.enc")
        folder = StubFileInfo(b"/tmp/folder.enc", directory=True)
        plain_folder = StubFileInfo(b"/tmp/photos", directory=True)
        cases = [
            # selection, the arguments of Encrypt, of Decrypt (None: not offered)
            ([StubFileInfo(plain)], [b"--encrypt", plain], None),
            ([StubFileInfo(sealed)], [b"--encrypt", sealed], [b"--decrypt", sealed]),
            ([StubFileInfo(p) for p in (sealed, named, raw)],
             [b"--encrypt", sealed, named, raw], [b"--decrypt", sealed, named, raw]),
            ([StubFileInfo(sealed), StubFileInfo(plain)], [b"--encrypt", sealed, plain], None),
            ([StubFileInfo(sealed), remote], [b"--encrypt", sealed], [b"--decrypt", sealed]),
            # Folders are walked by the dialog, never left out.
            ([StubFileInfo(plain), folder], [b"--encrypt", plain, b"/tmp/folder.enc"], None),
            ([StubFileInfo(sealed), plain_folder],
             [b"--encrypt", sealed, b"/tmp/photos"], [b"--decrypt", sealed, b"/tmp/photos"]),
            ([plain_folder], [b"--encrypt", b"/tmp/photos"], [b"--decrypt", b"/tmp/photos"]),
            ([remote], None, None),
            ([unreachable, StubFileInfo(plain)], [b"--encrypt", plain], None),
            ([folder], [b"--encrypt", b"/tmp/folder.enc"], [b"--decrypt", b"/tmp/folder.enc"]),
            ([], None, None),
        ]
        for selection, encrypt, decrypt in cases:
            with self.subTest(selection=[f.get_name() for f in selection]):
                items = self.items(selection)
                expected = {"Encrypt with Taviencrypt": encrypt, "Decrypt with Taviencrypt": decrypt}
                self.assertEqual(set(items), {label for label, argv in expected.items() if argv})
                for label, argv in expected.items():
                    if argv:
                        self.assertEqual(self.recorder.arguments_of(items[label]), argv)


REAL_CASE = r"""
import os, sys
import gi
gi.require_version("Nautilus", "4.0")
from gi.repository import Gio, GObject, Nautilus
sys.path.insert(0, os.path.dirname(sys.argv[1]))
import taviencrypt_nautilus

class Info(GObject.Object, Nautilus.FileInfo):
    def __init__(self, path):
        super().__init__()
        self.file = Gio.File.new_for_path(path)
    def do_get_uri_scheme(self):
        return self.file.get_uri_scheme()
    def do_get_location(self):
        return self.file
    def do_get_name(self):
        return self.file.get_basename()
    def do_is_directory(self):
        return False

provider = taviencrypt_nautilus.TaviencryptMenuProvider()
assert isinstance(provider, Nautilus.MenuProvider)
items = provider.get_file_items([Info(p) for p in sys.argv[2:]])
assert all(isinstance(item, Nautilus.MenuItem) for item in items)
print("\n".join(item.props.label for item in items), flush=True)
items[-1].activate()
"""


class RealNautilusTest(unittest.TestCase):
    def test_with_the_real_typelib(self):
        probe = subprocess.run(
            [sys.executable, "-c", "import gi; gi.require_version('Nautilus', '4.0')"],
            capture_output=True)
        if probe.returncode != 0:
            self.skipTest("gir1.2-nautilus-4.0 or python3-gi is not installed for " + sys.executable)
        recorder = Recorder()
        try:
            for paths, labels in [
                ([LOCAL[1], LOCAL[2]], ["Encrypt with Taviencrypt", "Decrypt with Taviencrypt"]),
                ([LOCAL[0], LOCAL[1]], ["Encrypt with Taviencrypt"]),
            ]:
                with self.subTest(paths=paths):
                    recorder.clear()
                    run = subprocess.run([sys.executable, "-c", REAL_CASE, EXTENSION, *paths],
                                         capture_output=True, check=False)
                    self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
                    self.assertEqual(run.stdout.decode().split("\n")[:-1], labels)
                    # The last item was activated.
                    option = b"--decrypt" if len(labels) == 2 else b"--encrypt"
                    self.assertEqual(recorder.wait(), [option, *paths])
        finally:
            recorder.close()


if __name__ == "__main__":
    unittest.main()
