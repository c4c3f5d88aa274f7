"""tools/include-graph.py on small source trees made for each case."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "include-graph.py")


def run(files, *args):
    """Writes `files` (path below src -> text) into a fresh tree and runs the script over it."""
    with tempfile.TemporaryDirectory() as root:
        src = os.path.join(root, "src")
        for rel, text in files.items():
            path = os.path.join(src, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        os.makedirs(src, exist_ok=True)
        done = subprocess.run([sys.executable, SCRIPT, src, *args], capture_output=True, text=True)
        return done.returncode, done.stdout


def inc(*names):
    return "".join('#include "%s"\n' % n for n in names)


class Cycles(unittest.TestCase):
    def test_cycle_through_a_header_and_a_source_fails_and_names_the_lines(self):
        code, out = run({
            "input.hpp": inc("game_handler/replay.hpp"),
            "game_handler/replay.hpp": "",
            "game_handler.cpp": inc("game_handler.hpp", "input.hpp"),
            "game_handler.hpp": "",
        })
        self.assertEqual(code, 1, out)
        self.assertIn("cycle among game_handler, input", out)
        self.assertIn('input.hpp:1 includes game_handler/replay.hpp', out)
        self.assertIn('game_handler.cpp:2 includes input.hpp', out)

    def test_modules_by_path(self):
        # (files, cycle expected): what counts as one module decides what counts as a cycle.
        cases = [
            # One area's header and folder are one module: no cycle inside it.
            ({"asset_system.hpp": inc("asset_system/index.hpp"),
              "asset_system/index.hpp": inc("asset_system.hpp")}, None),
            # The version folders below compat are modules of their own.
            ({"compat/game21.cpp": inc("compat/game20/style.hpp"),
              "compat/game20/style.hpp": inc("compat/game21/x.hpp"),
              "compat/game21/x.hpp": ""}, "cycle among compat/game20, compat/game21"),
            # ... and so are compat's single files.
            ({"compat/numeric.hpp": inc("compat/game21.hpp"),
              "compat/game21.hpp": inc("compat/numeric.hpp")}, "cycle among compat/game21, compat/numeric"),
            # Relative includes resolve beside the including file first.
            ({"ui/screen.cpp": inc("../services.hpp"),
              "services.hpp": inc("ui/screen.hpp"),
              "ui/screen.hpp": ""}, "cycle among services, ui"),
            # Names that resolve nowhere (outside headers in quotes) and commented-out lines are no edges.
            ({"a.hpp": inc("b.hpp", "stb_image.h") + '// #include "b.hpp"\n',
              "b.hpp": '/* nothing */ // #include "a.hpp"\n'}, None),
            # A longer ring is found whole.
            ({"a.hpp": inc("b.hpp"), "b.hpp": inc("c.hpp"), "c.hpp": inc("a.hpp")}, "cycle among a, b, c"),
        ]
        for files, expected in cases:
            with self.subTest(files=sorted(files)):
                code, out = run(files)
                if expected is None:
                    self.assertEqual(code, 0, out)
                    self.assertIn("no cycles", out)
                else:
                    self.assertEqual(code, 1, out)
                    self.assertIn(expected, out)

    def test_known_cycles(self):
        legacy = {"compat/game192.cpp": inc("compat/game20/style.hpp"),
                  "compat/game20/style.hpp": "",
                  "compat/game20.cpp": inc("compat/game192/random.hpp"),
                  "compat/game192/random.hpp": ""}
        grown = dict(legacy)
        grown["compat/game20/style.hpp"] = inc("input.hpp")
        grown["input.hpp"] = inc("compat/game192.hpp")
        grown["compat/game192.hpp"] = ""
        known = ("--known-cycle", "compat/game192,compat/game20")
        code, out = run(legacy, *known)
        self.assertEqual(code, 0, out)
        self.assertIn("known cycle among compat/game192, compat/game20", out)
        # Grown by a module: fails as a cycle of its own.
        code, out = run(grown, *known)
        self.assertEqual(code, 1, out)
        self.assertIn("cycle among compat/game192, compat/game20, input", out)
        # Broken: the list is to be shortened.
        code, out = run({"compat/game192.cpp": inc("compat/game20/style.hpp"), "compat/game20/style.hpp": ""}, *known)
        self.assertEqual(code, 1, out)
        self.assertIn("take it off the list", out)

    def test_why_lists_every_include_of_an_edge(self):
        code, out = run({"ui.cpp": inc("input.hpp", "input/keys.hpp"), "input.hpp": "", "input/keys.hpp": ""},
                        "--why", "ui", "input")
        self.assertEqual(code, 0, out)
        self.assertEqual(out.splitlines(), ["ui.cpp:1 includes input.hpp", "ui.cpp:2 includes input/keys.hpp"])


if __name__ == "__main__":
    unittest.main()
