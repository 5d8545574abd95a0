"""Exports column 0 of a query the way a Python user would: UTF-8 with a byte-order mark, CR LF."""
import argparse
import sqlite3

QUERY = "select code || char(9) || word || char(9) || weight from t"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("db")
    parser.add_argument("output")
    args = parser.parse_args()
    connection = sqlite3.connect(args.db)
    with open(args.output, "w", encoding="utf-8-sig", newline="\r\n") as out:
        out.writelines(value + "\n" for (value,) in connection.execute(QUERY))
    connection.close()


if __name__ == "__main__":
    main()
