#!/usr/bin/env python3
"""End-to-end tests of the lexiport binary: exit codes, database contents, files, messages."""

import argparse
import contextlib
import faulthandler
import fcntl
import os
import pathlib
import pty
import re
import resource
import select
import shutil
import signal
import sqlite3
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = SOURCE_DIR / "examples"
WORDS = EXAMPLES / "pinyin-words.txt"
GROUPED = EXAMPLES / "pinyin-grouped.txt"
BINARY = None  # set from --binary or LEXIPORT_CLI
WINE = None  # the script that runs a Windows binary under Wine, from --wine

BOM8 = b"\xef\xbb\xbf"
# The summary of a default import: new rows, rows already present, refused records, lines that
# made no record, lines read.
SUMMARY = re.compile(
    r"imported '.*' into '.*': (\d+) new rows?, (\d+) already present \(kept\), (\d+) refused, "
    r"(\d+) lines? without a record; (\d+) lines? in \d+\.\d{3} s(, \d+ lines/s)?")


def command(*args):
    """The command line that runs the binary with `args`, under Wine for a Windows build."""
    return [*([WINE] if WINE else []), BINARY, *map(str, args)]


def unprivileged_prefix():
    """What runs a command without root's right to read and write any file; None when no way."""
    if os.geteuid() != 0:
        return []
    setpriv = shutil.which("setpriv")
    return [setpriv, "--bounding-set", "-dac_override,-dac_read_search"] if setpriv else None


def run(*args, cwd=None, stderr=subprocess.PIPE, timeout=120, prefix=(), preexec_fn=None):
    if not WINE:
        return subprocess.run([*prefix, *command(*args)], cwd=cwd, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=stderr, timeout=timeout,
                              preexec_fn=preexec_fn)
    # A start that meets a wineserver on its way out fails before the program runs: started again.
    for _ in range(3):
        result = run_under_wine(args, cwd, stderr, timeout, prefix, preexec_fn)
        if not (result.returncode == 1 and result.stdout == b"" and result.stderr is not None
                and result.stderr.startswith(b"wine client error:")):
            break
    return result


def run_under_wine(args, cwd, stderr, timeout, prefix, preexec_fn):
    # Under Wine the output goes through files: the wineserver that the first start leaves running
    # inherits the program's streams, and a pipe would stay open until it exits.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        result = subprocess.run([*prefix, *command(*args)], cwd=cwd, stdin=subprocess.DEVNULL,
                                stdout=out,
                                stderr=err if stderr == subprocess.PIPE else stderr,
                                timeout=timeout, preexec_fn=preexec_fn)
        out.seek(0)
        err.seek(0)
        # The Windows runtime ends text lines with CR LF; any other CR is still seen.
        result.stdout = out.read().replace(b"\r\n", b"\n")
        result.stderr = err.read().replace(b"\r\n", b"\n") if stderr == subprocess.PIPE else None
    return result


def table(db):
    """The word-list table as rows of (code, word, weight, type of weight, initials)."""
    with contextlib.closing(sqlite3.connect(db)) as connection:
        return connection.execute(
            "select code, word, weight, typeof(weight), initials from pinyin order by rowid"
        ).fetchall()


def sample_entries():
    text = WORDS.read_text(encoding="utf-8-sig")
    return [line.split("\t") for line in text.splitlines()]


def initials(code):
    """First letter of every ASCII letter run; an apostrophe after a run that a non-letter ends."""
    out, at_start = [], True
    for ch in code:
        letter = ch.isascii() and ch.isalpha()
        if at_start and letter:
            out.append(ch)
            at_start = False
        elif not at_start and not letter:
            out.append("'")
            at_start = True
    return "".join(out)


def project_version():
    cmake = (SOURCE_DIR / "CMakeLists.txt").read_text()
    return re.search(r"project\(lexiport\s+VERSION\s+([0-9.]+)", cmake).group(1)


def run_in_pty(*args, cwd=None):
    """Runs the binary with standard error on a pseudo-terminal; returns (result, stderr bytes)."""
    master, slave = pty.openpty()
    with subprocess.Popen(command(*args), cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=slave) as process:
        os.close(slave)
        chunks = []
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO once the child has closed its side
                break
            if not chunk:
                break
            chunks.append(chunk)
        os.close(master)
        stdout = process.stdout.read()
        returncode = process.wait()
    return subprocess.CompletedProcess(args, returncode, stdout, b""), b"".join(chunks)


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="lexiport-cli-")
        self.dir = pathlib.Path(self._tmp.name)

    def tearDown(self):
        self._tmp.cleanup()

    def write(self, name, data):
        path = self.dir / name
        path.write_bytes(data)
        return path

    def assert_ok(self, result):
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))


class SampleTest(TempDirTest):
    def test_import_creates_word_list_table_from_sample(self):
        db = self.dir / "sample.db"
        result = run("import", db, WORDS)
        self.assert_ok(result)
        expected = [(code, word, int(weight), "integer", initials(code))
                    for code, word, weight in sample_entries()]
        self.assertEqual(table(db), expected)
        summary = SUMMARY.search(result.stderr.decode())
        self.assertIsNotNone(summary, result.stderr)
        self.assertEqual(summary.groups()[:5], (str(len(expected)), "0", "0", "0", str(len(expected))))
        # Spot checks of the initials the library makes for ?4.
        made = {code: ini for code, _, _, _, ini in table(db)}
        self.assertEqual(made["ni'hao"], "n'h")
        self.assertEqual(made["xi'hong'shi"], "x'h's")
        self.assertEqual(made["wo"], "w")

    def test_main_job_import_grouped_then_export(self):
        db = self.dir / "sample.db"
        self.assert_ok(run("import", db, WORDS, cwd=self.dir))
        self.assert_ok(run("import", db, GROUPED, "--layout", "grouped", cwd=self.dir))
        out = self.dir / "sample-export.txt"
        result = run("export", db, out, cwd=self.dir)
        self.assert_ok(result)

        rows = table(db)
        grouped_text = GROUPED.read_text(encoding="utf-8-sig")
        grouped_lines = [line.split("\t") for line in grouped_text.splitlines()]
        expected_grouped = [(line[0], word, len(line) - k, "integer", initials(line[0]))
                            for line in grouped_lines for k, word in enumerate(line[1:], 1)]
        self.assertEqual(rows[len(sample_entries()):], expected_grouped)

        data = out.read_bytes()
        lines = "".join(f"{c}\t{w}\t{wt}\r\n" for c, w, wt, _, _ in rows).encode()
        self.assertEqual(data, BOM8 + lines)
        self.assertIn(f"exported {len(rows)} rows", result.stderr.decode())
        self.assertIn(f"({len(data) / 1024:.1f} KiB)", result.stderr.decode())

    def test_layout_numbers_match_names(self):
        cases = [("grouped", "1", GROUPED), ("flat", "7", WORDS), ("flat", "-1", WORDS)]
        for name, number, source in cases:
            with self.subTest(layout=number):
                by_name, by_number = self.dir / f"n{number}.db", self.dir / f"x{number}.db"
                self.assert_ok(run("import", by_name, source, "--layout", name))
                self.assert_ok(run("import", by_number, source, f"--layout={number}"))
                self.assertEqual(table(by_name), table(by_number))
                self.assertTrue(table(by_number))

    def test_user_statement_is_run_as_given(self):
        db = self.dir / "own.db"
        with contextlib.closing(sqlite3.connect(db)) as connection:
            connection.execute("create table t(a, b, c)")
            connection.execute("create table 'pinyin'(code, word, weight, initials)")
            connection.commit()
        source = self.write("in.txt", "ni'hao\t你好\t12\nzhong'guo\t中国\n".encode())
        self.assert_ok(run("import", db, source, "--sql", "insert into t values (?1, ?2, ?3)"))
        # Quoted 'pinyin' selects the binders with initials; the table is the user's own.
        self.assert_ok(run("import", db, source, "--sql",
                           "insert into 'pinyin' values (?1, ?2, ?3, ?4 || ';')"))
        with contextlib.closing(sqlite3.connect(db)) as connection:
            self.assertEqual(connection.execute("select * from t").fetchall(),
                             [("ni'hao", "你好", "12"), ("zhong'guo", "中国", "")])
            self.assertEqual(connection.execute("select * from pinyin").fetchall(),
                             [("ni'hao", "你好", "12", "n'h;"),
                              ("zhong'guo", "中国", 5000, "z'g;")])

    def test_quiet_prints_nothing_on_success(self):
        db = self.dir / "q.db"
        for args in (["import", db, WORDS, "--quiet"], ["-q", "export", db, self.dir / "o.txt"]):
            with self.subTest(args=args[:2]):
                result = run(*args)
                self.assert_ok(result)
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.stdout, b"")

    def test_version_comes_from_the_project(self):
        result = run("--version")
        self.assert_ok(result)
        self.assertEqual(result.stdout.decode().split(), ["lexiport", project_version()])

    def test_help_lists_documented_exit_codes(self):
        docs = (SOURCE_DIR / "docs" / "cli.md").read_text()
        documented = dict(re.findall(r"^\| (\d+) \| (.+?) \|$", docs, re.M))
        result = run("--help")
        self.assert_ok(result)
        listed = dict(re.findall(r"^  (\d+)  (.+)$", result.stdout.decode(), re.M))
        self.assertEqual(listed, documented)
        for command in ("import", "export", "detect"):
            with self.subTest(command=command):
                help_text = run(command, "--help")
                self.assert_ok(help_text)
                self.assertIn(f"Usage: lexiport {command}", help_text.stdout.decode())
                listed = re.findall(r"^  (\d+)  (.+)$", help_text.stdout.decode(), re.M)
                self.assertTrue(listed)
                for code, meaning in listed:
                    self.assertEqual(documented.get(code), meaning)


