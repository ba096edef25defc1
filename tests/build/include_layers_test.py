#!/usr/bin/env python3
"""The arrows between the program's files, read from their #include "..."
lines: every include names a file of app/ (or one of the few outside names
below), none reaches up or across a layer, and no header comes back to itself
through others.

    include_layers_test.py APP_FOLDER   checks the tree
    include_layers_test.py --self-test  checks that the checks catch faults
"""

import os
import re
import sys
import tempfile

# The folder a file lives in -> the folders its includes may name. A folder
# is meant without its subfolders: "core" is app/core, not app/core/posix.
# Core knows no front end and no platform folder; a platform folder knows
# its own layer and the same platform's folder of core; the front ends know
# core and themselves, never each other.
MAY_INCLUDE = {
    "core": {"core"},
    "core/posix": {"core", "core/posix"},
    "core/windows": {"core", "core/windows"},
    "cli": {"cli", "core"},
    "cli/posix": {"cli", "cli/posix", "core", "core/posix"},
    "cli/windows": {"cli", "cli/windows", "core", "core/windows"},
    "gui": {"gui", "core"},
    "win32": {"win32", "core"},
}

# Names from outside app/, and the only files that may include them. Only
# the cipher session calls the library (core links it PRIVATE, so no front
# end can reach its header).
OUTSIDE = {
    "quorvel.h": {"core/cipher_session.cpp"},
}

# Written into the build tree from a file of app/.
GENERATED = {"core/version.h": "core/version.h.in"}

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.MULTILINE)


def read_includes(app):
    """Every file under app (as a path relative to it) -> its quoted includes."""
    includes = {}
    for folder, _, names in os.walk(app):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                text = f.read().decode("latin-1")
            relative = os.path.relpath(path, app).replace(os.sep, "/")
            includes[relative] = INCLUDE.findall(text)
    return includes


def resolve(files, source, name):
    """The file of app/ that the compiler takes for name: beside the
    includer first, then from app/ (the include folder)."""
    beside = os.path.normpath(os.path.join(os.path.dirname(source), name)).replace(os.sep, "/")
    for candidate in (beside, name):
        if candidate in files:
            return candidate
        if candidate in GENERATED and GENERATED[candidate] in files:
            return GENERATED[candidate]
    return None


def unit(path):
    """A header and the file that implements it are one node: a header whose
    own .cpp includes what includes the header back is as much a knot as two
    headers that include each other, which #pragma once would hide."""
    if path.endswith(".in"):
        path = path[: -len(".in")]
    return os.path.splitext(path)[0]


def knots(edges):
    """The strongly connected parts of the graph with more than one node:
    each is a set of nodes that all reach one another (Tarjan)."""
    order, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        order[node] = low[node] = len(order)
        stack.append(node)
        on_stack.add(node)
        for target in sorted(edges.get(node, ())):
            if target not in order:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], order[target])
        if low[node] == order[node]:
            part = set()
            while True:
                member = stack.pop()
                on_stack.discard(member)
                part.add(member)
                if member == node:
                    break
            if len(part) > 1:
                found.append(part)

    for node in sorted(edges):
        if node not in order:
            visit(node)
    return found


def cycle_through(edges, part):
    """One cycle inside a knot, as nodes from its first back to it."""
    start = min(part)
    previous = {start: None}
    queue = [start]
    while queue:
        node = queue.pop(0)
        for target in sorted(edges.get(node, ()) & part):
            if target == start:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return path[::-1] + [start]
            if target not in previous:
                previous[target] = node
                queue.append(target)
    raise AssertionError("a knot without a cycle")


