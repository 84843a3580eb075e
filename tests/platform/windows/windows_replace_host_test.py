"""dolmer-pack.exe's replace under Wine, driven from the Linux side: an
interrupt in the middle of a large pack, a container held open by another
program, a read-only container, long names, device names and streams.

    python3 windows_replace_host_test.py WINE DOLMER_PACK DOLMER_LIST DOLMER HOLD_OPEN
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

WINE = sys.argv[1]
DOLMER_PACK, DOLMER_LIST, DOLMER, HOLD_OPEN = (os.path.abspath(path) for path in sys.argv[2:6])
del sys.argv[1:6]

TIMEOUT_SECONDS = 300
# Twelve sparse pieces of 320 MiB: 3.75 GiB to pack, below the 4 GiB limit,
# which takes Wine seconds to write while the test stops it within its
# first megabytes. Sparse, they cost no disk; the temporary file only what
# was written before the stop.
LARGE_PIECE = 320 << 20


def environment():
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    return env


def run(arguments, folder):
    completed = subprocess.run([WINE] + arguments, cwd=folder, capture_output=True,
                               env=environment(), timeout=TIMEOUT_SECONDS, check=False)
    return (completed.returncode, completed.stdout.decode("utf-8"),
            completed.stderr.decode("utf-8").replace("\r\n", "\n"))


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="dolmer-replace-host-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def put(self, name, data):
        with open(self.path(name), "wb") as out:
            out.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as source:
            return source.read()

    def put_pieces(self, base, sizes=None):
        """Twelve pieces of a few bytes each, or sparse pieces of the given
        sizes; the bytes the container then holds."""
        packed = b""
        offsets = [48]
        for k in range(1, 13):
            name = "%s%02d.m" % (base, k)
            if sizes:
                with open(self.path(name), "wb") as piece:
                    piece.truncate(sizes[k - 1])
            else:
                self.put(name, bytes([k]) * k)
                packed += bytes([k]) * k
            offsets.append(offsets[-1] + (sizes[k - 1] if sizes else k))
        table = b"".join(offset.to_bytes(4, "big") for offset in offsets[:12])
        return table + packed

    def temporary_files(self):
        return sorted(name for name in os.listdir(self.folder) if name.startswith("~dolmer-"))


class Interrupted(Folder):
    """The new file is marked for deletion until just before its rename:
    however the program ends, the system removes it."""

    def interrupt_with(self, ending):
        self.put_pieces("big", [LARGE_PIECE] * 12)
        self.put("big.bin", b"old container")
        before = sorted(os.listdir(self.folder))
        process = subprocess.Popen([WINE, DOLMER_PACK, "big.bin"], cwd=self.folder,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   env=environment())
        self.addCleanup(process.stderr.close)
        started = time.monotonic()
        written = []
        # Whatever new file the pack writes, under whatever name.
        while not written and process.poll() is None:
            written = [name for name in os.listdir(self.folder)
                       if name not in before and os.path.getsize(self.path(name)) > 0]
            if time.monotonic() - started > TIMEOUT_SECONDS:
                break
            time.sleep(0.002)
        self.assertIsNone(process.poll(), "the pack ended before it could be stopped")
        # Stopped where it is, so the signal meets a pack under way. The
        # process is the Windows program itself: Wine's loader runs it in the
        # process it was started as, and the Wine server is not its child.
        os.kill(process.pid, signal.SIGSTOP)
        self.assertTrue(written, "no new file was written")
        self.assertEqual(self.read("big.bin"), b"old container",
                         "the pack ended before it could be stopped")
        self.assertLess(os.path.getsize(self.path(written[0])), 12 * LARGE_PIECE)
        os.kill(process.pid, ending)
        os.kill(process.pid, signal.SIGCONT)
        process.wait(TIMEOUT_SECONDS)
        # The Wine server closes what an ended process held, and so removes
        # the file marked for deletion, when its own loop comes to the end,
        # which on a loaded machine may be after the wait returns (2 of 32
        # runs on 2 busy cores). A program started and ended afterwards is
        # served after that.
        run([DOLMER_PACK, "--version"], self.folder)

        self.assertEqual(sorted(os.listdir(self.folder)), before)
        self.assertEqual(self.read("big.bin"), b"old container")

    # Ctrl+C on the terminal Wine runs on.
    def test_sigint(self):
        self.interrupt_with(signal.SIGINT)

    # The terminal, Wine's console, closed.
    def test_sighup(self):
        self.interrupt_with(signal.SIGHUP)

    def test_sigterm(self):
        self.interrupt_with(signal.SIGTERM)

    # Ended from outside, with no chance to clean up.
    def test_sigkill(self):
        self.interrupt_with(signal.SIGKILL)


class Refused(Folder):
    def test_a_container_held_open_by_another_program_is_waited_on_and_left(self):
        self.put_pieces("c")
        self.put("c.bin", b"old container")
        holder = subprocess.Popen([WINE, HOLD_OPEN, "c.bin", "read"], cwd=self.folder,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  env=environment())
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            status, _, err = run([DOLMER_PACK, "c.bin"], self.folder)
        finally:
            holder.stdin.close()
            holder.wait(TIMEOUT_SECONDS)
            holder.stdout.close()
        self.assertEqual((status, err),
                         (1, "dolmer-pack: c.bin: replacing the container: in use by another "
                             "program\n"))
        self.assertEqual(self.read("c.bin"), b"old container")
        self.assertEqual(self.temporary_files(), [])

    # Wine shows a file without write permission as read-only.
    def test_a_read_only_container_is_refused_at_once(self):
        self.put_pieces("ro")
        self.put("ro.bin", b"read-only")
        os.chmod(self.path("ro.bin"), 0o444)
        status, _, err = run([DOLMER_PACK, "ro.bin"], self.folder)
        self.assertEqual((status, err),
                         (1, "dolmer-pack: ro.bin: replacing the container: read-only\n"))
        self.assertEqual(self.read("ro.bin"), b"read-only")
        self.assertEqual(self.temporary_files(), [])

    def test_device_names_are_no_regular_files(self):
        names = ["aux.bin", "nul.bin", "con.bin"]
        for name in names:
            self.put_pieces(name.split(".")[0])
        status, out, err = run([DOLMER_PACK] + names, self.folder)
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err.splitlines(),
                         ["dolmer-pack: %s: not a regular file" % name for name in names])
        self.assertEqual(self.temporary_files(), [])

    def test_a_stream_is_refused(self):
        self.put("data", b"a file")
        self.put_pieces("data")
        status, _, err = run([DOLMER_PACK, "data:s"], self.folder)
        self.assertEqual((status, err), (1, "dolmer-pack: data:s: a stream cannot be replaced\n"))
        self.assertEqual(self.read("data"), b"a file")


class LongNames(Folder):
    """A container name of 250 characters in a path past MAX_PATH: packed,
    listed and cut again."""

    def test_a_container_name_of_250_characters(self):
        base = "n" * 246
        deep = os.path.join(self.folder, "f" * 40)
        os.mkdir(deep)
        self.folder = deep
        packed = self.put_pieces(base)
        name = base + ".bin"
        self.assertGreater(len(os.path.join(deep, name)), 260)

        status, out, err = run([DOLMER_PACK, name], deep)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(len(out.splitlines()), 12)
        self.assertEqual(self.read(name), packed)
        self.assertEqual(self.temporary_files(), [])

        status, _, err = run([DOLMER_LIST, name], deep)
        self.assertEqual((status, err), (0, ""))
        for k in range(1, 13):
            os.remove(self.path("%s%02d.m" % (base, k)))
        status, out, err = run([DOLMER, name], deep)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(self.read(base + "12.m"), bytes([12]) * 12)


if __name__ == "__main__":
    unittest.main(verbosity=2)
