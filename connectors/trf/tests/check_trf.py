#!/usr/bin/python3
"""An independent checker of Transport Files, written from
docs/formats/transport-file.md alone.

    check_trf.py FILE < password

reads the password from standard input (all of it), walks the whole file
(header, folder chain, item chains, block lengths, sealed blocks, part
chunks and end markers), checks that every byte of the file belongs to
exactly one structure, and prints what the file holds, one line per
header, folder, item, the calendar fields of a calendar entry, the
contact fields of a contact, the task fields of a task, recipient,
exception and part, in file order: the
kind of line, then TAB-separated name=value fields.
Exits 0 when the file is sound, 1 with the first fault on standard error.

Python has no Twofish of its own: the cipher comes from the system's nettle
library through ctypes; the key, the padding, zlib and the layout are this
script's own reading of the format.
"""
import ctypes
import ctypes.util
import hashlib
import struct
import sys
import zlib

HEADER_SIZE = 308
FOLDER_RECORD_SIZE = 274
FALLBACK_FIRST_ITEM = HEADER_SIZE + FOLDER_RECORD_SIZE
SIGNATURE = b"^*2M|$(;"
ITEM_FIELDS_SIZE = 36830
BLOCK_LIMIT = 65536
CHUNK_LIMIT = 8000
ITERATIONS = 600000


class Fault(Exception):
    pass


class Twofish:
    """ECB over nettle's Twofish."""

    def __init__(self, key):
        name = ctypes.util.find_library("nettle") or "libnettle.so.8"
        self.lib = ctypes.CDLL(name)
        self.ctx = ctypes.create_string_buffer(8192)  # larger than struct twofish_ctx
        self.lib.nettle_twofish_set_key(self.ctx, ctypes.c_size_t(len(key)), key)

    def decrypt(self, data):
        assert len(data) % 16 == 0
        out = ctypes.create_string_buffer(len(data))
        self.lib.nettle_twofish_decrypt(self.ctx, ctypes.c_size_t(len(data)), out, data)
        return out.raw


def cstring(raw):
    return raw.split(b"\0", 1)[0]


def text(raw):
    return cstring(raw).decode("utf-8", "replace")


