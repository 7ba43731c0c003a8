#!/usr/bin/python3
"""A decoder of Outlook's binary recurrence structures, for the tests.

Written from the published Exchange calendar protocol alone (the
RecurrencePattern and AppointmentRecurrencePattern structures); it shares
nothing with the connector. Strict: every length is checked, every field
the structure announces must be there, and what follows the last block
must be zeros.

  recurrence_decoder.py decode FILE        the structure (bytes or hex text) as JSON
  recurrence_decoder.py msg FILE.msg       the structure of an Outlook .msg file
  recurrence_decoder.py pst FILE.pst TEXT  the structure of the first item whose subject is TEXT
  recurrence_decoder.py occurrences FILE   compare series occurrences (JSON cases, below)
  recurrence_decoder.py expect FILE        each case's decoded fields equal its expected ones
  recurrence_decoder.py readpst FILE.pst TEXT  the structure agrees with readpst's RRULE of the item
"""
import datetime
import itertools
import json
import struct
import sys

PATTERN_SPECIFIC = {0x0: (), 0x1: ("days",), 0x2: ("day",), 0x4: ("day",), 0xA: ("day",), 0xC: ("day",),
                    0x3: ("days", "n"), 0xB: ("days", "n")}
END_TYPES = {0x2021: "date", 0x2022: "count", 0x2023: "never", 0xFFFFFFFF: "never"}
FREQUENCIES = {0x200A: "daily", 0x200B: "weekly", 0x200C: "monthly", 0x200D: "yearly"}


