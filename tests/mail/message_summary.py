"""What a mail reader finds in message files, read by Python's email
package with its current (RFC-conforming) policy:

    message_summary.py FILE...

prints, for each file, the line "file PATH" and then one line per item,
fields separated by TABs, texts in UTF-8:
    subject TEXT
    attachment DEPTH NAME SHA1          every part with a file name
    message DEPTH FROM TO CC SUBJECT DATE MESSAGE-ID
                                        every message/rfc822 part: its own
                                        header fields (addresses joined by
                                        ","; the date as Unix seconds)
Depth 0 is the message itself, 1 a message embedded in it, and so on.
"""
import email
import email.policy
import email.utils
import hashlib
import sys


def addresses(message, name):
    header = message[name]
    if header is None:
        return ""
    return ",".join(sorted(a.addr_spec for a in header.addresses))


def date_seconds(message):
    value = message["Date"]
    if value is None:
        return "-"
    try:
        return str(int(email.utils.parsedate_to_datetime(str(value)).timestamp()))
    except (TypeError, ValueError):
        return "-"


def visit(part, depth, out):
    if part.get_content_type() == "message/rfc822":
        inner = part.get_payload(0)
        out.append("\t".join(["message", str(depth + 1), addresses(inner, "From"), addresses(inner, "To"),
                              addresses(inner, "Cc"), str(inner["Subject"] or ""), date_seconds(inner),
                              str(inner["Message-ID"] or "").strip()]))
        visit(inner, depth + 1, out)
        return
    if part.is_multipart():
        for child in part.get_payload():
            visit(child, depth, out)
        return
    name = part.get_filename()
    if name is not None:
        data = part.get_payload(decode=True) or b""
        out.append("\t".join(["attachment", str(depth), name, hashlib.sha1(data).hexdigest()]))


def main():
    sys.stdout.reconfigure(encoding="utf-8", errors="surrogateescape")
    for path in sys.argv[1:]:
        # From the bytes as they are: reading through a text file would
        # turn every CR LF of the data into LF.
        with open(path, "rb") as handle:
            message = email.message_from_bytes(handle.read(), policy=email.policy.default)
        print("file", path)
        print("subject\t" + str(message["Subject"] or ""))
        out = []
        visit(message, 0, out)
        for line in out:
            print(line)


if __name__ == "__main__":
    main()
