"""Messages written as message files compared with the generated messages
they were copied from (Python's email), matched by Message-ID:

    generated_copy_check.py SEED-FOLDER OUTPUT-FOLDER

Each seed (*.eml under SEED-FOLDER) must be written exactly once (*.EML
under OUTPUT-FOLDER) with the same subject, addresses and date, the same
body texts (mime_comparison's rules: the builder keeps the HTML body of an
alternative and names its charset in a META line) and the same
attachments: file name, media type and bytes, and for a text attachment
whose seed names a charset, the same text read in the charset the copy
names. Prints one line per difference and "compared N"; exits 1 on any.
"""
import email
import email.policy
import glob
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "servers"))
import mime_comparison  # noqa: E402


def load(path):
    with open(path, "rb") as handle:
        return email.message_from_bytes(handle.read(), policy=email.policy.default)


def text_of(part, data):
    charset = part.get_content_charset()
    if part.get_content_maintype() != "text" or not charset:
        return None
    return data.decode(charset, "replace")


def attachments(message):
    found = []
    for part in message.iter_attachments():
        data = part.get_payload(decode=True) or b""
        text = text_of(part, data)
        found.append((part.get_filename(), part.get_content_type(), data, text))
    return sorted(found, key=lambda row: (row[0] or "", row[2]))


def body_texts(message):
    dropped = mime_comparison.alternative_texts(message)
    texts = []
    for part in message.walk():
        if part.is_multipart() or id(part) in dropped or part.get_content_disposition() == "attachment":
            continue
        if part.get_content_maintype() != "text":
            continue
        kind = part.get_content_type()
        text = (part.get_payload(decode=True) or b"").decode(part.get_content_charset() or "us-ascii", "replace")
        lines = [line.rstrip() for line in text.replace("\r\n", "\n").split("\n")]
        if kind == "text/html":
            lines = [line for line in lines if not line.lower().startswith('<meta http-equiv="content-type"')]
        while lines and not lines[-1]:
            lines.pop()
        texts.append((kind, "\n".join(lines)))
    return texts


def main():
    seed_folder, output_folder = sys.argv[1], sys.argv[2]
    written = {}
    for path in glob.glob(os.path.join(output_folder, "**", "*.EML"), recursive=True):
        message = load(path)
        written.setdefault(str(message.get("Message-ID", "")).strip(), []).append(message)
    failed = 0
    seeds = sorted(glob.glob(os.path.join(seed_folder, "**", "*.eml"), recursive=True))
    for path in seeds:
        name = os.path.relpath(path, seed_folder)
        seed = load(path)
        copies = written.get(str(seed.get("Message-ID", "")).strip(), [])
        if len(copies) != 1:
            print("%s: written %d times" % (name, len(copies)))
            failed = 1
            continue
        copy = copies[0]
        want, got = mime_comparison.summary(seed), mime_comparison.summary(copy)
        for field in ("subject", "from", "to", "cc", "date"):
            if want[field] != got[field]:
                print("%s: %s differs: %r != %r" % (name, field, want[field], got[field]))
                failed = 1
        if body_texts(seed) != body_texts(copy):
            print("%s: the body texts differ" % name)
            failed = 1
        seed_attachments, copy_attachments = attachments(seed), attachments(copy)
        if len(seed_attachments) != len(copy_attachments):
            print("%s: %d attachments, %d written" % (name, len(seed_attachments), len(copy_attachments)))
            failed = 1
            continue
        for want_row, got_row in zip(seed_attachments, copy_attachments):
            for label, index in (("name", 0), ("type", 1), ("bytes", 2)):
                if want_row[index] != got_row[index]:
                    print("%s: attachment %r: its %s differs" % (name, want_row[0], label))
                    failed = 1
            if want_row[3] is not None and want_row[3] != got_row[3]:
                print("%s: attachment %r: its text in the charset written differs" % (name, want_row[0]))
                failed = 1
    print("compared %d" % len(seeds))
    return failed


if __name__ == "__main__":
    sys.exit(main())
