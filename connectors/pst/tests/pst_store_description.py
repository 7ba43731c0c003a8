"""A complete small store for pst_generator.py, from a JSON description:
the node recipes (message store, named-property map, folders with their
hierarchy and contents tables, messages with their attachment and recipient
tables, attachments, embedded messages) and what a reader must find in it.

STORE (the recipe's "store"):
  name     the store's display name (default "Generated store")
  folders  [FOLDER...]: the root folder's subfolders
  messages [MESSAGE...]: messages kept in the root folder itself
  name_map false: the store has no named-property map (node 0x61)
FOLDER:
  name, class (PR_CONTAINER_CLASS, optional), folders [FOLDER...],
  messages [MESSAGE...], search: true (a search folder: a hierarchy row of
  NID type 0x03 and a node of its own, never walked as a folder),
  extra_rows [nid...]: hierarchy rows naming these nodes besides (a damaged
  hierarchy: a folder naming itself or an ancestor),
  hierarchy_table {...}: TC values written instead of the true ones in
  the folder's hierarchy table (pst_generator.py's "btype", "ccols"...),
  contents_table {...}: the same for its contents table
MESSAGE (every key optional):
  class, subject, sender, sender_address, submit, delivery, creation,
  modification (FILETIME ticks), flags, body (text), html (text, stored as
  bytes), rtf (RTF text, stored as compressed RTF), recipients
  [{"name", "address", "address_type" (default "SMTP"), "type" (1 To,
  2 Cc, 3 Bcc)}...], attachments [ATTACHMENT...], named [{"guid",
  "number" | "name", "type", and one of "inline" | "text" | "hex"}...]
  (named properties: the store's map gets each name once),
  props [PROP...] (pst_generator.py's PROP, written as they stand; one replaces
  a property the description writes itself with the same id, such as
  PR_INTERNET_CPID 0x3FDE),
  recipient_table {...}: TC values written instead of the true ones in
  the recipient table (pst_generator.py's "btype", "ccols"...),
  block_damage {...}: BLOCK overrides of the message node's data block
  (pst_generator.py's "trailer", "bbt", "zlib")
ATTACHMENT:
  name (PR_ATTACH_LONG_FILENAME), short_name (PR_ATTACH_FILENAME), data
  (hex) or text, or message MESSAGE (an embedded message, method 5), or
  loop SUBJECT: an embedded message (subject SUBJECT) kept in the
  message's own subnode tree, whose attachment is again this one

Expectations go to the manifest as JSON lines:
  storefolder {"id", "parent", "name", "messages", "path"}
  storemessage  a message as `pstdump messages` prints it (with its folder,
                its attachments' SHA-1 and its embedded messages)
"""

import hashlib
import json

TEXT_UNICODE = 0x001F
TEXT_ANSI = 0x001E
BINARY = 0x0102
LONG = 0x0003
BOOLEAN = 0x000B
SYSTIME = 0x0040
OBJECT = 0x000D

# The largest allocation a heap page holds.
MAX_HEAP_ALLOCATION = 3580

ROOT_FOLDER = 0x122
MESSAGE_STORE = 0x21
NAME_MAP = 0x61
ATTACHMENT_TABLE = 0x671
RECIPIENT_TABLE = 0x692
# The subnode of the embedded message of a "loop" attachment.
LOOPED_MESSAGE = (0x7F01 << 5) | 0x04

# Values past this size go to a subnode of their own (a heap allocation
# holds at most 3,580 bytes).
LARGE_VALUE = 3000

# The dictionary an LZFu stream starts with ([MS-OXRTFCP]).
RTF_PRELOAD = (b"{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
               b"\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n"
               b"\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx")


def crc32_rtf(data):
    """The CRC of compressed RTF: reflected EDB88320, start 0, no final
    inversion."""
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ (0xEDB88320 if crc & 1 else 0)
    return crc


