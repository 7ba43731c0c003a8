#!/usr/bin/python3
"""Compares messages imported from .msg files with the files themselves.

usage: compare_msg_import.py DUMP.json FOLDER FILE...

DUMP.json is `mapisim dump --json` of a store into whose FOLDER the FILEs
were imported in that order. Each file is read here with olefile alone
(the property streams, substreams, recipient and attachment storages,
embedded messages and the named-property map of the published .msg
layout) and summarised as subject, class, sender, recipients, body
lengths, attachment names and SHA-1 and named properties; the dumped
message must give the same summary. Prints each difference; exit 1 when
there is one.
"""
import base64
import hashlib
import json
import struct
import sys
import uuid

import olefile

PS_MAPI = "{00020328-0000-0000-C000-000000000046}"
PS_PUBLIC_STRINGS = "{00020329-0000-0000-C000-000000000046}"
TEXT_TAGS = {0x0037: "subject", 0x001A: "class", 0x0C1A: "sender", 0x0C1F: "sender address"}


def ansi(data):
    out = []
    for byte in data:
        try:
            out.append(bytes([byte]).decode("cp1252"))
        except UnicodeDecodeError:
            out.append(chr(byte))
    return "".join(out)


def text_of(ptype, data):
    if ptype == 0x001F:
        return data.decode("utf-16-le", errors="surrogatepass").rstrip("\x00")
    return ansi(data.rstrip(b"\x00"))


class MsgFile:
    def __init__(self, path):
        self.ole = olefile.OleFileIO(path)
        self.names = self.read_names()

    def stream(self, parts):
        path = "/".join(parts)
        return self.ole.openstream(path).read() if self.ole.exists(path) else None

    def read_names(self):
        root = ["__nameid_version1.0"]
        guids = self.stream(root + ["__substg1.0_00020102"]) or b""
        entries = self.stream(root + ["__substg1.0_00030102"]) or b""
        strings = self.stream(root + ["__substg1.0_00040102"]) or b""
        names = {}
        for at in range(0, len(entries) - 7, 8):
            value, index_kind = struct.unpack_from("<II", entries, at)
            guid_index = (index_kind >> 1) & 0x7FFF
            if guid_index == 1:
                guid = PS_MAPI
            elif guid_index == 2:
                guid = PS_PUBLIC_STRINGS
            else:
                raw = guids[(guid_index - 3) * 16:(guid_index - 2) * 16]
                guid = "{" + str(uuid.UUID(bytes_le=raw)).upper() + "}"
            if index_kind & 1:
                (length,) = struct.unpack_from("<I", strings, value)
                key = (guid, "name", strings[value + 4:value + 4 + length].decode("utf-16-le"))
            else:
                key = (guid, "id", "0x%04X" % value)
            names[0x8000 + (index_kind >> 16)] = key
        return names

    def props(self, parts, header):
        """{tag: value} of the object kept at `parts`: texts as str,
        binaries as bytes, numbers as int, other types as None."""
        data = self.stream(parts + ["__properties_version1.0"])
        found = {}
        for at in range(header, len(data) - 15, 16):
            tag, _flags = struct.unpack_from("<II", data, at)
            ptype = tag & 0xFFFF
            sub = self.stream(parts + ["__substg1.0_%08X" % tag]) if ptype in (0x001E, 0x001F, 0x0102) else None
            if ptype in (0x001E, 0x001F):
                found[tag] = text_of(ptype, sub or b"")
            elif ptype == 0x0102:
                found[tag] = sub or b""
            elif ptype in (0x0002, 0x0003):
                found[tag] = struct.unpack_from("<h" if ptype == 2 else "<i", data, at + 8)[0]
            elif ptype == 0x000B:
                found[tag] = bool(struct.unpack_from("<H", data, at + 8)[0])
            elif ptype == 0x0014:
                found[tag] = struct.unpack_from("<q", data, at + 8)[0]
            elif ptype == 0x000D:
                continue
            else:
                found[tag] = None
        return found

    def children(self, parts, prefix):
        depth = len(parts)
        seen = set()
        for entry in self.ole.listdir(streams=False, storages=True):
            if len(entry) == depth + 1 and entry[:depth] == parts and entry[depth].startswith(prefix):
                seen.add(entry[depth])
        return sorted(seen)

    def summary(self, parts, header):
        props = self.props(parts, header)
        result = common_summary(props, lambda tag: self.names.get(tag >> 16))
        result["recipients"] = sorted(
            recipient_summary(self.props(parts + [name], 8)) for name in self.children(parts, "__recip_version1.0_#"))
        attachments = []
        for name in self.children(parts, "__attach_version1.0_#"):
            aprops = self.props(parts + [name], 8)
            entry = attachment_summary(aprops)
            if aprops.get(0x37050003) == 5:
                entry["message"] = self.summary(parts + [name, "__substg1.0_3701000D"], 24)
            attachments.append(entry)
        result["attachments"] = sorted(attachments, key=json.dumps)
        return result


