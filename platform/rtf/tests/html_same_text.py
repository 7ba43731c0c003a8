#!/usr/bin/python3
"""Checks that two HTML documents are the same text: each is read as a
sequence of tags, comments and text; tags (with their attributes), comments,
declarations and processing instructions count as they are written, text
with its character references decoded; then every run of white space (the
no-break space included) becomes one space, and the two texts must be equal.

Usage: html_same_text.py HTML_FILE EXPECTED_FILE [HTML_ENCODING]
HTML_FILE is read as HTML_ENCODING (default cp1252). EXPECTED_FILE is HTML
in UTF-8, or, ending in ".eml", a message whose first text/html part is.
Prints "same" or both texts around the first difference and exits 1.
"""

import email
import email.policy
import html.parser
import re
import sys


class Pieces(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []

    def handle_starttag(self, tag, attrs):
        self.parts.append(self.get_starttag_text())

    def handle_startendtag(self, tag, attrs):
        self.parts.append(self.get_starttag_text())

    def handle_endtag(self, tag):
        self.parts.append("</%s>" % tag)

    def handle_comment(self, data):
        self.parts.append("<!--%s-->" % data)

    def handle_decl(self, decl):
        self.parts.append("<!%s>" % decl)

    def handle_pi(self, data):
        self.parts.append("<?%s>" % data)

    def unknown_decl(self, data):
        self.parts.append("<![%s]>" % data)

    def handle_data(self, data):
        self.parts.append(data)


def text_of(markup):
    parser = Pieces()
    parser.feed(markup)
    parser.close()
    return re.sub(r"[\s\xa0]+", " ", "".join(parser.parts)).strip()


def expected_markup(path):
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith(".eml"):
        message = email.message_from_bytes(data, policy=email.policy.default)
        return message.get_body(preferencelist=("html",)).get_content()
    return data.decode("utf-8")


def main(html_path, expected_path, encoding):
    with open(html_path, "rb") as f:
        ours = text_of(f.read().decode(encoding, "replace"))
    theirs = text_of(expected_markup(expected_path))
    if ours == theirs:
        print("same")
        return 0
    at = next((i for i, (a, b) in enumerate(zip(ours, theirs)) if a != b), min(len(ours), len(theirs)))
    print("differs at %d" % at)
    print("  ours:     %r" % ours[max(0, at - 60):at + 60])
    print("  expected: %r" % theirs[max(0, at - 60):at + 60])
    return 1


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.stderr.write(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) == 4 else "cp1252"))
