#!/usr/bin/env python3
"""Runs scripts/check-floors on small fixture trees: each case is a tree of files and the lines the check must
print (each expected text must appear in the output) and its exit code."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../scripts/check-floors")

TABLE = """\
floor base
  lib lib_base*
  path base/
floor middle
  lib lib_middle
  path middle/ base/moved/
floor top
  lib lib_top
  path top/
"""

LIBRARIES = {
    "base/CMakeLists.txt": "yv_add_folder_library(lib_base PRIVATE_LIBS fmt::fmt)\n",
    "middle/CMakeLists.txt": "yv_add_folder_library(lib_middle\n  PUBLIC_LIBS lib_base\n  PRIVATE_LIBS Threads::Threads)\n",
    "top/CMakeLists.txt": "yv_add_library(lib_top SOURCES Top.cpp PUBLIC_LIBS lib_middle lib_base)\n",
}

SOURCES = {
    "base/Base.h": "#pragma once\n",
    "base/moved/Moved.h": "#pragma once\n#include \"base/Base.h\"\n",
    "middle/Middle.h": "#pragma once\n#include \"base/Base.h\"\n#include <string>\n",
    "middle/Middle.cpp": "#include \"middle/Middle.h\"\n#include \"base/moved/Moved.h\"\n",
    "top/Top.cpp": "#include \"middle/Middle.h\"\n#include \"base/Base.h\"\n",
    # Tests and benchmarks stand above every floor.
    "tests/TopTest.cpp": "#include \"top/Top.h\"\n",
}

CASES = [
    # (name, files added or replaced, exit code, texts the output must hold)
    ("allowed includes and links", {}, 0,
     ["3 floors in 4 folders, 0 allowances, no include from a folder into a higher floor's folder"]),
    ("an upward include", {"base/Base.cpp": "#include \"base/Base.h\"\n\n#include \"top/Top.h\"\n"}, 1,
     ["base/Base.cpp:3: includes top/Top.h: floor base reaches up to floor top",
      "1 includes from 1 folders into higher floors' folders: base/"]),
    ("an include of a sub-folder that is a higher floor",
     {"base/Other.cpp": "#include \"base/moved/Moved.h\"\n"}, 1,
     ["base/Other.cpp:1: includes base/moved/Moved.h: floor base reaches up to floor middle"]),
    ("the includes of each folder by the floors they reach", {"args+": ["--folders"]}, 0,
     ["base/moved/                              middle                        0      1      0",
      "top/                                     top                           0      2      0"]),
    ("a file glob in the table", {"floors.txt+": "floor stray\n  lib lib_stray\n  path base/Base*\n"}, 2,
     ["floor stray names 'base/Base*': a floor's paths are folders"]),
    ("a folder on two floors", {"floors.txt+": "floor stray\n  lib lib_stray\n  path top/\n"}, 2,
     ["folder top/ is on floors top and stray"]),
    ("an upward include the table allows",
     {"base/Base.cpp": "#include \"top/Top.h\"\n", "floors.txt+": "allow base/Base.cpp -> top/*\n"}, 0,
     ["1 allowances, no include from a folder into a higher floor's folder"]),
    ("an allowance no longer needed", {"floors.txt+": "allow base/Base.cpp -> top/*\n"}, 0,
     ["note: allowance base/Base.cpp -> top/* is no longer needed"]),
    ("an upward link",
     {"base/CMakeLists.txt": "yv_add_folder_library(lib_base\n  PUBLIC_LIBS fmt::fmt\n  PRIVATE_LIBS lib_middle)\n"}, 1,
     ["base/CMakeLists.txt:3: library lib_base links lib_middle: floor base reaches up to floor middle",
      "link cycle: lib_base -> lib_middle -> lib_base"]),
    ("an upward link the table allows, left out of the cycles",
     {"base/CMakeLists.txt": "yv_add_folder_library(lib_base PRIVATE_LIBS lib_middle)\n",
      "floors.txt+": "allow lib_base -> lib_mid*\n"}, 0, ["1 allowances, no include from a folder into a higher"]),
    ("a cycle within one floor",
     {"base/CMakeLists.txt": "yv_add_folder_library(lib_base PUBLIC_LIBS lib_base_io)\n"
                             "yv_add_library(lib_base_io SOURCES Io.cpp)\n"
                             "target_link_libraries(lib_base_io PRIVATE lib_base)\n"}, 1,
     ["link cycle: lib_base -> lib_base_io -> lib_base"]),
    ("a library on no floor", {"top/CMakeLists.txt": "yv_add_library(lib_stray SOURCES Top.cpp)\n"}, 1,
     ["top/CMakeLists.txt:1: library lib_stray is on no floor of the table"]),
    ("a table it cannot read", {"floors.txt+": "floor\n"}, 2, ["cannot read 'floor'"]),
]


def write_tree(root, changes):
    files = dict(LIBRARIES, **SOURCES)
    files["cmake/floors.txt"] = TABLE + changes.get("floors.txt+", "")
    files.update({path: text for path, text in changes.items() if not path.endswith("+")})
    for path, text in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w", encoding="utf-8") as out:
            out.write(text)


class CheckFloorsTest(unittest.TestCase):
    def test_cases(self):
        for name, changes, code, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_tree(root, changes)
                run = subprocess.run([sys.executable, CHECK, *changes.get("args+", []), root], capture_output=True,
                                     text=True, timeout=30)
                output = run.stdout + run.stderr
                self.assertEqual(run.returncode, code, output)
                for text in expected:
                    self.assertIn(text, output)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
