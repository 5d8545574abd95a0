#!/usr/bin/env python3
"""Checks that the manual page lists what the tool's --help texts list: the commands, each
command's options, the global options, the exit codes and the version.

Usage: check_man_page.py --binary lexiport --man lexiport.1 [--self-test]
--self-test also proves, on mutated copies of the texts, that each kind of drift is reported.
"""
import argparse
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")
GLOBAL = ""  # the scope of the options that stand before a command


def run_help(binary, *arguments):
    result = subprocess.run([binary, *arguments, "--help"], capture_output=True, text=True,
                            timeout=60)
    if result.returncode != 0:
        raise SystemExit(f"'{' '.join([binary, *arguments, '--help'])}' exited with "
                         f"{result.returncode}: {result.stderr.strip()}")
    return result.stdout


def help_sections(text):
    """Maps each 'Heading:' of a help text to its indented lines."""
    sections, current = {}, None
    for line in text.splitlines():
        if re.fullmatch(r"[A-Z][\w ]*:", line):
            current = sections.setdefault(line[:-1], [])
        elif current is not None and line.startswith(" "):
            current.append(line)
        else:
            current = None
    return sections


def help_options(text):
    """The option names in the terms of an 'Options:' list (the text before the description)."""
    names = set()
    for line in help_sections(text).get("Options", []):
        term = re.split(r"\s{2,}", line.strip(), maxsplit=1)[0]
        if term.startswith("-"):
            names.update(OPTION.findall(term))
    return names


def help_exit_codes(text):
    return {int(m.group(1)) for line in help_sections(text).get("Exit codes", [])
            if (m := re.match(r"\s+(\d+)\s", line))}


def help_commands(text):
    return [line.split()[0] for line in help_sections(text).get("Commands", [])
            if re.match(r"  [a-z]", line)]


def plain(roff):
    """The text of one roff line without its requests' fonts and escapes."""
    text = re.sub(r"^\.(B|I|BR|RB|BI|IB|IR|RI)\s+", "", roff)
    text = re.sub(r"\\f[BIRP]", "", text)
    return text.replace("\\-", "-").replace('"', "")


def man_contents(page):
    """Options per scope (GLOBAL or a command), exit codes and the version of a manual page."""
    options, codes, version = {}, set(), None
    section, scope, term_next = None, None, False
    for line in page.splitlines():
        if line.startswith(".TH "):
            match = re.search(r'"lexiport ([^"]+)"', line)
            version = match.group(1) if match else None
        elif line.startswith(".SH "):
            section, scope = plain(line[4:]).strip().upper(), None
            if section == "OPTIONS":
                scope = GLOBAL
                options.setdefault(scope, set())
        elif line.startswith(".SS ") and section == "COMMANDS":
            words = plain(line[4:]).split()
            scope = words[1] if len(words) > 1 and words[0] == "lexiport" else words[0]
            options.setdefault(scope, set())
        elif line.startswith(".TP"):
            term_next = True
        elif term_next:
            term_next = False
            term = plain(line)
            if section == "EXIT STATUS" and term.strip().isdigit():
                codes.add(int(term))
            elif scope is not None:
                options[scope].update(n for n in OPTION.findall(term))
    return options, codes, version


def problems(helps, version_line, page):
    """Every difference between the help texts (scope -> text) and the manual page."""
    found = []
    options, codes, version = man_contents(page)
    commands = help_commands(helps[GLOBAL])
    if not commands:
        found.append("'lexiport --help' lists no command")
    for command in sorted(set(commands) ^ (set(options) - {GLOBAL})):
        where = "the manual page" if command in commands else "'lexiport --help'"
        found.append(f"command '{command}' is missing from {where}")
    for scope, text in helps.items():
        name = f"lexiport {scope} --help".replace("  ", " ")
        in_help, in_man = help_options(text), options.get(scope, set())
        if not in_help:
            found.append(f"'{name}' lists no option")
        for option in sorted(in_help - in_man):
            found.append(f"{option} of '{name}' is missing from the manual page")
        for option in sorted(in_man - in_help):
            found.append(f"{option} is in the manual page but not in '{name}'")
        extra_codes = help_exit_codes(text) - codes
        if extra_codes:
            found.append(f"exit codes {sorted(extra_codes)} of '{name}' are missing from the "
                         "manual page")
    for code in sorted(codes - help_exit_codes(helps[GLOBAL])):
        found.append(f"exit code {code} is in the manual page but not in 'lexiport --help'")
    if version is None or version_line.split() != ["lexiport", version]:
        found.append(f"the manual page's version {version!r} is not that of '{version_line}'")
    return found


def self_test(helps, version_line, page):
    """Each kind of drift must be reported; returns the cases that were not."""
    missed = []

    def expect(label, mutated_helps, mutated_page, needle):
        if not any(needle in p for p in problems(mutated_helps, version_line, mutated_page)):
            missed.append(label)

    for scope, text in helps.items():
        added = text.replace("Options:\n", "Options:\n  --frobnicate X  new\n", 1)
        expect(f"new option in '{scope}'", {**helps, scope: added}, page, "--frobnicate")
    lines = page.splitlines()
    for index, line in enumerate(lines):
        if line.startswith(".TP") and index + 1 < len(lines):
            names = OPTION.findall(plain(lines[index + 1]))
            if names:
                dropped = "\n".join(lines[:index] + lines[index + 2:])
                expect(f"dropped entry {names[0]} (line {index + 2})", helps, dropped, names[0])
    extra_command = helps[GLOBAL].replace("Commands:\n", "Commands:\n  merge A B   new\n", 1)
    expect("new command", {**helps, GLOBAL: extra_command}, page, "'merge'")
    extra_code = helps[GLOBAL].replace("Exit codes:\n", "Exit codes:\n  42  new\n", 1)
    expect("new exit code", {**helps, GLOBAL: extra_code}, page, "[42]")
    expect("other version", helps, re.sub(r'"lexiport [^"]+"', '"lexiport 0.0.1"', page, 1),
           "version")
    return missed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--man", required=True)
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    with open(args.man, encoding="utf-8") as stream:
        page = stream.read()
    helps = {GLOBAL: run_help(args.binary)}
    for command in help_commands(helps[GLOBAL]):
        helps[command] = run_help(args.binary, command)
    version = subprocess.run([args.binary, "--version"], capture_output=True, text=True,
                             timeout=60).stdout.strip()
    if args.self_test:
        missed = self_test(helps, version, page)
        for label in missed:
            print(f"not reported: {label}", file=sys.stderr)
        print(f"self-test: {'FAILED' if missed else 'every drift reported'}")
        return 1 if missed else 0
    found = problems(helps, version, page)
    for problem in found:
        print(problem, file=sys.stderr)
    if found:
        print(f"{args.man} is out of step with --help; update it with the help texts",
              file=sys.stderr)
        return 1
    print(f"manual page in step: {len(helps) - 1} commands")
    return 0


if __name__ == "__main__":
    sys.exit(main())
