#!/usr/bin/env python3
"""The dialog as a screen reader sees it over the accessibility bus.

Started with --decrypt and a large file: idle, every control is there with
its name and role, sensitive, Decrypt checked, the dialog not busy. During
the job started with a key and Enter, the dialog is busy, every control but
Close and the bar is not sensitive and the bar's value moves; after it, all
are sensitive again and the dialog is no longer busy.

    accessible_tree.py path/to/taviencrypt path/to/large-file
"""
import subprocess
import sys
import time

import pyatspi

CAPTION = "Taviencrypt ver. 0.64"
# name -> role, for the controls a screen reader must find
CONTROLS = {
    "OK": pyatspi.ROLE_PUSH_BUTTON,
    "Close": pyatspi.ROLE_PUSH_BUTTON,
    "Search": pyatspi.ROLE_PUSH_BUTTON,
    "Encrypt": pyatspi.ROLE_RADIO_BUTTON,
    "Decrypt": pyatspi.ROLE_RADIO_BUTTON,
    "Enc Key:": pyatspi.ROLE_PASSWORD_TEXT,
    "Input File:": pyatspi.ROLE_TEXT,
    "Progress": pyatspi.ROLE_PROGRESS_BAR,
}


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def wait_for(what, probe, seconds=30.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = probe()
        if found:
            return found
        time.sleep(0.1)
    fail("gave up waiting for " + what)


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def dialog_frame():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None:
            continue
        for node in walk(app):
            if node.name == CAPTION and node.getRole() in (pyatspi.ROLE_DIALOG,
                                                           pyatspi.ROLE_FRAME):
                return node
    return None


def controls_of(frame):
    found = {}
    for node in walk(frame):
        role = node.getRole()
        if node.name in CONTROLS and CONTROLS[node.name] == role:
            found[node.name] = node
    return found


def sensitive(node):
    return node.getState().contains(pyatspi.STATE_SENSITIVE)


def busy(node):
    return node.getState().contains(pyatspi.STATE_BUSY)


def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def bar_value(controls):
    return controls["Progress"].queryValue().currentValue


def press_in(title, key, seconds=20.0):
    """Focuses the shown window of that title and presses key in it."""
    pattern = "^" + title.replace(".", "\\.") + "$"

    def shown():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern],
                               capture_output=True, text=True).stdout.split()
        return found[0] if found else None

    window = wait_for("a window named " + title, shown, seconds)
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
    subprocess.run(["xdotool", "key", key], check=True)


def main():
    program, large = sys.argv[1], sys.argv[2]
    app = subprocess.Popen([program, "--decrypt", large])
    try:
        frame = wait_for("the dialog on the accessibility bus", dialog_frame)
        controls = wait_for("all controls", lambda: (lambda c: c if len(c) == len(CONTROLS)
                                                     else None)(controls_of(frame)), 10)
        for name, node in controls.items():
            if not sensitive(node):
                fail(name + " is not sensitive while idle")
        if not checked(controls["Decrypt"]) or checked(controls["Encrypt"]):
            fail("--decrypt did not leave Decrypt checked alone")
        if busy(frame):
            fail("the dialog is busy while idle")

        # A key typed into the dialog, then Enter starts the job. The file is
        # nothing but zeros and was never encrypted; decrypting it is a job
        # like any other.
        press_in(CAPTION, "k")
        press_in(CAPTION, "Return")

        wait_for("the job to start", lambda: not sensitive(controls["OK"]), 20)
        for name in CONTROLS:
            if name not in ("Close", "Progress") and sensitive(controls[name]):
                fail(name + " is sensitive during the job")
        for name in ("Close", "Progress"):
            if not sensitive(controls[name]):
                fail(name + " is not sensitive during the job")
        wait_for("the dialog to be reported busy", lambda: busy(frame), 10)
        first = bar_value(controls)
        wait_for("the bar to move", lambda: bar_value(controls) > first, 60)
        if sensitive(controls["OK"]):
            fail("the job ended before the tree was read; a larger file is needed")

        # Escape asks; Yes stops the job, and the Info box tells it.
        press_in(CAPTION, "Escape")
        press_in("Taviencrypt", "y")
        press_in("Info", "Return", 60)
        wait_for("the controls to come back", lambda: all(sensitive(controls[n]) for n in CONTROLS))
        wait_for("the dialog to be no longer busy", lambda: not busy(frame), 10)
        if bar_value(controls) != 0:
            fail("the bar was not emptied after the job")
    finally:
        app.terminate()
        app.wait(20)
    print("ok: the tree idle and during a job, busy only during it")


if __name__ == "__main__":
    main()
