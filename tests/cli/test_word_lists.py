#!/usr/bin/env python3
"""End-to-end tests of the import's word-list options: formats, field order, comments, headers,
separators, default weights and the rejects file."""

import argparse
import contextlib
import json
import os
import pathlib
import sqlite3
import subprocess
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import test_cli as cli  # noqa: E402  (run, table, initials and the temporary-folder test case)

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]

RIME = (
    "# Rime dictionary\n"
    "# encoding: utf-8\n"
    "---\n"
    "name: tiny pinyin\n"
    "version: \"1\"\n"
    "...\n"
    "\n"
    "# entries\n"
    "你好\tni hao\t120\n"
    "中国\tzhong guo\n"
    "丁\tding\t99.93%\n"
    "好\thao\t0.5\n"
).encode()

# name, input bytes, options, the rows (code, word, weight, type, initials)
LAYOUT_CASES = [
    ("rime: header, comments, word first, integer, missing, percent and decimal weights",
     RIME, ["--format", "rime"],
     [("ni hao", "你好", 120, "integer", "n'h"), ("zhong guo", "中国", 5000, "integer", "z'g"),
      ("ding", "丁", "99.93%", "text", "d"), ("hao", "好", 0.5, "real", "h")]),
    ("rime with another default weight", RIME, ["--format", "rime", "--default-weight", "1"],
     [("ni hao", "你好", 120, "integer", "n'h"), ("zhong guo", "中国", 1, "integer", "z'g"),
      ("ding", "丁", "99.93%", "text", "d"), ("hao", "好", 0.5, "real", "h")]),
    ("fields word,code,weight on '=' lines", "你好=ni'hao=3\n中国=zhong'guo\n".encode(),
     ["--fields", "word,code,weight"],
     [("ni'hao", "你好", 3, "integer", "n'h"), ("zhong'guo", "中国", 5000, "integer", "z'g")]),
    ("a skipped field", "ni'hao\tx\t你好\n".encode(), ["--fields", "code,-,word"],
     [("ni'hao", "你好", 5000, "integer", "n'h")]),
    ("weight first", "8 你 ni\n".encode(), ["--fields", "weight,word,code"],
     [("ni", "你", 8, "integer", "n")]),
    ("comments with a prefix of two bytes", "// list by me\nni 你\n".encode(),
     ["--comment", "//"], [("ni", "你", 5000, "integer", "n")]),
    ("a header ending in a line of its own", "title: a=b\nEND\nni\t你\n".encode(),
     ["--header-end", "END"], [("ni", "你", 5000, "integer", "n")]),
    ("separator space given over a first line's tab", "ni 你\tx\nhao 好\n".encode(),
     ["--separator", "space"],
     [("ni", "你\tx", 5000, "integer", "n"), ("hao", "好", 5000, "integer", "h")]),
    ("separator tab given over a first line's space", "ni hao\t你好\n".encode(),
     ["--separator", "tab"], [("ni hao", "你好", 5000, "integer", "n'h")]),
    ("GB18030 with a word that GBK cannot hold", "ni\t你\nzhan\t𠀀\n".encode("gb18030"),
     ["--encoding", "gb18030"],
     [("ni", "你", 5000, "integer", "n"), ("zhan", "𠀀", 5000, "integer", "z")]),
    ("rime list in GB18030", RIME.decode().replace("丁", "𠀀").encode("gb18030"),
     ["--format", "rime", "--encoding", "gb18030"],
     [("ni hao", "你好", 120, "integer", "n'h"), ("zhong guo", "中国", 5000, "integer", "z'g"),
      ("ding", "𠀀", "99.93%", "text", "d"), ("hao", "好", 0.5, "real", "h")]),
    ("default weight, code-first lines", "ni\t你\nhao\t好\t2\n".encode(), ["--default-weight", "-3"],
     [("ni", "你", -3, "integer", "n"), ("hao", "好", 2, "integer", "h")]),
]