ENCODINGS = [
    # name, bytes of the text, label, byte-order mark bytes, text kind
    ("utf8 with bom", lambda t: BOM8 + t.encode("utf-8"), "utf8bom", 3, "Utf8"),
    ("utf8", lambda t: t.encode("utf-8"), "utf8", 0, "Utf8"),
    ("utf16le with bom", lambda t: b"\xff\xfe" + t.replace("\n", "\r\n").encode("utf-16-le"),
     "utf16lebom", 2, "Utf16"),
    ("utf16be with bom", lambda t: b"\xfe\xff" + t.replace("\n", "\r\n").encode("utf-16-be"),
     "utf16bebom", 2, "Utf16"),
    ("utf16le", lambda t: t.encode("utf-16-le"), "utf16le", 0, "Utf16"),
    ("gbk", lambda t: t.replace("\n", "\r\n").encode("gbk"), "ansi (code page 936)", 0, "Ansi"),
]


class RoundTripTest(TempDirTest):
    def test_every_encoding_imports_exports_and_imports_back(self):
        text = WORDS.read_text(encoding="utf-8-sig")
        reference_db = self.dir / "reference.db"
        self.assert_ok(run("import", reference_db, WORDS))
        reference = table(reference_db)
        reference_export = self.dir / "reference.txt"
        self.assert_ok(run("export", reference_db, reference_export))
        longest = max(len(line.encode("utf-8")) for line in text.splitlines())

        for index, (name, encode, label, bom, kind) in enumerate(ENCODINGS):
            with self.subTest(encoding=name):
                source = self.write(f"in{index}.txt", encode(text))
                detected = run("detect", source)
                self.assert_ok(detected)
                report = dict(l.split(": ", 1) for l in detected.stdout.decode().splitlines())
                self.assertEqual(report["encoding"], label)
                self.assertEqual(report["byte-order mark"], f"{bom} bytes")
                self.assertEqual(report["text kind"], kind)
                self.assertEqual(report["separator"], "tab")
                self.assertEqual(report["lines"], str(len(reference)))
                if label == "utf8bom":
                    self.assertEqual(report["longest line"], f"{longest} bytes")

                first_db, exported, second_db = (self.dir / f"{n}{index}" for n in ("a", "b", "c"))
                self.assert_ok(run("import", first_db, source))
                self.assertEqual(table(first_db), reference)
                self.assert_ok(run("export", first_db, exported))
                self.assertEqual(exported.read_bytes(), reference_export.read_bytes())
                self.assert_ok(run("import", second_db, exported))
                self.assertEqual(table(second_db), reference)


DETECT_CASES = [
    # name, file bytes, expected report entries
    ("space before =", b"a b=c\nd\te\n", {"separator": "space", "lines": "2"}),
    ("= first", b"code=word\tx\n", {"separator": "="}),
    ("none on first line", b"abc\nx\ty z\n", {"separator": "tab"}),
    ("utf16 space", b"\xff\xfe" + "你 好\r\n".encode("utf-16-le"),
     {"separator": "space", "longest line": "7 bytes", "lines": "1"}),
    ("utf16be space", b"\xfe\xff" + "你 好=x\r\n".encode("utf-16-be"), {"separator": "space"}),
    ("utf16be =", b"\xfe\xff" + "a=b c\r\n".encode("utf-16-be"), {"separator": "="}),
    ("utf16 separator after 0000 unseen", b"\xff\xfe" + "a\0=b".encode("utf-16-le"),
     {"separator": "tab"}),
    ("two line-end units end one line", b"a\n\nb\r\n\r\nc\n\n\nd",
     {"lines": "6", "longest line": "1 bytes"}),
    ("byte-order mark only", BOM8, {"lines": "0", "encoding": "utf8bom", "utf-8": "valid"}),
    ("GBK after an ASCII window", b"a" * 600 + b"\n\xc4\xe3\n\xba\xc3\nok\n",
     {"encoding": "utf8", "lines": "4", "longest line": "600 bytes",
      "utf-8": "not valid in 2 of 4 lines, the first is line 2"}),
    ("UTF-16 longest line in UTF-8 bytes", b"\xff\xfe" + "a\r\n你好\r\n".encode("utf-16-le"),
     {"longest line": "6 bytes", "text kind": "Utf16", "utf-8": "valid"}),
]


class DetectTest(TempDirTest):
    def test_reports(self):
        for index, (name, data, expected) in enumerate(DETECT_CASES):
            with self.subTest(name):
                result = run("detect", self.write(f"d{index}.txt", data))
                self.assert_ok(result)
                report = dict(l.split(": ", 1) for l in result.stdout.decode().splitlines())
                for key, value in expected.items():
                    self.assertEqual(report.get(key), value, key)

    def test_leaves_no_database_and_the_file_unchanged(self):
        source = self.write("w.txt", WORDS.read_bytes())
        before = sorted(os.listdir(self.dir))
        self.assert_ok(run("detect", source, cwd=self.dir))
        self.assertEqual(sorted(os.listdir(self.dir)), before)
        self.assertEqual(source.read_bytes(), WORDS.read_bytes())


def big_word_list(path, lines):
    """A UTF-8 word list of `lines` distinct entries built from the sample."""
    entries = sample_entries()
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        for i in range(lines):
            code, word, weight = entries[i % len(entries)]
            out.write(f"{code}'x{i}\t{word}\t{weight}\n")


# Wine's console stands between a Windows program and the terminal it was started on.
NO_TERMINAL_UNDER_WINE = "Wine's console stands between the program and the terminal"


