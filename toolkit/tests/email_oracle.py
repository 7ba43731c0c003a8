"""What Python's email package reads from a message, for the parser's tests.

    email_oracle.py message FILE...     messages
    email_oracle.py expected XML...     the leaf bodies of mime4j expected trees
    email_oracle.py split MBOX DIR      writes each message of an mbox to DIR

"message" and "expected" print, for each file, the line "file PATH" and then
one line per item: a key, then its values
separated by blanks, texts as UTF-8 in hexadecimal and "-" for none:
    subject TEXT / from TEXT ADDRESS / to ADDRESS / cc ADDRESS / date SECONDS
    leaf NAME TYPE TRANSFER-ENCODING BYTES TEXT
    field NAME VALUE                 each header field of the message
    message SUBJECT FROM MESSAGE-ID  each message/rfc822 part, its own fields
    defect CLASS                     each defect the email package found
Leaves are the non-multipart parts in order (walking into message/rfc822),
each with its file name, its decoded bytes and, for text/*, its text decoded
by its charset. "split" prints the paths it wrote, one a line.
"""
import email
import email.generator
import email.header
import email.policy
import email.utils
import io
import mailbox
import os
import sys
import xml.etree.ElementTree as ElementTree


def text_of(part, data):
    if part.get_content_maintype() != "text":
        return None
    # Text that names no charset is read as Latin-1, as the system reads it.
    charset = part.get_content_charset() or "latin-1"
    try:
        return data.decode(charset, errors="replace")
    except LookupError:
        return data.decode("latin-1")


def file_name(part):
    """The part's file name as mail programs show it: RFC 2231 parameters
    decoded by the email package, and encoded words in it decoded too."""
    try:
        name = part.get_filename()
    except Exception:
        return None
    if name is None:
        return None
    # 8-bit bytes of a name that names no charset are read as Latin-1.
    name = name.encode("utf-8", errors="surrogateescape").decode("latin-1") \
        if any(0xDC80 <= ord(c) <= 0xDCFF for c in name) else name
    if "=?" not in name:
        return name
    try:
        return str(email.header.make_header(email.header.decode_header(name)))
    except Exception:
        return name


def leaf(part, data=None):
    if data is None:
        data = part.get_payload(decode=True) or b""
    return {
        "name": file_name(part),
        "type": part.get_content_type(),
        "encoding": (part.get("Content-Transfer-Encoding") or "7bit").strip().lower(),
        "hex": data.hex(),
        "text": text_of(part, data),
    }


def leaves(message):
    """The leaf parts as the system sees them: a message/rfc822 part with an
    attachment disposition is one leaf holding the whole message, and the
    other message/* parts (delivery and disposition reports) are leaves
    holding their header blocks."""
    out = []

    def visit(part):
        if part.get_content_type() == "message/rfc822":
            disposition = (part.get("Content-Disposition") or "").lower()
            inner = part.get_payload()
            if "attachment" in disposition and isinstance(inner, list) and inner:
                out.append(leaf(part, raw_bytes(inner[0])))
                return
        elif part.get_content_maintype() == "message" and isinstance(part.get_payload(), list):
            blocks = b"\n".join(raw_bytes(block) for block in part.get_payload())
            out.append(leaf(part, blocks))
            return
        if part.is_multipart():
            for child in part.get_payload():
                visit(child)
            return
        out.append(leaf(part))

    visit(message)
    return out


def addresses(message, name):
    values = [str(v) for v in message.get_all(name, [])]
    try:
        pairs = email.utils.getaddresses(values, strict=False)
    except TypeError:  # a Python without the strict switch
        pairs = email.utils.getaddresses(values)
    return [address for _, address in pairs if address]


def raw_bytes(message):
    """A message's bytes with its header lines as they were (not refolded)."""
    out = io.BytesIO()
    email.generator.BytesGenerator(out, mangle_from_=False, maxheaderlen=0).flatten(message)
    return out.getvalue()


