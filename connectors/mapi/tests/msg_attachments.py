"""The attachments, recipients and nested messages of an Outlook message
file as olefile reads them, one line each on standard output:

    msg_attachments.py FILE.msg

    message PATH subject=... body=(first line of the text body)
    recipient PATH type=1 name=... email=... smtp=... addrtype=...
    attachment PATH method=1 sha1=(of PR_ATTACH_DATA_BIN) name=...

fields separated by tabs, PATH the attachment numbers down to the message
("" for the file's own message, "0/1" for the second attachment of the
message embedded in the first), attachments and recipients in the order of
their storage numbers. Written from the published message file format
([MS-OXMSG]), apart from the code under test.
"""
import hashlib
import struct
import sys

import olefile


def stream(ole, path):
    return ole.openstream(path).read() if ole.exists(path) else None


def text(ole, base, prop):
    for kind, codec in (("001F", "utf-16-le"), ("001E", "cp1252")):
        data = stream(ole, base + "__substg1.0_" + prop + kind)
        if data is not None:
            return data.decode(codec, "replace").split("\0")[0]
    return None


def fixed(ole, base, header):
    values = {}
    data = stream(ole, base + "__properties_version1.0")
    if data is None:
        return values
    for at in range(header, len(data) - 15, 16):
        tag, _flags, value = struct.unpack_from("<IIQ", data, at)
        values[tag] = value
    return values


def numbered(ole, base, prefix):
    names = set()
    for entry in ole.listdir(streams=False, storages=True):
        path = "/".join(entry)
        if path.startswith(base) and "/" not in path[len(base):] and path[len(base):].startswith(prefix):
            names.add(path[len(base):])
    return sorted(names)


def message(ole, base, header):
    props = fixed(ole, base, header)
    result = {
        "subject": text(ole, base, "0037"),
        "class": text(ole, base, "001A"),
        "body": text(ole, base, "1000"),
        "recipients": [],
        "attachments": [],
    }
    for name in numbered(ole, base, "__recip_version1.0_#"):
        rbase = base + name + "/"
        rprops = fixed(ole, rbase, 8)
        result["recipients"].append({
            "name": text(ole, rbase, "3001"),
            "email": text(ole, rbase, "3003"),
            "smtp": text(ole, rbase, "39FE"),
            "addrtype": text(ole, rbase, "3002"),
            "type": rprops.get(0x0C150003, 0) & 0xFFFFFFFF,
        })
    for name in numbered(ole, base, "__attach_version1.0_#"):
        abase = base + name + "/"
        aprops = fixed(ole, abase, 8)
        entry = {
            "method": aprops.get(0x37050003, 0) & 0xFFFFFFFF,
            "name": text(ole, abase, "3707") or text(ole, abase, "3704") or text(ole, abase, "3001"),
            "mime": text(ole, abase, "370E"),
        }
        data = stream(ole, abase + "__substg1.0_37010102")
        if data is not None:
            entry["sha1"] = hashlib.sha1(data).hexdigest()
        if ole.exists(abase + "__substg1.0_3701000D"):
            entry["message"] = message(ole, abase + "__substg1.0_3701000D/", 24)
        result["attachments"].append(entry)
    return result


def clean(value):
    return "" if value is None else str(value).replace("\t", " ").replace("\r", " ").replace("\n", " ")


def emit(found, path):
    body = (found["body"] or "").replace("\r", "").split("\n")[0]
    print("message\t%s\tsubject=%s\tbody=%s" % (path, clean(found["subject"]), clean(body)))
    for i, r in enumerate(found["recipients"]):
        print("recipient\t%s\ttype=%d\tname=%s\temail=%s\tsmtp=%s\taddrtype=%s" % (
            path + str(i), r["type"], clean(r["name"]), clean(r["email"]), clean(r["smtp"]), clean(r["addrtype"])))
    for i, a in enumerate(found["attachments"]):
        print("attachment\t%s\tmethod=%d\tsha1=%s\tname=%s" % (
            path + str(i), a["method"], a.get("sha1", ""), clean(a["name"])))
        if "message" in a:
            emit(a["message"], path + str(i) + "/")


def main():
    ole = olefile.OleFileIO(sys.argv[1])
    emit(message(ole, "", 32), "")


if __name__ == "__main__":
    main()