class ProgressTest(TempDirTest):
    def test_import_progress_on_a_terminal(self):
        if WINE:
            self.skipTest(NO_TERMINAL_UNDER_WINE)
        source = self.dir / "big.txt"
        big_word_list(source, 300_000)
        db = self.dir / "big.db"
        started = time.monotonic()
        result, terminal = run_in_pty("import", db, source)
        elapsed = time.monotonic() - started
        self.assertEqual(result.returncode, 0, terminal)
        text = terminal.decode()
        draws = text.count("\rimporting [")
        self.assertGreaterEqual(draws, 1, text)
        self.assertIn("100%", text)
        # At most ten drawings a second, plus the last one at 100 %.
        self.assertLessEqual(draws, elapsed * 10 + 2, text)
        # The bar is wiped before the summary, which stands alone on the last line.
        last_line = text.rstrip("\r\n").rsplit("\r", 1)[-1].strip()
        self.assertRegex(last_line, SUMMARY)
        self.assertEqual(len(table(db)), 300_000)

        # Export of the same table: rows counted on the terminal, then the summary.
        result, terminal = run_in_pty("export", db, self.dir / "big-out.txt")
        self.assertEqual(result.returncode, 0, terminal)
        self.assertRegex(terminal.decode(), r"\rexporting \d+ rows")
        self.assertIn("exported 300000 rows", terminal.decode())

    def test_no_progress_off_a_terminal(self):
        source = self.dir / "mid.txt"
        big_word_list(source, 20_000)
        piped = run("import", self.dir / "p.db", source)
        self.assert_ok(piped)
        self.assertNotIn(b"\r", piped.stderr)
        self.assertRegex(piped.stderr.decode().strip(), "^" + SUMMARY.pattern + "$")

    def test_no_progress_on_a_terminal_when_quiet(self):
        if WINE:
            self.skipTest(NO_TERMINAL_UNDER_WINE)
        source = self.dir / "mid.txt"
        big_word_list(source, 20_000)
        result, terminal = run_in_pty("import", self.dir / "q.db", source, "--quiet")
        self.assertEqual(result.returncode, 0, terminal)
        self.assertEqual(terminal, b"")

    def test_no_export_progress_off_a_terminal(self):
        source = self.dir / "mid.txt"
        big_word_list(source, 30_000)
        db = self.dir / "p.db"
        self.assert_ok(run("import", db, source, "--quiet"))
        piped = run("export", db, self.dir / "out.txt")
        self.assert_ok(piped)
        self.assertNotIn(b"\r", piped.stderr)
        self.assertNotIn(b"exporting", piped.stderr)
        self.assertRegex(piped.stderr.decode().strip(), r"^exported 30000 rows [^\n]*$")


# Fixtures the error cases set up in their folder; each returns nothing or a cleanup.
def make_database(folder, name="words.db", rows=3):
    path = folder / name
    with contextlib.closing(sqlite3.connect(path)) as connection:
        connection.execute("create table pinyin(code TEXT NOT NULL, word TEXT NOT NULL, "
                           "weight INTEGER, initials TEXT, UNIQUE(code, word))")
        connection.executemany("insert into pinyin values (?, ?, ?, ?)",
                               [(f"c{i}", f"w{i}", i, "c") for i in range(rows)])
        connection.commit()
    return path


def lock_database(folder, stack):
    connection = sqlite3.connect(make_database(folder), isolation_level=None)
    connection.execute("begin exclusive")
    stack.callback(connection.close)


