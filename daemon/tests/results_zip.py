#!/usr/bin/python3
"""Results zips and status pipe records for the daemon's tests, written
from the record tables with Python's struct.

  results_zip.py make ZIP LAYOUT.json
      LAYOUT: a list of members {"name": N, "records": [record...],
      "partial": BYTES, "text": T}; a record is a dict of status-record
      fields (missing ones 0, texts empty).
  results_zip.py compare RECORDS.json PIPE
      RECORDS: the status records the pipe should carry, in order; prints
      "ok" or what differs, field by field.
"""
import json
import struct
import sys
import zipfile

STATUS = struct.Struct("<256s9if8i64sII4s256s")
STATUS_FIELDS = ["FolderText", "TotalFolders", "FolderCount", "MailboxMessageCount", "MessageCount",
                 "AttachmentCount", "ProcessId", "SkippedCount", "DuplicateCount", "OutOfRangeCount", "DataRate",
                 "ActionCode", "ElapsedSeconds", "CompletionCode", "FatalFlags", "Reserved312", "TotalKB",
                 "JobNumber", "CpuPercent", "HostText", "WriteTimeLow", "WriteTimeHigh", "Reserved400",
                 "SourceText"]
PIPE = struct.Struct("<512s512s14iIIfi4s504s")
PIPE_FIELDS = ["CurrentFolder", "HostName", "JobId", "TotalFolders", "pid", "Completed", "FolderCount",
               "MailboxMessageCount", "MessageCount", "AttachmentCount", "MessageSkippedCount",
               "MessageDuplicateCount", "MessageFilteredCount", "DataRate", "Action", "Stalled", "WriteTimeLow",
               "WriteTimeHigh", "TotalKB", "CPU", "After", "Zero"]
assert STATUS.size == 660 and PIPE.size == 1604


def status_bytes(record):
    values = []
    for field in STATUS_FIELDS:
        value = record.get(field, 0)
        if field in ("FolderText", "HostText", "SourceText"):
            value = (value or "").encode()
        elif field == "Reserved400":
            value = bytes(record.get(field, [0, 0, 0, 0]))
        elif field == "DataRate":
            value = float(value)
        values.append(value)
    return STATUS.pack(*values)


def expected_pipe(record):
    r = dict(zip(STATUS_FIELDS, STATUS.unpack(status_bytes(record))))
    return {"CurrentFolder": r["FolderText"].split(b"\0")[0], "HostName": r["HostText"].split(b"\0")[0],
            "JobId": r["JobNumber"], "TotalFolders": r["TotalFolders"], "pid": r["ProcessId"], "Completed": 0,
            "FolderCount": r["FolderCount"], "MailboxMessageCount": r["MailboxMessageCount"],
            "MessageCount": r["MessageCount"], "AttachmentCount": r["AttachmentCount"],
            "MessageSkippedCount": r["SkippedCount"], "MessageDuplicateCount": r["DuplicateCount"],
            "MessageFilteredCount": r["OutOfRangeCount"], "DataRate": int(r["DataRate"]),
            "Action": r["ActionCode"], "Stalled": 0, "WriteTimeLow": r["WriteTimeLow"],
            "WriteTimeHigh": r["WriteTimeHigh"], "TotalKB": float(struct.unpack("<f", struct.pack(
                "<f", r["TotalKB"]))[0]), "CPU": r["CpuPercent"], "After": r["Reserved400"], "Zero": bytes(504)}


def pipe_records(data):
    records = []
    for at in range(0, len(data) - len(data) % PIPE.size, PIPE.size):
        fields = dict(zip(PIPE_FIELDS, PIPE.unpack_from(data, at)))
        fields["CurrentFolder"] = fields["CurrentFolder"].split(b"\0")[0]
        fields["HostName"] = fields["HostName"].split(b"\0")[0]
        records.append(fields)
    return records


def make(path, layout):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for member in layout:
            data = b"".join(status_bytes(r) for r in member.get("records", []))
            data += b"\x01" * member.get("partial", 0)
            data += member.get("text", "").encode()
            z.writestr(member["name"], data)


def compare(records, data):
    problems = []
    if len(data) % PIPE.size:
        problems.append("the pipe holds %d bytes, not whole records" % len(data))
    got = pipe_records(data)
    if len(got) != len(records):
        problems.append("%d records, expected %d" % (len(got), len(records)))
    for i, (record, fields) in enumerate(zip(records, got)):
        for name, value in expected_pipe(record).items():
            if fields[name] != value:
                problems.append("record %d %s: %r, expected %r" % (i, name, fields[name], value))
    print("\n".join(problems) or "ok")


def main():
    if sys.argv[1] == "make":
        with open(sys.argv[3]) as f:
            make(sys.argv[2], json.load(f))
    elif sys.argv[1] == "compare":
        with open(sys.argv[2]) as f, open(sys.argv[3], "rb") as p:
            compare(json.load(f), p.read())


if __name__ == "__main__":
    main()