def check(app):
    """The problems of the tree under app, in words; empty when there are none."""
    includes = read_includes(app)
    problems = []
    edges = {}
    why = {}  # (from unit, to unit) -> the include line that makes the arrow
    for source in sorted(includes):
        folder = os.path.dirname(source)
        for name in includes[source]:
            target = resolve(includes, source, name)
            if target is None:
                if name in OUTSIDE:
                    if source not in OUTSIDE[name]:
                        problems.append(f"{source}: includes {name}, which only "
                                        f"{', '.join(sorted(OUTSIDE[name]))} may")
                else:
                    problems.append(f'{source}: includes "{name}", which is no file of app/')
                continue
            allowed = MAY_INCLUDE.get(folder)
            if allowed is None:
                problems.append(f"{source}: no rule for the folder {folder or '.'}")
            elif os.path.dirname(target) not in allowed:
                problems.append(f"{source}: includes {target}, outside "
                                f"{', '.join(sorted(allowed))}")
            start, end = unit(source), unit(target)
            if start != end:
                edges.setdefault(start, set()).add(end)
                why.setdefault((start, end), f"{source} includes {target}")
    for part in knots(edges):
        cycle = cycle_through(edges, part)
        steps = [why[(a, b)] for a, b in zip(cycle, cycle[1:])]
        problems.append("a cycle: " + " -> ".join(cycle) + "\n    " + "\n    ".join(steps))
    return problems, len(includes)


def self_test():
    """Small trees that each break one rule, and one that breaks none."""
    cases = {
        "a sound tree": ({
            "core/a.h": '#include "core/b.h"\n',
            "core/a.cpp": '#include "core/a.h"\n',
            "core/b.h": "",
            "core/cipher_session.cpp": '#include "quorvel.h"\n',
            "core/posix/a.cpp": '#include "core/a.h"\n',
            "cli/main.cpp": '#include "core/a.h"\n#include "main.h"\n',
            "cli/main.h": "",
        }, None),
        "two headers in a circle": ({
            "core/a.h": '#include "core/b.h"\n',
            "core/b.h": '#include "core/a.h"\n',
        }, "a cycle"),
        "a header whose own file includes what includes it": ({
            "core/a.h": "",
            "core/a.cpp": '#include "core/a.h"\n#include "core/b.h"\n',
            "core/b.h": '#include "core/a.h"\n',
        }, "a cycle"),
        "core reaching up to a front end": ({
            "core/a.h": '#include "cli/b.h"\n',
            "cli/b.h": "",
        }, "outside core"),
        "core reaching into its platform folder": ({
            "core/a.h": '#include "core/posix/b.h"\n',
            "core/posix/b.h": "",
        }, "outside core"),
        "one front end reaching into another": ({
            "gui/a.cpp": '#include "cli/b.h"\n',
            "cli/b.h": "",
        }, "outside core, gui"),
        "the other platform's folder": ({
            "cli/posix/a.cpp": '#include "core/windows/b.h"\n',
            "core/windows/b.h": "",
        }, "outside cli, cli/posix"),
        "the cipher's header outside the session": ({
            "cli/main.cpp": '#include "quorvel.h"\n',
        }, "which only core/cipher_session.cpp may"),
        "a name that is no file": ({
            "core/a.cpp": '#include "core/gone.h"\n',
        }, "no file of app/"),
        "a folder without a rule": ({
            "extra/a.cpp": '#include "core/a.h"\n',
            "core/a.h": "",
        }, "no rule for the folder extra"),
    }
    failed = 0
    for title, (tree, expected) in cases.items():
        with tempfile.TemporaryDirectory() as app:
            for path, text in tree.items():
                os.makedirs(os.path.join(app, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(app, path), "w") as f:
                    f.write(text)
            problems, _ = check(app)
        if expected is None:
            good = not problems
        else:
            good = len(problems) == 1 and expected in problems[0]
        if not good:
            failed += 1
            print(f"self-test '{title}': expected {expected!r}, got {problems}")
    return failed == 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        if not self_test():
            return 1
        print("ok: every broken tree is refused")
        return 0
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    problems, count = check(argv[1])
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"ok: {count} files, no include up or across a layer, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