def lock_input(folder, stack):
    if WINE:
        hold_under_wine(folder, "in.txt", stack)
        return
    handle = open(folder / "in.txt", "r+b")
    fcntl.lockf(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
    stack.callback(handle.close)


def group_processes(group):
    """The processes of a process group: {process id: program name, without .exe}."""
    found = {}
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            status = (entry / "stat").read_text()
            argv0 = (entry / "cmdline").read_bytes().split(b"\0", 1)[0]
        except OSError:  # the process has gone
            continue
        if int(status.rsplit(")", 1)[1].split()[2]) != group:
            continue
        name = argv0.replace(b"\\", b"/").rsplit(b"/", 1)[-1].lower()
        found[int(entry.name)] = name.removesuffix(b".exe")
    return found


def hold_under_wine(folder, name, stack):
    """Keeps the file open in a Windows process until the test's end. POSIX locks mean nothing to
    Windows programs; an open handle of another program does, through the sharing rules."""
    # cmd opens the file for writing, as ping's error stream, before it starts ping, which then
    # only waits and writes nothing there.
    before = (folder / name).read_bytes()
    # On a loaded machine a Wine start now and then ends at once; it is tried again, and what it
    # said is kept for the error.
    exits = []
    for _ in range(3):
        said = stack.enter_context(tempfile.TemporaryFile())
        holder = subprocess.Popen([WINE, "cmd", "/c", f"ping -n 120 127.0.0.1 >nul 2>>{name}"],
                                  cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=said, start_new_session=True)

        # Only the programs started here are ended: a wineserver or Wine's own services that
        # this start brought up serve every other Wine program of the run too.
        def release(holder=holder):
            for pid, program in group_processes(holder.pid).items():
                if pid == holder.pid or program in (b"cmd", b"ping"):
                    with contextlib.suppress(ProcessLookupError):
                        os.kill(pid, signal.SIGKILL)
            holder.wait()
            if (folder / name).read_bytes() != before:
                raise RuntimeError(f"the Windows program that held '{name}' wrote to it")

        stack.callback(release)
        deadline = time.monotonic() + 60
        while b"ping" not in group_processes(holder.pid).values():
            if holder.poll() is not None:
                said.seek(0)
                exits.append(f"exit {holder.returncode}: "
                             f"{said.read().decode(errors='replace').strip()[-2000:]}")
                break
            if time.monotonic() > deadline:
                raise RuntimeError(f"the Windows program that holds '{name}' did not start")
            time.sleep(0.05)
        else:
            return
    raise RuntimeError(f"the Windows program that holds '{name}' did not start: {exits}")


def folder_contents(folder):
    """Every file in the folder, by name, with its inode, size and time of change. Read without
    opening any file: a close would drop this process's locks on it."""
    # SQLite itself writes to a database's shared memory whenever it reads.
    return {p.name: (p.stat().st_ino, p.stat().st_size,
                     None if p.name.endswith("-shm") else p.stat().st_mtime_ns)
            for p in sorted(folder.iterdir())}


def refusing_table(folder, stack):
    with contextlib.closing(sqlite3.connect(folder / "words.db")) as connection:
        connection.execute("create table t(a primary key, b)")
        connection.commit()
    (folder / "in.txt").write_bytes(b"x\t1\ny\t2\nx\t3\nz\t4\ny\t5\n")


# name, setup, arguments ({d} is the folder), exit code, stderr substring
ERROR_CASES = [
    ("no command", None, [], 2, "no command given"),
    ("unknown command", None, ["frobnicate"], 2, "unknown command 'frobnicate'"),
    ("unknown global option", None, ["--fast", "import"], 2, "unknown option '--fast'"),
    ("unknown command option", None, ["import", "{d}/a.db", "{d}/in.txt", "--fast"], 2,
     "unknown option '--fast'"),
    ("import without file", None, ["import", "{d}/a.db"], 2, "import needs DB and FILE"),
    ("import with surplus", None, ["import", "{d}/a.db", "{d}/in.txt", "x"], 2, "only DB and FILE"),
    ("bad layout", None, ["import", "{d}/a.db", "{d}/in.txt", "--layout", "diagonal"], 2,
     "unknown layout 'diagonal'"),
    ("layout out of range", None, ["import", "{d}/a.db", "{d}/in.txt", "--layout=99999999999"], 2,
     "unknown layout"),
    ("layout with a trailing letter", None,
     ["import", "{d}/a.db", "{d}/in.txt", "--layout", "1x"], 2, "unknown layout '1x'"),
    ("layout with a trailing space", None, ["import", "{d}/a.db", "{d}/in.txt", "--layout=2 "], 2,
     "unknown layout '2 '"),
    ("sql without value", None, ["import", "{d}/a.db", "{d}/in.txt", "--sql"], 2, "needs a value"),
    ("sql twice", None, ["import", "{d}/a.db", "{d}/in.txt", "--sql", "x", "--sql=y"], 2,
     "given more than once"),
    ("quiet takes no value", None, ["import", "{d}/a.db", "{d}/in.txt", "--quiet=yes"], 2,
     "option '--quiet' takes no value"),
    ("detect without file", None, ["detect"], 2, "detect needs FILE"),
    ("import missing input", None, ["import", "{d}/a.db", "{d}/missing.txt"], 3,
     "cannot open input file '{d}/missing.txt': it is missing"),
    ("import locked input", lock_input, ["import", "{d}/a.db", "{d}/in.txt"], 3,
     "cannot open input file '{d}/in.txt': it is held by another program"),
    ("detect missing input", None, ["detect", "{d}/missing.txt"], 3,
     "cannot open input file '{d}/missing.txt': it is missing"),
    ("import a folder", lambda d, s: (d / "sub").mkdir(), ["import", "{d}/a.db", "{d}/sub"], 3,
     "cannot open input file '{d}/sub': it is a folder"),
    ("detect a folder", lambda d, s: (d / "sub").mkdir(), ["detect", "{d}/sub"], 3,
     "cannot open input file '{d}/sub': it is a folder"),
    ("import empty input", lambda d, s: (d / "in.txt").write_bytes(b""),
     ["import", "{d}/a.db", "{d}/in.txt"], 4, "input file '{d}/in.txt' is empty"),
    ("import only a byte-order mark", lambda d, s: (d / "in.txt").write_bytes(BOM8),
     ["import", "{d}/a.db", "{d}/in.txt"], 4, "holds no line"),
    ("import only a line end", lambda d, s: (d / "in.txt").write_bytes(b"\r\n"),
     ["import", "{d}/a.db", "{d}/in.txt"], 4, "holds no line"),
    ("detect empty input", lambda d, s: (d / "in.txt").write_bytes(b""),
     ["detect", "{d}/in.txt"], 4, "is empty"),
    ("database in a missing folder", None, ["import", "{d}/no/such/a.db", "{d}/in.txt"], 5,
     "cannot open database '{d}/no/such/a.db'"),
    ("database that is no database", lambda d, s: (d / "a.db").write_bytes(b"not sqlite" * 200),
     ["import", "{d}/a.db", "{d}/in.txt"], 5, "file is not a database"),
    ("export missing database", None, ["export", "{d}/none.db", "{d}/out.txt"], 5,
     "cannot open database '{d}/none.db'"),
    ("sql that does not compile", None,
     ["import", "{d}/a.db", "{d}/in.txt", "--sql", "insert into nowhere values (?1)"], 6,
     "does not compile: no such table: nowhere"),
    ("sql with two statements", None,
     ["import", "{d}/a.db", "{d}/in.txt", "--sql", "select ?1; select ?2"], 6,
     "more than one SQL statement"),
    ("sql with no statement", None,
     ["import", "{d}/a.db", "{d}/in.txt", "--sql", " -- nothing"], 6, "holds no SQL statement"),
    ("export without word-list table", lambda d, s: sqlite3.connect(d / "e.db").close(),
     ["export", "{d}/e.db", "{d}/out.txt"], 6, "no such table: pinyin"),
    ("export query that does not compile", lambda d, s: make_database(d),
     ["export", "{d}/words.db", "{d}/out.txt", "--sql", "select missing from pinyin"], 6,
     "no such column: missing"),
    ("export into a missing folder", lambda d, s: make_database(d),
     ["export", "{d}/words.db", "{d}/no/out.txt"], 7, "cannot create output file '{d}/no/out.txt'"),
    ("export onto a full device", lambda d, s: make_database(d, rows=20000),
     ["export", "{d}/words.db", "/dev/full"], 7, "the file is incomplete"),
    ("import into a locked database", lock_database, ["import", "{d}/words.db", "{d}/in.txt"], 8,
     "database is locked"),
    ("export from a locked database", lock_database, ["export", "{d}/words.db", "{d}/out.txt"], 8,
     "database is locked"),
    ("export query failing midway", lambda d, s: make_database(d, rows=5),
     ["export", "{d}/words.db", "{d}/out.txt", "--sql",
      "select case when rowid < 3 then code else abs(-9223372036854775807 - 1) end from pinyin"],
     8, "the query failed after 2 rows: integer overflow"),
    ("export query too big midway", lambda d, s: make_database(d, rows=5),
     ["export", "{d}/words.db", "{d}/out.txt", "--sql",
      "select case when rowid < 3 then code else zeroblob(2000000000) end from pinyin"],
     8, "the query failed after 2 rows: string or blob too big"),
    ("export onto the input of an import in progress",
     lambda d, s: (make_database(d), lock_input(d, s)),
     ["export", "{d}/words.db", "{d}/in.txt"], 7,
     "cannot create output file '{d}/in.txt': held by another program"),
    ("export onto its own database", lambda d, s: make_database(d),
     ["export", "{d}/words.db", "{d}/./words.db"], 7, "refusing to overwrite the database"),
    ("records refused", refusing_table,
     ["import", "{d}/words.db", "{d}/in.txt", "--sql", "insert into t values (?1, ?2)"], 9,
     "refused 2 records (the first at line 3: UNIQUE constraint failed: t.a)"),
]


# Cases a Windows build under Wine cannot meet: Wine has no /dev/full.
NOT_UNDER_WINE = {"export onto a full device"}


class ErrorTest(TempDirTest):
    def test_error_cases(self):
        for name, setup, arguments, code, message in ERROR_CASES:
            if WINE and name in NOT_UNDER_WINE:
                continue
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp, \
                    contextlib.ExitStack() as stack:
                folder = pathlib.Path(tmp)
                (folder / "in.txt").write_bytes(b"ni'hao\t\xe4\xbd\xa0\xe5\xa5\xbd\t1\n")
                existing_out = folder / "out.txt"
                if "export" in arguments:
                    existing_out.write_bytes(b"keep me")
                if setup is not None:
                    setup(folder, stack)
                before = sorted(os.listdir(folder))
                contents = folder_contents(folder)
                result = run(*[a.format(d=folder) for a in arguments])
                stderr = result.stderr.decode(errors="replace")
                self.assertEqual(result.returncode, code, stderr)
                self.assertIn(message.format(d=folder), stderr)
                self.assertTrue(stderr.startswith("lexiport: ") or "imported" in stderr, stderr)
                self.assertNotIn("Traceback", stderr)
                self.assertEqual(result.stdout, b"", "only detect's report goes to standard output")
                if code != 9:
                    self.assertNotRegex(stderr, r"^(imported|exported) ")
                if code in (3, 4) and arguments[0] == "import":
                    self.assertEqual(sorted(os.listdir(folder)), before, "a database was made")
                if code in (5, 6, 7, 8) and "export" in arguments:
                    self.assertEqual(existing_out.read_bytes(), b"keep me")
                if code != 0 and "export" in arguments:
                    # A failed export leaves every file as it was and no file of its own.
                    self.assertEqual(folder_contents(folder), contents)
                if code == 2:
                    self.assertIn("--help'.", stderr)
                command = next((a for a in arguments if a in ("import", "export", "detect")), None)
                if command is not None:
                    self.assertIn(f"\n  {code}  ", run(command, "--help").stdout.decode())

    def test_refused_records_leave_the_others_committed(self):
        refusing_table(self.dir, None)
        db = self.dir / "words.db"
        result = run("import", db, self.dir / "in.txt", "--sql", "insert into t values (?1, ?2)")
        self.assertEqual(result.returncode, 9)
        self.assertRegex(result.stderr.decode(), r"imported .*: 3 records executed, 3 rows changed, "
                                                 r"2 refused \(first at line 3: UNIQUE constraint "
                                                 r"failed: t\.a\), 0 lines without a record; 5 lines")
        with contextlib.closing(sqlite3.connect(db)) as connection:
            self.assertEqual(connection.execute("select * from t order by a").fetchall(),
                             [("x", "1"), ("y", "2"), ("z", "4")])

    def test_each_kind_of_refusal_refuses_its_record_only(self):
        # name, schema, statement, the refused line, part of SQLite's message
        cases = [
            ("text for an integer primary key", "create table r(id integer primary key, w)",
             "insert into r values (?1, ?2)", "x\tb", "datatype mismatch"),
            ("a value too big", "create table r(id, w)",
             "insert into r values (?1, zeroblob(?2))", "2\t2000000000", "too big"),
            ("a function error", "create table r(id, w)", "insert into r values (?1, json(?2))",
             "2\t{", "malformed JSON"),
            ("not null", "create table r(id, w not null)",
             "insert into r values (?1, nullif(?2, ''))", "2\t", "NOT NULL constraint failed: r.w"),
            ("check", "create table r(id, w check (length(w) < 5))",
             "insert into r values (?1, ?2)", "2\ttoo long", "CHECK constraint failed"),
        ]
        for index, (name, schema, statement, refused, message) in enumerate(cases):
            with self.subTest(name):
                db = self.dir / f"r{index}.db"
                with contextlib.closing(sqlite3.connect(db)) as connection:
                    connection.execute(schema)
                    connection.commit()
                source = self.write(f"r{index}.txt", f"1\t1\n{refused}\n3\t3\n".encode())
                result = run("import", db, source, "--sql", statement)
                stderr = result.stderr.decode(errors="replace")
                self.assertEqual(result.returncode, 9, stderr)
                self.assertIn("refused 1 records (the first at line 2: ", stderr)
                self.assertIn(message, stderr)
                with contextlib.closing(sqlite3.connect(db)) as connection:
                    stored = connection.execute("select cast(id as text) from r order by rowid")
                    self.assertEqual(stored.fetchall(), [("1",), ("3",)])

    def test_failed_import_leaves_the_table_as_it_was(self):
        db = make_database(self.dir, rows=4)
        before = table(db)
        self.write("in.txt", BOM8 + b"new\tword\t1\n")
        with contextlib.ExitStack() as stack:
            connection = sqlite3.connect(db, isolation_level=None)
            stack.callback(connection.close)
            connection.execute("begin immediate")  # another writer holds the write lock
            result = run("import", db, self.dir / "in.txt")
        self.assertEqual(result.returncode, 8, result.stderr)
        self.assertEqual(table(db), before)


def deny_reading(folder, stack):
    (folder / "in.txt").chmod(0)
    stack.callback((folder / "in.txt").chmod, 0o644)


class InputFileTest(TempDirTest):
    def test_unreadable_input_is_named_with_its_cause(self):
        # name, setup, command, exit code, message; each runs without root's override of modes.
        cases = [
            ("detect without permission", deny_reading, "detect", 3, "permission denied"),
            ("import without permission", deny_reading, "import", 3, "permission denied"),
            ("import held by another program", lock_input, "import", 3,
             "it is held by another program"),
        ]
        # Under Wine the wineserver opens the files; cmake/wine-run.sh starts it without root's
        # override of modes, and a Windows program holds the file instead of a POSIX lock.
        prefix = [] if WINE else unprivileged_prefix()
        if prefix is None:
            self.skipTest("running as root without setpriv")
        for name, setup, what, code, message in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp, \
                    contextlib.ExitStack() as stack:
                folder = pathlib.Path(tmp)
                (folder / "in.txt").write_bytes(b"ni'hao\t\xe4\xbd\xa0\xe5\xa5\xbd\t1\n")
                setup(folder, stack)
                arguments = ["detect"] if what == "detect" else ["import", folder / "a.db"]
                result = run(*arguments, folder / "in.txt", prefix=prefix)
                stderr = result.stderr.decode(errors="replace")
                self.assertEqual(result.returncode, code, stderr)
                self.assertEqual(stderr, f"lexiport: cannot open input file '{folder / 'in.txt'}': "
                                         f"{message}\n")
                self.assertEqual(result.stdout, b"")
                self.assertEqual(sorted(os.listdir(folder)), ["in.txt"], "a database was left")

    def test_detect_reads_inputs_that_cannot_be_imported(self):
        # A read-only copy, and a file another program holds for writing, are still inspected.
        def read_only(folder, stack):
            (folder / "in.txt").chmod(0o444)
            stack.callback((folder / "in.txt").chmod, 0o644)

        cases = [("read-only", read_only), ("held", lock_input)]
        for name, setup in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp, \
                    contextlib.ExitStack() as stack:
                folder = pathlib.Path(tmp)
                (folder / "in.txt").write_bytes(b"a b\nc d\n\xc4\xe3\n")
                setup(folder, stack)
                prefix = [] if WINE else unprivileged_prefix() or []
                result = run("detect", folder / "in.txt", prefix=prefix)
                self.assert_ok(result)
                report = dict(l.split(": ", 1) for l in result.stdout.decode().splitlines())
                self.assertEqual(report["lines"], "3")
                self.assertEqual(report["separator"], "space")
                self.assertEqual(report["encoding"], "ansi (code page 936)")
                self.assertEqual(result.stderr, b"")
class ExportSafetyTest(TempDirTest):
    """The export never truncates its own database and replaces an existing file only when done."""

    def export(self, db, out, *extra, umask=None, file_size_limit=None):
        def limits():
            if umask is not None:
                os.umask(umask)
            if file_size_limit is not None:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past it fails instead
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
        return run("export", db, out, *extra, cwd=self.dir, preexec_fn=limits)

    def test_refuses_every_file_of_its_database(self):
        db = make_database(self.dir, rows=50)
        expected = table(db)
        os.symlink(db, self.dir / "soft.db")
        os.link(db, self.dir / "hard.db")
        with contextlib.closing(sqlite3.connect(db, isolation_level=None)) as keeper:
            keeper.execute("pragma journal_mode=wal")
            keeper.execute("insert into pinyin values ('x', 'y', 1, 'x')")  # the log stays open
            outputs = ["words.db", "./words.db", self.dir / "soft.db", "hard.db",
                       "words.db-wal", "words.db-shm"]
            for output in outputs:
                with self.subTest(output=str(output)):
                    before = folder_contents(self.dir)
                    result = self.export(db, output)
                    self.assertEqual(result.returncode, 7, result.stderr)
                    self.assertIn(b"refusing to overwrite the database", result.stderr)
                    self.assertEqual(folder_contents(self.dir), before)
            keeper.execute("delete from pinyin where code = 'x'")
            self.assertEqual(keeper.execute("pragma integrity_check").fetchone(), ("ok",))
        self.assertEqual(table(db), expected)

    def test_refuses_a_kept_rollback_journal(self):
        db = make_database(self.dir)
        with contextlib.closing(sqlite3.connect(db, isolation_level=None)) as connection:
            connection.execute("pragma journal_mode=persist")
            connection.execute("update pinyin set weight = weight + 1")
        journal = self.dir / "words.db-journal"
        self.assertTrue(journal.exists())
        before = journal.read_bytes()
        result = self.export(db, journal)
        self.assertEqual(result.returncode, 7, result.stderr)
        self.assertIn(b"refusing to overwrite the database", result.stderr)
        self.assertEqual(journal.read_bytes(), before)

    def test_failed_write_keeps_the_old_file(self):
        db = make_database(self.dir, rows=20000)
        out = self.write("out.txt", b"keep me")
        before = folder_contents(self.dir)
        result = self.export(db, out, file_size_limit=64 * 1024)
        self.assertEqual(result.returncode, 7, result.stderr)
        self.assertIn(f"'{out}' is unchanged".encode(), result.stderr)
        self.assertEqual(out.read_bytes(), b"keep me")
        self.assertEqual(folder_contents(self.dir), before, "the temporary file was left behind")

    def test_replacement_keeps_permissions_and_links(self):
        db = make_database(self.dir, rows=2)
        expected = BOM8 + b"c0\tw0\t0\r\nc1\tw1\t1\r\n"
        cases = [  # name, mode of an existing file or None, link to it
            ("kept.txt", 0o604, False),
            ("private.txt", 0o600, False),
            ("linked.txt", 0o640, True),
            ("new.txt", None, False),
        ]
        if WINE:
            # A Windows program has no Unix modes to keep, and Wine shows it no Unix links.
            cases = [case for case in cases if not case[2]]
        for name, mode, linked in cases:
            with self.subTest(name):
                target = self.dir / name
                if mode is not None:
                    target.write_bytes(b"old contents, longer than the new ones" * 10)
                    os.chmod(target, mode)
                output = target
                if linked:
                    output = self.dir / ("link-to-" + name)
                    os.symlink(name, output)
                result = self.export(db, output, umask=0o027)
                self.assert_ok(result)
                self.assertEqual(target.read_bytes(), expected)
                if not WINE:
                    self.assertEqual(stat.S_IMODE(target.stat().st_mode),
                                     mode if mode is not None else 0o640)
                if linked:
                    self.assertTrue(output.is_symlink())
                    self.assertEqual(os.readlink(output), name)
        names = [name for name, _, _ in cases] + [f"link-to-{n}" for n, _, linked in cases if linked]
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), sorted(["words.db", *names]))

    def test_a_pipe_is_written_in_place(self):
        if WINE:
            self.skipTest("a Unix FIFO is no file type a Windows program knows")
        db = make_database(self.dir, rows=2)
        pipe = self.dir / "pipe"
        os.mkfifo(pipe)
        received = []
        # A daemon, and let go below: a reader that never meets a writer must not hang the run.
        reader = threading.Thread(target=lambda: received.append(pipe.read_bytes()), daemon=True)
        reader.start()
        try:
            result = self.export(db, pipe)
            reader.join(timeout=60)
        finally:
            if reader.is_alive():
                with contextlib.suppress(OSError):
                    os.close(os.open(pipe, os.O_WRONLY | os.O_NONBLOCK))
                reader.join(timeout=10)
        self.assert_ok(result)
        self.assertEqual(received, [BOM8 + b"c0\tw0\t0\r\nc1\tw1\t1\r\n"])
        self.assertTrue(stat.S_ISFIFO(os.lstat(pipe).st_mode))