# name, options, a fragment of the message
USAGE_CASES = [
    ("unknown field", ["--fields", "code,word,freq"], "unknown field 'freq'"),
    ("a field twice", ["--fields", "code,code,word"], "names 'code' twice"),
    ("no word", ["--fields", "code,weight"], "both word and code"),
    ("unknown format", ["--format", "fcitx"], "unknown format 'fcitx'"),
    ("unknown separator", ["--separator", ","], "unknown separator ','"),
    ("a weight that is no number", ["--default-weight", "ten"], "whole number"),
    ("fields with grouped lines", ["--fields", "word,code", "--layout", "grouped"], "flat lines"),
    ("an empty comment prefix", ["--comment", ""], "needs a prefix"),
]


class LayoutTest(cli.TempDirTest):
    def test_layouts(self):
        for index, (name, data, options, rows) in enumerate(LAYOUT_CASES):
            with self.subTest(name):
                source = self.write(f"in{index}.txt", data)
                db = self.dir / f"words{index}.db"
                result = cli.run("import", db, source, *options)
                if cli.WINE and "gb18030" in options:
                    # Wine 8 has no GB18030 table: refused, never a success that stored nothing.
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn(b"'gb18030' cannot be read on this system", result.stderr)
                    self.assertFalse(db.exists())
                    continue
                self.assert_ok(result)
                self.assertEqual(cli.table(db), rows)

    def test_usage_errors_leave_no_database(self):
        source = self.write("in.txt", b"ni\tx\n")
        for name, options, message in USAGE_CASES:
            with self.subTest(name):
                db = self.dir / "words.db"
                result = cli.run("import", db, source, *options)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr.decode())
                self.assertFalse(db.exists())

    def test_rejects_file_names_every_line_without_a_row(self):
        source = self.write("in.txt", "# kept out\nni\t你\nlonely\na\tb\tc\td\nhao\t好\n".encode())
        db = self.dir / "words.db"
        rejects = self.dir / "rejects.txt"
        result = cli.run("import", db, source, "--comment", "#", "--rejects", rejects)
        self.assert_ok(result)
        self.assertEqual(rejects.read_bytes(),
                         b"3\tno separator\tlonely\n4\ttoo many fields\ta\tb\tc\td\n")
        self.assertEqual([row[0] for row in cli.table(db)], ["ni", "hao"])
        self.assertIn("2 lines written to", result.stderr.decode())

    def test_rejects_file_of_word_first_lines(self):
        source = self.write("in.txt", "你\tni\n好\n好\tb\tc\td\n".encode())
        db = self.dir / "words.db"
        rejects = self.dir / "rejects.txt"
        self.assert_ok(cli.run("import", db, source, "--fields", "word,code,weight",
                               "--rejects", rejects))
        self.assertEqual(rejects.read_text(encoding="utf-8"),
                         "2\tno separator\t好\n3\ttoo many fields\t好\tb\tc\td\n")

    def test_rejects_file_that_cannot_be_written(self):
        source = self.write("in.txt", b"ni\tx\n")
        db = self.dir / "words.db"
        result = cli.run("import", db, source, "--rejects", self.dir / "no-such-folder" / "r.txt")
        self.assertEqual(result.returncode, 7, result.stderr)
        self.assertIn("cannot write the rejects file", result.stderr.decode())
        self.assertFalse(db.exists())


def word_list_db(path, rows):
    with contextlib.closing(sqlite3.connect(path)) as connection:
        connection.execute("create table pinyin(code, word, weight, initials)")
        connection.executemany("insert into pinyin values (?, ?, ?, '')", rows)
        connection.commit()


EXPORT_ROWS = [("ni", "你", 3), ("hao", "好", 2)]
GBK_MISSING_ROWS = [("ni", "你", 3), ("zhan", "𠀀", 2), ("xiao", "😀", 1)]

