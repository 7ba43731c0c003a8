"""What the fake SOAP servers share when they check a request against a
published schema (python3-lxml): the envelope taken apart, and the
validator's first message in readable form."""
import re

from lxml import etree  # python3-lxml

SOAP = "http://schemas.xmlsoap.org/soap/envelope/"


def split_request(data):
    """(header, body children, the first child's local name, problem) of a
    SOAP 1.1 request: problem is None when the data is an envelope whose
    Body holds exactly one element, else what is wrong (the name is "" when
    there is no child)."""
    try:
        root = etree.fromstring(data, etree.XMLParser(resolve_entities=False, no_network=True, huge_tree=True))
    except etree.XMLSyntaxError as problem:
        return None, [], "", "the request is not well-formed XML: %s" % problem
    if root.tag != "{%s}Envelope" % SOAP:
        return None, [], "", "the root element is %s, not the SOAP Envelope" % etree.QName(root).localname
    header = root.find("{%s}Header" % SOAP)
    body = root.find("{%s}Body" % SOAP)
    children = [] if body is None else [child for child in body if isinstance(child.tag, str)]
    name = etree.QName(children[0]).localname if children else ""
    if body is None or len(children) != 1:
        return header, children, name, "the SOAP Body must hold exactly one element"
    return header, children, name, None


def first_error(schema, lock, element):
    """None when `element`, as a document of its own, keeps to the compiled
    `schema`; else the validator's first message. The schema's error log is
    the last validation's, so validations take turns on `lock`."""
    with lock:
        if schema.validate(etree.ElementTree(element)):
            return None
        errors = schema.error_log
        first = errors[0] if len(errors) else errors.last_error
        return readable(first.message if first is not None else "invalid")


def readable(message):
    """The validator's message with Clark-notation names shortened to their
    local names."""
    return re.sub(r"\{(?:http|urn)[^}']*\}", "", message)