def word_list_database(path, rows):
    """A word-list table as the tool makes it, holding `rows` of (code, word, weight)."""
    with contextlib.closing(sqlite3.connect(path)) as connection:
        connection.execute("create table pinyin(code TEXT NOT NULL, word TEXT NOT NULL, "
                           "weight INTEGER, initials TEXT, UNIQUE(code, word))")
        connection.executemany("insert into pinyin values (?, ?, ?, '')", rows)
        connection.commit()


def stored(db):
    """(code, word, weight) in rowid order; bytes that are not UTF-8 as surrogate escapes."""
    with contextlib.closing(sqlite3.connect(db)) as connection:
        connection.text_factory = lambda b: b.decode("utf-8", errors="surrogateescape")
        return connection.execute("select code, word, weight from pinyin order by rowid").fetchall()


# The encoding is detected from the first 512 bytes: these 60 ASCII lines fill them.
ASCII_HEAD = b"".join(b"w%03d\tW\t1\n" % i for i in range(60))
HEAD_ROWS = [(f"w{i:03d}", "W", 1) for i in range(60)]
GBK_AFTER_ASCII = ASCII_HEAD + "ni\t你\t2\n".encode("gbk")
NOT_UTF8 = ASCII_HEAD + b"b\t\xff\xfe\t2\nc\tC\t3\n"

