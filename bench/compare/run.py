#!/usr/bin/env python3
"""Runs the cross-tool comparison: the library against the SQLite shell, Python and the bare loop.

Every measurement is one whole process, started by this driver in alternating rounds (each round
runs every tool once, in an order that turns by one from round to round) on a fresh database file
with default PRAGMAs. The driver takes the wall time of the whole process; GNU time, through which
every run starts, gives its peak resident set; the host program's own JSON line adds the
in-process time and peak heap of the library and of the bare loop. Each tool's table (or exported
text) is checked against the others'. Writes RESULTS.md, runs.json and the chart into the results
folder.
"""
import argparse
import hashlib
import json
import os
import platform
import re
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TIME = "/usr/bin/time"  # GNU time, for the peak resident set of each run
SIZES = (10_000, 100_000, 1_000_000, 10_000_000)
FLAT_INSERT = "insert into t values(?1,?2,?3)"
PINYIN_INSERT = "insert into 'pinyin' values(?1,?2,?3,?4)"
EXPORT_QUERY = "select code || char(9) || word || char(9) || weight from t"
SCHEMAS = {"t": "create table t(code, word, weight)",
           "pinyin": "create table pinyin(code, word, weight, initials)"}
# What every tool must leave in the table, so that all did the same work.
CHECKSUMS = {
    "t": "select count(*), sum(length(code)), sum(length(word)), sum(length(weight)), sum(weight),"
         " group_concat(distinct typeof(weight)) from t",
    "pinyin": "select count(*), sum(length(code)), sum(length(word)), sum(length(weight)),"
              " sum(weight), sum(length(initials)), count(distinct initials) from pinyin",
}

TOOLS = {
    "library": "library (ImportToDB / ExportToFile)",
    "bare": "bare SQLite loop",
    "cli": "lexiport CLI",
    "shell": "sqlite3 shell",
    "python": "Python sqlite3",
    "step": "the export's query alone (no output)",
}
# The tools that run fewer rounds at the largest size, to keep the whole run short.
SLOW_TOOLS = ("shell", "python")


class Case:
    """One comparison: an operation on one input, run by several tools."""

    def __init__(self, operation, size, encoding="utf8", statement="flat", layout="flat",
                 tools=("library", "bare", "cli", "shell", "python"), secondary=False, disk=False):
        self.operation = operation
        # The database in the disk folder rather than the work folder: commits wait for the disk.
        self.disk = disk
        # A variant beside the main UTF-8 comparison: fewer rounds, no warm-up round.
        self.secondary = secondary
        self.size = size
        self.encoding = encoding
        self.statement = statement
        self.layout = layout
        self.tools = list(tools)

    @property
    def name(self):
        if self.operation == "export":
            return f"export {self.size}"
        variant = self.encoding
        if self.statement == "pinyin":
            variant += " 'pinyin' + initials"
        if self.layout == "grouped":
            variant += " grouped"
        if self.disk:
            variant += " on disk"
        return f"import {variant} {self.size}"

    @property
    def variant(self):
        if self.operation == "export":
            return "utf8"
        parts = [self.encoding]
        if self.statement == "pinyin":
            parts.append("'pinyin'+initials")
        if self.layout == "grouped":
            parts.append("grouped")
        if self.disk:
            parts.append("on disk")
        return " ".join(parts)

    @property
    def table(self):
        return "pinyin" if self.statement == "pinyin" else "t"

    @property
    def records(self):
        return self.size * (3 if self.layout == "grouped" else 1)


def plan(args):
    cases = []
    for size in args.sizes:
        cases.append(Case("import", size))
    big = 1_000_000
    if big in args.sizes:
        few = ("library", "bare", "cli", "python")
        cases.append(Case("import", big, statement="pinyin", tools=few, secondary=True))
        cases.append(Case("import", big, encoding="gbk", secondary=True))
        cases.append(Case("import", big, encoding="utf16le", secondary=True))
        cases.append(Case("import", big, layout="grouped", tools=few, secondary=True))
        if args.disk:
            cases.append(
                Case("import", big, tools=("library", "bare", "shell", "python"), disk=True))
    for size in args.sizes:
        # The query alone, stepped with nothing written: the floor under every export.
        cases.append(
            Case("export", size, tools=("library", "bare", "cli", "shell", "python", "step")))
    return cases


def rounds_for(args, case, tool):
    rounds = args.secondary_rounds if case.secondary else args.rounds.get(case.size, 3)
    if case.size >= 10_000_000 and tool in SLOW_TOOLS:
        rounds = min(rounds, args.slow_rounds_10m)
    return rounds


# --- Inputs -------------------------------------------------------------------------------------

def input_file(args, size, name):
    return os.path.join(args.work, f"words-{size}-{name}.txt")


def generate(args):
    for size in args.sizes:
        names = ["utf8"] + (["gbk", "utf16le", "grouped"] if size == 1_000_000 else [])
        if all(os.path.exists(input_file(args, size, n)) for n in names):
            continue
        print(f"generating {size} lines ({', '.join(names)})", flush=True)
        subprocess.run([args.host, "generate", "--lines", str(size), "--dir", args.work,
                        "--encodings", ",".join(names)], check=True)


