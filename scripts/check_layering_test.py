#!/usr/bin/env python3
"""The layering check against small trees, each with one include that breaks or keeps a rule.

A check that reads no includes at all would pass on the real tree forever: these rows make sure
each rule still fires, and that the window code keeps its Qt.
"""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layering  # noqa: E402

# name, file, include line, what the fault must say (None: no fault)
ROWS = [
    ("shared includes the scheduler", "shared/jobrecord/jobrecord.cpp",
     '#include "agent/schedule/schedule.h"', "shared/ is below agent/"),
    ("platform includes a window program to come", "platform/paths.h",
     '#include "viewer/logview.h"', "platform/ is below viewer/"),
    ("ui helper includes the help viewer", "platform/ui/messagebox.cpp",
     '#include "help/helpwindow.h"', "platform/ is below help/"),
    ("relative path up into batchclass", "shared/logfile/logfile.cpp",
     '#include "../../batchclass/batchclass.h"', "must not include batchclass/batchclass.h"),
    ("platform includes shared", "platform/root_test.cpp",
     '#include "shared/profile/profile.h"', "platform/ is below shared/"),
    ("ui helper includes shared", "platform/ui/windowposition.cpp",
     '#include "shared/profile/profile.h"', "platform/ is below shared/"),
    ("stored frame includes the profile", "storedframe/storedframe.cpp",
     '#include "shared/profile/profile.h"', None),
    ("Qt in the stored frame", "storedframe/storedframe.cpp", "#include <QWidget>", None),
    ("ui helper includes the stored frame", "platform/ui/messagebox.cpp",
     '#include "storedframe/storedframe.h"', "platform/ is below storedframe/"),
    ("shared includes the command", "shared/desktop/desktop.cpp",
     '#include "qvbatch/command.h"', "shared/ is below qvbatch/"),
    ("Qt in the command", "qvbatch/main.cpp", "#include <QString>", "<QString>"),
    ("shared includes platform", "shared/profile/profile.cpp", '#include "platform/root.h"', None),
    ("Qt in shared", "shared/settings/settings.h", "#include <QString>", "<QString>"),
    ("Qt module path in the scan worker", "agent/scan/scanworker.cpp",
     "#include <QtCore/QThread>", "<QtCore/QThread>"),
    ("spaced directive in the scheduler", "agent/schedule/schedule.cpp", "#  include <QDate>",
     "<QDate>"),
    ("Qt through a ui header", "logwriter/main.cpp", '#include "platform/ui/messagebox.h"',
     "platform/ui/messagebox.h -> <QMessageBox>"),
    ("Qt through two headers", "batchclass/batchclass.cpp", '#include "agent/timekeepwindow.h"',
     "agent/timekeepwindow.h -> platform/ui/messagebox.h -> <QMessageBox>"),
    ("Qt in the benchmarks", "bench/log_bench.cpp", "#include <QElapsedTimer>",
     "<QElapsedTimer>"),
    ("Qt in the bare window of the benchmarks", "bench/barewindow.cpp",
     "#include <QMainWindow>", None),
    ("Qt in the plain test main", "testsupport/test_main.cpp", "#include <QCoreApplication>",
     "<QCoreApplication>"),
    ("Qt in the widget test main", "testsupport/qt_test_main.cpp", "#include <QApplication>",
     None),
    ("Qt in the agent window", "agent/timekeepwindow.cpp", "#include <QSpinBox>", None),
    ("Qt in the agent program", "agent/timekeep.cpp", '#include "agent/timekeepwindow.h"',
     "agent/timekeepwindow.h -> platform/ui/messagebox.h -> <QMessageBox>"),
    ("Qt in the log viewer program", "viewer/qv_view.cpp", "#include <QGuiApplication>",
     "<QGuiApplication>"),
    ("Qt through a window header in the log viewer program", "viewer/qv_view.cpp",
     '#include "agent/timekeepwindow.h"',
     "agent/timekeepwindow.h -> platform/ui/messagebox.h -> <QMessageBox>"),
    ("Qt in the log viewer's window part", "viewer/viewerwindowpart.cpp",
     "#include <QApplication>", None),
    ("Qt in the help viewer test", "help/help_test.cpp", "#include <QTextBrowser>", None),
    ("Qt in a window program to come", "setup/notebook.cpp", "#include <QTabWidget>", None),
    ("Qt in the installer window", "installer/installdialog.cpp", "#include <QDialog>", None),
    ("Qt in the start-up file rewrite", "installer/startupfiles/startupfiles.cpp",
     "#include <QString>", "<QString>"),
    ("Qt through a window header in the launchers", "installer/launchers/launchers.cpp",
     '#include "agent/timekeepwindow.h"', "platform/ui/messagebox.h -> <QMessageBox>"),
    ("system header in platform", "platform/clock.cpp", "#include <ctime>", None),
    ("the core reads the profile", "agent/schedule/schedule.cpp",
     '#include "shared/profile/profile.h"', "the scheduling core reads nothing itself"),
    ("the core gathers its own inputs", "agent/schedule/decision.cpp",
     '#include "agent/inputs/inputs.h"', "must not include agent/inputs/inputs.h"),
    ("the core reads the record layout", "agent/schedule/schedule.cpp",
     '#include "shared/jobrecord/jobrecord.h"', None),
    ("libical in the command", "qvbatch/settings.cpp", "#include <libical/ical.h>",
     "libical belongs to the iCalendar module, not here: <libical/ical.h>"),
    ("libical in the front of the iCalendar reading", "shared/icalendar/icalendar.cpp",
     "#include <libical/ical.h>", "<libical/ical.h>"),
    ("libical's plain header in the agent", "agent/scan/scanworker.cpp", "#include <ical.h>",
     "<ical.h>"),
    ("libical in the iCalendar module", "shared/icalendar/icalendarparse.cpp",
     "#include <libical/ical.h>", None),
]


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "a", encoding="utf-8") as f:
        f.write(text + "\n")


class CheckLayeringTest(unittest.TestCase):
    def test_rows(self):
        for name, path, line, expected in ROWS:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write(root, "platform/root.h", "#pragma once")
                write(root, "shared/profile/profile.h", '#include "platform/root.h"')
                write(root, "platform/ui/messagebox.h", "#include <QMessageBox>")
                write(root, "agent/timekeepwindow.h", '#include "platform/ui/messagebox.h"')
                write(root, path, line)
                faults, _ = check_layering.check(root)
                if expected is None:
                    self.assertEqual(faults, [])
                else:
                    self.assertEqual(len(faults), 1, faults)
                    self.assertTrue(faults[0].startswith(f"{path}:"), faults[0])
                    self.assertIn(expected, faults[0])

    def test_build_folder_inside_the_tree_is_skipped(self):
        with tempfile.TemporaryDirectory() as root:
            write(root, "platform/root.h", "#pragma once")
            write(root, "shared/profile/profile.h", "#pragma once")
            write(root, "build-rel/CMakeCache.txt", "")
            write(root, "build-rel/platform/ui/qv_ui_autogen/moc.cpp", "#include <QObject>")
            self.assertEqual(check_layering.main(["check_layering.py", root]), 0)

    def test_folder_without_the_modules_fails(self):
        with tempfile.TemporaryDirectory() as root:
            self.assertEqual(check_layering.main(["check_layering.py", root]), 2)


if __name__ == "__main__":
    unittest.main()
