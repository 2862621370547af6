#!/usr/bin/python3
"""The Wayland road's unprivileged user runs it from a copy it can read: the harness and the
programs of a build kept under a private folder, as a checkout in a home of mode 0700 is.
Needs root, as the road does to make that user; exits 77 (skipped) without it."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from road import wayland  # noqa: E402

SKIPPED = 77


def as_desktop_user(*command):
    return subprocess.run(["runuser", "-u", wayland.USER, "--", *command],
                          capture_output=True, text=True)


class RoadCopy(unittest.TestCase):
    def setUp(self):
        self.private = tempfile.mkdtemp(prefix="skerrow-private-")
        os.chmod(self.private, 0o700)
        self.build = os.path.join(self.private, "build")
        for program in wayland.PROGRAMS:
            path = os.path.join(self.build, program)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(f"#!/bin/sh\necho {os.path.basename(program)}\n")
            os.chmod(path, 0o755)
        self.copy = None

    def tearDown(self):
        shutil.rmtree(self.private, ignore_errors=True)
        if self.copy:
            shutil.rmtree(self.copy, ignore_errors=True)

    def test_the_desktop_user_reads_the_harness_and_runs_the_programs_from_the_copy(self):
        wayland.ensure_user()
        # What the user met before: a build it cannot even look into.
        closed = as_desktop_user("test", "-x", os.path.join(self.build, "bin", "skerrow"))
        self.assertNotEqual(closed.returncode, 0)

        self.copy = wayland.copy_for_desktop_user(self.build)
        for script in ("road_test.py", "devserver.py", os.path.join("road", "wayland.py")):
            path = os.path.join(self.copy, "e2e", script)
            self.assertEqual(as_desktop_user("test", "-r", path).returncode, 0, path)
        for program in wayland.PROGRAMS:
            ran = as_desktop_user(os.path.join(self.copy, "build", program))
            self.assertEqual(ran.stdout.strip(), os.path.basename(program), ran.stderr)


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("needs root to make the desktop's user")
        sys.exit(SKIPPED)
    unittest.main()