# --- Commands -----------------------------------------------------------------------------------

SHELL_ENCODINGS = {"gbk": "GBK", "utf16le": "UTF-16"}
PYTHON_ENCODINGS = {"utf8": "utf-8", "gbk": "gbk", "utf16le": "utf-16"}


def import_command(args, case, tool, db):
    source = input_file(args, case.size, "grouped" if case.layout == "grouped" else case.encoding)
    statement = PINYIN_INSERT if case.statement == "pinyin" else FLAT_INSERT
    if tool in ("library", "bare"):
        if tool == "bare" and case.layout != "grouped":
            # The bare loop gets the same rows already in UTF-8: conversion is the library's work.
            source = input_file(args, case.size, "utf8")
        return [args.host, "once", f"import-{tool}", "--db", db, "--input", source,
                "--statement", case.statement, "--layout", case.layout]
    if tool == "cli":
        command = [args.cli, "import", db, source, "--sql", statement]
        return command + (["--layout", "grouped"] if case.layout == "grouped" else [])
    if tool == "shell":
        if case.encoding in SHELL_ENCODINGS:
            # The shell reads UTF-8 only: a shell user converts on the way in.
            source = f'"|iconv -f {SHELL_ENCODINGS[case.encoding]} -t UTF-8 {source}"'
        return [args.sqlite3, db, ".mode tabs", f".import {source} t"]
    if tool == "python":
        return [args.python, os.path.join(HERE, "py_import.py"), db, source,
                "--encoding", PYTHON_ENCODINGS[case.encoding], "--statement", case.statement,
                "--layout", case.layout]
    raise ValueError(tool)


def export_command(args, tool, db, output):
    if tool in ("library", "bare", "step"):
        return [args.host, "once", f"export-{tool}", "--db", db, "--output", output]
    if tool == "cli":
        return [args.cli, "export", db, output, "--sql", EXPORT_QUERY]
    if tool == "shell":
        return [args.sqlite3, db, f".once {output}", EXPORT_QUERY + ";"]
    if tool == "python":
        return [args.python, os.path.join(HERE, "py_export.py"), db, output]
    raise ValueError(tool)


def run_process(command, env=None):
    """Runs one command as a whole process: wall seconds, peak RSS in KiB, its standard output.

    The peak RSS comes from GNU time, not from wait4() here: a child forked from this driver
    inherits the driver's own high-water mark through exec, which would hide a small tool's.
    """
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile("r") as rss:
        timed = [TIME, "-f", "%M", "-o", rss.name] + command
        start = time.perf_counter()
        process = subprocess.run(timed, stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=env)
        seconds = time.perf_counter() - start
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read().decode(errors="replace"), err.read().decode(errors="replace")
        report = rss.read().split()
    if process.returncode != 0:
        raise RuntimeError(f"{command[0]} exited with {process.returncode}: {stderr.strip()}\n"
                           f"command: {command}")
    return seconds, int(report[-1]), stdout


def remove_database(db):
    for path in (db, db + "-journal"):
        if os.path.exists(path):
            os.remove(path)


def fresh_database(db, table):
    remove_database(db)
    connection = sqlite3.connect(db)
    connection.execute(SCHEMAS[table])
    connection.commit()
    connection.close()


def table_checksum(db, table):
    connection = sqlite3.connect(db)
    row = connection.execute(CHECKSUMS[table]).fetchone()
    connection.close()
    return list(row)


def row_count(db, table):
    connection = sqlite3.connect(db)
    count = connection.execute(f"select count(*) from {table}").fetchone()[0]
    connection.close()
    return count


def line_count(path):
    with open(path, "rb") as text:
        return sum(block.count(b"\n") for block in iter(lambda: text.read(1 << 22), b""))


def text_digest(path):
    """The exported text with its byte-order mark dropped and CR LF read as LF."""
    digest = hashlib.sha256()
    lines = 0
    with open(path, "rb") as text:
        head = text.read(3)
        pending = b"" if head == b"\xef\xbb\xbf" else head
        while True:
            block = text.read(1 << 22)
            if not block:
                break
            block = pending + block
            # Keep a trailing CR for the next block: it may start a CR LF.
            pending = b"\r" if block.endswith(b"\r") else b""
            block = block[:-1] if pending else block
            normalized = block.replace(b"\r\n", b"\n")
            lines += normalized.count(b"\n")
            digest.update(normalized)
        digest.update(pending)
    return [lines, digest.hexdigest()]


# --- Measuring ----------------------------------------------------------------------------------

