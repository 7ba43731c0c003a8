"""Google's published discovery documents as a request checker (Debian's
Python, standard library only): the fake Google service checks every
request it takes against them, so a connector never learns a request that
Google would refuse.

The documents are read in place from
../shared/fixtures/schemas/google-discovery/*.json (schema_check.py's
fixtures folder). For each method the checker knows

- its verb and path: rootUrl's path, servicePath and the method's path
  template ("{name}" one segment, "{+name}" any text, "/" included), the
  mediaUpload "simple" path ("/upload/...") for uploads, and each
  document's batch path (batchPath, and "batch/<name>/<version>");
- its parameters, the method's own and the document's standard ones: name,
  type (string, integer, number, boolean), enum, repetition, requirement
  and a path parameter's pattern;
- its request body: JSON against the request schema ($ref, arrays, objects
  with properties or additionalProperties, types and enums; a member the
  schema does not name is refused); a multipart/related upload's JSON part
  likewise, its media part's type against mediaUpload "accept" and its size
  against "maxSize"; uploadType=media the same for the whole body.

check() gives a Verdict: the method (None when no method has the path),
the decoded parameters, the parsed JSON body and media, and the problems
found with the HTTP status Google answers them with (400; 404 for a path or
verb no method has; 401 for a token in the URL).
"""
import fnmatch
import glob
import json
import os
import re
import urllib.parse

import schema_check

BAD_ESCAPE = re.compile(r"%(?![0-9A-Fa-f]{2})")
TOKEN_PARAMETERS = ("access_token", "oauth_token")


def documents_folder(fixtures=None):
    return os.path.join(fixtures or schema_check.default_fixtures(), "schemas", "google-discovery")


def documents_present(fixtures=None):
    return bool(glob.glob(os.path.join(documents_folder(fixtures), "*.json")))


class Method:
    """One method of a document, with the regular expressions of its paths."""

    def __init__(self, document, description, root_path):
        self.document = document
        self.id = description["id"]
        self.verb = description["httpMethod"]
        self.description = description
        self.parameters = dict(document.parameters)
        self.parameters.update(description.get("parameters", {}))
        self.request = (description.get("request") or {}).get("$ref")
        self.response = (description.get("response") or {}).get("$ref")
        self.template = root_path + document.service_path + description["path"]
        self.pattern, self.names, self.literal = compile_template(self.template)
        self.upload = None
        media = description.get("mediaUpload")
        simple = (media or {}).get("protocols", {}).get("simple")
        if simple:
            upload_template = root_path + simple["path"].lstrip("/")
            self.upload = compile_template(upload_template)
            self.accept = media.get("accept", ["*/*"])
            self.max_size = int(media["maxSize"]) if media.get("maxSize") else None
        self.media_download = bool(description.get("supportsMediaDownload"))


def compile_template(template):
    """(regular expression, parameter names, count of literal characters) of
    a path template."""
    pattern = "^"
    names = []
    literal = 0
    for piece in re.split(r"(\{\+?[^}]+\})", template):
        if piece.startswith("{") and piece.endswith("}"):
            reserved = piece.startswith("{+")
            names.append(piece[2:-1] if reserved else piece[1:-1])
            pattern += "(.+)" if reserved else "([^/]+)"
        else:
            pattern += re.escape(piece)
            literal += len(piece)
    return re.compile(pattern + "$"), names, literal


class Document:
    def __init__(self, name, text):
        self.name = name
        self.text = text
        self.parameters = text.get("parameters", {})
        self.schemas = text.get("schemas", {})
        self.service_path = text.get("servicePath", "")
        root_path = "/" + urllib.parse.urlsplit(text.get("rootUrl", "/")).path.lstrip("/")
        self.methods = []
        collect_methods(self, text, root_path)
        batch = text.get("batchPath", "batch")
        self.batch_paths = {root_path + batch, "%sbatch/%s/%s" % (root_path, text.get("name"), text.get("version"))}


def collect_methods(document, resource, root_path):
    for description in resource.get("methods", {}).values():
        document.methods.append(Method(document, description, root_path))
    for child in resource.get("resources", {}).values():
        collect_methods(document, child, root_path)


