#!/usr/bin/python3
"""The rows of a CSV file as Python's csv module reads it (RFC 4180
quoting, the default dialect), byte for byte: the file is read as
Latin-1 and written back as Latin-1, so UTF-8 passes through unchanged.

  csv_rows.py FILE

Output, one line per row: the number of fields, then each field, all
separated by TAB; "\\", CR, LF and TAB inside a field are escaped as
\\\\, \\r, \\n and \\t. A file csv cannot read ends the output with a
line "error<TAB>reason".
"""
import csv
import sys


def escaped(value):
    return (value.replace("\\", "\\\\").replace("\r", "\\r")
            .replace("\n", "\\n").replace("\t", "\\t"))


def main():
    out = []
    with open(sys.argv[1], encoding="latin-1", newline="") as handle:
        try:
            for row in csv.reader(handle, strict=True):
                out.append("\t".join([str(len(row))] + [escaped(v) for v in row]))
        except csv.Error as error:
            out.append("error\t" + str(error))
    sys.stdout.buffer.write(("\n".join(out) + ("\n" if out else "")).encode("latin-1"))


if __name__ == "__main__":
    main()
