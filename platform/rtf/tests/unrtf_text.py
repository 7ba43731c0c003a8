"""Compares the text of the converter's HTML with the text Debian's unrtf
reads from the same RTF document.

    unrtf_text.py [--ignore-case] [--without=WORD,...] [--unrtf-without=WORD,...]
                  RTFCONV DOCUMENT.rtf...

For each document (a copy without its Unicode escapes, whose fallback
both sides then read): converts it with RTFCONV, strips the tags, decodes the
entities and drops the comments; runs "unrtf --text" and drops its "###"
header lines and the rule below them; collapses every run of blanks (the
no-break space included) in both to one space. A hyperlink reads as its
target in quotation marks, as unrtf writes a field's instruction (neither
writes a field's result); the title and the author read as unrtf writes
them ("TITLE: ...", "AUTHOR: ..."). unrtf reads binary data ("\\binN")
as RTF, so its copy goes without it.

--without leaves the groups that start with one of the control words
out of the copy both read; --unrtf-without leaves them out of unrtf's copy
only. Prints "same <document>" or "differs <document>" with both texts
around the first difference; exits 1 when any differs.
"""
import concurrent.futures
import html.parser
import os
import re
import shutil
import subprocess
import sys
import tempfile


class TextOfHtml(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []
        self.in_link = False

    def handle_starttag(self, tag, attrs):
        if tag == "a":
            self.parts.append(' "%s" ' % dict(attrs).get("href", ""))
            self.in_link = True
        elif tag == "title":
            self.parts.append(" TITLE: ")
        elif tag in ("br", "p", "tr", "td", "table", "div", "center"):
            self.parts.append(" ")

    def handle_comment(self, data):
        # unrtf writes the title and the author on lines of their own
        # before the text; ours are the title and the author comment.
        if data.startswith("author: "):
            self.parts.append(" AUTHOR: %s " % data[len("author: "):].rstrip("-"))

    def handle_endtag(self, tag):
        if tag == "a":
            self.in_link = False
        elif tag in ("td", "tr", "table", "div", "center", "title"):
            self.parts.append(" ")

    def handle_data(self, data):
        if not self.in_link:
            self.parts.append(data)


def collapse(text):
    return re.sub(r"[\s\xa0]+", " ", text).strip()


def low_bytes(text):
    """unrtf's text output writes a character above U+00FF as the low byte
    of its code point (the euro sign as 0xAC); ours is read the same way."""
    return "".join(c if ord(c) < 256 else chr(ord(c) & 0xFF) for c in text)


def plain_quotes(text):
    """Both sides' curly quotation marks as straight ones: ours are the
    grave accents and apostrophes of the HTML tables, unrtf's are the low
    bytes of U+2018, U+2019, U+201C and U+201D."""
    text = text.replace("``", '"').replace("''", '"').replace("`", "'")
    return text.translate({0x18: "'", 0x19: "'", 0x1C: '"', 0x1D: '"'})


def our_text(rtfconv, document):
    converted = subprocess.run([rtfconv, document], capture_output=True, check=True)
    parser = TextOfHtml()
    parser.feed(converted.stdout.decode("latin-1"))
    parser.close()
    return collapse(plain_quotes(low_bytes("".join(parser.parts))))


def without_unicode_escapes(document, folder):
    """A copy of the document without its Unicode escapes ("\\u233"), their
    fallback characters left in place: unrtf's text ignores the escapes and
    writes the fallback, ours writes the escape's character, so both sides
    read the copy. (The escapes themselves are checked by the converter's
    own tests.)"""
    with open(document, "rb") as f:
        rtf = f.read()
    copy = os.path.join(folder, "without-escapes.rtf")
    with open(copy, "wb") as f:
        f.write(re.sub(rb"(?<!\\)\\u-?[0-9]+ ?", b"", rtf))
    return copy


BINARY = re.compile(rb"\\bin([0-9]+) ?")


def without_binary_data(rtf):
    """The RTF without its binary data: each "\\binN" (not an escaped
    backslash followed by "bin"), the blank that ends it and the N bytes
    after that, which unrtf would read as RTF (a picture stored that way
    ends its text)."""
    out, at = [], 0
    while True:
        match = BINARY.search(rtf, at)
        if not match:
            out.append(rtf[at:])
            return b"".join(out)
        before = match.start()
        while before > 0 and rtf[before - 1] == 0x5C:
            before -= 1
        if (match.start() - before) % 2:
            out.append(rtf[at:match.start() + 1])
            at = match.start() + 1
            continue
        out.append(rtf[at:match.start()])
        at = match.end() + int(match.group(1))


def group_end(rtf, at):
    """Where the group that opens at `at` ends (after its closing brace),
    reading escaped braces and binary data as the converter does."""
    depth, i = 0, at
    while i < len(rtf):
        c = rtf[i]
        if c == 0x5C:
            match = BINARY.match(rtf, i)
            if match:
                i = match.end() + int(match.group(1))
                continue
            i += 2
            continue
        if c == 0x7B:
            depth += 1
        elif c == 0x7D:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return len(rtf)


def without_groups(document, folder, words, name="without-groups.rtf"):
    """A copy of the document without the groups that start with one of
    the control words `words` ("{\\field ...}"), for documents whose groups
    of that kind the two read differently."""
    with open(document, "rb") as f:
        rtf = f.read()
    opening = re.compile(rb"\{\\(?:%s)(?![a-z])" % b"|".join(w.encode() for w in words))
    out, at = [], 0
    while True:
        match = opening.search(rtf, at)
        if not match:
            out.append(rtf[at:])
            break
        out.append(rtf[at:match.start()])
        at = group_end(rtf, match.start())
    copy = os.path.join(folder, name)
    with open(copy, "wb") as f:
        f.write(b"".join(out))
    return copy


def unrtf_text(document, folder):
    """unrtf reads the document's 8-bit text in its \\ansicpg code page and
    its fonts' character sets, ours always in Windows-1252 (the code page
    is applied before the converter): unrtf is given a copy that names
    code page 1252 and character set 0 everywhere, and holds no binary
    data."""
    with open(document, "rb") as f:
        rtf = f.read()
    copy = os.path.join(folder, "unrtf-input.rtf")
    with open(copy, "wb") as f:
        rtf = re.sub(rb"\\ansicpg[0-9]+", rb"\\ansicpg1252", rtf)
        rtf = re.sub(rb"\\fcharset[0-9]+", rb"\\fcharset0", rtf)
        f.write(without_binary_data(rtf))
    # unrtf writes the pictures it finds into its working folder, and their
    # names ("pict001.wmf") into the text.
    out = subprocess.run(["unrtf", "--text", copy], capture_output=True, check=True,
                         cwd=folder).stdout.decode("latin-1")
    out = re.sub(r"pict[0-9]{3}\.[a-z]+", " ", out)
    # unrtf's own notes ("### invalid font number 4") stand on lines of their own.
    lines = [line for line in out.split("\n") if not line.startswith("###")]
    # The rule that ends unrtf's header (with the title and the author).
    if "-----------------" in lines:
        lines.remove("-----------------")
    return collapse(plain_quotes("\n".join(lines)))


def main():
    arguments = sys.argv[1:]
    # Ours writes capitals and small capitals as capital letters, unrtf's
    # text keeps the letters as typed.
    ignore_case = arguments[0] == "--ignore-case"
    if ignore_case:
        arguments.pop(0)
    left_out, left_out_for_unrtf = [], []
    if arguments[0].startswith("--without="):
        left_out = arguments.pop(0)[len("--without="):].split(",")
    if arguments[0].startswith("--unrtf-without="):
        left_out_for_unrtf = arguments.pop(0)[len("--unrtf-without="):].split(",")
    rtfconv = arguments[0]
    folder = tempfile.mkdtemp()

    def texts(numbered):
        number, document = numbered
        copy_folder = os.path.join(folder, str(number))
        os.mkdir(copy_folder)
        both = without_unicode_escapes(document, copy_folder)
        if left_out:
            both = without_groups(both, copy_folder, left_out)
        theirs_input = both
        if left_out_for_unrtf:
            theirs_input = without_groups(both, copy_folder, left_out_for_unrtf, "unrtf-without-groups.rtf")
        ours, theirs = our_text(rtfconv, both), unrtf_text(theirs_input, copy_folder)
        if ignore_case:
            ours, theirs = ours.casefold(), theirs.casefold()
        return document, ours, theirs

    failed = False
    # Four at a time: each conversion starts a program of its own.
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for document, ours, theirs in pool.map(texts, enumerate(arguments[1:])):
            if ours == theirs:
                print("same", document)
                continue
            failed = True
            at = next((i for i, (a, b) in enumerate(zip(ours, theirs)) if a != b), min(len(ours), len(theirs)))
            print("differs", document)
            print("  ours:  ", repr(ours[max(0, at - 40):at + 60]))
            print("  unrtf: ", repr(theirs[max(0, at - 40):at + 60]))
    shutil.rmtree(folder)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