# name, input bytes, rows already stored (None: no database yet), options after "import DB IN",
# exit code, standard output, stderr pattern, rows stored afterwards (None: no database is left)
IMPORT_CASES = [
    ("new rows", b"a\tA\t1\nb\tB\t2\n", None, [], 0, b"",
     r"^imported '.*' into '.*': 2 new rows, 0 already present \(kept\), 0 refused, "
     r"0 lines without a record; 2 lines in \d\.\d{3} s\n$",
     [("a", "A", 1), ("b", "B", 2)]),
    ("a duplicate line is counted, the first kept", b"a\tA\t1\na\tA\t9\nb\tB\t2\n", None, [], 0,
     b"", r": 2 new rows, 1 already present \(kept\), 0 refused", [("a", "A", 1), ("b", "B", 2)]),
    ("a second import adds nothing and says so", b"b\tB\t7\na\tA\t8\n",
     [("a", "A", 5), ("b", "B", 6)], [], 0, b"", r": 0 new rows, 2 already present \(kept\)",
     [("a", "A", 5), ("b", "B", 6)]),
    ("keep is the default", b"a\tA\t3\nb\tB\t2\n", [("a", "A", 5)], ["--duplicates", "keep"], 0,
     b"", r": 1 new row, 1 already present \(kept\)", [("a", "A", 5), ("b", "B", 2)]),
    ("replace: the last line's weight wins", b"a\tA\t5\nb\tB\t2\na\tA\t7\nb\tB\t4\n",
     [("a", "A", 5)], ["--duplicates", "replace"], 0, b"",
     r": 1 new row, 2 updated, 1 already present \(unchanged\), 0 refused",
     [("a", "A", 7), ("b", "B", 4)]),
    ("max: the larger weight wins", b"a\tA\t3\nb\tB\t2\na\tA\t7\nb\tB\t1\n", [("a", "A", 5)],
     ["--duplicates=max"], 0, b"", r": 1 new row, 1 updated, 2 already present \(unchanged\)",
     [("a", "A", 7), ("b", "B", 2)]),
    ("rows stay in the order of the file", b"z\tZ\t1\nm\tM\t2\na\tA\t3\n", [("q", "Q", 1)], [],
     0, b"", r": 3 new rows", [("q", "Q", 1), ("z", "Z", 1), ("m", "M", 2), ("a", "A", 3)]),
    # A new table is loaded whole and indexed once: the same policies and counts as above.
    ("new table: rows in file order, later duplicates dropped",
     b"z\tZ\t1\nm\tM\t2\nz\tZ\t9\na\tA\t3\nm\tM\t2\n", None, [], 0, b"",
     r": 3 new rows, 2 already present \(kept\), 0 refused",
     [("z", "Z", 1), ("m", "M", 2), ("a", "A", 3)]),
    ("new table: replace counts only weights that change",
     b"a\tA\t5\nb\tB\t2\na\tA\t7\nb\tB\t2\na\tA\t7\n", None, ["--duplicates", "replace"], 0,
     b"", r": 2 new rows, 1 updated, 2 already present \(unchanged\), 0 refused",
     [("a", "A", 7), ("b", "B", 2)]),
    ("new table: max keeps the largest of several",
     b"a\tA\t3\na\tA\t9\na\tA\t4\nb\tB\t1\nb\tB\t6\n", None, ["--duplicates", "max"], 0, b"",
     r": 2 new rows, 2 updated, 1 already present \(unchanged\)", [("a", "A", 9), ("b", "B", 6)]),
    ("new table: grouped words repeated across lines",
     "ni\t你\t泥\nni\t泥\t你\n".encode(), None, ["--layout", "grouped", "--duplicates", "replace"],
     0, b"", r": 2 new rows, 2 updated, 0 already present", [("ni", "你", 1), ("ni", "泥", 2)]),
    ("grouped lines count records, not lines", "ni\t你\t泥\t尼\nhao\t好\n".encode(), None,
     ["--layout", "grouped"], 0, b"",
     r": 4 new rows, 0 already present \(kept\), 0 refused, 0 lines without a record; 2 lines in",
     [("ni", "你", 3), ("ni", "泥", 2), ("ni", "尼", 1), ("hao", "好", 1)]),
    ("lines without a record", b"a\tA\t1\nsolo\nb\tB\n", None, [], 0, b"",
     r": 2 new rows, 0 already present \(kept\), 0 refused, 1 line without a record; 3 lines in",
     [("a", "A", 1), ("b", "B", 5000)]),
    ("detected UTF-8 that is not valid stops the import", NOT_UTF8, None, [], 10, b"",
     r"^lexiport: input file '.*' was read as utf8, but line 61 is not valid UTF-8; nothing was "
     r"imported \(try --encoding ansi", None),
    ("GBK after ASCII is caught and the database kept as it was", GBK_AFTER_ASCII,
     [("a", "A", 5)], [], 10, b"", r"line 61 is not valid UTF-8.*--encoding ansi",
     [("a", "A", 5)]),
    ("GBK imports with --encoding ansi", GBK_AFTER_ASCII, None, ["--encoding", "ansi"], 0, b"",
     r": 61 new rows, .*, 0 lines not valid UTF-8; 61 lines", HEAD_ROWS + [("ni", "你", 2)]),
    ("a given encoding imports invalid lines and counts them", NOT_UTF8, None,
     ["--encoding", "utf8"], 0, b"", r", 1 line not valid UTF-8 \(first at line 61\); 62 lines",
     HEAD_ROWS + [("b", "\udcff\udcfe", 2), ("c", "C", 3)]),
    ("utf16be without a mark is read when given", "a\tA\t1\r\nb\tB\t2\r\n".encode("utf-16-be"),
     None, ["--encoding", "utf16be"], 0, b"", r": 2 new rows", [("a", "A", 1), ("b", "B", 2)]),
    ("utf16le without a mark is read when given", "a\tA\t1\r\n".encode("utf-16-le"), None,
     ["--encoding=utf16le"], 0, b"", r": 1 new row", [("a", "A", 1)]),
    ("unknown encoding", b"a\tA\t1\n", None, ["--encoding", "latin1"], 2, b"",
     r"unknown encoding 'latin1': use detect, utf8, utf16le, utf16be, ansi or gb18030", None),
    ("unknown duplicates policy", b"a\tA\t1\n", None, ["--duplicates", "min"], 2, b"",
     r"unknown duplicates policy 'min'", None),
    ("duplicates with a statement of one's own", b"a\tA\t1\n", None,
     ["--duplicates", "replace", "--sql", "select ?1"], 2, b"", r"not to --sql", None),
    ("a numeric option is read whole", b"a\tA\t1\n", None, ["--layout", "1x"], 2, b"",
     r"unknown layout '1x'", None),
    ("a held input leaves no database behind", b"a\tA\t1\n", None, ["--hold-input"], 3, b"",
     r"^lexiport: cannot open input file '.*': it is held by another program", None),
    ("a failed import keeps an existing database", b"a\tA\t1\n", [("q", "Q", 1)],
     ["--hold-input"], 3, b"", r"held by another program", [("q", "Q", 1)]),
]

