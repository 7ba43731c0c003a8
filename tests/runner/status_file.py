"""Reads qpcmd's progress records the way the console's side does, from the
byte layouts alone: a status file of 660-byte JobStatusRecords, or (with
--monitor) a file of 564-byte MonitorStatusRecords as the monitor socket
received them. Prints one line per record, every field as name=value
separated by "|": texts up to their NUL, DataRate with three decimals,
WriteTime as a UTC date with milliseconds, reserved bytes in hex."""
import datetime
import struct
import sys

JOB = struct.Struct("<256s 9i f 5i 3i 64s Q 4s 256s")
JOB_FIELDS = ("FolderText TotalFolders FolderCount MailboxMessageCount MessageCount AttachmentCount ProcessId "
              "SkippedCount DuplicateCount OutOfRangeCount DataRate ActionCode ElapsedSeconds CompletionCode "
              "FatalFlags Reserved312 TotalKB JobNumber CpuPercent HostText WriteTime Reserved400 SourceText").split()

MONITOR = struct.Struct("<i 256s 256s 8i f 3i")
MONITOR_FIELDS = ("CompletionCode SourceText FolderText ActionCode TotalFolders FolderCount MailboxMessageCount "
                  "MessageCount AttachmentCount SkippedCount SkippedCount2 DataRate ElapsedSeconds ProcessId "
                  "FatalFlags").split()

FILETIME_EPOCH = datetime.datetime(1601, 1, 1)


def text(field):
    value, nul, rest = field.partition(b"\0")
    if not nul:
        raise ValueError("text field without its NUL")
    if rest.strip(b"\0"):
        raise ValueError("bytes after the NUL of a text field")
    return value.decode("utf-8")


def show(name, value):
    if name == "DataRate":
        return "%.3f" % value
    if name == "WriteTime":
        when = FILETIME_EPOCH + datetime.timedelta(microseconds=value // 10)
        return when.strftime("%Y-%m-%d %H:%M:%S.") + "%03d" % (when.microsecond // 1000)
    if name.startswith("Reserved"):
        return value.hex() if isinstance(value, bytes) else str(value)
    if isinstance(value, bytes):
        return text(value)
    return str(value)


def main(argv):
    monitor = "--monitor" in argv
    layout, names = (MONITOR, MONITOR_FIELDS) if monitor else (JOB, JOB_FIELDS)
    path = [a for a in argv if a != "--monitor"][0]
    data = open(path, "rb").read()
    if len(data) % layout.size:
        sys.exit("%s: %d bytes is no whole number of %d-byte records" % (path, len(data), layout.size))
    for values in layout.iter_unpack(data):
        print("|".join("%s=%s" % (name, show(name, value)) for name, value in zip(names, values)))


if __name__ == "__main__":
    main(sys.argv[1:])
