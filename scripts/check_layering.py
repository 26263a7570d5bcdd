#!/usr/bin/env python3
"""Checks the include lines of the source tree against the layering in README.md (Layering).

Usage: check_layering.py SOURCE_DIR
Prints one line per offending include and exits with 1; exits with 0 when every include points
down the layers, Qt stays in the window code and libical in the iCalendar module; 2 when
SOURCE_DIR is not the project.
"""

import collections
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".cxx", ".inl", ".ipp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# <QWidget>, <QtCore/QString>, <QtWidgets>; the project's own files are all lower case.
QT_HEADER = re.compile(r"^Q[A-Za-z]")

LOWER = ("platform/", "shared/")
HIGHER = ("storedframe/", "agent/", "batchclass/", "qvbatch/", "logwriter/", "help/", "viewer/",
          "setup/", "installer/")
# The window code: the Qt helpers, the window programs, the main of the widget tests and the bare
# Qt window that the agent window's start is measured against.
QT_ALLOWED = ("platform/ui/", "storedframe/", "help/", "viewer/", "setup/", "installer/",
              "testsupport/qt_test_main.cpp", "bench/barewindow.cpp")


# The scheduling core is given what it reads: it includes neither the profile, nor the record store,
# nor the settings' profile reading, nor the file search's calls (only its types, through
# platform/filesearch.h).
PURE_CORE = "agent/schedule/"
PURE_CORE_REFUSES = ("shared/profile/", "shared/recordstore/", "shared/settings/",
                     "shared/desktop/", "agent/inputs/")


# The installer's libraries under installer/ are plain code below its window program.
QT_FREE_INSIDE = ("installer/startupfiles/", "installer/recordupgrade/", "installer/launchers/",
                  "installer/filecopy/", "installer/pass/")


# Programs whose window is a program of its own (platform/windowpart.h): they stay Qt-free, so
# that their modes without a window load none of it.
QT_FREE_PROGRAMS = ("agent/timekeep.cpp", "viewer/qv_view.cpp")


# libical, and the ICU libraries it brings, stay in the module icalendar.so that qvbatch loads for an
# import: anywhere else they would be mapped by every start of qvbatch, every run of a job.
LIBICAL_HEADER = re.compile(r"^(libical/|libical-glib/|ical\.h$)")
LIBICAL_ALLOWED = ("shared/icalendar/icalendarparse.cpp",)


def qt_allowed(path):
    if path in QT_FREE_PROGRAMS:
        return False
    # Only the top of agent/ is the timekeep window program; its libraries below stay Qt-free.
    if path.startswith("agent/") and path.count("/") == 1:
        return True
    if path.startswith(QT_FREE_INSIDE):
        return False
    return path.startswith(QT_ALLOWED)


def source_files(root):
    for directory, dirs, files in os.walk(root):
        # Build folders inside the tree hold generated moc files, not the project's code.
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and not os.path.isfile(
            os.path.join(directory, d, "CMakeCache.txt")))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")


def resolve(root, path, bracket, name):
    """The project file an include names, relative to root, or None for a system header."""
    beside = os.path.normpath(os.path.join(os.path.dirname(path), name)).replace(os.sep, "/")
    from_root = os.path.normpath(name).replace(os.sep, "/")
    candidates = [beside, from_root] if bracket == '"' else [from_root]
    for rel in candidates:
        if not rel.startswith("../") and os.path.isfile(os.path.join(root, rel)):
            return rel
    # A header not written yet still belongs to its module folder (a window program to come).
    for rel in reversed(candidates):
        if rel.startswith(LOWER + HIGHER + ("testsupport/",)):
            return rel
    return None


def read_includes(root, path):
    includes = []
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if match:
                bracket, name = match.groups()
                includes.append((number, name, resolve(root, path, bracket, name)))
    return includes


def check(root):
    """The faults as 'path:line: message' strings in file order, and the number of files read."""
    files = list(source_files(root))
    includes = {path: read_includes(root, path) for path in files}

    def chain_to(start, system_header):
        """The shortest way start brings in a system header that system_header matches:
        [start, ..., "<name>"], or [] when it does not."""
        came_from = {start: None}
        queue = collections.deque([start])
        while queue:
            header = queue.popleft()
            for _, name, target in includes.get(header, []):
                if target is None and system_header.match(name):
                    chain = [f"<{name}>"]
                    while header is not None:
                        chain.insert(0, header)
                        header = came_from[header]
                    return chain
                if target is not None and target not in came_from:
                    came_from[target] = header
                    queue.append(target)
        return []

    def chain(name, target, system_header):
        if target is None:
            return [f"<{name}>"] if system_header.match(name) else []
        return chain_to(target, system_header)

    faults = []
    for path in files:
        for number, name, target in includes[path]:
            where = f"{path}:{number}:"
            top = path.split("/")[0]
            if target is not None and path.startswith(LOWER) and target.startswith(HIGHER):
                faults.append(f"{where} {top}/ is below {target.split('/')[0]}/ and must not "
                              f"include {target}")
            elif (target is not None and path.startswith("platform/")
                  and target.startswith("shared/")):
                faults.append(f"{where} platform/ is below shared/ and must not include {target}")
            if (target is not None and path.startswith(PURE_CORE)
                    and target.startswith(PURE_CORE_REFUSES)):
                faults.append(f"{where} the scheduling core reads nothing itself and must not "
                              f"include {target}")
            if path not in LIBICAL_ALLOWED:
                libical = chain(name, target, LIBICAL_HEADER)
                if libical:
                    faults.append(f"{where} libical belongs to the iCalendar module, not here: "
                                  + " -> ".join(libical))
            if qt_allowed(path):
                continue
            qt = chain(name, target, QT_HEADER)
            if qt:
                faults.append(f"{where} Qt belongs to the window code, not here: "
                              + " -> ".join(qt))
    return faults, len(files)


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = os.path.abspath(argv[1])
    # A wrong folder would have nothing to break the rules and pass.
    if not all(os.path.isdir(os.path.join(root, d)) for d in ("platform", "shared")):
        print(f"check_layering: {root} holds no platform/ and shared/", file=sys.stderr)
        return 2
    faults, count = check(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) break the layering (README.md, Layering)")
        return 1
    print(f"layering holds in {count} files")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
