"""Python's email package on the benchmark corpus: each message is parsed,
its subject and addresses decoded, and every leaf part decoded and written to
a file, like the other parsers do. Prints the seconds of the fastest of the
passes asked for.

    python_email_parse.py PASSES OUTPUT-FOLDER MESSAGE...
"""
import email
import email.header
import email.policy
import email.utils
import os
import sys
import time


def parse(path, folder):
    with open(path, "rb") as handle:
        message = email.message_from_binary_file(handle, policy=email.policy.compat32)
    subject = message.get("Subject")
    if subject is not None:
        str(email.header.make_header(email.header.decode_header(subject)))
    email.utils.getaddresses(message.get_all("To", []) + message.get_all("From", []))
    for index, part in enumerate(message.walk()):
        if part.is_multipart():
            continue
        data = part.get_payload(decode=True) or b""
        if part.get_content_maintype() == "text":
            charset = part.get_content_charset() or "latin-1"
            try:
                text = data.decode(charset, errors="replace")
            except LookupError:
                text = data.decode("latin-1")
            data = text.encode("utf-8")
        with open(os.path.join(folder, "part%d" % index), "wb") as out:
            out.write(data)


def main():
    passes, folder, paths = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    best = None
    for _ in range(passes):
        start = time.perf_counter()
        for path in paths:
            parse(path, folder)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    print("%.6f" % best)


if __name__ == "__main__":
    main()
