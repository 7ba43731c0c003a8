#!/usr/bin/python3
"""Decodes a distribution list's CreateItem request as the EWS contact
writer sends it in the property form: one line per property,
    string<TAB><tag or id><TAB><value>
    boolean<TAB><tag><TAB><value>
and for each value of the BinaryArray properties 32852 and 32853 one
    entry<TAB><id><TAB><flags hex><TAB><provider hex><TAB><version and
    flags hex><TAB><name><TAB><type><TAB><address><TAB><name units>
    <TAB><address units>
decoded from the one-off entry identifier's bytes ([MS-OXCDATA]): four
flag bytes, the 16-byte provider UID, two version bytes, two flag bytes,
then three UTF-16LE texts each ending in a NUL. Exits 1 when a value is
not such an identifier (bytes left over, a text without its NUL).

    one_off_entry_ids.py REQUEST.xml"""
import base64
import sys
import xml.etree.ElementTree as ElementTree

T = "{http://schemas.microsoft.com/exchange/services/2006/types}"


def texts(data, at):
    found = []
    for _ in range(3):
        end = at
        while end + 1 < len(data) and data[end:end + 2] != b"\0\0":
            end += 2
        if end + 1 >= len(data):
            raise ValueError("a text without its NUL")
        found.append(data[at:end].decode("utf-16-le"))
        at = end + 2
    if at != len(data):
        raise ValueError("%d bytes after the address" % (len(data) - at))
    return found


def main():
    root = ElementTree.parse(sys.argv[1]).getroot()
    for prop in root.iter(T + "ExtendedProperty"):
        uri = prop.find(T + "ExtendedFieldURI")
        key = uri.get("PropertyTag") or uri.get("PropertyId")
        kind = uri.get("PropertyType")
        if kind == "BinaryArray":
            for value in prop.iter(T + "Value"):
                data = base64.b64decode(value.text or "")
                try:
                    name, address_type, address = texts(data, 24)
                except ValueError as problem:
                    print("entry %s: %s" % (key, problem), file=sys.stderr)
                    return 1
                print("\t".join(["entry", key, data[:4].hex(), data[4:20].hex().upper(), data[20:24].hex(), name,
                                 address_type, address, str(len(name.encode("utf-16-le")) // 2),
                                 str(len((address_type + address).encode("utf-16-le")) // 2)]))
        else:
            print("\t".join([kind.lower(), key, prop.findtext(T + "Value") or ""]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
