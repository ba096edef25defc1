# "Encrypt with Taviencrypt" and "Decrypt with Taviencrypt" in the context
# menu of Files (nautilus-python 4). Both start the dialog on the selected
# local files and folders, the direction chosen, and the dialog walks the
# folders; Decrypt is offered when every one of them is a folder or ends in
# .enc.

import os
import subprocess
import threading

from gi.repository import GObject, Nautilus

PROGRAM = "taviencrypt"


def _local_paths(files):
    """The selected files' and folders' paths as bytes, each with whether
    it is a folder, leaving out what is not on this machine (the dialog
    opens paths, not URIs)."""
    paths = []
    for info in files:
        if info.get_uri_scheme() != "file":
            continue
        location = info.get_location()
        path = location.get_path() if location is not None else None
        if path:
            paths.append((os.fsencode(path), info.is_directory()))
    return paths


def _start(option, paths):
    # No shell: each path is one argument, whatever it holds. The paths are
    # absolute, so none reads as an option.
    process = subprocess.Popen(
        [PROGRAM, option, *paths],
        stdin=subprocess.DEVNULL,
        close_fds=True,
        start_new_session=True,
    )
    # Waited for, so that no zombie stays with the file manager.
    threading.Thread(target=process.wait, daemon=True).start()


class TaviencryptMenuProvider(GObject.GObject, Nautilus.MenuProvider):
    def _item(self, name, label, tip, option, paths):
        item = Nautilus.MenuItem(name="Taviencrypt::" + name, label=label, tip=tip,
                                 icon="taviencrypt")
        item.connect("activate", lambda _item: _start(option, paths))
        return item

    def get_file_items(self, files):
        selected = _local_paths(files)
        if not selected:
            return []
        paths = [path for path, _folder in selected]
        items = [self._item("Encrypt", "Encrypt with Taviencrypt",
                            "Encrypt the selected files with a key text", "--encrypt", paths)]
        if all(folder or path.endswith(b".enc") for path, folder in selected):
            items.append(self._item("Decrypt", "Decrypt with Taviencrypt",
                                    "Decrypt the selected files with their key text",
                                    "--decrypt", paths))
        return items