def schema(db):
    """(type, name) of every table and index the database holds, sorted."""
    with contextlib.closing(sqlite3.connect(db)) as connection:
        return sorted(connection.execute("select type, name from sqlite_master"))


def database_with(db, *statements):
    with contextlib.closing(sqlite3.connect(db)) as connection:
        for statement in statements:
            connection.execute(statement)
        connection.commit()


class NewTableTest(TempDirTest):
    """A word-list table the import makes: loaded in file order, its unique index built at the
    end, and named pinyin only once it is complete."""

    def test_the_table_has_its_unique_index_and_the_rest_stays(self):
        db = self.dir / "words.db"
        database_with(db, "create table notes(x)", "insert into notes values ('kept')")
        self.assert_ok(run("import", db, self.write("in.txt", b"b\tB\t2\na\tA\t1\nb\tB\t3\n")))
        self.assertEqual(schema(db), [("index", "pinyin_code_word"), ("table", "notes"),
                                      ("table", "pinyin")])
        with contextlib.closing(sqlite3.connect(db)) as connection:
            self.assertEqual(connection.execute("select x from notes").fetchall(), [("kept",)])
            with self.assertRaises(sqlite3.IntegrityError):
                connection.execute("insert into pinyin values ('a', 'A', 9, 'a')")
        # The next import finds the table and goes through the policy against it.
        again = run("import", db, self.write("more.txt", b"a\tA\t8\nc\tC\t1\n"), "--duplicates",
                    "max")
        self.assert_ok(again)
        self.assertRegex(again.stderr.decode(), r": 1 new row, 1 updated, 0 already present")
        self.assertEqual(stored(db), [("b", "B", 2), ("a", "A", 8), ("c", "C", 1)])

    def test_a_failure_after_the_load_leaves_the_database_as_it_was(self):
        db = self.dir / "words.db"
        # The index's name is taken: the last step fails after every line was loaded.
        database_with(db, "create table notes(x)", "create index pinyin_code_word on notes(x)")
        before = schema(db)
        result = run("import", db, self.write("in.txt", b"a\tA\t1\na\tA\t2\nb\tB\t3\n"))
        self.assertEqual(result.returncode, 8, result.stderr)
        self.assertRegex(result.stderr.decode(),
                         r"the database refused the import: index pinyin_code_word already "
                         r"exists; nothing was imported")
        self.assertEqual(schema(db), before)
        with contextlib.closing(sqlite3.connect(db)) as connection:
            self.assertEqual(connection.execute("pragma integrity_check").fetchall(), [("ok",)])
        self.assertEqual(sorted(os.listdir(self.dir)), ["in.txt", "words.db"])

    def test_a_table_left_by_a_killed_import_gives_way(self):
        db = self.dir / "words.db"
        database_with(db, "create table lexiport_new_pinyin(code, word, weight, initials)",
                      "insert into lexiport_new_pinyin values ('old', 'OLD', 1, 'o')")
        self.assert_ok(run("import", db, self.write("in.txt", b"a\tA\t1\n")))
        self.assertEqual(schema(db), [("index", "pinyin_code_word"), ("table", "pinyin")])
        self.assertEqual(stored(db), [("a", "A", 1)])

    def test_a_large_list_keeps_its_order_and_its_first_weights(self):
        # Duplicates found among many: the last 10,000 lines repeat the first 10,000's pairs.
        source = self.dir / "big.txt"
        lines = [f"c{(i * 7919) % 20000}\tw{(i * 7919) % 20000}\t{i}\n" for i in range(30000)]
        source.write_text("".join(lines), encoding="utf-8")
        db = self.dir / "words.db"
        result = run("import", db, source)
        self.assert_ok(result)
        self.assertRegex(result.stderr.decode(), r": 20000 new rows, 10000 already present")
        expected = [(f"c{(i * 7919) % 20000}", f"w{(i * 7919) % 20000}", i) for i in range(20000)]
        self.assertEqual(stored(db), expected)


# Statements that would begin or end the transaction the import runs in.
TRANSACTION_STATEMENTS = ["commit", "begin", "END", "rollback", "savepoint s", "release s",
                          "  /* first */ Begin Immediate", "rollback to s"]


class WordListTest(TempDirTest):
    def test_import_cases(self):
        for index, (name, data, before, options, code, stdout, pattern, after) in \
                enumerate(IMPORT_CASES):
            with self.subTest(name), contextlib.ExitStack() as stack:
                folder = self.dir / f"case{index}"
                folder.mkdir()
                source = folder / "in.txt"
                source.write_bytes(data)
                db = folder / "words.db"
                if before is not None:
                    word_list_database(db, before)
                if "--hold-input" in options:
                    options = [o for o in options if o != "--hold-input"]
                    lock_input(folder, stack)
                result = run("import", db, source, *options)
                stderr = result.stderr.decode(errors="replace")
                self.assertEqual(result.returncode, code, stderr)
                self.assertEqual(result.stdout, stdout)
                self.assertRegex(stderr, pattern)
                if after is None:
                    self.assertFalse(db.exists(), "a database was left behind")
                else:
                    self.assertEqual(stored(db), after)
                # Nothing of the import's own is left beside the database.
                self.assertEqual(sorted(p.name for p in folder.iterdir()),
                                 sorted(["in.txt"] + (["words.db"] if after is not None else [])))

    def test_counts_add_up_on_a_real_list(self):
        db = self.dir / "sample.db"
        self.assert_ok(run("import", db, WORDS))
        again = run("import", db, WORDS, "--duplicates", "replace")
        self.assert_ok(again)
        lines = len(sample_entries())
        self.assertRegex(again.stderr.decode(), rf": 0 new rows, 0 updated, {lines} already "
                                                rf"present \(unchanged\), 0 refused, 0 lines "
                                                rf"without a record; {lines} lines in")
        self.assertEqual(len(table(db)), lines)

    def test_database_names_that_keep_nothing_are_refused(self):
        source = self.write("in.txt", b"a\tA\t1\n")
        for name in ("", ":memory:"):
            with self.subTest(database=name):
                result = run("import", name, source, cwd=self.dir)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(b"the database must be a file", result.stderr)
                self.assertEqual(sorted(os.listdir(self.dir)), ["in.txt"])

    def test_transaction_control_is_refused_up_front(self):
        source = self.write("in.txt", b"a\tA\t1\n")
        db = self.dir / "t.db"
        word_list_database(db, [("q", "Q", 1)])
        for statement in TRANSACTION_STATEMENTS:
            with self.subTest(statement=statement):
                result = run("import", db, source, "--sql", statement)
                self.assertEqual(result.returncode, 6, result.stderr)
                self.assertIn(b"lexiport: the statement must not begin or end a transaction",
                              result.stderr)
                self.assertEqual(stored(db), [("q", "Q", 1)])

    def test_summary_after_refused_records(self):
        refusing_table(self.dir, None)
        result = run("import", self.dir / "words.db", self.write("in.txt", b"x\t1\n\ny\t2\nx\t3\n"
                                                                 b"lone\nz\t4\ny\t5\n"),
                     "--sql", "insert into t values (?1, ?2)")
        self.assertEqual(result.returncode, 9)
        self.assertRegex(result.stderr.decode(),
                         r": 4 records executed, 4 rows changed, 2 refused \(first at line 3: "
                         r"UNIQUE constraint failed: t.a\), 0 lines without a record; 6 lines in")

    def test_tiny_runs_print_no_rate(self):
        result = run("import", self.dir / "w.db", self.write("in.txt", b"a\tA\t1\n"))
        self.assert_ok(result)
        self.assertRegex(result.stderr.decode(), r"; 1 line in \d\.\d{3} s\n$")

    def test_version_after_a_command_and_not_before_an_argument(self):
        cases = [(["import", "--version"], 0), (["export", "--version"], 0),
                 (["detect", "--version"], 0), (["--version"], 0), (["--version", "extra"], 2),
                 (["--version", "import"], 2)]
        for arguments, code in cases:
            with self.subTest(arguments=arguments):
                result = run(*arguments)
                self.assertEqual(result.returncode, code, result.stderr)
                if code == 0:
                    self.assertEqual(result.stdout.decode().split(), ["lexiport", project_version()])
                else:
                    self.assertEqual(result.stdout, b"")
                    self.assertIn(b"'--version' takes no argument", result.stderr)

    @unittest.skipUnless(sys.platform.startswith("linux"), "needs /proc")
    def test_a_file_without_a_size_is_named_so(self):
        if WINE:
            self.skipTest("Wine gives /proc files the size 0 of a regular empty file")
        for command in (["import", self.dir / "p.db"], ["detect"]):
            with self.subTest(command=command[0]):
                result = run(*command, "/proc/self/status")
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertIn(b"has no size (not a regular file?)", result.stderr)
                self.assertNotIn(b"empty", result.stderr)
        self.assertFalse((self.dir / "p.db").exists())


