#!/usr/bin/python3
"""What python3-vobject reads from vCard files, one block per card:

    file <path>
    card
    n <family>|<given>|<additional>|<prefix>|<suffix>     (when the card has N)
    fn <text>
    email <value>
    tel <value>
    adr <box>|<extended>|<street>|<city>|<region>|<code>|<country>
    member <value>

Each value is escaped: backslash, line feed, carriage return, tab and "|"
as \\\\, \\n, \\r, \\t and \\p. List values are joined with ",".

vobject reads vCard 3.0; before it sees a card this script joins the
quoted-printable soft line breaks of vCard 2.1 values and leaves out binary
properties (PHOTO, LOGO, SOUND, KEY), which it cannot always decode and which
nobody compares, and the PROFILE line, which it takes for a second card.
"""
import logging
import quopri
import re
import sys

import vobject

BINARY = re.compile(r'^(item\d+\.)?(PHOTO|LOGO|SOUND|KEY)[;:]', re.I)


def esc(value):
    if isinstance(value, (list, tuple)):
        value = ','.join(value)
    value = str(value)
    return (value.replace('\\', '\\\\').replace('\n', '\\n').replace('\r', '\\r')
            .replace('\t', '\\t').replace('|', '\\p'))


def cards_of(text):
    """The card texts of a file: from each BEGIN:VCARD to its END:VCARD."""
    cards, current = [], None
    for line in text.splitlines():
        at = line.upper().find('BEGIN:VCARD')
        if at >= 0 and current is None:
            current = [line[at:]]
            continue
        if current is None:
            continue
        current.append(line)
        if line.upper().startswith('END:VCARD'):
            cards.append(current)
            current = None
    return cards


def prepared(lines):
    out, i = [], 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if line.upper().startswith('PROFILE:'):
            continue  # vobject takes it for a second component header
        if BINARY.match(line):
            while i < len(lines) and (lines[i][:1] in (' ', '\t') or ':' not in lines[i]):
                i += 1
            continue
        head = line.split(':', 1)[0].upper()
        if 'QUOTED-PRINTABLE' in head:
            while line.endswith('=') and not line.endswith('==') and i < len(lines):
                line = line[:-1] + lines[i]
                i += 1
            name, value = line.split(':', 1)
            raw = quopri.decodestring(value.encode('latin-1', 'replace'))
            try:
                decoded = raw.decode('utf-8')
            except UnicodeDecodeError:
                decoded = raw.decode('latin-1')
            params = ';'.join(p for p in name.split(';')
                              if p.upper() not in ('ENCODING=QUOTED-PRINTABLE', 'QUOTED-PRINTABLE')
                              and not p.upper().startswith('CHARSET='))
            line = params + ':' + decoded.replace('\r\n', '\\n').replace('\n', '\\n')
        out.append(line)
    return '\r\n'.join(out) + '\r\n'


def main():
    logging.getLogger('vobject').setLevel(logging.CRITICAL)
    for path in sys.argv[1:]:
        print('file ' + path)
        with open(path, 'rb') as f:
            data = f.read().decode('utf-8', 'replace')
        for lines in cards_of(data):
            print('card')
            try:
                card = vobject.readOne(prepared(lines), ignoreUnreadable=True)
            except Exception as e:  # noqa: BLE001 - reported to the test
                print('error ' + esc(type(e).__name__ + ': ' + str(e)))
                continue
            for child in card.getChildren():
                name = child.name.upper()
                v = child.value
                if name == 'N' and hasattr(v, 'family'):
                    print('n ' + '|'.join(esc(x) for x in (v.family, v.given, v.additional, v.prefix, v.suffix)))
                elif name == 'FN':
                    print('fn ' + esc(v))
                elif name == 'EMAIL':
                    print('email ' + esc(v))
                elif name == 'TEL':
                    print('tel ' + esc(v))
                elif name == 'ADR' and hasattr(v, 'street'):
                    print('adr ' + '|'.join(esc(x) for x in (v.box, v.extended, v.street, v.city, v.region,
                                                             v.code, v.country)))
                elif name == 'MEMBER':
                    print('member ' + esc(v))


if __name__ == '__main__':
    main()
