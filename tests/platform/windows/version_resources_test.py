"""The version resource and the manifest of each built Windows program, read
back with wrestool on the Linux side: the structure Explorer's Details tab
and (Get-Item PROGRAM.exe).VersionInfo read, with the project's version.

    python3 version_resources_test.py WRESTOOL VERSION LICENSE PROGRAM.exe=DESCRIPTION...
"""

import os
import re
import struct
import subprocess
import sys
import unittest

WRESTOOL, VERSION, LICENSE = sys.argv[1:4]
PROGRAMS = dict(argument.split("=", 1) for argument in sys.argv[4:])
del sys.argv[1:]

FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD
TEXT_VALUE = 1  # wType of a value that is text


def resource(program, resource_type):
    return subprocess.run([WRESTOOL, "-x", "--raw", f"--type={resource_type}", "--name=1", program],
                          capture_output=True, check=True).stdout


def aligned(offset):
    return (offset + 3) & ~3


def parse_node(data, offset):
    """One node of a version resource: wLength, wValueLength, wType, the key
    in UTF-16 up to its terminating zero, the value and the children, each
    at a 32-bit boundary. Returns (key, value, children)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    at = aligned(key_end + 2)
    value_size = value_length * 2 if value_type == TEXT_VALUE else value_length
    value = data[at:at + value_size]
    at = aligned(at + value_size)
    children = []
    while at < end:
        child, child_end = parse_node(data, at)
        children.append(child)
        at = aligned(child_end)
    return (key, value, children), end


def copyright_line():
    with open(LICENSE, encoding="utf-8") as license_file:
        return next(line.strip() for line in license_file if line.startswith("Copyright "))


def text_of(value):
    return value.decode("utf-16-le").rstrip("\0")


class VersionResources(unittest.TestCase):
    def test_each_program_carries_its_description_the_product_and_the_version(self):
        parts = [int(part) for part in VERSION.split(".")] + [0] * 4
        major, minor, patch, tweak = parts[:4]
        for program, description in PROGRAMS.items():
            name = os.path.basename(program)
            with self.subTest(program=name):
                (key, fixed, children), _ = parse_node(resource(program, 16), 0)
                self.assertEqual(key, "VS_VERSION_INFO")
                signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from(
                    "<6I", fixed)
                self.assertEqual(signature, FIXED_FILE_INFO_SIGNATURE)
                self.assertEqual((file_ms, file_ls), (major << 16 | minor, patch << 16 | tweak))
                self.assertEqual((product_ms, product_ls), (file_ms, file_ls))

                blocks = {child[0]: child for child in children}
                tables = blocks["StringFileInfo"][2]
                self.assertEqual([table[0] for table in tables], ["040904B0"])
                strings = {entry[0]: text_of(entry[1]) for entry in tables[0][2]}
                self.assertEqual(strings["FileDescription"], description)
                self.assertEqual(strings["ProductName"], "dolmer")
                self.assertEqual(strings["FileVersion"], VERSION)
                self.assertEqual(strings["ProductVersion"], VERSION)
                self.assertEqual(strings["OriginalFilename"], name)
                self.assertEqual(strings["LegalCopyright"], copyright_line())
                # The translation names the string table's language and code page.
                translation = blocks["VarFileInfo"][2][0]
                self.assertEqual(translation[0], "Translation")
                self.assertEqual(struct.unpack("<HH", translation[1]), (0x0409, 1200))

    def test_each_manifest_carries_the_version(self):
        expected = ".".join((VERSION.split(".") + ["0"] * 4)[:4])
        for program in PROGRAMS:
            with self.subTest(program=os.path.basename(program)):
                manifest = resource(program, 24).decode("utf-8")
                identity = re.search(r"<assemblyIdentity [^>]*>", manifest)
                self.assertIsNotNone(identity, manifest)
                self.assertIn(f'version="{expected}"', identity.group(0))


if __name__ == "__main__":
    unittest.main()
