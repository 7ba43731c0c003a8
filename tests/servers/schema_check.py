#!/usr/bin/python3
"""Checks that a fake server's JSON answers use only members that the
published API descriptions name, so a fake never teaches a connector a
member the real service does not send.

An answer is described by a type text:
    graph:<type>              Microsoft Graph (schemas/msgraph), an entity or
                              complex type such as "user" or "driveItem"
                              ("microsoft.graph." may be written in front)
    graph:Collection(<type>)  a Graph page: {"value": [<type>...]} with
                              "@odata.*" annotations
    graph-beta:<type>         a Graph beta answer: the v1.0 description
                              with the few beta members the connector reads
                              (BETA_MEMBERS)
    google:<document>:<type>  a Google discovery document's schema, such as
                              "google:gmail.v1:Message"
    zoho:<type>               a schema of the Zoho description, such as
                              "zoho:FoldersResponse"
Members are checked at every depth where the description names the
member's type; "@odata.*" annotations are allowed in Graph answers.

    schema_check.py TYPE FILE.json    prints each problem; exit 1 when any

A request body that a Graph fake takes (POST, PATCH) is checked against
Graph's published TypeScript types instead (graph_body_check.py):

    schema_check.py --body TYPE FILE.json
                                      TYPE a Graph type such as "message";
                                      exit 0, or 1 with each problem

As a module: problems(type_text, value, fixtures_folder) gives the list.
"""
import functools
import json
import os
import sys
import xml.etree.ElementTree as ElementTree

EDM = "{http://docs.oasis-open.org/odata/ns/edm}"


def default_fixtures():
    here = os.path.dirname(os.path.abspath(__file__))
    return os.environ.get("QP_FIXTURES_DIR") or os.path.normpath(os.path.join(here, "..", "..", "..", "shared",
                                                                               "fixtures"))


# ---- Microsoft Graph (CSDL) ----

# A member name no answer has, set on a complex type that the description
# marks OpenType="true": such a value takes members it does not name
# (Graph's identity carries "email" in drive permissions). Entity types
# marked so (user, ...) stay closed: their answers keep to what is named.
OPEN_TYPE = "@open type"

# Instance annotations Graph documents on a type beside "@odata.*".
INSTANCE_ANNOTATIONS = {
    "microsoft.graph.driveItem": {"@microsoft.graph.downloadUrl"},
}


@functools.lru_cache(maxsize=None)
def graph_types(fixtures):
    """type name -> (base type or None, {member: type text})"""
    tree = ElementTree.parse(os.path.join(fixtures, "schemas", "msgraph", "v1.0-cleanMetadata.xml"))
    types = {}
    for schema in tree.getroot().iter(EDM + "Schema"):
        namespace = schema.get("Namespace")
        alias = schema.get("Alias")
        for kind in ("EntityType", "ComplexType"):
            for element in schema.findall(EDM + kind):
                members = {}
                for member in element:
                    if member.tag in (EDM + "Property", EDM + "NavigationProperty"):
                        members[member.get("Name")] = graph_qualified(member.get("Type"), namespace, alias)
                if kind == "ComplexType" and element.get("OpenType") == "true":
                    members[OPEN_TYPE] = None
                name = namespace + "." + element.get("Name")
                types[name] = (graph_qualified(element.get("BaseType"), namespace, alias), members)
    return types


def graph_qualified(name, namespace="microsoft.graph", alias="graph"):
    if not name:
        return None
    if name.startswith("Collection(") and name.endswith(")"):
        return "Collection(" + graph_qualified(name[len("Collection("):-1], namespace, alias) + ")"
    if name.startswith("Edm."):
        return name
    if alias and name.startswith(alias + "."):
        return namespace + name[len(alias):]
    if name.startswith("graph."):
        return "microsoft.graph" + name[len("graph"):]
    if "." not in name:
        return "microsoft.graph." + name
    return name


# Members that Graph's beta endpoint adds to a v1.0 type and the connector
# reads (documented on the beta resource pages; the fixtures hold the v1.0
# description only).
BETA_MEMBERS = {
    "microsoft.graph.contactFolder": {"wellKnownName": "Edm.String"},
    "microsoft.graph.contact": {"websites": "Collection(microsoft.graph.website)"},
}


@functools.lru_cache(maxsize=None)
def graph_beta_types(fixtures):
    types = dict(graph_types(fixtures))
    for name, extra in BETA_MEMBERS.items():
        base, members = types[name]
        types[name] = (base, dict(members, **extra))
    return types


def graph_members(types, name):
    members = {}
    while name:
        if name not in types:
            return None
        base, own = types[name]
        members.update(own)
        name = base
    return members


