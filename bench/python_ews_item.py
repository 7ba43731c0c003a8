#!/usr/bin/python3
"""The Python side of bench/ews_item_path_bench.cpp: one stored GetItem
answer read as a Python EWS client reads it, with xml.etree (the whole
answer parsed) and base64 (the MimeContent element's text decoded).

    python_ews_item.py ANSWER.xml REPEAT

Prints the seconds of the REPEAT passes (the interpreter's start left out)."""
import base64
import sys
import time
import xml.etree.ElementTree as ET

TYPES = "{http://schemas.microsoft.com/exchange/services/2006/types}"


def main():
    path, repeat = sys.argv[1], int(sys.argv[2])
    started = time.perf_counter()
    for _ in range(repeat):
        root = ET.parse(path).getroot()
        for element in root.iter(TYPES + "MimeContent"):
            if len(base64.b64decode(element.text or "")) == 0:
                sys.exit("python_ews_item: empty MIME content")
    print("%.6f" % (time.perf_counter() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