def measure_case(args, case, log):
    """Alternating rounds over the case's tools; one warm-up round first where the size is small."""
    db = os.path.join(args.disk if case.disk else args.work, "bench.db")
    output = os.path.join(args.work, "export.txt")
    export_db = os.path.join(args.work, f"export-{case.size}.db")
    if case.operation == "export" and not os.path.exists(export_db):
        fresh_database(export_db, "t")
        run_process([args.host, "once", "import-bare", "--db", export_db,
                     "--input", input_file(args, case.size, "utf8")])

    rounds = max(rounds_for(args, case, tool) for tool in case.tools)
    warmup = case.size <= 1_000_000 and not case.secondary
    reference = None
    checked = set()
    runs = []
    for index in range(-1 if warmup else 0, rounds):
        turn = index % len(case.tools)
        order = case.tools[turn:] + case.tools[:turn]
        for tool in order:
            if index >= rounds_for(args, case, tool):
                continue
            if case.operation == "import":
                fresh_database(db, case.table)
                command = import_command(args, case, tool, db)
            else:
                if os.path.exists(output):
                    os.remove(output)
                command = export_command(args, tool, export_db, output)
            seconds, rss, stdout = run_process(command)
            # Each tool's first run of a case is checked in full against the others (the check
            # reads the whole table or text again); every other run by its row count, except at
            # the largest size, where the full check of the first run has to do.
            expected_rows = case.records if case.operation == "import" else case.size
            check = None
            if tool == "step":
                pass  # writes nothing
            elif tool not in checked:
                check = (table_checksum(db, case.table) if case.operation == "import"
                         else text_digest(output))
                checked.add(tool)
                if check[0] != expected_rows:
                    raise RuntimeError(
                        f"{case.name}: {tool} left {check[0]} rows, not {expected_rows}")
                if reference is None:
                    reference = check
                elif check != reference:
                    raise RuntimeError(f"{case.name}: {tool} differs: {check} against {reference}")
            elif case.size < 10_000_000:
                rows = (row_count(db, case.table) if case.operation == "import"
                        else line_count(output))
                if rows != expected_rows:
                    raise RuntimeError(f"{case.name}: {tool} left {rows} rows, not {expected_rows}")
            if index < 0:
                continue  # warm-up: page cache, first start of each program
            run = {"case": case.name, "operation": case.operation, "size": case.size,
                   "variant": case.variant, "tool": tool, "round": index, "seconds": seconds,
                   "max_rss_kib": rss, "checked": "full" if check else "rows" if tool != "step" and
                   case.size < 10_000_000 else "no"}
            if tool in ("library", "bare", "step"):
                own = json.loads(stdout.strip().splitlines()[-1])
                run["in_process_seconds"] = own["seconds"]
                # operator new's peak and SQLite's own: their sum bounds the heap's peak.
                run["heap_peak_bytes"] = own["heap_peak_bytes"] + own["sqlite_heap_peak_bytes"]
                run["sqlite"] = own["sqlite"]
            runs.append(run)
            log(f"  {case.name:<40} round {index} {tool:<8} {seconds:8.3f} s  "
                f"{rss / 1024:7.1f} MiB")
    if case.operation == "import":
        remove_database(db)
    elif os.path.exists(output):
        os.remove(output)
    return runs


HEAPTRACK_UNITS = {"B": 1, "K": 1e3, "M": 1e6, "G": 1e9, "T": 1e12}