class Verdict:
    def __init__(self):
        self.method = None
        self.kind = "rest"          # rest, upload or batch
        self.path_values = {}
        self.query = {}             # name -> [values]
        self.body = None            # the JSON body (or metadata part)
        self.media = None           # (content type, bytes)
        self.media_type = None
        self.problems = []
        self.status = 200

    def refuse(self, problem, status=400):
        self.problems.append(problem)
        if self.status == 200 or status == 401:
            self.status = status
        return self

    @property
    def method_id(self):
        return self.method.id if self.method else ""


class Checker:
    def __init__(self, fixtures=None):
        self.documents = {}
        for path in sorted(glob.glob(os.path.join(documents_folder(fixtures), "*.json"))):
            with open(path, encoding="utf-8") as source:
                name = os.path.basename(path)[:-len(".json")]
                self.documents[name] = Document(name, json.load(source))
        self.methods = [method for document in self.documents.values() for method in document.methods]
        # the most literal template wins: "v1/matters/{matterId}:undelete" before "v1/{+resourceName}"
        self.methods.sort(key=lambda method: -method.literal)
        self.by_id = {method.id: method for method in self.methods}
        self.batch_paths = set()
        for document in self.documents.values():
            self.batch_paths |= document.batch_paths

    def is_batch_path(self, path):
        return path in self.batch_paths

    def find(self, verb, path):
        """(method, kind, raw values) for a verb and a path as sent; the method
        is None when no method has the path, kind "wrong verb" when some
        method has it with another verb."""
        other_verb = False
        candidates = []
        for method in self.methods:
            for kind, compiled in (("rest", (method.pattern, method.names)),
                                   ("upload", method.upload[:2] if method.upload else None)):
                if compiled is None:
                    continue
                match = compiled[0].match(path)
                if not match:
                    continue
                if method.verb != verb:
                    other_verb = True
                    continue
                candidates.append((method, kind, dict(zip(compiled[1], match.groups()))))
        # "v1/{+resourceName}" is people.get and contactGroups.get: the pattern of
        # the path parameter tells them apart
        for method, kind, values in candidates:
            if all(re.search(method.parameters.get(name, {}).get("pattern", ""), urllib.parse.unquote(raw))
                   for name, raw in values.items()):
                return method, kind, values
        if candidates:
            return candidates[0]
        return None, "wrong verb" if other_verb else "none", {}

    def check(self, verb, path, query_text, headers, body):
        """The Verdict on one request: path and query as sent (still
        escaped), headers with lower-case names, the body's bytes."""
        verdict = Verdict()
        if BAD_ESCAPE.search(path) or BAD_ESCAPE.search(query_text):
            return verdict.refuse("the URL holds a bad percent escape")
        query = parse_query(query_text)
        verdict.query = query
        for name in TOKEN_PARAMETERS:
            if name in query:
                return verdict.refuse("an access token in the URL ('%s'): send it in the Authorization header"
                                      % name, 401)
        method, kind, raw_values = self.find(verb, path)
        if method is None:
            if kind == "wrong verb":
                return verdict.refuse("no method takes %s on %s" % (verb, path), 404)
            return verdict.refuse("no method has the path %s" % path, 404)
        verdict.method = method
        verdict.kind = kind
        for name, raw in raw_values.items():
            value = urllib.parse.unquote(raw)
            verdict.path_values[name] = value
            parameter = method.parameters.get(name, {})
            if parameter.get("pattern") and not re.search(parameter["pattern"], value):
                verdict.refuse("path parameter '%s' (%s) does not match %s" % (name, value, parameter["pattern"]))
        self.check_query(method, kind, query, verdict)
        if kind == "upload":
            self.check_upload(method, query, headers, body, verdict)
        else:
            self.check_json_body(method, headers, body, verdict)
        return verdict

    def check_query(self, method, kind, query, verdict):
        for name, values in query.items():
            parameter = method.parameters.get(name)
            if parameter is None or parameter.get("location") == "path":
                verdict.refuse("%s takes no parameter '%s'" % (method.id, name))
                continue
            if len(values) > 1 and not parameter.get("repeated"):
                verdict.refuse("parameter '%s' is not repeated but given %d times" % (name, len(values)))
            for value in values:
                if name == "alt" and value == "media" and method.media_download:
                    continue  # a media download's alt=media, which some documents leave out of alt's enum
                problem = value_problem(parameter, value)
                if problem:
                    verdict.refuse("parameter '%s': %s" % (name, problem))
        for name, parameter in method.parameters.items():
            if parameter.get("required") and parameter.get("location") == "query" and name not in query:
                verdict.refuse("required parameter '%s' is missing" % name)
        upload_type = (query.get("uploadType") or [""])[0]
        if kind == "upload" and upload_type not in ("media", "multipart"):
            verdict.refuse("an upload takes uploadType media or multipart, not '%s'" % upload_type)
        if kind == "rest" and "alt" in query and query["alt"][0] == "media" and not method.media_download:
            verdict.refuse("%s has no media download (alt=media)" % method.id)

    def check_json_body(self, method, headers, body, verdict):
        if not body.strip():
            verdict.body = {} if method.request else None
            return
        if method.verb in ("GET", "DELETE") and not method.request:
            return  # Google ignores a body here
        content_type = headers.get("content-type", "").split(";")[0].strip().lower()
        if content_type != "application/json":
            verdict.refuse("a JSON body needs Content-Type application/json, not '%s'" % content_type)
            return
        value = parse_json(body, verdict)
        if value is None:
            return
        verdict.body = value
        if not method.request:
            if value != {}:
                verdict.refuse("%s takes no request body" % method.id)
            return
        for problem in body_problems(method.document.schemas, method.request, value):
            verdict.refuse("request body: " + problem)

    def check_upload(self, method, query, headers, body, verdict):
        upload_type = (query.get("uploadType") or [""])[0]
        content_type = headers.get("content-type", "")
        if upload_type == "media":
            self.check_media(method, content_type, body, verdict)
            verdict.body = {}
            return
        if upload_type != "multipart":
            return
        parts = parse_multipart(content_type, body, "multipart/related", verdict)
        if parts is None:
            return
        if len(parts) != 2:
            verdict.refuse("a multipart upload has two parts (metadata, media), not %d" % len(parts))
            return
        (meta_headers, meta_body), (media_headers, media_body) = parts
        meta_type = meta_headers.get("content-type", "").split(";")[0].strip().lower()
        if meta_type != "application/json":
            verdict.refuse("the first part of a multipart upload is application/json, not '%s'" % meta_type)
            return
        value = parse_json(meta_body, verdict) if meta_body.strip() else {}
        if value is None:
            return
        verdict.body = value
        if method.request:
            for problem in body_problems(method.document.schemas, method.request, value):
                verdict.refuse("metadata part: " + problem)
        self.check_media(method, media_headers.get("content-type", ""), media_body, verdict)

    def check_media(self, method, content_type, data, verdict):
        media_type = content_type.split(";")[0].strip().lower()
        verdict.media = (media_type, data)
        if not media_type:
            verdict.refuse("the media has no Content-Type")
        elif not any(fnmatch.fnmatch(media_type, accepted.lower()) for accepted in method.accept):
            verdict.refuse("media of type %s is not accepted (%s)" % (media_type, ", ".join(method.accept)))
        if method.max_size is not None and len(data) > method.max_size:
            verdict.refuse("media of %d bytes is over maxSize %d" % (len(data), method.max_size))