class Checker:
    def __init__(self, data, password):
        self.data = data
        self.owner = {}  # start offset -> (end, what)
        text_password = password.split(b"\0", 1)[0][:127]
        if len(data) < HEADER_SIZE:
            raise Fault("file of %d bytes is shorter than a header" % len(data))
        self.salt = data[0x124:0x134]
        derived = hashlib.pbkdf2_hmac("sha256", text_password, self.salt, ITERATIONS, 32)
        if derived[16:32] != data[0x100:0x110]:
            raise Fault("the key check does not match the password")
        self.cipher = Twofish(derived[:16])

    def claim(self, start, length, what):
        end = start + length
        if start < 0 or end > len(self.data):
            raise Fault("%s at %d..%d lies outside the file (%d bytes)" % (what, start, end, len(self.data)))
        if length and start in self.owner:
            raise Fault("%s at %d is claimed twice" % (what, start))
        if length:
            self.owner[start] = (end, what)
        return self.data[start:end]

    def u16(self, at):
        return struct.unpack_from("<H", self.data, at)[0]

    def u32(self, at):
        return struct.unpack_from("<I", self.data, at)[0]

    def sealed(self, at, what, limit, lengths=None):
        """Block lengths at `at`, then the sealed block; or, with `lengths`
        read elsewhere, the sealed block at `at`. Returns (plain, next offset)."""
        if lengths is None:
            lengths = struct.unpack("<HH", self.claim(at, 4, what + " lengths"))
            at += 4
        compressed, stored = lengths
        if stored == 0 or stored % 16 or not (1 <= stored - compressed <= 16):
            raise Fault("%s at %d: lengths %d/%d cannot describe a sealed block" % (what, at, compressed, stored))
        body = self.cipher.decrypt(self.claim(at, stored, what))
        if any(body[compressed:]):
            raise Fault("%s at %d: padding after the stream is not zero" % (what, at))
        return self.open_stream(body[:compressed], what, at, limit), at + stored

    @staticmethod
    def open_stream(stream, what, at, limit):
        inflater = zlib.decompressobj()
        try:
            plain = inflater.decompress(stream, limit + 1)
        except zlib.error as error:
            raise Fault("%s at %d: not a zlib stream (%s)" % (what, at, error))
        if not inflater.eof or inflater.unused_data or inflater.unconsumed_tail:
            raise Fault("%s at %d: the stream does not end exactly at its compressed length" % (what, at))
        if len(plain) > limit:
            raise Fault("%s at %d: more than %d plain bytes" % (what, at, limit))
        return plain

    def check(self):
        d = self.data
        self.claim(0, HEADER_SIZE, "header")
        if d[0xF9] != 0x1A:
            raise Fault("header byte 0xF9 is %#x, not 0x1A" % d[0xF9])
        if any(d[len(cstring(d[0:249])):249]):
            raise Fault("root text is not zero-filled")
        version = text(d[0xFA:0x100])
        summary = {
            "root": text(d[0:249]),
            "version": version,
            "lastOpened": struct.unpack_from("<Q", d, 0x110)[0],
            "created": struct.unpack_from("<Q", d, 0x118)[0],
            "folders": [],
        }
        position, earliest = self.u32(0x120), HEADER_SIZE
        while position:
            if position < earliest:
                raise Fault("folder chain links back to %d" % position)
            summary["folders"].append(self.folder(position))
            earliest = position + FOLDER_RECORD_SIZE
            position = self.u32(position + 270)
        covered = 0
        for start in sorted(self.owner):
            end, what = self.owner[start]
            if start != covered:
                raise Fault("bytes %d..%d belong to no structure (next: %s)" % (covered, start, what))
            covered = end
        if covered != len(d):
            raise Fault("bytes %d..%d at the end belong to no structure" % (covered, len(d)))
        return summary

    def folder(self, at):
        raw = self.claim(at, FOLDER_RECORD_SIZE, "folder record")
        folder_class = struct.unpack_from("<H", raw, 0)[0]
        name_field = self.cipher.decrypt(raw[2:258])
        name = cstring(name_field)
        if any(name_field[len(name):]):
            raise Fault("folder record at %d: name field is not zero-filled" % at)
        count, first, last, _ = struct.unpack_from("<IIII", raw, 258)
        if folder_class > 3:
            raise Fault("folder record at %d: class %d" % (at, folder_class))
        folder = {"offset": at, "name": name.decode("utf-8", "replace"), "class": folder_class, "count": count,
                  "firstItem": first, "lastItem": last, "items": []}
        if count == 0:
            if last != 0:
                raise Fault("empty folder at %d has a last item" % at)
            return folder
        position = first or FALLBACK_FIRST_ITEM
        previous = at
        for index in range(count):
            if position <= previous:
                raise Fault("item chain of folder at %d links back to %d" % (at, position))
            item, following = self.item(position, folder_class)
            folder["items"].append(item)
            previous = position
            if index + 1 < count:
                position = following
            elif following != 0:
                raise Fault("last item at %d of folder at %d links on to %d" % (position, at, following))
        if position != last:
            raise Fault("folder at %d names %d as its last item, the chain ends at %d" % (at, last, position))
        return folder

    def item(self, at, folder_class):
        head = self.claim(at, 16, "item header")
        if head[:8] != SIGNATURE:
            raise Fault("item at %d: wrong signature" % at)
        following = struct.unpack_from("<I", head, 8)[0]
        fields, cursor = self.sealed(at + 16, "block A", BLOCK_LIMIT, struct.unpack_from("<HH", head, 12))
        if len(fields) != ITEM_FIELDS_SIZE:
            raise Fault("item at %d: block A holds %d bytes, not %d" % (at, len(fields), ITEM_FIELDS_SIZE))
        recipient_count, _, breakout_count, object_type = struct.unpack_from("<iiii", fields, 6)
        if object_type != folder_class:
            raise Fault("item at %d: ObjectType %d in a folder of class %d" % (at, object_type, folder_class))
        plain_b, cursor = self.sealed(cursor, "block B", BLOCK_LIMIT)
        breakouts, recipients, offset = [], [], 0

        def take_text():
            nonlocal offset
            end = plain_b.find(b"\0", offset)
            if end < 0:
                raise Fault("item at %d: block B ends inside a text" % at)
            value = plain_b[offset:end].decode("utf-8", "replace")
            offset = end + 1
            return value

        for _ in range(breakout_count):
            if offset + 28 > len(plain_b):
                raise Fault("item at %d: block B ends inside a recurrence exception" % at)
            deleted, original, start, end = struct.unpack_from("<iQQQ", plain_b, offset)
            offset += 28
            breakouts.append({"deleted": deleted, "original": original, "start": start, "end": end,
                              "subject": take_text(), "location": take_text()})
        for _ in range(recipient_count):
            if offset + 4 > len(plain_b):
                raise Fault("item at %d: block B ends inside a recipient" % at)
            kind, status = struct.unpack_from("<HH", plain_b, offset)
            offset += 4
            recipients.append({"type": kind, "status": status, "name": take_text(), "address": take_text()})
        if offset != len(plain_b):
            raise Fault("item at %d: block B holds %d bytes after its entries" % (at, len(plain_b) - offset))

        part_count = struct.unpack("<H", self.claim(cursor, 2, "part count"))[0]
        cursor += 2
        parts = []
        for _ in range(part_count):
            part, cursor = self.part(cursor)
            parts.append(part)
        item = {
            "offset": at,
            "objectType": object_type,
            "groupFolder": text(fields[30:542]),
            "senderAddress": text(fields[1054:1310]),
            "subject": text(fields[2078:2590]),
            "messageDate": struct.unpack_from("<Q", fields, 2606)[0],
            "firstName": text(fields[3418:3930]),
            "startDate": struct.unpack_from("<Q", fields, 28000)[0],
            "msgUnRead": struct.unpack_from("<i", fields, 2618)[0],
            "flagStatus": struct.unpack_from("<i", fields, 2770)[0],
            "priority": struct.unpack_from("<i", fields, 2614)[0],
            "importance": struct.unpack_from("<i", fields, 31566)[0],
            "categories": text(fields[25438:26462]),
            "conversationIndex": text(fields[34794:35050]),
            "calendar": calendar_fields(fields) if object_type == 2 else None,
            "contact": field_values(fields, CONTACT_TEXTS, CONTACT_NUMBERS) if object_type == 1 else None,
            "task": field_values(fields, TASK_TEXTS, TASK_NUMBERS) if object_type == 3 else None,
            "breakouts": breakouts,
            "recipients": recipients,
            "parts": parts,
            "end": cursor,
        }
        return item, following

    def part(self, at):
        head = self.claim(at, 12, "part header")
        kind, size, name_length, code_page = struct.unpack("<HIHI", head)
        area_length = (name_length + 15) // 16 * 16
        area = self.cipher.decrypt(self.claim(at + 12, area_length, "part name")) if area_length else b""
        if any(area[name_length:]):
            raise Fault("part at %d: name area is not zero after the name" % at)
        name_text = area[:name_length].decode("utf-8", "replace")
        name, _, content_id = name_text.partition("\t")
        cursor = at + 12 + area_length
        digest, length, chunks = hashlib.sha1(), 0, 0
        while True:
            compressed, stored = struct.unpack("<HH", self.data[cursor:cursor + 4].ljust(4, b"\xff"))
            if compressed == 0:
                if stored != 0:
                    raise Fault("part at %d: end marker at %d is not four zero bytes" % (at, cursor))
                self.claim(cursor, 4, "end of part")
                cursor += 4
                break
            plain, cursor = self.sealed(cursor, "chunk", CHUNK_LIMIT)
            if not plain:
                raise Fault("part at %d: an empty chunk" % at)
            digest.update(plain)
            length += len(plain)
            chunks += 1
        return {"kind": kind, "size": size, "name": name, "contentId": content_id, "codePage": code_page,
                "length": length, "chunks": chunks, "sha1": digest.hexdigest()}, cursor