def heaptrack_peak(args, command, env):
    """Peak heap of one untimed run under heaptrack, in bytes (heaptrack_print's SI units)."""
    with tempfile.TemporaryDirectory() as folder:
        base = os.path.join(folder, "trace")
        subprocess.run(["heaptrack", "-o", base] + command, check=True, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        trace = [f for f in os.listdir(folder) if f.startswith("trace")][0]
        report = subprocess.run(["heaptrack_print", os.path.join(folder, trace)], check=True,
                                capture_output=True, text=True).stdout
    match = re.search(r"^peak heap memory consumption: ([0-9.]+)([BKMGT])", report, re.M)
    if not match:
        raise RuntimeError("heaptrack_print gave no peak")
    return float(match.group(1)) * HEAPTRACK_UNITS[match.group(2)]


def measure_heaps(args, log):
    """Peak heap of the tools that have no counter of their own, under heaptrack."""
    results = []
    db = os.path.join(args.work, "heap.db")
    output = os.path.join(args.work, "heap-export.txt")
    for size, tools in args.heaptrack:
        export_db = os.path.join(args.work, f"export-{size}.db")
        for tool in tools:
            env = dict(os.environ)
            if tool == "python":
                # pymalloc takes its arenas with mmap, which heaptrack does not see.
                env["PYTHONMALLOC"] = "malloc"
            for operation in ("import", "export"):
                case = Case(operation, size)
                if operation == "import":
                    fresh_database(db, "t")
                    command = import_command(args, case, tool, db)
                else:
                    command = export_command(args, tool, export_db, output)
                peak = heaptrack_peak(args, command, env)
                results.append({"operation": operation, "size": size, "tool": tool,
                                "heap_peak_bytes": peak})
                log(f"  heaptrack {operation} {size} {tool:<8} {peak / 1e6:8.2f} MB")
    remove_database(db)
    if os.path.exists(output):
        os.remove(output)
    return results


def hyperfine_check(args, log):
    """An independent timing of the 1,000,000-line UTF-8 import by hyperfine (whole processes)."""
    size = 1_000_000
    db = os.path.join(args.work, "hyperfine.db")
    case = Case("import", size)
    prepare = f"{args.python} {os.path.abspath(__file__)} --fresh-db {db} t"
    commands = []
    names = []
    for tool in ("library", "shell", "python"):
        parts = import_command(args, case, tool, db)
        commands.append(" ".join(shell_quote(part) for part in parts))
        names.append(tool)
    json_path = os.path.join(args.results, "hyperfine-import-1m.json")
    command = ["hyperfine", "-N", "--style", "basic", "--warmup", "1",
               "--runs", str(args.rounds[size]),
               "--prepare", prepare, "--export-json", json_path]
    for name, text in zip(names, commands):
        command += ["--command-name", name, text]
    log("  hyperfine: " + ", ".join(names))
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    remove_database(db)
    with open(json_path) as f:
        data = json.load(f)
    # hyperfine names each result by its --command-name.
    return {r["command"]: r["median"] for r in data["results"]}


def shell_quote(text):
    if re.fullmatch(r"[A-Za-z0-9_./=:+-]+", text):
        return text
    return "'" + text.replace("'", "'\\''") + "'"


# --- Reporting ----------------------------------------------------------------------------------

def machine(args):
    cpu = "unknown"
    megahertz = None
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name") and cpu == "unknown":
                cpu = line.split(":", 1)[1].strip()
            elif line.startswith("cpu MHz") and megahertz is None:
                megahertz = float(line.split(":", 1)[1])
    if megahertz:
        cpu += f" at {megahertz / 1000:.2f} GHz"
    with open("/proc/meminfo") as f:
        memory_kib = int(f.readline().split()[1])
    shell_version = subprocess.run([args.sqlite3, "--version"], capture_output=True,
                                   text=True).stdout.split()[0]
    python_sqlite = subprocess.run(
        [args.python, "-c",
         "import sqlite3, sys; print(sqlite3.sqlite_version, sys.version.split()[0])"],
        capture_output=True, text=True).stdout.split()
    compiler = subprocess.run(["c++", "--version"], capture_output=True,
                              text=True).stdout.splitlines()[0]
    return {
        "cpu": cpu, "cores": len(os.sched_getaffinity(0)), "machine_cores": os.cpu_count(),
        "memory_gib": round(memory_kib / 2**20, 1),
        "kernel": platform.release(),
        "os": platform.freedesktop_os_release().get("PRETTY_NAME", ""),
        "sqlite_shell": shell_version, "sqlite_python": python_sqlite[0],
        "python": python_sqlite[1],
        "compiler": compiler,
    }


def median(values):
    return statistics.median(values) if values else None


def summarize(runs):
    """Per case and tool: medians, spread and peak memory; ratios of the medians to the library."""
    by_case = {}
    for run in runs:
        by_case.setdefault(run["case"], []).append(run)
    rows = []
    for case, case_runs in by_case.items():
        library = {r["round"]: r for r in case_runs if r["tool"] == "library"}
        tools = []
        for run in case_runs:
            if run["tool"] not in tools:
                tools.append(run["tool"])
        for tool in tools:
            mine = [r for r in case_runs if r["tool"] == tool]
            seconds = [r["seconds"] for r in mine]
            first = mine[0]
            records = first["size"] * (3 if "grouped" in first["variant"] else 1)
            row = {
                "case": case, "operation": first["operation"], "size": first["size"],
                "variant": first["variant"], "tool": tool, "runs": len(mine),
                "median_seconds": median(seconds), "min_seconds": min(seconds),
                "max_seconds": max(seconds), "records": records,
                "rows_per_second": records / median(seconds),
                # Medians first, then their ratio: a stall of the shared machine that hits one run
                # moves a median far less than it moves that round's ratio.
                "ratio_to_library": median(seconds) / median(
                    [r["seconds"] for r in library.values()]),
                "max_rss_kib": max(r["max_rss_kib"] for r in mine),
            }
            if "in_process_seconds" in first:
                inside = [r["in_process_seconds"] for r in mine]
                row["median_in_process"] = median(inside)
                row["heap_peak_bytes"] = max(r["heap_peak_bytes"] for r in mine)
                bare = [r for r in case_runs if r["tool"] == "bare"]
                if tool == "library" and bare:
                    row["in_process_ratio_to_bare"] = median(inside) / median(
                        [r["in_process_seconds"] for r in bare])
                    row["whole_ratio_to_bare"] = median(seconds) / median(
                        [r["seconds"] for r in bare])
            rows.append(row)
    return rows


def find(rows, operation, size, variant, tool):
    for row in rows:
        key = (row["operation"], row["size"], row["variant"], row["tool"])
        if key == (operation, size, variant, tool):
            return row
    return None


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def megabytes(value):
    return "" if value is None else f"{value / 1e6:.2f} MB"


def write_chart_data(args, rows):
    """One data file per operation: size, then rows per second and microseconds per row per tool."""
    paths = {}
    for operation in ("import", "export"):
        path = os.path.join(args.work, f"chart-{operation}.dat")
        with open(path, "w") as f:
            f.write("# size " + " ".join(f"{t}_rps {t}_us" for t in TOOLS) + "\n")
            for size in args.sizes:
                fields = [str(size)]
                for tool in TOOLS:
                    row = find(rows, operation, size, "utf8", tool)
                    if row is None:
                        fields += ["NaN", "NaN"]
                    else:
                        fields += [f"{row['rows_per_second']:.1f}",
                                   f"{1e6 * row['median_seconds'] / row['records']:.4f}"]
                f.write(" ".join(fields) + "\n")
        paths[operation] = path
    return paths


def draw_chart(args, paths):
    for terminal, name in (("svg", "scaling.svg"), ("png", "scaling.png")):
        subprocess.run(["gnuplot", "-e",
                        f"terminal='{terminal}'; output='{os.path.join(args.results, name)}'; "
                        f"import_data='{paths['import']}'; export_data='{paths['export']}'",
                        os.path.join(HERE, "chart.gp")], check=True)


def target_rows(rows):
    """The issue's targets at 1,000,000 UTF-8 lines: (what, measured, wanted, met)."""
    size = 1_000_000
    targets = []

    def speedup(operation, variant, tool, wanted, where):
        row = find(rows, operation, size, variant, tool)
        if row and find(rows, operation, size, variant, "library"):
            targets.append((f"{operation}{where}: library vs {TOOLS[tool]} "
                            "(whole process, speed-up)",
                            f"{row['ratio_to_library']:.2f} ×", f"≥ {wanted:.2f} ×",
                            row["ratio_to_library"] >= wanted))

    def to_bare(operation, variant, wanted, where):
        row = find(rows, operation, size, variant, "library")
        if row and "in_process_ratio_to_bare" in row:
            ratio = row["in_process_ratio_to_bare"]
            targets.append((f"{operation}{where}: library / bare loop (in-process time)",
                            f"{ratio:.3f}", f"≤ {wanted:.2f}", ratio <= wanted))

    for variant, where in (("utf8", ""), ("utf8 on disk", ", database on disk")):
        speedup("import", variant, "shell", 1.3, where)
        speedup("import", variant, "python", 1.8, where)
        to_bare("import", variant, 1.05, where)
    speedup("export", "utf8", "shell", 1.3, "")
    to_bare("export", "utf8", 1.10, "")
    return targets


def flatness(rows, operation, tool, in_process=False):
    """Largest over smallest time per row from 100,000 lines up: the curve's flatness."""
    key = "median_in_process" if in_process else "median_seconds"
    per_row = []
    for size in (100_000, 1_000_000, 10_000_000):
        row = find(rows, operation, size, "utf8", tool)
        if row and key in row:
            per_row.append(row[key] / row["records"])
    return max(per_row) / min(per_row) if len(per_row) >= 2 else None


def write_results(args, info, rows, heaps, hyperfine, elapsed, loads):
    info["sqlite_library"] = next((r["sqlite"] for r in args.all_runs if "sqlite" in r), "?")
    out = []
    w = out.append
    w("# lexiport against the tools a user would use instead")
    w("")
    w(f"One run of `scripts/bench.sh` on {time.strftime('%Y-%m-%d')}, "
      f"{elapsed / 60:.1f} minutes in all. "
      "Generated by `bench/compare/run.py`; `bench/README.md` says how it measures and what the "
      "figures mean.")
    w("")
    w("## Machine")
    w("")
    cores = f"{info['cores']} cores"
    if info["machine_cores"] != info["cores"]:
        cores += (" (the run was held to them with taskset; the machine has "
                  f"{info['machine_cores']})")
    w(f"- CPU: {info['cpu']}, {cores}, {info['memory_gib']} GiB memory")
    w(f"- System: {info['os']}, Linux {info['kernel']}; {info['compiler']}, Release build")
    w(f"- SQLite: {info['sqlite_library']} (Debian's libsqlite3) for the library, the bare loop "
      "and the CLI; shell "
      f"{info['sqlite_shell']}; Python {info['python']} with SQLite {info['sqlite_python']}")
    w(f"- Files: word lists and databases in a folder on {info['work_fs']}"
      + (" (memory: a commit's sync returns at once, so no run waits for the disk)"
         if info["work_fs"] == "tmpfs" else "")
      + (f"; the import marked *on disk* keeps its database on {info['disk_fs']}"
         if info.get("disk_fs") else ""))
    w(f"- Load average (1 min) at the start {loads[0]:.2f}, at the end {loads[1]:.2f}"
      + (" — the machine was shared with other work, so expect noise of a few per cent"
         if max(loads) > 1.0 else ""))
    w("")
    w("## Main ratios (1,000,000 lines, whole processes)")
    w("")
    w("How many times as fast as each tool the library is, on the same input into the same table:")
    w("")
    w("| Input | sqlite3 shell | Python sqlite3 | bare loop, reading and splitting included "
      "| lexiport CLI |")
    w("|---|---:|---:|---:|---:|")
    for operation, variant in (("import", "utf8"), ("import", "utf8 'pinyin'+initials"),
                               ("import", "gbk"), ("import", "utf16le"),
                               ("import", "utf8 grouped"), ("import", "utf8 on disk"),
                               ("export", "utf8")):
        cells = []
        for tool in ("shell", "python", "bare", "cli"):
            row = find(rows, operation, 1_000_000, variant, tool)
            cells.append(f"{row['ratio_to_library']:.2f} ×" if row else "—")
        if any(c != "—" for c in cells):
            w(f"| {operation} {variant} | " + " | ".join(cells) + " |")
    w("")
    w("## Targets (1,000,000 UTF-8 lines)")
    w("")
    w("| Target | Measured | Wanted | Met |")
    w("|---|---|---|---|")
    for what, measured, wanted, met in target_rows(rows):
        w(f"| {what} | {measured} | {wanted} | {'yes' if met else '**no**'} |")
    w("")
    step = find(rows, "export", 1_000_000, "utf8", "step")
    shell = find(rows, "export", 1_000_000, "utf8", "shell")
    library = find(rows, "export", 1_000_000, "utf8", "library")
    if step and shell and library:
        w("The export's query alone, stepped with nothing written, takes "
          f"{step['median_seconds']:.3f} s as a whole process: no export of it can beat the "
          f"shell's {shell['median_seconds']:.3f} s "
          f"by more than {shell['median_seconds'] / step['median_seconds']:.2f} ×. The library's "
          f"{library['median_seconds']:.3f} s is "
          f"{100 * (library['median_seconds'] / step['median_seconds'] - 1):.1f} % "
          "above that floor.")
    bare = find(rows, "import", 1_000_000, "utf8", "bare")
    library = find(rows, "import", 1_000_000, "utf8", "library")
    if bare and library and "median_in_process" in library:
        extra = (1e9 * (library["median_in_process"] - bare["median_in_process"])
                 / library["records"])
        w("")
        w(f"In-process, the import costs the library {extra:.0f} ns per row more than the bare "
          "loop "
          f"({1e9 * bare['median_in_process'] / bare['records']:.0f} ns), whose rows were split "
          "before its clock started.")
    w("")
    w("Speed-ups are the tool's median time over the library's, both whole processes, from "
      "alternating rounds. The ratios to the bare loop compare the time inside the process: from "
      "the call of `ImportToDB` (or `ExportToFile`) to its return, against the bare loop's "
      "begin to "
      "commit (or prepare to close), whose rows were read and split in memory before its clock "
      "started.")
    for operation in ("import", "export"):
        whole = flatness(rows, operation, "library")
        inside = flatness(rows, operation, "library", in_process=True)
        if whole:
            w("")
            w(f"{operation.capitalize()} time per row of the library, 100,000 to 10,000,000 "
              "lines: the "
              f"largest is {100 * (whole - 1):.1f} % above the smallest (whole process; "
              f"{100 * (inside - 1):.1f} % in-process); wanted within 15 %: "
              f"{'yes' if max(whole, inside) <= 1.15 else '**no**'}.")
    w("")
    w("## All cases")
    w("")
    w("Whole-process wall time (start-up included), median over the runs; *Spread* is the largest "
      "less the smallest run over the median. *Ratio* is the tool's median over the library's "
      "(above 1: the library is faster). "
      "*Peak RSS* is the largest maximum resident set of the runs (GNU time's %M; the library's "
      "includes the pages of the mapped input it has touched). *Peak heap*: for the library and "
      "the bare loop the host program's own count, the peak of operator new plus SQLite's "
      "high-water mark (sqlite3_memory_highwater), which bounds the true peak from above; "
      "for the CLI, "
      "the shell and Python one extra untimed run under heaptrack (Python with "
      "PYTHONMALLOC=malloc, as heaptrack does not see pymalloc's arenas); blank where not "
      "measured. The bare loop holds the whole text and its split rows in memory by design.")
    w("")
    w("| Operation | Lines | Input | Tool | Runs | Median s | Spread | Rows/s | Ratio "
      "| In-process s | Peak RSS | Peak heap |")
    w("|---|---:|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    heap_of = {(h["operation"], h["size"], h["tool"]): h["heap_peak_bytes"] for h in heaps}
    for row in rows:
        spread = (row["max_seconds"] - row["min_seconds"]) / row["median_seconds"]
        heap = row.get("heap_peak_bytes")
        if heap is None and row["variant"] == "utf8":
            heap = heap_of.get((row["operation"], row["size"], row["tool"]))
        inside = f"{row['median_in_process']:.3f}" if "median_in_process" in row else ""
        w(f"| {row['operation']} | {row['size']:,} | {row['variant']} | {TOOLS[row['tool']]} | "
          f"{row['runs']} | {row['median_seconds']:.3f} | {100 * spread:.0f} % | "
          f"{row['rows_per_second']:,.0f} | {row['ratio_to_library']:.2f} | {inside} | "
          f"{mib(row['max_rss_kib'])} | {megabytes(heap)} |")
    w("")
    w("Where the library's input is GBK or UTF-16LE, the bare loop binds the same rows from the "
      "UTF-8 "
      "file (the conversion is work the library does and the bare loop does not); the shell reads "
      "those files through `iconv` (`.import \"|iconv -f GBK -t UTF-8 FILE\" t`), Python through "
      "its codecs. The shell has no way to make initials or to expand grouped lines, so it is "
      "absent there. Grouped lines hold three words each: three records a line.")
    w("")
    w("## Library against the bare loop, in-process")
    w("")
    w("| Operation | Lines | Input | Library s | Bare s | Ratio (in-process) "
      "| Ratio (whole process) | Query alone s |")
    w("|---|---:|---|---:|---:|---:|---:|---:|")
    for row in rows:
        if row["tool"] != "library" or "in_process_ratio_to_bare" not in row:
            continue
        bare = find(rows, row["operation"], row["size"], row["variant"], "bare")
        step = find(rows, row["operation"], row["size"], row["variant"], "step")
        w(f"| {row['operation']} | {row['size']:,} | {row['variant']} | "
          f"{row['median_in_process']:.3f} | "
          f"{bare['median_in_process']:.3f} | {row['in_process_ratio_to_bare']:.3f} | "
          f"{row['whole_ratio_to_bare']:.3f} | "
          + (f"{step['median_in_process']:.3f}" if step else "") + " |")
    w("")
    w("*Query alone* steps the export's query and reads column 0 of every row without writing "
      "anything (in-process): no export can be faster than that.")
    w("")
    w("## Scaling: time per row (µs, whole process, UTF-8)")
    w("")
    tools_present = [t for t in TOOLS if any(r["tool"] == t for r in rows)]
    w("| Operation | Tool | " + " | ".join(f"{s:,}" for s in args.sizes)
      + " | Flatness 100k–10M |")
    w("|---|---|" + "---:|" * len(args.sizes) + "---:|")
    for operation in ("import", "export"):
        for tool in tools_present:
            if not any(r["tool"] == tool and r["operation"] == operation for r in rows):
                continue
            cells = []
            for size in args.sizes:
                row = find(rows, operation, size, "utf8", tool)
                cells.append(f"{1e6 * row['median_seconds'] / row['records']:.3f}" if row else "")
            flat = flatness(rows, operation, tool)
            w(f"| {operation} | {TOOLS[tool]} | " + " | ".join(cells) + " | "
              + (f"{100 * (flat - 1):+.1f} %" if flat else "") + " |")
    w("")
    w("At 10,000 lines process start-up is a large part of every figure (Python's interpreter "
      "alone takes some 20 ms). *Flatness* is the largest per-row time over the smallest, 100,000 "
      "lines and up, less one.")
    w("")
    w("![rows per second and time per row against the number of lines](scaling.svg)")
    if hyperfine:
        w("")
        w("## Cross-check with hyperfine")
        w("")
        w("The 1,000,000-line UTF-8 import once more, timed by hyperfine (each tool's runs back to "
          "back, a fresh database prepared before each run; `hyperfine-import-1m.json`):")
        w("")
        w("| Tool | Median s | Speed-up of the library |")
        w("|---|---:|---:|")
        for tool, seconds in hyperfine.items():
            w(f"| {TOOLS[tool]} | {seconds:.3f} | {seconds / hyperfine['library']:.2f} × |")
    w("")
    w("## Runs")
    w("")
    w("Rounds per size: " + ", ".join(f"{s:,}: {args.rounds.get(s, 3)}" for s in args.sizes)
      + f"; at 10,000,000 lines the shell and Python run {args.slow_rounds_10m}; the "
      f"1,000,000-line variants (initials, GBK, UTF-16LE, grouped) {args.secondary_rounds}. The "
      "main cases up to 1,000,000 lines begin with one warm-up round that is not counted. Each "
      "tool's first run of every case was checked in full against the others (the table's row "
      "count, the sums of the lengths of code, word and weight, the sum of the weights and their "
      "types — with initials, their lengths and number of distinct values; the exported text's "
      "lines and SHA-256 with the byte-order mark dropped and CR LF read as LF), every later run "
      "below 10,000,000 lines by its row count. Each run's figures are in `runs.json`.")
    with open(os.path.join(args.results, "RESULTS.md"), "w") as f:
        f.write("\n".join(out) + "\n")


# --- Main ---------------------------------------------------------------------------------------

def default_work():
    shm = "/dev/shm"
    if os.path.isdir(shm):
        stat = os.statvfs(shm)
        if stat.f_bavail * stat.f_frsize >= 3 * 2**30:
            return os.path.join(shm, "lexiport-compare")
    return os.path.join(tempfile.gettempdir(), "lexiport-compare")


def on_tmpfs(path):
    """The file system type of the folder holding `path`, from /proc/mounts."""
    path = os.path.realpath(path)
    best, kind = "", "?"
    with open("/proc/mounts") as mounts:
        for line in mounts:
            fields = line.split()
            point = fields[1]
            inside = path == point or path.startswith(point.rstrip("/") + "/")
            if inside and len(point) >= len(best):
                best, kind = point, fields[2]
    return kind


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", help="folder with host_compare and lexiport (a Release build)")
    parser.add_argument("--work", default=default_work(),
                        help="scratch folder for the word lists and databases (default: in "
                             "/dev/shm when it has room, so that no run waits for the disk)")
    parser.add_argument("--disk",
                        default=os.path.join(tempfile.gettempdir(), "lexiport-compare-disk"),
                        help="folder on a disk for the one import whose database lives there; "
                             "empty: none")
    parser.add_argument("--results", default=os.path.join(HERE, "..", "results"))
    parser.add_argument("--sizes", default=",".join(map(str, SIZES)))
    parser.add_argument("--rounds", default="10000:10,100000:7,1000000:7,10000000:3",
                        help="rounds per size, SIZE:N,...")
    parser.add_argument("--secondary-rounds", type=int, default=3,
                        help="rounds of the 1,000,000-line variants (pinyin, GBK, UTF-16, grouped)")
    parser.add_argument("--slow-rounds-10m", type=int, default=2)
    parser.add_argument("--heaptrack", default="1000000:cli+shell+python,10000000:cli+shell",
                        help="SIZE:TOOL+TOOL,... to run once more under heaptrack")
    parser.add_argument("--no-hyperfine", action="store_true")
    parser.add_argument("--keep-work", action="store_true",
                        help="keep the word lists (about 1 GB) for the next run")
    parser.add_argument("--python", default="/usr/bin/python3")
    parser.add_argument("--sqlite3", default="/usr/bin/sqlite3")
    parser.add_argument("--from-runs", metavar="RUNS_JSON",
                        help="measure nothing: write RESULTS.md and the chart from a run's "
                             "runs.json")
    parser.add_argument("--fresh-db", nargs=2, metavar=("DB", "TABLE"),
                        help="only make a fresh database with the table (hyperfine's preparation)")
    args = parser.parse_args()
    if args.fresh_db:
        return args
    args.results = os.path.abspath(args.results)
    if args.from_runs:
        return args
    if not args.bin:
        parser.error("--bin is needed to measure")
    args.sizes = [int(s) for s in args.sizes.split(",") if s]
    args.rounds = {int(k): int(v) for k, v in (p.split(":") for p in args.rounds.split(","))}
    args.heaptrack = [(int(size), tools.split("+")) for size, tools in
                      (p.split(":") for p in args.heaptrack.split(",") if p)
                      if int(size) in args.sizes]
    args.host = os.path.join(args.bin, "host_compare")
    args.cli = os.path.join(args.bin, "lexiport")
    return args


def report(args, record):
    """RESULTS.md and the chart from the record of a run."""
    settings = record["settings"]
    args.sizes = settings["sizes"]
    args.rounds = {int(k): v for k, v in settings["rounds"].items()}
    args.secondary_rounds = settings["secondary_rounds"]
    args.slow_rounds_10m = settings["slow_rounds_10m"]
    args.all_runs = record["runs"]
    rows = summarize(record["runs"])
    os.makedirs(args.work, exist_ok=True)
    os.makedirs(args.results, exist_ok=True)
    draw_chart(args, write_chart_data(args, rows))
    write_results(args, record["machine"], rows, record["heaptrack"], record["hyperfine"],
                  record["elapsed_seconds"], record["loads"])
    return rows


def main():
    args = parse_args()
    if args.fresh_db:
        fresh_database(*args.fresh_db)
        return 0
    if args.from_runs:
        with open(args.from_runs) as f:
            record = json.load(f)
        report(args, record)
        if not args.keep_work:
            shutil.rmtree(args.work, ignore_errors=True)
        return 0
    os.makedirs(args.work, exist_ok=True)
    os.makedirs(args.results, exist_ok=True)
    if args.disk:
        os.makedirs(args.disk, exist_ok=True)
    started = time.perf_counter()
    loads = [os.getloadavg()[0]]

    def log(text):
        print(f"[{time.perf_counter() - started:6.0f} s] {text}", flush=True)

    info = machine(args)
    info["work_fs"] = on_tmpfs(args.work)
    info["disk_fs"] = on_tmpfs(args.disk) if args.disk else None
    log(f"{info['cpu']}, {info['cores']} cores; SQLite {info['sqlite_shell']}; work folder on "
        f"{info['work_fs']}, disk folder on {info['disk_fs']}")
    generate(args)
    runs = []
    for case in plan(args):
        log(case.name)
        runs += measure_case(args, case, log)
    heaps = measure_heaps(args, log) if shutil.which("heaptrack") else []
    hyperfine = None
    if not args.no_hyperfine and shutil.which("hyperfine") and 1_000_000 in args.sizes:
        hyperfine = hyperfine_check(args, log)
    for size in args.sizes:
        path = os.path.join(args.work, f"export-{size}.db")
        if os.path.exists(path):
            os.remove(path)
    if args.disk:
        shutil.rmtree(args.disk, ignore_errors=True)
    loads.append(os.getloadavg()[0])
    record = {"machine": info, "runs": runs, "heaptrack": heaps, "hyperfine": hyperfine,
              "loads": loads, "elapsed_seconds": time.perf_counter() - started,
              "settings": {"sizes": args.sizes, "rounds": args.rounds,
                           "secondary_rounds": args.secondary_rounds,
                           "slow_rounds_10m": args.slow_rounds_10m}}
    with open(os.path.join(args.results, "runs.json"), "w") as f:
        json.dump(record, f, indent=1)
    rows = report(args, record)
    if not args.keep_work:
        shutil.rmtree(args.work, ignore_errors=True)
    for what, measured, wanted, met in target_rows(rows):
        log(f"{what}: {measured} (wanted {wanted}) {'met' if met else 'MISSED'}")
    log(f"results in {args.results}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