class Short(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.at + size > len(self.data):
            raise Short("structure ends at %d, %d more bytes wanted" % (len(self.data), size))
        value = struct.unpack_from(fmt, self.data, self.at)
        self.at += size
        return value[0] if len(value) == 1 else value

    def u16(self):
        return self.take("<H")

    def u32(self):
        return self.take("<I")

    def skip(self, count):
        if self.at + count > len(self.data):
            raise Short("block of %d bytes passes the end" % count)
        self.at += count


def decode(data):
    r = Reader(data)
    out = {}
    out["reader_version"] = r.u16()
    out["writer_version"] = r.u16()
    if out["reader_version"] != 0x3004 or out["writer_version"] != 0x3004:
        raise ValueError("versions %#x %#x" % (out["reader_version"], out["writer_version"]))
    out["frequency"] = FREQUENCIES.get(r.u16(), "unknown")
    out["pattern_type"] = r.u16()
    out["calendar_type"] = r.u16()
    out["first_date_time"] = r.u32()
    out["period"] = r.u32()
    out["sliding"] = r.u32()
    if out["pattern_type"] not in PATTERN_SPECIFIC:
        raise ValueError("pattern type %#x" % out["pattern_type"])
    for name in PATTERN_SPECIFIC[out["pattern_type"]]:
        out[name] = r.u32()
    end_type = r.u32()
    out["end_type"] = END_TYPES.get(end_type, "unknown %#x" % end_type)
    out["occurrence_count"] = r.u32()
    out["first_dow"] = r.u32()
    count = r.u32()
    out["deleted"] = [r.u32() for _ in range(count)]
    count = r.u32()
    out["modified"] = [r.u32() for _ in range(count)]
    out["start_date"] = r.u32()
    out["end_date"] = r.u32()
    pattern_end = r.at
    # The appointment part.
    out["reader_version2"] = r.u32()
    out["writer_version2"] = r.u32()
    out["start_time_offset"] = r.u32()
    out["end_time_offset"] = r.u32()
    count = r.u16()
    exceptions = []
    for _ in range(count):
        e = {"start": r.u32(), "end": r.u32(), "original_start": r.u32()}
        flags = r.u16()
        e["flags"] = flags
        if flags & 0x0001:  # subject: two lengths, then 8-bit text
            r.u16()
            r.skip(r.u16())
        for flag in (0x0002, 0x0004, 0x0008):  # meeting type, reminder delta, reminder set
            if flags & flag:
                r.u32()
        if flags & 0x0010:  # location
            r.u16()
            r.skip(r.u16())
        for flag in (0x0020, 0x0040, 0x0080):  # busy status, attachment, subtype
            if flags & flag:
                r.u32()
        if flags & 0x0100:  # appointment colour
            r.u32()
        exceptions.append(e)
    out["exceptions"] = exceptions
    r.skip(r.u32())  # ReservedBlock1
    for e in exceptions:
        if out["writer_version2"] >= 0x3009:
            size = r.u32()  # ChangeHighlight
            r.skip(size)
        r.skip(r.u32())  # ReservedBlockEE1
        if e["flags"] & 0x0011:
            e["extended"] = [r.u32(), r.u32(), r.u32()]
            if e["flags"] & 0x0001:
                r.skip(2 * r.u16())
            if e["flags"] & 0x0010:
                r.skip(2 * r.u16())
            r.skip(r.u32())  # ReservedBlockEE2
    r.skip(r.u32())  # ReservedBlock2
    rest = data[r.at:]
    out["pattern_length"] = pattern_end
    out["parsed_length"] = r.at
    out["length"] = len(data)
    out["tail_zero"] = all(b == 0 for b in rest)
    return out


def structure_from_file(path):
    raw = open(path, "rb").read()
    text = raw.strip()
    if text and all(c in b"0123456789abcdefABCDEF" for c in text):
        return bytes.fromhex(text.decode())
    return raw


def looks_like_recurrence(data):
    return len(data) >= 50 and data[:4] == b"\x04\x30\x04\x30"


def from_msg(path):
    import olefile
    ole = olefile.OleFileIO(path)
    found = []
    for entry in ole.listdir():
        name = entry[-1]
        if len(entry) == 1 and name.startswith("__substg1.0_") and name.endswith("0102"):
            data = ole.openstream(entry).read()
            if looks_like_recurrence(data):
                found.append(data)
    return found


def from_pst(path, subject):
    import pypff
    pst = pypff.file()
    pst.open(path)
    found = []

    def walk(folder):
        for i in range(folder.number_of_sub_messages):
            message = folder.get_sub_message(i)
            if (message.subject or "") != subject:
                continue
            for s in range(message.number_of_record_sets):
                record_set = message.get_record_set(s)
                for e in range(record_set.number_of_entries):
                    entry = record_set.get_entry(e)
                    if entry.value_type == 0x0102 and entry.data and looks_like_recurrence(entry.data):
                        found.append(entry.data)
        for i in range(folder.number_of_sub_folders):
            walk(folder.get_sub_folder(i))

    walk(pst.get_root_folder())
    return found


MINUTES_1601 = datetime.datetime(1601, 1, 1)


def local_of(minutes):
    return MINUTES_1601 + datetime.timedelta(minutes=minutes)


def rule_of_structure(d):
    """The dateutil rule the structure describes, from its local start."""
    from dateutil import rrule
    start = local_of(d["start_date"] + d["start_time_offset"])
    days = [rrule.SU, rrule.MO, rrule.TU, rrule.WE, rrule.TH, rrule.FR, rrule.SA]
    kw = {"dtstart": start}
    if d["end_type"] == "count":
        kw["count"] = d["occurrence_count"]
    elif d["end_type"] == "date":
        kw["until"] = local_of(d["end_date"] + d["start_time_offset"])
    pattern, period = d["pattern_type"], d["period"]
    mask = d.get("days", 0)
    weekdays = [days[i] for i in range(7) if mask & (1 << i)]
    if d["frequency"] == "daily" and pattern == 0:
        return rrule.rrule(rrule.DAILY, interval=period // 1440, **kw)
    if pattern == 1:
        return rrule.rrule(rrule.WEEKLY, interval=period, byweekday=weekdays, **kw)
    if d["frequency"] == "yearly":
        month = 1 + sum(1 for m in (44640, 84960, 129600, 172800, 217440, 260640, 305280, 349920, 393120, 437760,
                                     480960) if d["first_date_time"] >= m)
        if pattern == 3:
            n = d["n"] if d["n"] < 5 else -1
            return rrule.rrule(rrule.YEARLY, interval=period // 12, bymonth=month,
                               byweekday=[w(n) for w in weekdays], **kw)
        return rrule.rrule(rrule.YEARLY, interval=period // 12, bymonth=month, bymonthday=d["day"], **kw)
    if pattern == 3:
        n = d["n"] if d["n"] < 5 else -1
        return rrule.rrule(rrule.MONTHLY, interval=period, byweekday=[w(n) for w in weekdays], **kw)
    return rrule.rrule(rrule.MONTHLY, interval=period, bymonthday=d["day"], **kw)


def rule_of_record(c):
    """The dateutil rule of the record's fields (RecurType and its values)."""
    from dateutil import rrule
    days = [rrule.SU, rrule.MO, rrule.TU, rrule.WE, rrule.TH, rrule.FR, rrule.SA]
    start = datetime.datetime.fromisoformat(c["local_start"])
    kw = {"dtstart": start, "count": c["count"]}
    t, interval = c["recur_type"], c["interval"]
    weekdays = [days[i] for i in range(7) if c["days_of_week"] & (1 << i)]
    n = c["index"] if c["index"] < 5 else -1
    if t == 6:
        return rrule.rrule(rrule.DAILY, interval=interval, **kw)
    if t == 7:
        return rrule.rrule(rrule.WEEKLY, byweekday=days[1:6], **kw)
    if t == 5:
        return rrule.rrule(rrule.WEEKLY, interval=interval, byweekday=weekdays, **kw)
    if t == 4 or (t == 3 and c["index"]):
        return rrule.rrule(rrule.MONTHLY, interval=interval, byweekday=[w(n) for w in weekdays], **kw)
    if t == 3:
        return rrule.rrule(rrule.MONTHLY, interval=interval, bymonthday=c["day"], **kw)
    if t == 2:
        return rrule.rrule(rrule.YEARLY, bymonth=c["month"], byweekday=[w(n) for w in weekdays], **kw)
    return rrule.rrule(rrule.YEARLY, bymonth=c["month"], bymonthday=c["day"], **kw)


def compare_occurrences(path):
    """Each case: {"structure": hex, "record": {...}}; the first `count`
    occurrences of the decoded rule equal those of the record's rule."""
    failures = []
    for case in json.load(open(path)):
        d = decode(bytes.fromhex(case["structure"]))
        want = list(rule_of_record(case["record"]))
        got = list(itertools.islice(rule_of_structure(d), len(want)))
        if got != want:
            failures.append("%s: structure gives %s, record %s" % (case["name"], [str(x) for x in got[:4]],
                                                                    [str(x) for x in want[:4]]))
    return failures


def check_expectations(path):
    """Each case: {"name", "structure": hex, "expect": {field: value}}. The
    structure decodes whole (nothing announced is missing, zeros after it)
    and every expected field has its value."""
    failures = []
    for case in json.load(open(path)):
        try:
            d = decode(bytes.fromhex(case["structure"]))
        except (Short, ValueError) as error:
            failures.append("%s: %s" % (case["name"], error))
            continue
        if not d["tail_zero"]:
            failures.append("%s: bytes after the structure are not zero" % case["name"])
        for key, value in sorted(case["expect"].items()):
            if d.get(key) != value:
                failures.append("%s: %s is %r, expected %r" % (case["name"], key, d.get(key), value))
    return failures


def check_against_readpst(path, subject):
    """The decoded structure of the item agrees with the RRULE that readpst
    (pst-utils) writes for it, as python3-icalendar reads it."""
    import glob
    import subprocess
    import tempfile
    import icalendar
    structures = from_pst(path, subject)
    if len(structures) != 1:
        return ["%d structures for %r" % (len(structures), subject)]
    d = decode(structures[0])
    with tempfile.TemporaryDirectory() as out:
        subprocess.run(["readpst", "-j", "0", "-q", "-o", out, path], check=True)
        rules = []
        for name in sorted(glob.glob(out + "/**/*", recursive=True)):
            try:
                calendar = icalendar.Calendar.from_ical(open(name, "rb").read())
            except ValueError:
                continue
            for event in calendar.walk("VEVENT"):
                if str(event.get("SUMMARY")) == subject and event.get("RRULE"):
                    rules.append(event.get("RRULE"))
    if len(rules) != 1:
        return ["readpst gave %d rules for %r" % (len(rules), subject)]
    rule = rules[0]
    problems = []
    frequency = rule["FREQ"][0].lower()
    if frequency != d["frequency"]:
        problems.append("frequency %s, readpst %s" % (d["frequency"], frequency))
    names = ["SU", "MO", "TU", "WE", "TH", "FR", "SA"]
    byday = sorted(str(x) for x in rule.get("BYDAY", []))
    decoded = sorted(names[i] for i in range(7) if d.get("days", 0) & (1 << i))
    if byday != decoded:
        problems.append("days %s, readpst %s" % (decoded, byday))
    interval = int(rule.get("INTERVAL", [1])[0])
    if frequency == "weekly" and interval != d["period"]:
        problems.append("period %d, readpst interval %d" % (d["period"], interval))
    return problems


def main(argv):
    if len(argv) >= 3 and argv[1] == "decode":
        print(json.dumps(decode(structure_from_file(argv[2])), sort_keys=True))
    elif len(argv) >= 3 and argv[1] == "msg":
        print(json.dumps([decode(d) for d in from_msg(argv[2])], sort_keys=True))
    elif len(argv) >= 4 and argv[1] == "pst":
        print(json.dumps([decode(d) for d in from_pst(argv[2], argv[3])], sort_keys=True))
    elif len(argv) >= 3 and argv[1] == "occurrences":
        failures = compare_occurrences(argv[2])
        for line in failures:
            print(line)
        return 1 if failures else 0
    elif len(argv) >= 3 and argv[1] == "expect":
        failures = check_expectations(argv[2])
        for line in failures:
            print(line)
        return 1 if failures else 0
    elif len(argv) >= 4 and argv[1] == "readpst":
        problems = check_against_readpst(argv[2], argv[3])
        for line in problems:
            print(line)
        return 1 if problems else 0
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