def check_graph(types, type_name, value, path, out):
    if type_name.startswith("Collection(") and type_name.endswith(")"):
        inner = type_name[len("Collection("):-1]
        if isinstance(value, dict):
            for key in value:
                if key != "value" and not key.startswith("@odata."):
                    out.append("%s: member '%s' is not in a Graph collection page" % (path or "answer", key))
            value = value.get("value", [])
        if isinstance(value, list):
            for index, item in enumerate(value):
                check_graph(types, inner, item, "%svalue[%d]" % (path + "." if path else "", index), out)
        return
    if type_name.startswith("Edm.") or not isinstance(value, dict):
        return
    members = graph_members(types, type_name)
    if members is None:
        if type_name not in types and path == "":
            out.append("Graph names no type %s" % type_name)
        return
    for key, item in value.items():
        if key.startswith("@odata.") or "@odata." in key or key in INSTANCE_ANNOTATIONS.get(type_name, ()):
            continue
        if key not in members and OPEN_TYPE in members:
            continue
        if key not in members:
            out.append("%s: member '%s' is not in %s" % (path or "answer", key, type_name))
        else:
            check_graph(types, members[key], item, (path + "." if path else "") + key, out)


# ---- Google discovery documents ----

@functools.lru_cache(maxsize=None)
def google_schemas(fixtures, document):
    with open(os.path.join(fixtures, "schemas", "google-discovery", document + ".json"), encoding="utf-8") as source:
        return json.load(source)["schemas"]


def check_google_shape(schemas, shape, value, path, out, where):
    if "$ref" in shape:
        check_google(schemas, shape["$ref"], value, path, out)
    elif shape.get("type") == "array" and isinstance(value, list):
        for index, item in enumerate(value):
            check_google_shape(schemas, shape.get("items", {}), item, "%s[%d]" % (path, index), out, where)
    elif shape.get("type") == "object" and isinstance(value, dict):
        if "properties" in shape:
            check_properties(schemas, shape["properties"], value, path, out, where, check_google_shape)
        elif "additionalProperties" in shape:
            for key, item in value.items():
                check_google_shape(schemas, shape["additionalProperties"], item, path + "." + key, out, where)


def check_google(schemas, type_name, value, path, out):
    if type_name not in schemas:
        out.append("the discovery document names no schema %s" % type_name)
        return
    check_google_shape(schemas, schemas[type_name], value, path, out, type_name)


def check_properties(schemas, properties, value, path, out, where, check_shape):
    for key, item in value.items():
        if key not in properties:
            out.append("%s: member '%s' is not in %s" % (path or "answer", key, where))
        else:
            check_shape(schemas, properties[key], item, (path + "." if path else "") + key, out, where)


# ---- Zoho (OpenAPI) ----

@functools.lru_cache(maxsize=None)
def zoho_schemas(fixtures):
    import yaml  # python3-yaml
    with open(os.path.join(fixtures, "schemas", "zoho-unofficial", "zohomail-openapi-unofficial.yaml"),
              encoding="utf-8") as source:
        return yaml.safe_load(source)["components"]["schemas"]


def zoho_properties(schemas, shape):
    """The properties an OpenAPI shape allows, following $ref and allOf; None
    when the shape leaves the members open."""
    if "$ref" in shape:
        return zoho_properties(schemas, schemas[shape["$ref"].rsplit("/", 1)[-1]])
    if "allOf" in shape:
        merged = {}
        for part in shape["allOf"]:
            properties = zoho_properties(schemas, part)
            if properties is None:
                return None
            merged.update(properties)
        return merged
    if "properties" in shape:
        return shape["properties"]
    return None


def check_zoho_shape(schemas, shape, value, path, out, where):
    if "$ref" in shape:
        where = shape["$ref"].rsplit("/", 1)[-1]
        shape = schemas[where]
    if isinstance(value, list) and "items" in shape:
        for index, item in enumerate(value):
            check_zoho_shape(schemas, shape["items"], item, "%s[%d]" % (path, index), out, where)
    elif isinstance(value, dict):
        properties = zoho_properties(schemas, shape)
        if properties is not None:
            check_properties(schemas, properties, value, path, out, where, check_zoho_shape)


# ---- The entry ----

def problems(type_text, value, fixtures=None):
    fixtures = fixtures or default_fixtures()
    api, _, rest = type_text.partition(":")
    out = []
    if api == "graph":
        check_graph(graph_types(fixtures), graph_qualified(rest), value, "", out)
    elif api == "graph-beta":
        check_graph(graph_beta_types(fixtures), graph_qualified(rest), value, "", out)
    elif api == "google":
        document, _, type_name = rest.partition(":")
        check_google(google_schemas(fixtures, document), type_name, value, "", out)
    elif api == "zoho":
        schemas = zoho_schemas(fixtures)
        if rest not in schemas:
            out.append("the Zoho description names no schema %s" % rest)
        else:
            check_zoho_shape(schemas, {"$ref": "#/components/schemas/" + rest}, value, "", out, rest)
    else:
        out.append("unknown API '%s' (use graph, graph-beta, google or zoho)" % api)
    return out


def check_body(type_text, path):
    import graph_body_check
    with open(path, encoding="utf-8") as source:
        body = json.load(source)
    try:
        found = graph_body_check.problems(type_text, body)
    except graph_body_check.TypesMissing as missing:
        found = [str(missing)]
    for problem in found:
        print(problem)
    return 1 if found else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--body":
        return check_body(sys.argv[2], sys.argv[3])
    if len(sys.argv) != 3:
        sys.exit("usage: schema_check.py TYPE FILE.json | schema_check.py --body TYPE FILE.json")
    with open(sys.argv[2], encoding="utf-8") as source:
        found = problems(sys.argv[1], json.load(source))
    for problem in found:
        print(problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
