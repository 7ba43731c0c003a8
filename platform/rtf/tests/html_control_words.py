#!/usr/bin/python3
"""Looks for RTF left in HTML bodies: a backslash followed by a letter
("\\par", "\\f1", "\\htmlrtf0") in the text, the comments or the tag names
of an HTML document, outside attribute values and outside the contents of
<script> and <style> (where a backslash has meanings of its own).

Usage: html_control_words.py ENCODING FILE...
Each FILE is read as ENCODING. Prints "clean N" (N files looked at), or
each file that holds such a backslash with the text around the first one,
and exits 1 then.
"""

import html.parser
import re
import sys

CONTROL_WORD = re.compile(r"\\[A-Za-z]")


class Finder(html.parser.HTMLParser):
    RAW = ("script", "style")

    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.found = None
        self.raw = 0

    def look(self, text):
        if self.found is None:
            match = CONTROL_WORD.search(text)
            if match:
                self.found = text[max(0, match.start() - 40):match.start() + 40]

    def handle_starttag(self, tag, attrs):
        self.look(tag)
        if tag in self.RAW:
            self.raw += 1

    def handle_endtag(self, tag):
        self.look(tag)
        if tag in self.RAW and self.raw:
            self.raw -= 1

    def handle_data(self, data):
        if not self.raw:
            self.look(data)

    def handle_comment(self, data):
        self.look(data)


def main(encoding, paths):
    dirty = 0
    for path in paths:
        with open(path, "rb") as f:
            finder = Finder()
            finder.feed(f.read().decode(encoding, "replace"))
            finder.close()
        if finder.found is not None:
            dirty += 1
            print("%s: %r" % (path, finder.found))
    if dirty:
        return 1
    print("clean", len(paths))
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2:]))
