#!/usr/bin/env python3
"""The house rules check run on small trees of sources and target lists: each
case is one breach the check must print exactly once (or none), run as ctest's
house_rules_test."""

import os
import subprocess
import sys
import tempfile
import unittest

RULES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "house_rules.py")

# name, files {path: text}, target lines (name, folder, type, links),
# the breach printed (None: the tree keeps the rules).
CASES = [
    ("allowed include and link",
     {"encoder/cli/main.cpp": '#include "encoder/core/batch_run.h"\n#include <QString>\n'},
     [("sornavi_batch", "encoder/cli", "EXECUTABLE", "encoder_core;$<LINK_ONLY:linetext>"),
      ("encoder_core", "encoder/core", "STATIC_LIBRARY", "Qt6::Core"),
      ("linetext", "platform/linetext", "STATIC_LIBRARY", "")],
     None),
    ("widgets header with angle brackets",
     {"encoder/core/a.cpp": "#include <QtWidgets/QWidget>\n"}, [],
     "encoder/core/a.cpp: #include <QtWidgets/QWidget>: encoder/core has no widgets"),
    ("widgets header with quotes",
     {"encoder/core/a.cpp": '#include "QtWidgets/QWidget"\n'}, [],
     'encoder/core/a.cpp: #include "QtWidgets/QWidget": encoder/core has no widgets'),
    ("header of ours with angle brackets",
     {"encoder/cli/a.cpp": "#include <encoder/core/batch_run.h>\n"}, [],
     "encoder/cli/a.cpp: #include <encoder/core/batch_run.h>: a header of ours is included "
     "with quotes"),
    ("header of ours with angle brackets, outside the row",
     {"encoder/cli/a.cpp": "#include <platform/process/thread_priority.h>\n"}, [],
     "encoder/cli/a.cpp: #include <platform/process/thread_priority.h>: a header of ours is "
     "included with quotes; encoder/cli may not use platform/process"),
    ("header of ours with quotes, outside the row",
     {"encoder/cli/a.cpp": '#include "platform/process/thread_priority.h"\n'}, [],
     'encoder/cli/a.cpp: #include "platform/process/thread_priority.h": encoder/cli may not '
     "use platform/process"),
    ("include climbing with ..",
     {"encoder/cli/a.cpp": '#include "../core/batch_run.h"\n'}, [],
     'encoder/cli/a.cpp: #include "../core/batch_run.h": includes are written from the '
     "repository root, never climbing with .."),
    ("the same include twice",
     {"encoder/core/a.cpp": "#if A\n#include <QWidget>\n#else\n#include <QWidget>\n#endif\n"},
     [], "encoder/core/a.cpp: #include <QWidget>: encoder/core has no widgets"),
    ("widgets reached through a link",
     {}, [("setup_engine", "setup/engine", "STATIC_LIBRARY", "Qt6::Core;prompter"),
          ("prompter", "platform/prompter", "STATIC_LIBRARY", "Qt6::Widgets")],
     "setup_engine (setup/engine) reaches Qt6::Widgets through its links: setup/engine has "
     "no widgets"),
    ("widgets reached through a LINK_ONLY link",
     {}, [("setup_engine", "setup/engine", "STATIC_LIBRARY",
           "Qt6::Core;prompter_interface;$<LINK_ONLY:prompter>"),
          ("prompter_interface", "platform/prompter", "STATIC_LIBRARY", "Qt6::Core"),
          ("prompter", "platform/prompter", "STATIC_LIBRARY", "prompter_interface;Qt6::Widgets")],
     "setup_engine (setup/engine) reaches Qt6::Widgets through its links: setup/engine has "
     "no widgets"),
    ("a private link outside the row, in both lists",
     {}, [("batch_face", "encoder/cli", "STATIC_LIBRARY", "encoder_app;$<LINK_ONLY:encoder_app>"),
          ("encoder_app", "encoder/app", "STATIC_LIBRARY", "")],
     "batch_face (encoder/cli) links encoder_app: encoder/cli may not use encoder/app"),
    ("product code linking test support",
     {}, [("encoder_core", "encoder/core", "STATIC_LIBRARY", "testsupport"),
          ("testsupport", "testsupport", "STATIC_LIBRARY", "")],
     "encoder_core (encoder/core) links testsupport: no product code links test support"),
]


def run_rules(files, targets):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        targets_file = os.path.join(root, "targets.txt")
        with open(targets_file, "w", encoding="utf-8") as f:
            f.writelines("\t".join(line) + "\n" for line in targets)
        done = subprocess.run([sys.executable, RULES, root, targets_file],
                              capture_output=True, text=True, check=False)
        return done.returncode, done.stdout.splitlines()


class HouseRules(unittest.TestCase):
    def test_cases(self):
        for name, files, targets, breach in CASES:
            with self.subTest(name):
                code, lines = run_rules(files, targets)
                self.assertEqual(lines, [breach] if breach else [])
                self.assertEqual(code, 1 if breach else 0)


if __name__ == "__main__":
    unittest.main()
