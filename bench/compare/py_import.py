"""Imports a word list the way a Python user would: executemany over a generator, one commit."""
import argparse
import re
import sqlite3

FLAT_INSERT = "insert into t values(?1,?2,?3)"
PINYIN_INSERT = "insert into 'pinyin' values(?1,?2,?3,?4)"

# The library's initials: the first letter of every ASCII letter run, one apostrophe for every
# stretch of non-letters that follows a run (none in front of the first letter).
_LEADING = re.compile(r"^[^A-Za-z]+")
_BETWEEN = re.compile(r"[^A-Za-z]+")
_RUN = re.compile(r"([A-Za-z])[A-Za-z]*")


def initials(code):
    return _RUN.sub(r"\1", _BETWEEN.sub("'", _LEADING.sub("", code)))


def lines(path, encoding):
    # Universal newlines: a CR LF arrives as a single "\n".
    with open(path, encoding=encoding) as text:
        for line in text:
            yield line.rstrip("\n").split("\t")


def flat(path, encoding):
    return lines(path, encoding)


def pinyin(path, encoding):
    for code, word, weight in lines(path, encoding):
        yield code, word, weight, initials(code)


def grouped(path, encoding):
    for code, *words in lines(path, encoding):
        count = len(words)
        for index, word in enumerate(words):
            yield code, word, count - index


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("db")
    parser.add_argument("input")
    parser.add_argument("--encoding", default="utf-8")
    parser.add_argument("--statement", choices=("flat", "pinyin"), default="flat")
    parser.add_argument("--layout", choices=("flat", "grouped"), default="flat")
    args = parser.parse_args()
    connection = sqlite3.connect(args.db)
    if args.statement == "pinyin":
        connection.executemany(PINYIN_INSERT, pinyin(args.input, args.encoding))
    elif args.layout == "grouped":
        connection.executemany(FLAT_INSERT, grouped(args.input, args.encoding))
    else:
        connection.executemany(FLAT_INSERT, flat(args.input, args.encoding))
    connection.commit()
    connection.close()


if __name__ == "__main__":
    main()