CALENDAR_TEXTS = (("title", 5466, 512), ("location", 5978, 512), ("uid", 3042, 256),
                  ("senderPrincipal", 1310, 256), ("organizerName", 28074, 512), ("organizerAddress", 30658, 256),
                  ("timeZoneName", 31570, 100))
CALENDAR_NUMBERS = (("apptType", 27998, "<h"), ("busyStatus", 28026, "<h"), ("recurType", 28028, "<h"),
                    ("interval", 28030, "<i"), ("index", 28034, "<i"), ("daysOfWeek", 28038, "<i"),
                    ("month", 28042, "<i"), ("day", 28046, "<i"), ("endType", 28050, "<i"),
                    ("occurrences", 28054, "<i"), ("endDate", 28008, "<Q"), ("untilDate", 28058, "<Q"),
                    ("recurrenceStartDate", 31698, "<Q"), ("allDay", 30918, "<i"), ("myResponse", 31706, "<i"),
                    ("private", 28024, "<h"), ("reminderSet", 28586, "<i"), ("reminderPeriod", 28590, "<i"),
                    ("importance", 31566, "<i"))


CONTACT_TEXTS = (("firstName", 3418, 512), ("lastName", 3930, 512), ("middleName", 4442, 512),
                 ("title", 5466, 512), ("department", 6490, 512), ("managerName", 7002, 512),
                 ("assistantName", 7514, 512), ("businessPhone", 8026, 512), ("homePhone", 8538, 512),
                 ("otherPhone", 9050, 512), ("businessPhone2", 9562, 512), ("assistantPhone", 10074, 512),
                 ("businessFax", 11098, 512), ("homeFax", 11610, 512), ("mobilePhone", 12634, 512),
                 ("spouse", 13146, 512), ("company", 14170, 512), ("businessStreet", 14682, 512),
                 ("businessCity", 15706, 512), ("businessState", 16218, 512), ("businessPostalCode", 16730, 512),
                 ("businessCountry", 17242, 512), ("emailAddress", 17754, 256), ("emailAddress2", 18522, 512),
                 ("emailAddress3", 19034, 512), ("pager", 20062, 512), ("webPage", 20574, 256),
                 ("birthday", 20830, 512), ("homeStreet", 21342, 512), ("homeCity", 22366, 512),
                 ("homeState", 22878, 512), ("homePostalCode", 23390, 512), ("homeCountry", 23902, 512),
                 ("namePrefix", 24414, 512), ("suffix", 24926, 512), ("addressBookName", 26462, 512),
                 ("anniversary", 26974, 512), ("homePhone2", 29626, 512), ("otherStreet", 31710, 512),
                 ("otherCity", 32734, 512), ("otherState", 33246, 512), ("otherPostalCode", 33758, 512),
                 ("otherCountry", 34270, 512), ("nickName", 4954, 512), ("businessStreet2", 15194, 512),
                 ("homeStreet2", 21854, 512), ("homePage", 31054, 256), ("directPhone", 10586, 512),
                 ("directFax", 12122, 512), ("carPhone", 35690, 256), ("blogSite", 31310, 256))
