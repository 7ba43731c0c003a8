"""What a mail reader finds in message files, read by Python's email
package with its current (RFC-conforming) policy:

    message_summary.py FILE...

prints, for each file, the line "file PATH" and then one line per item,
fields separated by TABs, texts in UTF-8:
    subject TEXT
    attachment DEPTH TYPE NAME SHA1     every part with a file name
    body DEPTH TYPE SHA1                every text part without one: the
                                        SHA-1 of its text with LF line ends,
                                        without line ends at its end and
                                        without the META line the system's
                                        parser puts in front of HTML
    message DEPTH FROM TO CC SUBJECT DATE MESSAGE-ID IMPORTANCE
                                        every message/rfc822 part: its own
                                        header fields (addresses joined by
                                        ","; the date as Unix seconds; "-"
                                        for no Importance)
    defect CLASS                        every defect the email package found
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


def body_text(data):
    text = data.replace(b"\r\n", b"\n")
    first, _, rest = text.partition(b"\n")
    if first.startswith(b"<html><META http-equiv=") or first.startswith(b"<META http-equiv="):
        text = rest
    return text.rstrip(b"\n")


def visit(part, depth, out):
    out.extend("defect\t" + type(defect).__name__ for defect in part.defects)
    if part.get_content_type() == "message/rfc822":
        inner = part.get_payload(0)
        out.append("\t".join(["message", str(depth + 1), addresses(inner, "From"), addresses(inner, "To"),
                              addresses(inner, "Cc"), str(inner["Subject"] or ""), date_seconds(inner),
                              str(inner["Message-ID"] or "").strip(), str(inner["Importance"] or "-")]))
        visit(inner, depth + 1, out)
        return
    if part.is_multipart():
        for child in part.get_payload():
            visit(child, depth, out)
        return
    name = part.get_filename()
    data = part.get_payload(decode=True) or b""
    if name is not None:
        out.append("\t".join(["attachment", str(depth), part.get_content_type(), name,
                              hashlib.sha1(data).hexdigest()]))
    elif part.get_content_maintype() == "text" and data:
        out.append("\t".join(["body", str(depth), part.get_content_type(),
                              hashlib.sha1(body_text(data)).hexdigest()]))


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
