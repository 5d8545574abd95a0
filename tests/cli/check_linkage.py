#!/usr/bin/env python3
"""The shipped library exports exactly the public interface, and the tool is its customer: it loads
the shared library and carries none of the library's code of its own."""

import argparse
import pathlib
import re
import subprocess
import sys
import unittest

# Every function the header declares, and the two assignment operators of CQuill.
EXPORTS = {
    "ExportToFile", "ImportToDB",
    "_ZN6CQuillaSERKS_", "_ZN6CQuillaSEOS_",
    "ExportToFileEx", "ImportToDBEx", "InspectTextFile",
}
OPTIONS = None


def tool_output(*args):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, text=True).stdout


def pe_exports(dump):
    table = dump.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
    return set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)$", table, re.M))


class LinkageTest(unittest.TestCase):
    windows = property(lambda self: OPTIONS.library.endswith(".dll"))

    def test_library_exports_exactly_the_interface(self):
        if self.windows:
            exported = pe_exports(tool_output(OPTIONS.objdump, "-p", OPTIONS.library))
        else:
            lines = tool_output(OPTIONS.nm, "-D", "--defined-only", OPTIONS.library).splitlines()
            exported = {line.split()[-1] for line in lines if line.strip()}
        self.assertEqual(exported, EXPORTS)

    def test_tool_loads_the_shared_library(self):
        dump = tool_output(OPTIONS.objdump, "-p", OPTIONS.tool)
        if self.windows:
            needed = re.findall(r"DLL Name: (\S+)", dump)
            self.assertIn("lexiport.dll", needed)
        else:
            needed = re.findall(r"NEEDED\s+(\S+)", dump)
            self.assertIn("liblexiport.so.1", needed)

    def test_tool_carries_none_of_the_librarys_code(self):
        # The library's code lives in namespace lexiport; the tool's own in lexiport::cli.
        symbols = tool_output(OPTIONS.nm, "-C", "--defined-only", OPTIONS.tool).splitlines()
        foreign = [s for s in symbols if "lexiport::" in s and "lexiport::cli::" not in s]
        self.assertEqual(foreign, [])
        # On Windows the linker puts a jump through the import table under each imported name.
        names = {line.split()[-1] for line in symbols if line.strip()}
        entry_points = [n for n in names if re.match(r"(ImportToDB|ExportToFile|InspectTextFile)", n)
                        and "__imp_" + n not in names]
        self.assertEqual(entry_points, [])

    def test_library_keeps_its_name_and_version(self):
        if self.windows:
            data = pathlib.Path(OPTIONS.library).read_bytes()
            version = (OPTIONS.version + ".0").encode("utf-16-le")
            self.assertIn("FileVersion".encode("utf-16-le"), data)
            self.assertIn(version, data)
            self.assertIn("080404b0".encode("utf-16-le"), data)
        else:
            dump = tool_output(OPTIONS.objdump, "-p", OPTIONS.library)
            major = OPTIONS.version.split(".")[0]
            self.assertRegex(dump, rf"SONAME\s+liblexiport\.so\.{major}\n")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--library", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--version", required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
