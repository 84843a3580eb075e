"""dolmer.exe under Wine in what only the Linux side can set up: a
pseudo-terminal, on which Wine gives the program a console; symbolic links,
which Wine cannot make itself, at the names the program looks at and at the
names dolmer-cut's new files take; and a German locale, which becomes the
user's language inside Wine.

    python3 windows_wine_host_test.py WINE DOLMER_EXE SYSTEM_TESTS_EXE SAMPLE
"""

import fcntl
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import unittest

WINE = sys.argv[1]
DOLMER, SYSTEM_TESTS, SAMPLE = (os.path.abspath(path) for path in sys.argv[2:5])
del sys.argv[1:5]

TIMEOUT_SECONDS = 300
# Wine's console draws with escape sequences: cursor shown and hidden,
# titles, modes.
ESCAPE_SEQUENCE = re.compile(rb"\x1b(\[[0-9;?]*[ -/]*[@-~]|\][^\x07\x1b]*(\x07|\x1b\\)|[()][0-9A-Z]|[=>])")

NAME = "m\u00fcsli\u5b57"
SAMPLE_REPORT_START = "cur : 00030 next : 00040 - length : 0010"


def environment(**changes):
    # Wine's error messages, where the run keeps them, land on standard
    # error, which the tests compare: a message there is a failure to see.
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    env.update(changes)
    return env


def run_on_terminal(arguments, folder, env=None):
    """Runs the command with standard input, output and error on a new
    pseudo-terminal; returns its exit status and what the terminal showed,
    escape sequences and carriage returns taken out, as text."""
    controller, terminal = os.openpty()
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 120, 0, 0))
    process = subprocess.Popen(arguments, cwd=folder, stdin=terminal, stdout=terminal,
                               stderr=terminal, env=env or environment(), start_new_session=True)
    os.close(terminal)
    shown = b""
    try:
        while select.select([controller], [], [], TIMEOUT_SECONDS)[0]:
            try:
                more = os.read(controller, 65536)
            except OSError:  # the terminal is gone with the last writer
                break
            if not more:
                break
            shown += more
    finally:
        os.close(controller)
    status = process.wait(TIMEOUT_SECONDS)
    return status, ESCAPE_SEQUENCE.sub(b"", shown).replace(b"\r", b"").decode("utf-8")


def run_redirected(arguments, folder, env=None):
    completed = subprocess.run(arguments, cwd=folder, capture_output=True, env=env or environment(),
                               timeout=TIMEOUT_SECONDS, check=False)
    return completed.returncode, completed.stdout.decode("utf-8"), completed.stderr.decode("utf-8")


class HostTestCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="dolmer-wine-host-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def put_sample(self, name):
        shutil.copyfile(SAMPLE, self.path(name))


class ConsoleOnAPseudoTerminal(HostTestCase):
    def test_names_beyond_ascii_come_out_as_their_utf8_text_encoded_once(self):
        self.put_sample(NAME + ".bin")
        status, shown = run_on_terminal([WINE, DOLMER, NAME + ".bin", NAME + "-missing.bin"],
                                        self.folder)
        self.assertEqual(status, 0, shown)
        lines = shown.splitlines()
        self.assertEqual(lines[0], SAMPLE_REPORT_START, shown)
        self.assertEqual(len(lines), 13, shown)
        self.assertTrue(lines[12].startswith("catch " + NAME + "-missing.bin: "), shown)
        self.assertTrue(os.path.exists(self.path(NAME + "12.m")))

    def test_the_console_path_inside_the_program(self):
        status, shown = run_on_terminal(
            [WINE, SYSTEM_TESTS, "--gtest_filter=WindowsConsoleOnAConsole.*"], self.folder)
        self.assertEqual(status, 0, shown)
        self.assertIn("[  PASSED  ] 4 tests.", shown)
        self.assertNotIn("SKIPPED", shown)