# name, rows, options, exit code, the file's bytes (None: left as it was), a fragment of stderr
EXPORT_CASES = [
    ("the default: UTF-8 after a mark, CR LF", EXPORT_ROWS, [], 0,
     "\ufeffni\t你\t3\r\nhao\t好\t2\r\n".encode(), "exported 2 rows"),
    ("utf8 with LF", EXPORT_ROWS, ["--encoding", "utf8", "--eol", "lf"], 0,
     "ni\t你\t3\nhao\t好\t2\n".encode(), "exported 2 rows"),
    ("utf16le with a header", EXPORT_ROWS, ["--encoding", "utf16le", "--header", "# 词库"], 0,
     "\ufeff# 词库\r\nni\t你\t3\r\nhao\t好\t2\r\n".encode("utf-16-le"), "exported 2 rows"),
    ("gbk", EXPORT_ROWS, ["--encoding", "gbk", "--eol", "lf"], 0,
     "ni\t你\t3\nhao\t好\t2\n".encode("gbk"), "exported 2 rows"),
    ("gbk refuses rows it cannot hold, naming the count and the first", GBK_MISSING_ROWS,
     ["--encoding", "gbk"], 7, None,
     "2 rows cannot be written in gbk (the first is row 2: 'zhan\t𠀀\t2')"),
    ("gbk --lossy writes '?' and says so", GBK_MISSING_ROWS,
     ["--encoding", "gbk", "--lossy", "--eol", "lf"], 0,
     "ni\t你\t3\nzhan\t?\t2\nxiao\t?\t1\n".encode("gbk"),
     "2 rows cannot be written in gbk (the first is row 2: 'zhan\t𠀀\t2'), written with '?'"),
    ("a header gbk cannot hold", EXPORT_ROWS, ["--encoding", "gbk", "--header", "𠀀"], 7, None,
     "the header cannot be written in gbk"),
    ("unknown encoding", EXPORT_ROWS, ["--encoding", "latin1"], 2, None, "unknown encoding"),
    ("unknown line end", EXPORT_ROWS, ["--eol", "cr"], 2, None, "unknown line end 'cr'"),
    ("--lossy without gbk", EXPORT_ROWS, ["--lossy"], 2, None, "gbk only"),
    ("--lossy takes no value", EXPORT_ROWS, ["--lossy=1"], 2, None, "takes no value"),
]


class ExportFormatTest(cli.TempDirTest):
    def test_export_formats(self):
        for index, (name, rows, options, code, expected, message) in enumerate(EXPORT_CASES):
            with self.subTest(name):
                db = self.dir / f"words{index}.db"
                word_list_db(db, rows)
                out = self.write(f"out{index}.txt", b"old")
                result = cli.run("export", db, out, *options)
                stderr = result.stderr.decode(errors="replace")
                self.assertEqual(result.returncode, code, stderr)
                self.assertEqual(out.read_bytes(), b"old" if expected is None else expected)
                self.assertIn(message, stderr)


# name, input bytes, options, exit code, the findings as (line, kind)
CHECK_CASES = [
    ("a clean list", "ni'hao\t你好\t3\nzhong guo\t中国\nlv3\t绿\t1%\nnü\t女\t0.5\n".encode(), [], 0, []),
    ("every kind of problem",
     ("ni'hao\t你好\t3\n"      # 1
      "nihao\t你好\n"           # 2 one split only
      "xyz\t字\n"               # 3 no pinyin
      "ni'hao\t你好\t4\n"      # 4 the pair of line 1 again
      "lonely\n"                # 5 no separator
      "zhong guo\t中国\tabc\n"  # 6 a weight that is no number
      "fangan\t方案\n"          # 7 two splits
      "a\tb\tc\td\n"            # 8 too many fields
      "\t空\n"                  # 9 no code
      "xi3an1\t西安\n").encode(),  # 10 tone digits end syllables: clean
     [], 11,
     [(2, "unbroken"), (3, "not-pinyin"), (4, "duplicate"), (5, "no-word"), (6, "weight"),
      (7, "ambiguous"), (8, "too-many-fields"), (9, "no-code")]),
    ("rime: header and comments are no lines to check", RIME, ["--format", "rime"], 0, []),
    ("word first by --fields", "你好\tnihao\n".encode(), ["--fields", "word,code"], 11,
     [(1, "unbroken")]),
    ("grouped: every word of a line", "ni\t你\t你\nhao\n".encode(), ["--layout", "grouped"], 11,
     [(1, "duplicate"), (2, "no-word")]),
    ("a line that does not decode", b"ni\t\xe4\xbd\xa0\nhao\t\xff\n", ["--encoding", "utf8"], 11,
     [(2, "not-utf8")]),
]