def describe(path):
    with open(path, "rb") as handle:
        message = email.message_from_binary_file(handle, policy=email.policy.compat32)
    subject = message.get("Subject")
    if subject is not None:
        subject = str(email.header.make_header(email.header.decode_header(subject)))
    sender = email.utils.parseaddr(message.get("From", ""))
    date = None
    if message.get("Date"):
        try:
            parsed = email.utils.parsedate_to_datetime(message.get("Date"))
            if parsed.tzinfo is not None:
                date = int(parsed.timestamp())
        except (TypeError, ValueError):
            date = None
    defects, messages = [], []

    def walk(part):
        defects.extend(type(defect).__name__ for defect in part.defects)
        if part.get_content_type() == "message/rfc822" and isinstance(part.get_payload(), list):
            for inner in part.get_payload():
                messages.append(tuple(None if inner.get(name) is None else str(inner.get(name))
                                      for name in ("Subject", "From", "Message-ID")))
        if part.is_multipart():
            for child in part.get_payload():
                walk(child)

    walk(message)
    return {
        "fields": [(name, str(value)) for name, value in message.items()],
        "messages": messages,
        "defects": defects,
        "subject": subject,
        "from_name": sender[0],
        "from_address": sender[1],
        "to": addresses(message, "To"),
        "cc": addresses(message, "Cc"),
        "date": date,
        "leaves": leaves(message),
    }


def expected_tree(path):
    """The leaves of a mime4j expected tree: each body-part's header fields
    and body become a message that Python decodes."""
    # The trees hold the messages' bytes as they are (some not UTF-8): read
    # as Latin-1, every byte stays one character and goes back unchanged.
    with open(path, "rb") as handle:
        root = ElementTree.fromstring(handle.read().decode("latin-1"))
    out = []

    def visit(node, fields):
        for child in node:
            if child.tag in ("message", "body-part"):
                visit(child, [])
            elif child.tag == "header":
                fields[:] = [(f.text or "").lstrip("\r\n") for f in child.findall("field")]
            elif child.tag == "multipart":
                visit(child, [])
            elif child.tag == "body":
                body = (child.text or "")
                if body.startswith("\n"):
                    body = body[1:]
                text = "\n".join(fields) + "\n\n" + body if fields else "\n" + body
                part = email.message_from_bytes(text.encode("latin-1", errors="replace"),
                                                policy=email.policy.compat32)
                out.append(leaf(part))

    visit(root, [])
    return {"leaves": out}


def hexed(value):
    if value is None:
        return "-"
    if isinstance(value, str):
        value = value.encode("utf-8", errors="surrogateescape")
    return value.hex() or "-"


def emit(described):
    if "subject" in described:
        print("subject", hexed(described["subject"]))
        print("from", hexed(described["from_name"]), hexed(described["from_address"]))
        for address in described["to"]:
            print("to", hexed(address))
        for address in described["cc"]:
            print("cc", hexed(address))
        print("date", "-" if described["date"] is None else described["date"])
    for name, value in described.get("fields", []):
        print("field", hexed(name), hexed(value))
    for subject, sender, message_id in described.get("messages", []):
        print("message", hexed(subject), hexed(sender), hexed(message_id))
    for defect in described.get("defects", []):
        print("defect", defect)
    for item in described["leaves"]:
        data = bytes.fromhex(item["hex"])
        print("leaf", hexed(item["name"]), item["type"], item["encoding"], hexed(data), hexed(item["text"]))


def split(path, folder):
    box = mailbox.mbox(path, create=False)
    for index, key in enumerate(box.keys()):
        target = os.path.join(folder, "%s.%d.eml" % (os.path.basename(path), index))
        with open(target, "wb") as handle:
            handle.write(box.get_bytes(key))
        print(target)


def main():
    mode = sys.argv[1]
    if mode == "split":
        split(sys.argv[2], sys.argv[3])
        return
    for path in sys.argv[2:]:
        print("file", path)
        emit(describe(path) if mode == "message" else expected_tree(path))


if __name__ == "__main__":
    main()
