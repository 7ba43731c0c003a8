#!/usr/bin/python3
"""Makes the seed corpus of open_message_file_fuzzer.

usage: make_corpus.py BUILD_BIN_FOLDER

Loads a small store (texts of both widths, a named property by id and one
by name, recipients, an attachment by value, an embedded message holding
another, an OLE attachment whose object is a storage made by cfbtool) with
the mapisim there and exports each of its messages with export-msg into
corpus/open_message_file/.
"""
import base64
import json
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
DESCRIPTION = {"folders": [{"path": "Inbox", "class": "IPF.Note", "messages": [
    {"props": {"0x0037001F": "Grüße", "0x001A001E": "IPM.Note", "0x1000001F": "body\r\n",
               "0x0E060040": "2024-03-01 10:00:00", "0x00170003": 2, "0x6703101F": ["a", "ß"]},
     "named": [{"set": "{00062008-0000-0000-C000-000000000046}", "id": "0x8530", "tag": "0x001F", "value": "flag"},
               {"set": "{00020329-0000-0000-C000-000000000046}", "name": "Keywords", "tag": "0x101F",
                "value": ["x", "y"]}],
     "recipients": [{"props": {"0x3001001F": "Ann", "0x3003001F": "ann@example.org", "0x0C150003": 1}},
                    {"props": {"0x3001001E": "Bob", "0x0C150003": 2}}],
     "attachments": [
         {"props": {"0x37050003": 1, "0x3707001F": "a.bin"}, "data": "AAECAwQFBgcICQ=="},
         {"props": {"0x37050003": 5}, "message": {"props": {"0x0037001F": "inner"},
          "attachments": [{"props": {"0x37050003": 5}, "message": {"props": {"0x0037001E": "innermost"}}}]}}]},
    {"props": {"0x0037001E": "eight-bit", "0x1000001E": "text"}}]}]}


def main():
    tool = pathlib.Path(sys.argv[1]) / "mapisim"
    out = HERE / "corpus" / "open_message_file"
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        store = pathlib.Path(work) / "store.mst"
        described = pathlib.Path(work) / "store.json"
        described.write_text(json.dumps(DESCRIPTION), encoding="utf-8")
        contents, nested, image = (pathlib.Path(work) / name for name in ("contents", "nested", "object.cfb"))
        contents.write_bytes(bytes(range(256)) * 20)
        nested.write_bytes(b"nested")
        subprocess.run([pathlib.Path(sys.argv[1]) / "cfbtool", "create", image,
                        "--class", "{00020C01-0000-0000-C000-000000000046}",
                        "--stream", "CONTENTS=%s" % contents, "--stream", "ObjectPool/_1/Inner=%s" % nested],
                       check=True)
        DESCRIPTION["folders"][0]["messages"].append(
            {"props": {"0x0037001F": "ole object"},
             "attachments": [{"props": {"0x37050003": 6, "0x3001001F": "Drawing"},
                              "data": base64.b64encode(image.read_bytes()).decode("ascii")}]})
        described.write_text(json.dumps(DESCRIPTION), encoding="utf-8")
        subprocess.run([tool, "create", store], check=True)
        subprocess.run([tool, "load", store, described], check=True)
        for number, name in ((1, "recipients-attachments-embedded.msg"), (2, "eight-bit-texts.msg"),
                             (3, "ole-object.msg")):
            subprocess.run([tool, "export-msg", store, "Inbox", str(number), out / name], check=True)


if __name__ == "__main__":
    main()
