"""Checks the JSON body of a Microsoft Graph POST or PATCH against the
types of npm's @microsoft/microsoft-graph-types (v1.0, pinned at 2.43.1),
which `scripts/setup test` installs into tests/servers/graph-types/ (git
ignores it; nothing of it is kept in the tree).

A body passes when each member is a property of its type: the interface
of that name with the members of every interface it extends, at every
depth where a member's type is an interface (arrays element by element).
"@odata.type" names a derived type ("#microsoft.graph.fileAttachment"),
which is then checked instead, and must derive from the declared one.
Annotations ("@odata.*", "@microsoft.graph.*", also after a member name)
are allowed. Member values of primitive and enumeration types are not
checked.

Types are named as Graph names them ("message", "microsoft.graph.event")
or as the package does ("Message")."""
import functools
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
VERSION = "2.43.1"


def definitions_file():
    """The package's declarations; $QP_GRAPH_TYPES_DIR names another
    install folder than tests/servers/graph-types (the tests of the
    missing package use it)."""
    folder = os.environ.get("QP_GRAPH_TYPES_DIR") or os.path.join(HERE, "graph-types")
    return os.path.join(folder, "node_modules", "@microsoft", "microsoft-graph-types", "microsoft-graph.d.ts")


class TypesMissing(Exception):
    pass


INTERFACE = re.compile(r"^export interface (\w+)(?: extends ([\w, .]+))? \{\s*$")
MEMBER = re.compile(r"^    (\w+)\??: (.+);\s*$")


@functools.lru_cache(maxsize=None)
def interfaces(definitions):
    """interface name -> (base names, {member: type text}) of the top-level
    (microsoft.graph) interfaces."""
    if not os.path.isfile(definitions):
        raise TypesMissing("the Graph types (npm @microsoft/microsoft-graph-types %s) are not installed in %s: "
                           "run scripts/setup test" % (VERSION, os.path.dirname(os.path.dirname(
                               os.path.dirname(os.path.dirname(definitions))))))
    found = {}
    current = None
    with open(definitions, encoding="utf-8") as source:
        for line in source:
            line = line.rstrip("\r\n")
            if line.startswith("export namespace"):
                break  # the other namespaces (callRecords, security, ...) follow microsoft.graph's types
            match = INTERFACE.match(line)
            if match:
                bases = [base.strip() for base in (match.group(2) or "").split(",") if base.strip()]
                current = (bases, {})
                found[match.group(1)] = current
                continue
            if line.startswith("}"):
                current = None
                continue
            member = MEMBER.match(line) if current is not None else None
            if member:
                current[1][member.group(1)] = member.group(2)
    return found


def interface_name(type_text):
    """The package's interface name for a Graph type name."""
    name = type_text.lstrip("#")
    if name.startswith("microsoft.graph."):
        name = name[len("microsoft.graph."):]
    return name[:1].upper() + name[1:]


def members(types, name):
    """Every member of interface `name` and of the ones it extends."""
    bases, own = types[name]
    found = {}
    for base in bases:
        if base in types:
            found.update(members(types, base))
    found.update(own)
    return found


def derives(types, name, ancestor):
    if name == ancestor:
        return True
    return any(derives(types, base, ancestor) for base in types.get(name, ([], {}))[0] if base in types)


def element_type(type_text):
    """(interface or other type name, is an array) of a member's type text."""
    text = type_text.strip()
    match = re.fullmatch(r"NullableOption<(.+)>", text)
    if match:
        text = match.group(1).strip()
    array = text.endswith("[]")
    return text[:-2] if array else text, array


def annotation(key):
    return key.startswith("@") or "@odata." in key or "@microsoft.graph." in key


def check(types, name, value, path, out):
    if not isinstance(value, dict):
        out.append("%s: a %s must be a JSON object" % (path or "body", name))
        return
    derived = value.get("@odata.type")
    if isinstance(derived, str):
        derived_name = interface_name(derived)
        if derived_name not in types:
            out.append("%s: @odata.type %s names no Graph type" % (path or "body", derived))
            return
        if not derives(types, derived_name, name):
            out.append("%s: @odata.type %s is not a kind of %s" % (path or "body", derived, name))
            return
        name = derived_name
    allowed = members(types, name)
    for key, item in value.items():
        if annotation(key):
            continue
        where = (path + "." if path else "") + key
        if key not in allowed:
            out.append("%s: '%s' is not a property of %s" % (where, key, name))
            continue
        inner, array = element_type(allowed[key])
        if inner not in types or item is None:
            continue
        if array and isinstance(item, list):
            for index, element in enumerate(item):
                check(types, inner, element, "%s[%d]" % (where, index), out)
        elif not array:
            check(types, inner, item, where, out)


def problems(type_text, body, definitions=None):
    """Each member of `body` (parsed JSON) that its type does not have; an
    unknown type is a problem too. Raises TypesMissing without the package."""
    types = interfaces(definitions or definitions_file())
    name = interface_name(type_text)
    if name not in types:
        return ["Graph names no type %s" % type_text]
    out = []
    check(types, name, body, "", out)
    return out


# The type of the body that a POST or PATCH to a Graph path sends, for the
# resources the connector creates and changes; None for other paths.
PATH_TYPES = (
    (r".*/todo/lists/[^/]+/tasks/[^/]+/attachments", "attachmentBase"),
    (r".*/attachments", "attachment"),
    (r".*/(?:messages|mailFolders/[^/]+/messages)(?:/[^/]+)?", "message"),
    (r".*/(?:mailFolders|childFolders)(?:/[^/]+)?", "mailFolder"),
    (r".*/events(?:/[^/]+)?", "event"),
    (r".*/calendars(?:/[^/]+)?", "calendar"),
    (r".*/contacts(?:/[^/]+)?", "contact"),
    (r".*/contactFolders(?:/[^/]+)?", "contactFolder"),
    (r".*/todo/lists/[^/]+/tasks(?:/[^/]+)?", "todoTask"),
    (r".*/todo/lists(?:/[^/]+)?", "todoTaskList"),
    (r".*/messageRules(?:/[^/]+)?", "messageRule"),
    (r".*/drive/(?:root|items/[^/]+)/children", "driveItem"),
)


def type_of_path(path):
    if not re.match(r"/(?:v1\.0|beta)/", path):
        return None
    for pattern, name in PATH_TYPES:
        if re.fullmatch(pattern, path):
            # a child folder of a contact folder is a contact folder
            if name == "mailFolder" and "/contactFolders/" in path:
                return "contactFolder"
            return name
    return None