CONTACT_NUMBERS = (("entryType", 20058, "<i"),)
TASK_TEXTS = (("title", 5466, 512), ("organizerName", 28074, 512))
TASK_NUMBERS = (("entryType", 20058, "<i"), ("taskStatus", 31050, "<i"), ("startDate", 28000, "<Q"),
                ("endDate", 28008, "<Q"), ("completedDate", 28016, "<Q"), ("private", 28024, "<h"),
                ("percentComplete", 28066, "<i"), ("reminderSet", 28586, "<i"), ("reminderPeriod", 28590, "<i"),
                ("reminderTime", 30650, "<Q"), ("priority", 2614, "<i"), ("importance", 31566, "<i"),
                ("apptType", 27998, "<h"))


def field_values(fields, texts, numbers):
    """Named texts and numbers of the fixed field area."""
    values = {name: text(fields[at:at + size]) for name, at, size in texts}
    values.update({name: struct.unpack_from(kind, fields, at)[0] for name, at, kind in numbers})
    return values


def calendar_fields(fields):
    """A calendar entry's own fields (include/qp/message_record.h)."""
    values = {name: text(fields[at:at + size]) for name, at, size in CALENDAR_TEXTS}
    values.update({name: struct.unpack_from(kind, fields, at)[0] for name, at, kind in CALENDAR_NUMBERS})
    return values


def write_summary(summary):
    def line(kind, values, keys):
        fields = ["%s=%s" % (key, str(values[key]).replace("\t", " ").replace("\n", " ")) for key in keys]
        print("\t".join([kind] + fields))

    line("header", summary, ["root", "version", "created", "lastOpened"])
    for folder in summary["folders"]:
        line("folder", folder, ["name", "class", "count", "offset", "firstItem", "lastItem"])
        for item in folder["items"]:
            item = dict(item, recipientCount=len(item["recipients"]), breakoutCount=len(item["breakouts"]),
                        partCount=len(item["parts"]))
            line("item", item, ["offset", "end", "objectType", "subject", "groupFolder", "senderAddress",
                                "firstName", "messageDate", "startDate", "recipientCount", "breakoutCount",
                                "partCount", "msgUnRead", "flagStatus", "categories", "conversationIndex",
                                "priority", "importance"])
            if item.get("calendar"):
                line("calendar", item["calendar"], [name for name, _, _ in CALENDAR_TEXTS + CALENDAR_NUMBERS])
            for kind, texts, numbers in (("contact", CONTACT_TEXTS, CONTACT_NUMBERS),
                                         ("task", TASK_TEXTS, TASK_NUMBERS)):
                if item.get(kind):
                    line(kind, item[kind], [name for name, _, _ in texts + numbers])
            for breakout in item["breakouts"]:
                line("breakout", breakout, ["deleted", "original", "start", "end", "subject", "location"])
            for recipient in item["recipients"]:
                line("recipient", recipient, ["type", "status", "name", "address"])
            for part in item["parts"]:
                line("part", part, ["kind", "size", "name", "contentId", "codePage", "length", "chunks", "sha1"])


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as handle:
        data = handle.read()
    try:
        summary = Checker(data, sys.stdin.buffer.read()).check()
    except Fault as fault:
        print("check_trf: %s: %s" % (sys.argv[1], fault), file=sys.stderr)
        return 1
    write_summary(summary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