def parse_query(text):
    """name -> [values] of a query as sent: "+" is a blank, empty pieces
    ("?&format=raw") are passed over."""
    query = {}
    for piece in text.split("&"):
        if not piece:
            continue
        name, _, value = piece.partition("=")
        name = urllib.parse.unquote_plus(name)
        query.setdefault(name, []).append(urllib.parse.unquote_plus(value))
    return query


def value_problem(parameter, value):
    kind = parameter.get("type", "string")
    if kind == "integer" and not re.fullmatch(r"-?[0-9]+", value):
        return "'%s' is not an integer" % value
    if kind == "number":
        try:
            float(value)
        except ValueError:
            return "'%s' is not a number" % value
    if kind == "boolean" and value.lower() not in ("true", "false"):
        return "'%s' is not true or false" % value
    if "enum" in parameter and value not in parameter["enum"]:
        return "'%s' is not one of %s" % (value, ", ".join(parameter["enum"]))
    return None


def parse_json(data, verdict):
    try:
        return json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as error:
        verdict.refuse("the body is not JSON: %s" % error)
        return None


def body_problems(schemas, type_name, value):
    out = []
    check_shape(schemas, {"$ref": type_name}, value, "", out)
    return out


def check_shape(schemas, shape, value, path, out):
    where = path or "body"
    if value is None:
        return  # Google takes null as "not set"
    if "$ref" in shape:
        if shape["$ref"] not in schemas:
            out.append("%s: the document names no schema %s" % (where, shape["$ref"]))
            return
        shape = schemas[shape["$ref"]]
    kind = shape.get("type", "any")
    if kind == "object":
        if not isinstance(value, dict):
            out.append("%s: %s is not an object" % (where, json.dumps(value)[:60]))
            return
        properties = shape.get("properties")
        extra = shape.get("additionalProperties")
        for key, item in value.items():
            inner = (path + "." if path else "") + key
            if properties is not None and key in properties:
                check_shape(schemas, properties[key], item, inner, out)
            elif extra is not None:
                check_shape(schemas, extra, item, inner, out)
            elif properties is not None:
                out.append("%s: unknown member '%s'" % (where, key))
    elif kind == "array":
        if not isinstance(value, list):
            out.append("%s: %s is not an array" % (where, json.dumps(value)[:60]))
            return
        for index, item in enumerate(value):
            check_shape(schemas, shape.get("items", {}), item, "%s[%d]" % (path, index), out)
    elif kind == "string":
        if isinstance(value, int) and not isinstance(value, bool) and shape.get("format") in ("int64", "uint64"):
            return
        if not isinstance(value, str):
            out.append("%s: %s is not a string" % (where, json.dumps(value)[:60]))
        elif "enum" in shape and value not in shape["enum"]:
            out.append("%s: '%s' is not one of %s" % (where, value, ", ".join(shape["enum"])))
    elif kind == "integer":
        if isinstance(value, bool) or not (isinstance(value, int) or
                                           (isinstance(value, str) and re.fullmatch(r"-?[0-9]+", value))):
            out.append("%s: %s is not an integer" % (where, json.dumps(value)[:60]))
    elif kind == "number":
        if isinstance(value, bool) or not isinstance(value, (int, float, str)):
            out.append("%s: %s is not a number" % (where, json.dumps(value)[:60]))
    elif kind == "boolean":
        if not isinstance(value, bool):
            out.append("%s: %s is not true or false" % (where, json.dumps(value)[:60]))


