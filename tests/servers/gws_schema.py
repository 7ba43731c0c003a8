"""Validation of GroupWise Web Services requests against the published
WSDL's schema, ../shared/fixtures/schemas/groupwise/methods.xsd and
types.xsd (python3-lxml), compiled once in place.

A request's Body child is normalised first, for what GroupWise servers
accept and the 2005 schema cannot say:
- the method's children are read in the methods namespace and every
  deeper element in the types namespace, whatever prefix (or none) the
  client wrote;
- an unprefixed `type` attribute on an auth or item element, or on a
  filter's elements, is read as xsi:type (its value in the types namespace
  when it has no prefix);
- children are sorted into the order the schema gives their parent's type.

What the connector sends that the schema lacks is one pinned table,
PINNED below; each entry names where it applies and what it allows.
Everything else is checked strictly."""
import copy
import os
import threading

from lxml import etree  # python3-lxml

import schema_check
import soap_request

SOAP = soap_request.SOAP
METHODS = "http://schemas.novell.com/2005/01/GroupWise/methods"
TYPES = "http://schemas.novell.com/2005/01/GroupWise/types"
XSD = "http://www.w3.org/2001/XMLSchema"
XSI = "http://www.w3.org/2001/XMLSchema-instance"
TYPED_ELEMENTS = ("auth", "item", "filter")


class SchemaMissing(Exception):
    pass


default_fixtures = schema_check.default_fixtures


def schema_folder(fixtures=None):
    return os.path.join(fixtures or default_fixtures(), "schemas", "groupwise")


# ---- the content models, for sorting children into the schema's order ----

class Model:
    """A complex type's children in order: [(name, type)], where a type is
    a (namespace, name) pair or an inline Model; `base` the extended type."""

    def __init__(self, base=None):
        self.base = base
        self.children = []


class ContentModels:
    def __init__(self, folder):
        self.types = {}     # (namespace, name) -> Model
        self.elements = {}  # (namespace, name) -> type of a global element
        for name in ("types.xsd", "methods.xsd"):
            root = etree.parse(os.path.join(folder, name)).getroot()
            target = root.get("targetNamespace")
            for node in root:
                if node.tag == "{%s}complexType" % XSD:
                    self.types[(target, node.get("name"))] = self.model(node, target)
                elif node.tag == "{%s}element" % XSD:
                    self.elements[(target, node.get("name"))] = self.element_type(node, target)

    @staticmethod
    def qname(text, node, default):
        prefix, _, local = text.rpartition(":")
        return (node.nsmap.get(prefix or None, default), local)

    def element_type(self, node, target):
        if node.get("type"):
            return self.qname(node.get("type"), node, target)
        inline = node.find("{%s}complexType" % XSD)
        return self.model(inline, target) if inline is not None else None

    def model(self, node, target):
        model = Model()
        self.collect(node, target, model)
        return model

    def collect(self, node, target, model):
        for child in node:
            if not isinstance(child.tag, str):
                continue
            local = etree.QName(child).localname
            if local in ("complexContent", "simpleContent"):
                self.collect(child, target, model)
            elif local in ("extension", "restriction") and child.get("base"):
                model.base = self.qname(child.get("base"), child, target)
                self.collect(child, target, model)
            elif local in ("sequence", "choice", "all"):
                self.collect(child, target, model)
            elif local == "element":
                if child.get("ref"):
                    ref = self.qname(child.get("ref"), child, target)
                    model.children.append((ref[1], ("ref", ref)))
                else:
                    model.children.append((child.get("name"), self.element_type(child, target)))

    def resolve(self, kind):
        if isinstance(kind, tuple) and kind[0] == "ref":
            return self.elements.get(kind[1])
        return kind

    def children_of(self, kind):
        """[(name, type)] of a type, the base type's first."""
        kind = self.resolve(kind)
        model = kind if isinstance(kind, Model) else self.types.get(kind)
        if model is None:
            return []
        inherited = self.children_of(model.base) if model.base else []
        return inherited + [(name, self.resolve(child)) for name, child in model.children]


# ---- the pinned table: what the connector sends that the schema lacks ----

def _missing(element, name):
    return element.find("{%s}%s" % (TYPES, name)) is None and element.find("{%s}%s" % (METHODS, name)) is None


def _add(element, namespace, name, text=None, nil=False):
    child = etree.SubElement(element, "{%s}%s" % (namespace, name))
    if nil:
        child.set("{%s}nil" % XSI, "true")
    else:
        child.text = text


def _drop(element, name):
    for namespace in (METHODS, TYPES):
        for child in element.findall("{%s}%s" % (namespace, name)):
            element.remove(child)


def _type_of(element):
    value = element.get("{%s}type" % XSI) or ""
    return value.rpartition(":")[2]