class LinksMadeOnTheHost(HostTestCase):
    """Wine shows a Unix symbolic link to a directory as a reparse point
    and follows one to a file itself."""

    def test_a_link_is_sized_as_what_it_leads_to(self):
        self.put_sample("sample.bin")
        os.symlink("sample.bin", self.path("link.bin"))
        os.symlink("gone.bin", self.path("dangling.bin"))
        os.mkdir(self.path("d"))
        self.put_sample(os.path.join("d", "inside.bin"))
        os.symlink("d", self.path("link-to-d"))

        status, out, err = run_redirected(
            [WINE, DOLMER, "link.bin", "dangling.bin", "link-to-d", "d", "missing.bin"],
            self.folder)

        self.assertEqual((status, err), (0, ""))
        lines = out.split("\r\n")
        self.assertEqual(lines[0], SAMPLE_REPORT_START, out)
        missing = lines[15]
        self.assertTrue(missing.startswith("catch missing.bin: "), out)
        self.assertEqual(lines[12:16], [
            "catch dangling.bin" + missing[len("catch missing.bin"):],
            "length too short!",
            "length too short!",
            missing,
        ], out)
        with open(self.path("link01.m"), "rb") as piece:
            self.assertEqual(len(piece.read()), 0x10)


class LinksAtAPieceName(HostTestCase):
    """dolmer-cut's new file at a name where a link made on the Linux side
    sits: the link is replaced, never what it leads to."""

    def test_the_link_is_replaced_and_nothing_is_written_through_one(self):
        with open(self.path("target.bin"), "wb") as target:
            target.write(b"target bytes")
        os.symlink("target.bin", self.path("link.m"))
        os.symlink("gone.bin", self.path("dangling.m"))
        os.mkdir(self.path("d"))
        os.symlink("d", self.path("dirlink.m"))

        windows_folder = "Z:" + self.folder.replace("/", "\\")
        status, out, _ = run_redirected(
            [WINE, SYSTEM_TESTS, "--gtest_filter=WindowsLinksFromTheHost.*"], self.folder,
            environment(DOLMER_HOST_LINKS=windows_folder))

        self.assertEqual(status, 0, out)
        self.assertIn("[  PASSED  ] 3 tests.", out)
        self.assertNotIn("SKIPPED", out)
        self.assertFalse(os.path.islink(self.path("link.m")))
        with open(self.path("link.m"), "rb") as piece:
            self.assertEqual(piece.read(), b"new bytes")
        with open(self.path("target.bin"), "rb") as target:
            self.assertEqual(target.read(), b"target bytes")
        self.assertEqual(os.readlink(self.path("dangling.m")), "gone.bin")
        self.assertFalse(os.path.lexists(self.path("gone.bin")))
        self.assertEqual(os.readlink(self.path("dirlink.m")), "d")
        self.assertEqual(os.listdir(self.path("d")), [])
        self.assertEqual(sorted(os.listdir(self.folder)),
                         ["d", "dangling.m", "dirlink.m", "link.m", "target.bin"])


class GermanUserLanguage(HostTestCase):
    def setUp(self):
        super().setUp()
        locales = self.path("locales")
        os.mkdir(locales)
        subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8",
                        os.path.join(locales, "de_DE.UTF-8")], capture_output=True, check=False)
        if not os.path.isdir(os.path.join(locales, "de_DE.UTF-8")):
            self.skipTest("no German locale can be made here (localedef, locales)")
        self.german = environment(LOCPATH=locales, LANG="de_DE.UTF-8", LC_ALL="de_DE.UTF-8")

    def test_system_texts_follow_the_users_language(self):
        _, english, _ = run_redirected([WINE, DOLMER, "missing.bin"], self.folder,
                                       environment(LANG="C.UTF-8", LC_ALL="C.UTF-8"))
        status, german, err = run_redirected([WINE, DOLMER, "missing.bin"], self.folder,
                                             self.german)
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(german.startswith("catch missing.bin: "), german)
        self.assertNotEqual(german, english)

        status, out, _ = run_redirected(
            [WINE, SYSTEM_TESTS, "--gtest_filter=WindowsUserLanguage.*"], self.folder, self.german)
        self.assertEqual(status, 0, out)
        self.assertIn("[  PASSED  ] 1 test.", out)
        self.assertNotIn("SKIPPED", out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
