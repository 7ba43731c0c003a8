#!/usr/bin/python3
"""Expected results for the code-page tests, from Python's own codecs.

Usage: codepage_oracle.py CODEC[:LEAVE-OUT]...

For each argument prints one line "ARGUMENT<TAB>TEXT<TAB>BYTES", both in hex:
TEXT is the UTF-8 form of the part of a mixed sample that the codec can hold,
and BYTES is what Python's encoder makes of it. LEAVE-OUT lists code points
or ranges in hex ("80,F8F0-F8F3") to drop from the sample, for characters
where glibc and Python legitimately disagree. The sample mixes many scripts and
every character the codec gives for a single byte 0x80..0xFF, so single-byte
code pages are checked over their whole upper half.
"""

import sys

SAMPLE = (
    "Plain ASCII: The quick brown fox jumps over the lazy dog 0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~\t\r\n"
    "Latin: àáâãäåæçèéêëìíîïñòóôõöøùúûüýÿ ÀÉÎÕÜ ß Œœ Šš Žž Ÿ ąćęłńśźż ĄĆĘŁŃŚŹŻ čďěňřťů ğışİŞ ő ű Ő Ű ă ș ț đ Đ "
    "Symbols: €£¥¢©®™°±µ¶§«»¿¡ ‘’‚“”„ †‡•…‰‹› –— ½¼¾ ×÷ ≤≥≠∞√∑ ─│┌┐└┘├┤┬┴┼═║╔╗╚╝ ░▒▓█ "
    "Greek: Αλφάβητο αβγδεζηθικλμνξοπρστυφχψω ΑΒΓΔ "
    "Cyrillic: Привет мир Ёё Її Єє Іі Ґґ Ўў Ђђ Љљ Њњ "
    "Hebrew: שלום עולם "
    "Arabic: مرحبا بالعالم ، ؛ ؟ "
    "Thai: สวัสดีชาวโลก "
    "Vietnamese: Tiếng Việt "
    "Japanese: 日本語のテキスト、ひらがな・カタカナ。ｶﾀｶﾅ ① Ⅰ ㈱ "
    "Chinese: 中文简体 繁體中文 汉字 "
    "Korean: 한국어 텍스트 "
    "Fullwidth: ＡＢＣ１２３ "
    "Emoji: 😀🎉 𝄞 "
    "End.\n"
)


def single_byte_characters(codec):
    """The characters the codec gives for a lone byte 0x80..0xFF."""
    out = []
    for b in range(0x80, 0x100):
        try:
            out.append(bytes([b]).decode(codec))
        except (UnicodeDecodeError, ValueError):
            pass
    return "".join(out)


def representable(codec, text):
    """The characters of text, in order, that the codec encodes and reads back
    unchanged."""
    verdicts = {}
    kept = []
    for c in text:
        if c not in verdicts:
            try:
                verdicts[c] = c.encode(codec).decode(codec) == c
            except (UnicodeEncodeError, UnicodeDecodeError, ValueError):
                verdicts[c] = False
        if verdicts[c]:
            kept.append(c)
    return "".join(kept)


def parse_leave_out(leave_text):
    """The code points named by "80,F8F0-F8F3"."""
    points = set()
    for part in filter(None, leave_text.split(",")):
        first, _, last = part.partition("-")
        points.update(range(int(first, 16), int(last or first, 16) + 1))
    return points


def main(arguments):
    for argument in arguments:
        codec, _, leave_text = argument.partition(":")
        left_out = parse_leave_out(leave_text)
        sample = "".join(c for c in SAMPLE + single_byte_characters(codec) if ord(c) not in left_out)
        text = representable(codec, sample)
        print(f"{argument}\t{text.encode('utf-8').hex()}\t{text.encode(codec).hex()}")


if __name__ == "__main__":
    main(sys.argv[1:])