PINNED = [
    # (what, where: (method or None, element local name, item type or None), fix)
    ("loginRequest without language", ("loginRequest", "loginRequest", None),
     lambda e: _missing(e, "language") and _add(e, METHODS, "language", "en")),
    ("getItemsRequest without view", ("getItemsRequest", "getItemsRequest", None),
     lambda e: _missing(e, "view") and _add(e, METHODS, "view", nil=True)),
    ("getItemsRequest without filter", ("getItemsRequest", "getItemsRequest", None),
     lambda e: _missing(e, "filter") and _add(e, METHODS, "filter", nil=True)),
    ("view in getAttachmentRequest", ("getAttachmentRequest", "getAttachmentRequest", None),
     lambda e: _drop(e, "view")),
    ("offset and length in getItemRequest", ("getItemRequest", "getItemRequest", None),
     lambda e: (_drop(e, "offset"), _drop(e, "length"))),
    ("Appointment without delivered", ("createItemRequest", "item", "Appointment"),
     lambda e: _missing(e, "delivered") and _add(e, TYPES, "delivered", "1970-01-01T00:00:00Z")),
    ("Task without delivered", ("createItemRequest", "item", "Task"),
     lambda e: _missing(e, "delivered") and _add(e, TYPES, "delivered", "1970-01-01T00:00:00Z")),
    ("a group member without email", (None, "member", None),
     lambda e: e.getparent() is not None and etree.QName(e.getparent()).localname == "members"
     and _missing(e, "email") and _add(e, TYPES, "email", "")),
    ("rrule honorRule", (None, "rrule", None), lambda e: _drop(e, "honorRule")),
    ("Task checklist", ("createItemRequest", "item", "Task"), lambda e: _drop(e, "checklist")),
    ("officeInfo manager and assistant", (None, "officeInfo", None),
     lambda e: (_drop(e, "manager"), _drop(e, "assistant"))),
    ("personalInfo spouse and children", (None, "personalInfo", None),
     lambda e: (_drop(e, "spouse"), _drop(e, "children"))),
]


def apply_pinned(method):
    name = etree.QName(method).localname
    for element in method.iter():
        if not isinstance(element.tag, str):
            continue
        local = etree.QName(element).localname
        for _, (where_method, where_element, item_type), fix in PINNED:
            if where_method not in (None, name) or where_element != local:
                continue
            if item_type and _type_of(element) != item_type:
                continue
            fix(element)


# ---- normalisation ----

def _typed_value(value, element):
    """An xsi:type value as "t:<name>" with the types namespace."""
    prefix, _, local = value.rpartition(":")
    namespace = element.nsmap.get(prefix) if prefix else TYPES
    if prefix and namespace is None:
        namespace = TYPES if prefix in ("t", "gwt", "types") else None
    return namespace, local


def normalised(method):
    """A copy of the method element in the schema's namespaces and order."""
    def rebuild(element, depth, in_filter):
        namespace = METHODS if depth <= 1 else TYPES
        copy_ = etree.Element("{%s}%s" % (namespace, etree.QName(element).localname),
                              nsmap={"m": METHODS, "t": TYPES, "xsi": XSI})
        local = etree.QName(element).localname
        for key, value in element.attrib.items():
            if key == "type" and (local in TYPED_ELEMENTS or (in_filter and local == "element")):
                key = "{%s}type" % XSI
            if key == "{%s}type" % XSI:
                namespace_, name = _typed_value(value, element)
                value = ("t:" if namespace_ == TYPES else "m:" if namespace_ == METHODS else "") + name
            copy_.set(key, value)
        copy_.text = element.text
        for child in element:
            if isinstance(child.tag, str):
                copy_.append(rebuild(child, depth + 1, in_filter or local == "filter"))
        return copy_
    return rebuild(method, 0, False)


class GwsSchema:
    def __init__(self, fixtures=None):
        folder = schema_folder(fixtures)
        if not os.path.isfile(os.path.join(folder, "methods.xsd")):
            raise SchemaMissing("the GroupWise schema is absent: %s/methods.xsd" % folder)
        self.folder = folder
        self.schema = etree.XMLSchema(etree.parse(os.path.join(folder, "methods.xsd")))
        self.models = ContentModels(folder)
        # One compiled schema serves the server's threads; its error log is
        # the last validation's, so validations take turns.
        self.lock = threading.Lock()

    def sort(self, element, kind):
        if element.get("{%s}type" % XSI):
            name = _type_of(element)
            kind = (TYPES, name) if (TYPES, name) in self.models.types else kind
        children = self.models.children_of(kind) if kind is not None else []
        order = {}
        for index, (name, child_kind) in enumerate(children):
            order.setdefault(name, (index, child_kind))
        elements = [child for child in element if isinstance(child.tag, str)]
        for child in elements:
            local = etree.QName(child).localname
            self.sort(child, order.get(local, (0, None))[1])
        # A child the type does not know goes first, so that the validator
        # names it rather than the known child it displaced.
        ranked = sorted(elements, key=lambda child: order.get(etree.QName(child).localname, (-1, None))[0])
        for child in elements:
            element.remove(child)
        for child in ranked:
            element.append(child)

    def method_error(self, method):
        """None when the method element keeps to the schema after the
        normalisation; else the first problem."""
        element = normalised(method)
        apply_pinned(element)
        self.sort(element, self.models.elements.get((METHODS, etree.QName(element).localname)))
        return soap_request.first_error(self.schema, self.lock, element)

    def check_request(self, data):
        """(method, error) of a SOAP request: the Body child's local name
        ("" when there is none) and None, or the first problem found."""
        _, children, method, problem = soap_request.split_request(data)
        if problem:
            return method, problem
        if etree.QName(children[0]).namespace != METHODS:
            return method, "the method %s is not in the methods namespace" % method
        return method, self.method_error(children[0])


def answer_error(schema, data):
    """None when the Body child of an answer (not a fault) keeps to the
    schema as it stands, else the first problem."""
    root = etree.fromstring(data)
    body = root.find("{%s}Body" % SOAP)
    for child in body:
        if not isinstance(child.tag, str) or child.tag == "{%s}Fault" % SOAP:
            continue
        error = soap_request.first_error(schema.schema, schema.lock, copy.deepcopy(child))
        if error:
            return error
    return None
