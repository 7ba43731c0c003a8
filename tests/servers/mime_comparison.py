"""Stored messages compared with their original .eml files (Python's
email): subject, sender and recipient addresses, the date as an instant,
and the decoded leaf parts (their media types, text as text with line
ends and trailing blanks evened out, other parts byte for byte). What the
system changes on purpose is left out: the text body beside an HTML one
(the message builder keeps the HTML), the META line naming the HTML
body's charset (the parser's). Used by
the checks that read written messages back from a fake server."""
import email
import email.policy
import email.utils
import os


def addresses(message, name):
    return sorted(address.lower() for _, address in email.utils.getaddresses(message.get_all(name, [])) if address)


def alternative_texts(message):
    """The text/plain parts that stand beside an HTML part in a
    multipart/alternative: the message builder keeps only the HTML body."""
    dropped = set()
    for part in message.walk():
        if part.get_content_type() != "multipart/alternative":
            continue
        children = part.get_payload()
        if any(child.get_content_type() == "text/html" for child in children):
            dropped.update(id(child) for child in children if child.get_content_type() == "text/plain")
    return dropped


def charset_line(line):
    """True for the META line naming an HTML body's charset that the
    system writes, alone or behind an "<html>" tag."""
    text = line.lower()
    if text.startswith("<html>"):
        text = text[len("<html>"):]
    return text.startswith('<meta http-equiv="content-type"')


def leaf_parts(message):
    parts = []
    dropped = alternative_texts(message)
    for part in message.walk():
        if part.is_multipart() or id(part) in dropped:
            continue
        kind = part.get_content_type()
        payload = part.get_payload(decode=True) or b""
        if part.get_content_maintype() == "text":
            charset = part.get_content_charset() or "us-ascii"
            try:
                text = payload.decode(charset, "replace")
            except LookupError:
                text = payload.decode("latin-1")
            lines = [line.rstrip() for line in text.replace("\r\n", "\n").split("\n")]
            # The parser names the charset of an HTML body in a META line
            # (behind an "<html>" tag it puts in front of the body).
            if kind == "text/html":
                lines = [line for line in lines if not charset_line(line)]
            while lines and not lines[-1]:
                lines.pop()
            parts.append((kind, "\n".join(lines)))
        else:
            parts.append((kind, payload))
    return parts


def summary(message):
    date = message.get("Date")
    parsed = email.utils.parsedate_to_datetime(date) if date else None
    return {
        "subject": str(message.get("Subject", "")).strip(),
        "from": addresses(message, "From"),
        "to": addresses(message, "To"),
        "cc": addresses(message, "Cc"),
        "date": parsed.timestamp() if parsed else None,
        "parts": leaf_parts(message),
    }



def compare_with_originals(originals, stored):
    """Compares each original .eml of the folder `originals` with the
    stored messages of the same Message-ID (`stored`: Message-ID -> list
    of parsed messages); prints one line per difference and returns 1
    when any was found or an original is not stored exactly once, else 0."""
    failed = 0
    for name in sorted(os.listdir(originals)):
        with open(os.path.join(originals, name), "rb") as source:
            original = email.message_from_bytes(source.read(), policy=email.policy.default)
        key = str(original.get("Message-ID", "")).strip()
        copies = stored.get(key, [])
        if len(copies) != 1:
            print("%s: stored %d times" % (name, len(copies)))
            failed = 1
            continue
        want, got = summary(original), summary(copies[0])
        for field in want:
            if want[field] != got[field]:
                print("%s: %s differs: %r != %r" % (name, field, want[field], got[field]))
                failed = 1
    return failed