def header_block(text):
    """Lower-case header names -> values of a part's header lines."""
    headers = {}
    for line in re.split(r"\r?\n", text):
        if ":" in line:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
    return headers


def parse_multipart(content_type, body, wanted, verdict):
    """[(headers, bytes)] of a multipart body of type `wanted`; None after
    refusing a body without its boundary, its closing delimiter or a part's
    header end. Line ends may be CR LF or LF."""
    main_type, _, rest = content_type.partition(";")
    if main_type.strip().lower() != wanted:
        verdict.refuse("the body is %s, not %s" % (main_type.strip() or "untyped", wanted))
        return None
    match = re.search(r'boundary\s*=\s*(?:"([^"]+)"|([^;\s]+))', rest, re.IGNORECASE)
    if not match:
        verdict.refuse("the %s Content-Type names no boundary" % wanted)
        return None
    boundary = (match.group(1) or match.group(2)).encode("latin-1")
    delimiter = re.compile(rb"(?:^|\r?\n)--" + re.escape(boundary) + rb"(--)?[ \t]*(?:\r?\n|$)")
    pieces = []
    closed = False
    position = None
    for found in delimiter.finditer(body):
        if position is not None:
            pieces.append(body[position:found.start()])
        if found.group(1):
            closed = True
            break
        position = found.end()
    if not closed:
        verdict.refuse("the multipart body has no closing delimiter --%s--" % boundary.decode("latin-1"))
        return None
    parts = []
    for piece in pieces:
        split = re.search(rb"\r?\n\r?\n", piece)
        if piece.startswith(b"\r\n") or piece.startswith(b"\n"):
            head, data = b"", piece[2 if piece.startswith(b"\r\n") else 1:]
        elif split is None:
            verdict.refuse("a part of the multipart body has no end of its headers")
            return None
        else:
            head, data = piece[:split.start()], piece[split.end():]
        parts.append((header_block(head.decode("latin-1")), data))
    return parts
