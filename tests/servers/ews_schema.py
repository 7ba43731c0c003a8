"""Validation of EWS requests and answers against Exchange's published
schema, ../shared/fixtures/schemas/ews/messages.xsd and types.xsd
(python3-lxml).

libxml2 takes the schema only after the two edits PATCHES.txt beside it
describes, so the two files are copied into a temporary folder with those
edits and a small xml.xsd of our own (the xml: attributes), compiled once,
and the copies removed when the process ends. Nothing is copied into the
project.

A SOAP envelope is checked the way Exchange checks it: every element of
soap:Header and the one child of soap:Body, each as a document of its own
that keeps the namespaces in scope where it stood."""
import atexit
import copy
import os
import re
import shutil
import tempfile
import threading

from lxml import etree  # python3-lxml

import schema_check
import soap_request

SOAP = "http://schemas.xmlsoap.org/soap/envelope/"
MESSAGES = "http://schemas.microsoft.com/exchange/services/2006/messages"
TYPES = "http://schemas.microsoft.com/exchange/services/2006/types"

# The W3C namespace's attributes as the EWS types use them (xml:lang); the
# published xml.xsd declares the same four.
XML_XSD = """<?xml version="1.0" encoding="utf-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
           targetNamespace="http://www.w3.org/XML/1998/namespace" xml:lang="en">
  <xs:attribute name="lang">
    <xs:simpleType>
      <xs:union memberTypes="xs:language">
        <xs:simpleType>
          <xs:restriction base="xs:string"><xs:enumeration value=""/></xs:restriction>
        </xs:simpleType>
      </xs:union>
    </xs:simpleType>
  </xs:attribute>
  <xs:attribute name="space">
    <xs:simpleType>
      <xs:restriction base="xs:NCName">
        <xs:enumeration value="default"/>
        <xs:enumeration value="preserve"/>
      </xs:restriction>
    </xs:simpleType>
  </xs:attribute>
  <xs:attribute name="base" type="xs:anyURI"/>
  <xs:attribute name="id" type="xs:ID"/>
  <xs:attributeGroup name="specialAttrs">
    <xs:attribute ref="xml:base"/>
    <xs:attribute ref="xml:lang"/>
    <xs:attribute ref="xml:space"/>
    <xs:attribute ref="xml:id"/>
  </xs:attributeGroup>
</xs:schema>
"""


class SchemaMissing(Exception):
    pass


default_fixtures = schema_check.default_fixtures


def patched_types(text):
    """types.xsd with the two edits: the xml: import gets a location, and
    the transitions' four optional elements (three of them in Transition's
    substitution group, which libxml2 calls not determinist) become one."""
    imported = '<xs:import namespace="http://www.w3.org/XML/1998/namespace"/>'
    if imported not in text:
        raise SchemaMissing("types.xsd: the xml: namespace import is not where PATCHES.txt says")
    text = text.replace(imported, imported[:-2] + ' schemaLocation="xml.xsd"/>', 1)
    transitions = re.compile(r'(<xs:complexType name="ArrayOfTransitionsType">\s*<xs:sequence>)(.*?)(</xs:sequence>)',
                             re.S)
    if not transitions.search(text):
        raise SchemaMissing("types.xsd: ArrayOfTransitionsType is not where PATCHES.txt says")
    return transitions.sub(lambda match: match.group(1) + '\n<xs:element ref="t:Transition" minOccurs="0" '
                           'maxOccurs="unbounded" />\n' + match.group(3), text, count=1)


class EwsSchema:
    def __init__(self, fixtures=None):
        source = os.path.join(fixtures or default_fixtures(), "schemas", "ews")
        if not os.path.isfile(os.path.join(source, "messages.xsd")):
            raise SchemaMissing("the EWS schema is absent: %s/messages.xsd" % source)
        folder = tempfile.mkdtemp(prefix="ews-schema-")
        atexit.register(shutil.rmtree, folder, True)
        shutil.copyfile(os.path.join(source, "messages.xsd"), os.path.join(folder, "messages.xsd"))
        with open(os.path.join(source, "types.xsd"), encoding="utf-8-sig") as original:
            types = patched_types(original.read())
        with open(os.path.join(folder, "types.xsd"), "w", encoding="utf-8") as out:
            out.write(types)
        with open(os.path.join(folder, "xml.xsd"), "w", encoding="utf-8") as out:
            out.write(XML_XSD)
        self.schema = etree.XMLSchema(etree.parse(os.path.join(folder, "messages.xsd")))
        shutil.rmtree(folder, True)
        # One compiled schema serves the server's threads; its error log is
        # the last validation's, so validations take turns.
        self.lock = threading.Lock()

    def element_error(self, element):
        """None when `element`, as a document of its own, keeps to the
        schema; else the validator's first message."""
        standalone = etree.Element(element.tag, attrib=dict(element.attrib), nsmap=element.nsmap)
        standalone.text = element.text
        for child in element:
            standalone.append(_copy(child))
        return soap_request.first_error(self.schema, self.lock, standalone)

    def check_request(self, data):
        """(operation, error) of a SOAP request: the Body child's local name
        ("" when there is none) and None, or the first problem found."""
        header, children, operation, problem = soap_request.split_request(data)
        if problem:
            return operation, problem
        for element in ([] if header is None else header):
            if isinstance(element.tag, str):
                error = self.element_error(element)
                if error:
                    return operation, error
        return operation, self.element_error(children[0])

    def check_answer(self, data):
        """None when every Body child of an answer keeps to the schema, else
        the first problem."""
        root = etree.fromstring(data)
        body = root.find("{%s}Body" % SOAP)
        for child in body:
            if child.tag == "{%s}Fault" % SOAP:
                continue
            error = self.element_error(child)
            if error:
                return error
        header = root.find("{%s}Header" % SOAP)
        for element in ([] if header is None else header):
            error = self.element_error(element)
            if error:
                return error
        return None


def operation_of(data):
    """The local name of a SOAP request's Body child, "" when there is none
    or the request does not parse."""
    try:
        root = etree.fromstring(data, etree.XMLParser(resolve_entities=False, no_network=True, huge_tree=True))
    except etree.XMLSyntaxError:
        return ""
    body = root.find("{%s}Body" % SOAP)
    children = [] if body is None else [child for child in body if isinstance(child.tag, str)]
    return etree.QName(children[0]).localname if children else ""


def _copy(element):
    return copy.deepcopy(element)