def compress_rtf(raw):
    """An LZFu stream of literals only, ended by the reference to the
    dictionary's write position."""
    assert len(RTF_PRELOAD) == 207
    out = bytearray()
    at = len(RTF_PRELOAD)
    tokens = [(False, b) for b in raw] + [(True, None)]
    for i in range(0, len(tokens), 8):
        group = tokens[i:i + 8]
        control = 0
        body = bytearray()
        for bit, (is_reference, b) in enumerate(group):
            if is_reference:
                control |= 1 << bit
                body += (((at % 4096) << 4) & 0xFFF0).to_bytes(2, "big")
            else:
                body.append(b)
                at += 1
        out.append(control)
        out += body
    header = (len(out) + 12).to_bytes(4, "little") + len(raw).to_bytes(4, "little") + b"LZFu" + \
        crc32_rtf(bytes(out)).to_bytes(4, "little")
    return header + bytes(out)


class StoreBuilder:
    def __init__(self, layout, desc):
        # OST blocks that zlib shrinks are stored compressed, as a writer
        # stores them
        self.compress = layout == "ost"
        self.text_type = TEXT_ANSI if layout == "ansi" else TEXT_UNICODE
        self.encoding = "cp1252" if layout == "ansi" else "utf-16-le"
        self.desc = desc
        self.nodes = []
        self.expect = []
        self.names = []  # the named-property map's names, in order of first use
        self.next_folder = 0x401
        self.next_message = 0x10001

    # -- values

    def text(self, value):
        return value.encode(self.encoding).hex()

    def prop_text(self, pid, value):
        p = {"id": pid, "type": self.text_type, "text": value}
        if len(value.encode(self.encoding)) > LARGE_VALUE:
            p["where"] = "subnode"
        return p

    def prop_binary(self, pid, data, ptype=BINARY):
        p = {"id": pid, "type": ptype, "hex": data.hex()}
        if len(data) > LARGE_VALUE:
            p["where"] = "subnode"
        return p

    def prop_time(self, pid, ticks):
        return {"id": pid, "type": SYSTIME, "hex": ticks.to_bytes(8, "little").hex()}

    def cell_text(self, value):
        return {"hex": self.text(value)}

    def named_id(self, name):
        key = {k: name[k] for k in ("guid", "number", "name") if k in name}
        if key not in self.names:
            self.names.append(key)
        return 0x8000 + self.names.index(key)

    # -- tables

    def table(self, columns, rows):
        """A TC recipe: the row id and row version, then `columns` [(id,
        type, width)...] placed by width (8- and 4-byte cells, then 2-byte,
        then 1-byte ones); each column's existence bit is its position."""
        columns = [(0x67F2, LONG, 4), (0x67F3, LONG, 4)] + columns
        placed = sorted(range(len(columns)), key=lambda i: (i > 1, -columns[i][2]))
        ib, descs, ends = 0, [], {}
        for i in placed:
            pid, ptype, width = columns[i]
            descs.append({"id": pid, "type": ptype, "ib": ib, "cb": width, "bit": i})
            ib += width
            ends[min(width, 4)] = ib
        end4 = ends.get(4, 0)
        end2 = ends.get(2, end4)
        end1 = ends.get(1, end2)
        size = end1 + (len(columns) + 7) // 8
        # A heap allocation holds at most 3580 bytes: a larger row matrix
        # goes to a subnode, as in the files Outlook writes.
        matrix = "none" if not rows else "heap" if size * len(rows) <= MAX_HEAP_ALLOCATION else "subnode"
        recipe = {"columns": descs, "rgib": [end4, end2, end1, size], "rows": rows, "matrix": matrix,
                  "compress": self.compress}
        # The row index (8-byte records) likewise: past one allocation it
        # becomes a BTH of several levels spread over the heap's pages.
        if 8 * len(rows) > MAX_HEAP_ALLOCATION:
            recipe["fanout"] = MAX_HEAP_ALLOCATION // 8
        return recipe

    # -- folders

    def folder_node(self, nid, name, klass, subfolders, messages, parent, extra_rows=(), hierarchy_damage=None,
                    contents_damage=None):
        props = [{"id": 0x3602, "type": LONG, "inline": len(messages)},
                 {"id": 0x3603, "type": LONG, "inline": 0},
                 {"id": 0x360A, "type": BOOLEAN, "inline": 1 if subfolders else 0}]
        if name is not None:
            props.append(self.prop_text(0x3001, name))
        if klass:
            props.append(self.prop_text(0x3613, klass))
        self.nodes.append({"nid": nid, "parent": parent, "pc": {"props": props, "compress": self.compress}})
        hierarchy = []
        for sub_nid, sub in subfolders:
            cells = {"26610": sub_nid, "26611": 1, "12289": self.cell_text(sub.get("name", "")),
                     "13826": len(sub.get("messages", [])), "13827": 0, "13834": 1 if sub.get("folders") else 0}
            hierarchy.append({"id": sub_nid, "cells": cells})
        for extra in extra_rows:
            hierarchy.append({"id": extra, "cells": {"26610": extra}})
        self.nodes.append({"nid": (nid & ~0x1F) | 0x0D, "tc": dict(self.table(
            [(0x3001, self.text_type, 4), (0x3602, LONG, 4), (0x3603, LONG, 4), (0x360A, BOOLEAN, 1)], hierarchy),
            **(hierarchy_damage or {}))})
        contents = []
        for msg_nid, m in messages:
            cells = {"26610": msg_nid, "26611": 1, "3590": m.get("delivery", 0), "3591": m.get("flags", 0),
                     "3592": 0}
            if "subject" in m:
                cells["55"] = self.cell_text(m["subject"])
            if "class" in m:
                cells["26"] = self.cell_text(m["class"])
            contents.append({"id": msg_nid, "cells": cells})
        self.nodes.append({"nid": (nid & ~0x1F) | 0x0E, "tc": dict(self.table(
            [(0x0E06, SYSTIME, 8), (0x0037, self.text_type, 4), (0x001A, self.text_type, 4), (0x0E07, LONG, 4),
             (0x0E08, LONG, 4)], contents), **(contents_damage or {}))})

    def folder(self, desc, nid, parent, path):
        subfolders = []
        for sub in desc.get("folders", []):
            # folders and search folders share the index space
            sub_nid = (self.next_folder << 5) | (0x03 if sub.get("search") else 0x02)
            self.next_folder += 1
            subfolders.append((sub_nid, sub))
        messages = []
        for m in desc.get("messages", []):
            messages.append(((self.next_message << 5) | 0x04, m))
            self.next_message += 1
        self.folder_node(nid, desc.get("name"), desc.get("class"), subfolders, messages, parent,
                         desc.get("extra_rows", []), desc.get("hierarchy_table"), desc.get("contents_table"))
        self.expect.append("storefolder " + json.dumps({"id": nid, "parent": parent, "name": desc.get("name", ""),
                                                        "messages": len(messages), "path": path}))
        for msg_nid, m in messages:
            node, expected = self.message(msg_nid, m)
            node["parent"] = nid
            self.nodes.append(node)
            self.expect.append("storemessage " + json.dumps(dict({"folder": nid}, **expected)))
        for sub_nid, sub in subfolders:
            if sub.get("search"):
                self.nodes.append({"nid": sub_nid, "parent": nid,
                                   "pc": {"props": [self.prop_text(0x3001, sub.get("name", ""))]}})
            else:
                self.folder(sub, sub_nid, nid, path + [sub.get("name", "")])

    # -- messages

    def message(self, nid, m):
        """The node recipe of a message (or an embedded message) and what
        pstdump prints for it."""
        props, expected = [], {"id": nid}
        texts = (("class", 0x001A), ("subject", 0x0037), ("sender", 0x0C1A))
        for key, pid in texts:
            if key in m:
                props.append(self.prop_text(pid, m[key]))
                expected[key] = m[key]
        if "sender_address" in m:
            props.append(self.prop_text(0x0C1F, m["sender_address"]))
            props.append(self.prop_text(0x0C1E, "SMTP"))
        for key, pid in (("submit", 0x0039), ("delivery", 0x0E06), ("creation", 0x3007), ("modification", 0x3008)):
            if key in m:
                props.append(self.prop_time(pid, m[key]))
                expected[key] = m[key]
        if "flags" in m:
            props.append({"id": 0x0E07, "type": LONG, "inline": m["flags"]})
            expected["flags"] = m["flags"]
        if "body" in m:
            props.append(self.prop_text(0x1000, m["body"]))
            expected["body"] = m["body"]
        if "html" in m:
            props.append(self.prop_binary(0x1013, m["html"].encode("utf-8")))
            expected["html"] = m["html"].encode("utf-8").decode("latin-1")
        if "rtf" in m:
            props.append(self.prop_binary(0x1009, compress_rtf(m["rtf"].encode("latin-1"))))
            props.append({"id": 0x0E1F, "type": BOOLEAN, "inline": 1})
        props.append({"id": 0x3FDE, "type": LONG, "inline": 65001})
        for name in m.get("named", []):
            p = {k: v for k, v in name.items() if k not in ("guid", "number", "name")}
            p["id"] = self.named_id(name)
            if "text" in p:
                p = dict(self.prop_text(p["id"], p["text"]), type=p["type"])
            props.append(p)
        # the message's own props replace the defaults of the same id
        own = {q["id"] for q in m.get("props", [])}
        props = [q for q in props if q["id"] not in own] + m.get("props", [])
        subnodes = []
        attachments, attachment_rows = [], []
        for i, a in enumerate(m.get("attachments", [])):
            att_nid = ((0x401 + i) << 5) | 0x05
            node, row, exp = self.attachment(att_nid, a)
            subnodes.append(node)
            attachment_rows.append(row)
            attachments.append(exp)
        if attachment_rows:
            subnodes.append({"nid": ATTACHMENT_TABLE, "tc": self.table(
                [(0x0E20, LONG, 4), (0x3704, self.text_type, 4), (0x3705, LONG, 4), (0x370B, LONG, 4)],
                attachment_rows)})
        recipients, recipient_rows = [], []
        for i, r in enumerate(m.get("recipients", [])):
            cells = {"26610": i + 1, "26611": 1, "3093": r.get("type", 1), "4094": 6, "14592": 0}
            exp = {}
            for key, pid in (("name", 0x3001), ("address_type", 0x3002), ("address", 0x3003)):
                value = r.get(key, "SMTP" if key == "address_type" else None)
                if value is not None:
                    cells[str(pid)] = self.cell_text(value)
                    exp[key] = value
            if r.get("address_type", "SMTP") == "SMTP" and "address" in r:
                cells["14846"] = self.cell_text(r["address"])
            exp["type"] = r.get("type", 1)
            recipient_rows.append({"id": i + 1, "cells": cells})
            recipients.append(exp)
        if recipient_rows:
            subnodes.append({"nid": RECIPIENT_TABLE, "tc": dict(self.table(
                [(0x0C15, LONG, 4), (0x3001, self.text_type, 4), (0x3002, self.text_type, 4),
                 (0x3003, self.text_type, 4), (0x39FE, self.text_type, 4), (0x0FFE, LONG, 4), (0x3900, LONG, 4)],
                recipient_rows), **m.get("recipient_table", {}))})
        expected["attachments"] = attachments
        expected["recipients"] = recipients
        # a BTH of many properties spreads over several leaves
        node = {"nid": nid, "pc": {"props": props, "compress": self.compress,
                                   "fanout": 256 if len(props) > 256 else None}}
        if "block_damage" in m:
            node["data_damage"] = m["block_damage"]
        for i, a in enumerate(m.get("attachments", [])):
            if a.get("loop"):
                # the attachment's embedded message lies in the message's
                # own subnode tree, which both of them name as theirs
                looped = {"props": [self.prop_text(0x0037, a["loop"])], "compress": self.compress}
                subnodes.append({"nid": LOOPED_MESSAGE, "pc": looped, "sub": "parent"})
                break
        if subnodes:
            node["subnodes"] = subnodes
        return node, expected

    def attachment(self, nid, a):
        props, exp = [], {"id": nid}
        if "short_name" in a:
            props.append(self.prop_text(0x3704, a["short_name"]))
        if "name" in a:
            props.append(self.prop_text(0x3707, a["name"]))
        shown = a.get("name", a.get("short_name"))
        if shown is not None:
            exp["name"] = shown
        node = {"nid": nid}
        if a.get("loop"):
            props.append({"id": 0x3701, "type": OBJECT, "hex": (LOOPED_MESSAGE.to_bytes(4, "little") + bytes(4)).hex()})
            props.append({"id": 0x3705, "type": LONG, "inline": 5})
            node["sub"] = "parent"
            exp["method"] = 5
            method, size = 5, 0
        elif "message" in a:
            embedded_nid = (self.next_message << 5) | 0x04
            self.next_message += 1
            sub, sub_exp = self.message(embedded_nid, a["message"])
            size = 0
            props.append({"id": 0x3701, "type": OBJECT,
                          "hex": (embedded_nid.to_bytes(4, "little") + size.to_bytes(4, "little")).hex()})
            props.append({"id": 0x3705, "type": LONG, "inline": 5})
            node["subnodes"] = [sub]
            exp["method"] = 5
            exp["message"] = sub_exp
            method, size = 5, 0
        else:
            data = bytes.fromhex(a["data"]) if "data" in a else a.get("text", "").encode("utf-8")
            props.append(self.prop_binary(0x3701, data))
            props.append({"id": 0x3705, "type": LONG, "inline": 1})
            props.append({"id": 0x0E20, "type": LONG, "inline": len(data)})
            exp.update({"method": 1, "size": len(data), "sha1": hashlib.sha1(data).hexdigest()})
            method, size = 1, len(data)
        node["pc"] = {"props": props, "compress": self.compress}
        cells = {"26610": nid, "26611": 1, "3616": size, "14085": method, "14091": -1 & 0xFFFFFFFF}
        if shown is not None:
            cells["14084"] = self.cell_text(a.get("short_name", shown))
        return node, {"id": nid, "cells": cells}, exp

    # -- the store

    def build(self):
        top = self.desc.get("folders", [])
        self.folder({"folders": top, "messages": self.desc.get("messages", [])}, ROOT_FOLDER, ROOT_FOLDER, [])
        record_key = bytes(range(0x10, 0x20))
        first = next((n for n in self.nodes if n["nid"] & 0x1F == 0x02 and n["nid"] != ROOT_FOLDER), None)
        entry = lambda nid: (b"\0" * 4 + record_key + nid.to_bytes(4, "little"))
        store_props = [self.prop_text(0x3001, self.desc.get("name", "Generated store")),
                       self.prop_binary(0x0FF9, record_key),
                       {"id": 0x35DF, "type": LONG, "inline": 0x89}]
        if first:
            store_props.append(self.prop_binary(0x35E0, entry(first["nid"])))
        self.nodes.append({"nid": MESSAGE_STORE, "pc": {"props": store_props}})
        # Readers expect a GUID stream that is not empty: the map always
        # holds a name of PSETID_Common.
        common = {"guid": "{00062008-0000-0000-C000-000000000046}", "number": 0x8501}
        names = [dict(n) for n in self.names] + ([] if common in self.names else [common])
        if self.desc.get("name_map", True):
            self.nodes.append({"nid": NAME_MAP, "nameid": {"buckets": 7, "names": names}})
        return self.nodes, self.expect


def store_nodes(layout, desc):
    """The node recipes and the manifest's expectations of a STORE."""
    return StoreBuilder(layout, desc).build()
