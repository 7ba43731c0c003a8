"""Google's partial responses: the standard `fields` query parameter that
every discovery document lists, as Google reads it.

A selection is a comma-separated list of members; "a/b" is member b of
member a, "a(b,c)" members b and c of a, "*" every member. A selection
inside an array applies to each of its elements. Members the answer does
not hold are left out; a name the method's response schema does not know,
or a selection that does not parse, is refused with 400 "Invalid field
selection", as Google answers it.

    tree = parse("items(id,title),nextPageToken")
    problem = unknown_member(schemas, "Tasks", tree)
    answer = select(answer, tree)

A tree maps each member's name to the tree of its own selection, or to
None when the member is taken whole.
"""
import re

NAME = re.compile(r"[A-Za-z_$*][A-Za-z0-9_$.@-]*")


class SelectionError(ValueError):
    pass


def merge(tree, name, subtree):
    if name in tree and (tree[name] is None or subtree is None):
        tree[name] = None
    elif name in tree:
        for child, grandchild in subtree.items():
            merge(tree[name], child, grandchild)
    else:
        tree[name] = subtree


def parse(text):
    """The tree of a selection; SelectionError when it does not parse."""
    tree, end = parse_list(text, 0)
    if end != len(text):
        raise SelectionError("unexpected %r at %d" % (text[end], end))
    return tree


def parse_list(text, at):
    tree = {}
    while True:
        name, subtree, at = parse_member(text, at)
        merge(tree, name, subtree)
        if at < len(text) and text[at] == ",":
            at += 1
            continue
        return tree, at


def parse_member(text, at):
    match = NAME.match(text, at)
    if not match:
        raise SelectionError("a member name is expected at %d" % at)
    name, at = match.group(0), match.end()
    if at < len(text) and text[at] == "/":
        child, subtree, at = parse_member(text, at + 1)
        return name, {child: subtree}, at
    if at < len(text) and text[at] == "(":
        subtree, at = parse_list(text, at + 1)
        if at >= len(text) or text[at] != ")":
            raise SelectionError("an unclosed '(' after %s" % name)
        return name, subtree, at + 1
    return name, None, at


def unknown_member(schemas, type_name, tree):
    """The first name of `tree` that the schema `type_name` does not know
    (a path such as "items/size"), or ""."""
    return unknown_in(schemas, {"$ref": type_name}, tree, "")


def resolved(schemas, shape):
    while True:
        if "$ref" in shape:
            shape = schemas.get(shape["$ref"], {})
        elif shape.get("type") == "array":
            shape = shape.get("items", {})
        else:
            return shape


def unknown_in(schemas, shape, tree, path):
    shape = resolved(schemas, shape)
    properties = shape.get("properties")
    extra = shape.get("additionalProperties")
    for name, subtree in tree.items():
        if name == "*":
            member = extra or {}
        elif properties is not None and name in properties:
            member = properties[name]
        elif extra is not None:
            member = extra
        else:
            return path + name
        if subtree is not None:
            inner = unknown_in(schemas, member, subtree, path + name + "/")
            if inner:
                return inner
    return ""


def select(value, tree):
    """`value` cut down to the members `tree` selects."""
    if tree is None:
        return value
    if isinstance(value, list):
        return [select(element, tree) for element in value]
    if not isinstance(value, dict):
        return value
    chosen = {}
    for name, member in value.items():
        if name in tree:
            chosen[name] = select(member, tree[name])
        elif "*" in tree:
            chosen[name] = select(member, tree["*"])
    return chosen