def as_ordinary_user():
    """A prefix that runs the binary without root's power over file permissions, or None."""
    if os.geteuid() != 0:
        return []
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        return None
    return [setpriv, "--inh-caps=-all", "--bounding-set=-all", "--"]


class ReadOnlyInputTest(TempDirTest):
    def test_read_only_input_is_imported_from_a_private_copy(self):
        # cmake/wine-run.sh runs Wine and its server without root's override of modes itself.
        prefix = [] if WINE else as_ordinary_user()
        if prefix is None:
            self.skipTest("running as root without setpriv")
        source = self.write("in.txt", b"a\tA\t1\nb\tB\t2\n")
        source.chmod(0o444)
        db = self.dir / "words.db"
        result = run("import", db, source, prefix=prefix, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr.decode(), r"^lexiport: '.*in\.txt' may not be opened for "
                                                 r"writing; importing a private copy of it\n"
                                                 r"imported .*: 2 new rows")
        self.assertEqual(stored(db), [("a", "A", 1), ("b", "B", 2)])
        self.assertEqual(sorted(os.listdir(self.dir)), ["in.txt", "words.db"])
        self.assertEqual(source.read_bytes(), b"a\tA\t1\nb\tB\t2\n")


def read_until(master, marker, chunks, limit=60):
    """Reads the pseudo-terminal into `chunks` until `marker` has appeared; False on its end."""
    deadline = time.monotonic() + limit
    while marker not in b"".join(chunks) and time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.5)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                return False
            if not chunk:
                return False
            chunks.append(chunk)
    return marker in b"".join(chunks)


def wait_for(condition, limit=60):
    """Whether `condition()` came true within `limit` seconds."""
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


@unittest.skipIf(os.name == "nt", "SIGINT is a POSIX signal")
class InterruptTest(TempDirTest):
    def interrupt(self, args, marker, under_wine, end):
        """Runs the binary, sends SIGINT once `marker` is on the terminal, or under Wine once
        `under_wine()` holds, and returns (whether that point was reached, exit code, stderr)."""
        if WINE:
            # Wine turns the signal into the Ctrl-C event of a Windows program. Its console
            # draws no progress on a terminal, so the files beside the database tell the stage.
            with tempfile.TemporaryFile() as err, \
                    subprocess.Popen(command(*args), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=err) as process:
                reached = wait_for(lambda: process.poll() is None and under_wine())
                process.send_signal(signal.SIGINT)
                returncode = process.wait(timeout=60)
                err.seek(0)
                return reached, returncode, err.read().decode(errors="replace")
        master, slave = pty.openpty()
        with subprocess.Popen(command(*args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=slave) as process:
            os.close(slave)
            chunks = []
            reached = read_until(master, marker, chunks)
            process.send_signal(signal.SIGINT)
            read_until(master, end, chunks)
            returncode = process.wait(timeout=60)
            os.close(master)
        return reached, returncode, b"".join(chunks).decode(errors="replace")

    def interrupt_import_at(self, marker, lines, under_wine, new_table=False):
        source = self.dir / "big.txt"
        big_word_list(source, lines)
        db = self.dir / "words.db"
        if new_table:
            # A database without the word-list table: the import makes its own.
            database_with(db, "create table pinyin_notes(x)")
        else:
            word_list_database(db, [("q", "Q", 1)])
        before = schema(db)
        size = db.stat().st_size
        journal = self.dir / "words.db-journal"
        reached, returncode, text = self.interrupt(
            ["import", db, source], marker, lambda: under_wine(journal, db, size), b"\n")
        self.assertTrue(reached, text)
        self.assertEqual(returncode, 130, text)
        self.assertIn("lexiport: interrupted: nothing imported", text)
        self.assertEqual(schema(db), before)
        if not new_table:
            self.assertEqual(stored(db), [("q", "Q", 1)])
        with contextlib.closing(sqlite3.connect(db)) as connection:
            self.assertEqual(connection.execute("pragma integrity_check").fetchall(), [("ok",)])
        self.assertEqual(sorted(os.listdir(self.dir)), ["big.txt", "words.db"])

    def test_ctrl_c_while_reading_the_file(self):
        # The bar shows the time left once the rate has settled, half a second in. Under Wine:
        # the import's transaction has begun, and no row has reached the database yet.
        self.interrupt_import_at(b"s left", 3_000_000,
                                 lambda journal, db, size: journal.exists() and
                                 db.stat().st_size == size)

    def test_ctrl_c_while_storing_the_rows(self):
        # Under Wine: the rows have begun to grow the database.
        self.interrupt_import_at(b"storing", 1_000_000,
                                 lambda journal, db, size: journal.exists() and
                                 db.stat().st_size > size)

    def test_ctrl_c_while_indexing_a_new_table(self):
        # Under Wine: the lines have begun to grow the database.
        self.interrupt_import_at(b"indexing", 1_000_000,
                                 lambda journal, db, size: db.stat().st_size > size,
                                 new_table=True)

    def test_ctrl_c_during_an_export_keeps_the_old_file(self):
        db = self.dir / "words.db"
        word_list_database(db, [("q", "Q", 1)])
        out = self.write("out.txt", b"old contents\r\n")
        # A query without end: only Ctrl-C stops it.
        endless = "with recursive n(x) as (select 1 union all select x + 1 from n) select x from n"
        # Under Wine: the export has made its own file beside the old one.
        reached, returncode, text = self.interrupt(
            ["export", db, out, "--sql", endless], b"rows",
            lambda: len(os.listdir(self.dir)) > 2, b"unchanged")
        self.assertTrue(reached, text)
        self.assertEqual(returncode, 130, text)
        self.assertIn("lexiport: interrupted: nothing exported; '%s' is unchanged" % out, text)
        self.assertEqual(out.read_bytes(), b"old contents\r\n")
        self.assertEqual(sorted(os.listdir(self.dir)), ["out.txt", "words.db"])


def main():
    global BINARY, WINE
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--binary", default=os.environ.get("LEXIPORT_CLI"),
                        help="the lexiport executable (default: $LEXIPORT_CLI)")
    parser.add_argument("--wine", help="run the binary, a Windows build, through this script")
    parser.add_argument("--time-limit", type=float,
                        help="after this many seconds print where every thread is and fail")
    options, rest = parser.parse_known_args()
    if options.time_limit:
        faulthandler.dump_traceback_later(options.time_limit, exit=True)
    if not options.binary:
        parser.error("give --binary or set LEXIPORT_CLI")
    BINARY = str(pathlib.Path(options.binary).resolve())
    WINE = options.wine and str(pathlib.Path(options.wine).resolve())
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