class CheckTest(cli.TempDirTest):
    def test_check_cases(self):
        for index, (name, data, options, code, findings) in enumerate(CHECK_CASES):
            with self.subTest(name):
                source = self.write(f"in{index}.txt", data)
                result = cli.run("check", source, *options, "--json")
                self.assertEqual(result.returncode, code, result.stderr)
                report = json.loads(result.stdout)
                self.assertEqual([(p["line"], p["kind"]) for p in report["problems"]], findings)
                text = cli.run("check", source, *options)
                self.assertEqual(text.returncode, code, text.stderr)
                lines = text.stdout.decode().splitlines()
                self.assertEqual(len(lines), len(findings) + 1)
                for line, (number, _) in zip(lines, findings):
                    self.assertTrue(line.startswith(f"{source}:{number}: "), line)
                self.assertIn(f"{len(findings)} problem", lines[-1])

    def test_messages_name_the_split_and_both_lines(self):
        source = self.write("in.txt", "ni'hao\t你好\nnihao\t好\nni'hao\t你好\n".encode())
        report = json.loads(cli.run("check", source, "--json").stdout)
        self.assertEqual(report["encoding"], "utf8")
        self.assertEqual(report["separator"], "tab")
        self.assertEqual(report["lines"], 3)
        self.assertEqual([p["message"] for p in report["problems"]],
                         ["code 'nihao' could be ni'hao", "duplicate of line 1: ni'hao 你好"])

    def test_usage_and_input_errors(self):
        for name, arguments, code in [
            ("no file", [], 2),
            ("two files", ["a", "b"], 2),
            ("bracketed", [self.write("x.txt", b"a b\n"), "--layout", "bracketed"], 2),
            ("missing file", [self.dir / "missing.txt"], 3),
            ("empty file", [self.write("empty.txt", b"")], 4),
        ]:
            with self.subTest(name):
                result = cli.run("check", *arguments)
                self.assertEqual(result.returncode, code, result.stderr)


def luna_pinyin():
    """Debian's luna_pinyin.dict.yaml as shipped, or None when it cannot be had."""
    given = os.environ.get("LEXIPORT_LUNA_PINYIN")
    if given and pathlib.Path(given).is_file():
        return pathlib.Path(given)
    try:
        found = subprocess.run([str(SOURCE_DIR / "scripts" / "fetch-rime-data.sh")],
                               capture_output=True, timeout=120, check=True)
    except (OSError, subprocess.SubprocessError):
        return None
    path = pathlib.Path(found.stdout.decode().strip())
    return path if path.is_file() else None


class RimeDictionaryTest(cli.TempDirTest):
    def test_debian_luna_pinyin_as_shipped(self):
        source = luna_pinyin()
        if source is None:
            self.skipTest("rime-data-luna-pinyin cannot be fetched")
        text = source.read_text(encoding="utf-8")
        lines = text.split("\n")
        body = lines[lines.index("...") + 1:]
        entries = [line.split("\t") for line in body if line and not line.startswith("#")]
        self.assertGreater(len(entries), 60000)
        db = self.dir / "luna.db"
        self.assert_ok(cli.run("import", db, source, "--format", "rime", timeout=600))
        rows = cli.table(db)
        self.assertEqual(len(rows), len(entries))
        for (code, word, weight, _, made), entry in zip(rows, entries):
            self.assertEqual((code, word), (entry[1], entry[0]))
            self.assertEqual(made, cli.initials(entry[1]))
            if len(entry) == 2:
                self.assertEqual(weight, 5000)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--binary", default=os.environ.get("LEXIPORT_CLI"))
    parser.add_argument("--wine")
    options, rest = parser.parse_known_args()
    if not options.binary:
        parser.error("give --binary or set LEXIPORT_CLI")
    cli.BINARY = str(pathlib.Path(options.binary).resolve())
    cli.WINE = options.wine and str(pathlib.Path(options.wine).resolve())
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