def text_prop(props, prop_id):
    for ptype in (0x001F, 0x001E):
        if (prop_id << 16 | ptype) in props:
            return props[prop_id << 16 | ptype]
    return None


def body_lengths(props):
    lengths = {}
    body = text_prop(props, 0x1000)
    if body is not None:
        lengths["text"] = len(body)
    for tag, key in ((0x10130102, "html"), (0x10090102, "rtf")):
        if tag in props:
            lengths[key] = len(props[tag])
    html = text_prop(props, 0x1013)
    if html is not None and "html" not in lengths:
        lengths["html text"] = len(html)
    return lengths


def common_summary(props, name_of):
    result = {label: text_prop(props, prop_id) for prop_id, label in TEXT_TAGS.items()}
    result["body"] = body_lengths(props)
    named = {}
    for tag, value in props.items():
        if tag >> 16 >= 0x8000:
            key = name_of(tag)
            if key is None:
                continue
            if isinstance(value, bytes):
                value = hashlib.sha1(value).hexdigest()
            named["%s %s %s 0x%04X" % (key[0], key[1], key[2], tag & 0xFFFF)] = value
    result["named"] = named
    return result


def recipient_summary(props):
    return json.dumps([text_prop(props, 0x3001), text_prop(props, 0x3003), props.get(0x0C150003)])


def attachment_summary(props):
    name = text_prop(props, 0x3707) or text_prop(props, 0x3704)
    data = props.get(0x37010102)
    return {"name": name, "sha1": hashlib.sha1(data).hexdigest() if data is not None else None}


def dumped_props(entry):
    """The dump's {tag: value} in the same forms as MsgFile.props."""
    found = {}
    for text, value in entry.get("props", {}).items():
        tag = int(text, 16)
        ptype = tag & 0xFFFF
        if ptype == 0x0102:
            value = base64.b64decode(value)
        elif ptype not in (0x001E, 0x001F, 0x0002, 0x0003, 0x000B, 0x0014):
            value = None
        found[tag] = value
    return found


def dumped_summary(message):
    props = dumped_props(message)
    names = {}
    for named in message.get("named", []):
        kind = "name" if "name" in named else "id"
        key = (named["set"], kind, named[kind])
        ptype = int(named["tag"], 16)
        value = named.get("value")
        if ptype == 0x0102:
            value = hashlib.sha1(base64.b64decode(value)).hexdigest()
        elif ptype not in (0x001E, 0x001F, 0x0002, 0x0003, 0x000B, 0x0014):
            value = None
        names["%s %s %s 0x%04X" % (key[0], key[1], key[2], ptype)] = value
    result = common_summary(props, lambda tag: None)
    result["named"] = names
    result["recipients"] = sorted(recipient_summary(dumped_props(r)) for r in message.get("recipients", []))
    attachments = []
    for attachment in message.get("attachments", []):
        aprops = dumped_props(attachment)
        if "data" in attachment:
            aprops[0x37010102] = base64.b64decode(attachment["data"])
        entry = attachment_summary(aprops)
        if "message" in attachment:
            entry["message"] = dumped_summary(attachment["message"])
        attachments.append(entry)
    result["attachments"] = sorted(attachments, key=json.dumps)
    return result


def main():
    dump_path, folder, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(dump_path, encoding="utf-8") as dump_file:
        dump = json.load(dump_file)
    messages = next(f for f in dump["folders"] if f["path"] == folder)["messages"]
    if len(messages) != len(files):
        print("%d messages in %s for %d files" % (len(messages), folder, len(files)))
        return 1
    differences = 0
    for path, message in zip(files, messages):
        expected = MsgFile(path).summary([], 32)
        got = dumped_summary(message)
        for key in expected:
            if expected[key] != got[key]:
                differences += 1
                print("%s: %s: file %r, store %r" % (path, key, expected[key], got[key]))
    print("%d files compared, %d differences" % (len(files), differences))
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
