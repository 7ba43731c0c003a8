#!/usr/bin/python3
"""Checks that the words of an HTML body appear, in order, in a plain-text
body of the same message: the text of the HTML (tags stripped, entities
decoded, the head, styles and scripts left out) and the plain text are cut
into words (runs of letters and digits), and the HTML's words must be a
subsequence of the text's.

Usage: html_words_in_text.py HTML_FILE TEXT_FILE [HTML_ENCODING]
HTML_FILE is read as HTML_ENCODING (default cp1252), TEXT_FILE as UTF-8.
A TEXT_FILE ending in ".html", or in ".eml" (its first text/html part),
is HTML whose words must then be the same words as HTML_FILE's.
Prints "ok N" (N words matched) or the first word not found with the words
before it, and exits 1 then; exits 2 when the HTML has no words.
"""

import email
import email.policy
import html.parser
import re
import sys

WORD = re.compile(r"\w+", re.UNICODE)


class BodyText(html.parser.HTMLParser):
    SKIPPED = ("head", "style", "script", "title")

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []
        self.skipping = 0

    def handle_starttag(self, tag, attrs):
        if tag in self.SKIPPED:
            self.skipping += 1
        self.parts.append(" ")

    def handle_endtag(self, tag):
        if tag in self.SKIPPED and self.skipping:
            self.skipping -= 1
        self.parts.append(" ")

    def handle_data(self, data):
        if not self.skipping:
            self.parts.append(data)


def html_words(markup):
    parser = BodyText()
    parser.feed(markup)
    parser.close()
    return WORD.findall("".join(parser.parts))


def expected_words(path):
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith(".eml"):
        message = email.message_from_bytes(data, policy=email.policy.default)
        part = message.get_body(preferencelist=("html",))
        return html_words(part.get_content()), True
    if path.endswith(".html"):
        return html_words(data.decode("utf-8", "replace")), True
    return WORD.findall(data.decode("utf-8", "replace")), False


def main(html_path, text_path, encoding):
    with open(html_path, "rb") as f:
        words = html_words(f.read().decode(encoding, "replace"))
    text_words, same = expected_words(text_path)
    if same and words != text_words:
        at = next((i for i, (a, b) in enumerate(zip(words, text_words)) if a != b), min(len(words), len(text_words)))
        print("differs at word %d: ours %r, expected %r" % (at, words[at:at + 8], text_words[at:at + 8]))
        return 1
    if not words:
        print("the HTML has no words")
        return 2
    at = 0
    for n, word in enumerate(words):
        while at < len(text_words) and text_words[at] != word:
            at += 1
        if at == len(text_words):
            print("missing %r after %r" % (word, " ".join(words[max(0, n - 8):n])))
            return 1
        at += 1
    print("ok", len(words))
    return 0


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.stderr.write(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) == 4 else "cp1252"))
