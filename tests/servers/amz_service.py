#!/usr/bin/python3
"""A fake Amazon WorkMail service interface on 127.0.0.1 (Debian's Python
with python3-botocore) for the one operation the WorkMail connector calls,
WorkMailService.AssumeImpersonationRole.

    amz_service.py --cert PEM --key KEY --config CONFIG.json --log FILE
                   --port-file FILE

It binds port 0, writes the port to --port-file (whole) and serves POST /
over TLS until it is stopped (SIGTERM). Reach it as
"https://workmail.<region>.localhost:<port>": libcurl sends *.localhost
names to the loopback address, the test CA's server certificate names
those hosts, and the region of the signature is the one the host names.

Every request is checked, and refused at the first fault:
- the target header (X-Amz-Target) names the operation, the content type
  is application/x-amz-json-1.1, the path is "/";
- the signature: the Authorization header's credential names the
  configured access key, the service "workmail", the region of the Host
  header (its second label, the first being "workmail") and the date of
  X-Amz-Date; SignedHeaders holds host, x-amz-date and x-amz-target; and
  the signature is the one botocore's own SigV4Auth computes from the
  headers SignedHeaders names, the body as received, the request's
  X-Amz-Date and the configured secret (no signer of our own);
- the body: a JSON object that botocore's ParamValidator accepts against
  the operation's input shape in botocore's WorkMail model (the same model
  as ../shared/fixtures/schemas/aws-workmail/), and whose members keep to
  the shape's length limits and patterns, which the validator leaves out;
- the organization and the role are the configured ones.
A refused request gets AWS's JSON error ("__type" and "message"): 403
InvalidSignatureException or UnrecognizedClientException for the
signature, 400 with the model's errors for the rest. An accepted one gets
{"Token": ..., "ExpiresIn": ...}, checked against the output shape when the
fake starts. Every answer carries an X-Amzn-RequestId.

CONFIG.json:
    {"access_key": "AKIA...", "secret": "...",
     "organization": "m-...", "role": "...",
     "token": "...", "expires_in": 900,        ExpiresIn; null leaves it out
     "errors": [{"error": "OrganizationStateException", "message": "...",
                 "status": 400, "times": 1}]}  answered in turn before the
                                               model does, after the checks;
                                               only the operation's errors
Each request is one JSON line in --log, as fake_https.py writes them, plus
"accepted" (true or false) and "reason" (why it was refused, "" when not).
"""
import argparse
import json
import os
import re
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import recording_server  # noqa: E402

import botocore.session  # noqa: E402  python3-botocore
from botocore.auth import SigV4Auth  # noqa: E402
from botocore.awsrequest import AWSRequest  # noqa: E402
from botocore.credentials import Credentials  # noqa: E402
from botocore.validate import ParamValidator  # noqa: E402

OPERATION = "AssumeImpersonationRole"
TARGET = "WorkMailService." + OPERATION
CONTENT_TYPE = "application/x-amz-json-1.1"
SERVICE = "workmail"
REQUIRED_SIGNED = ("host", "x-amz-date", "x-amz-target")
AUTHORIZATION = re.compile(r"^AWS4-HMAC-SHA256 Credential=([^,]*), ?SignedHeaders=([^,]*), ?Signature=([0-9a-f]*)$")


def operation_model():
    return botocore.session.get_session().get_service_model(SERVICE).operation_model(OPERATION)


class Refused(Exception):
    def __init__(self, status, kind, reason):
        super().__init__(reason)
        self.status = status
        self.kind = kind
        self.reason = reason


def host_region(host):
    """The region a Host header names: "workmail.<region>.<...>[:port]"."""
    name = host.rsplit(":", 1)[0] if host.count(":") == 1 else host
    labels = name.lower().split(".")
    return labels[1] if len(labels) >= 3 and labels[0] == SERVICE and labels[1] else ""


def check_signature(handler, body, config):
    headers = handler.headers
    match = AUTHORIZATION.match(headers.get("Authorization", ""))
    if not match:
        raise Refused(403, "IncompleteSignatureException", "no AWS4-HMAC-SHA256 Authorization header")
    credential, signed_names, signature = match.groups()
    parts = credential.split("/")
    if len(parts) != 5 or parts[4] != "aws4_request":
        raise Refused(403, "IncompleteSignatureException", "credential %r is not key/date/region/service/aws4_request"
                      % credential)
    key, date, region, service = parts[:4]
    if key != config["access_key"]:
        raise Refused(403, "UnrecognizedClientException", "unknown access key %r" % key)
    names = signed_names.split(";")
    missing = [name for name in REQUIRED_SIGNED if name not in names]
    if missing:
        raise Refused(403, "IncompleteSignatureException", "SignedHeaders lacks " + ", ".join(missing))
    stamp = headers.get("X-Amz-Date", "")
    expected_region = host_region(headers.get("Host", ""))
    if not expected_region:
        raise Refused(403, "InvalidSignatureException", "the host %r names no region" % headers.get("Host", ""))
    if service != SERVICE or region != expected_region or date != stamp[:8]:
        raise Refused(403, "InvalidSignatureException",
                      "credential scope %s/%s/%s does not match date %s, region %s, service %s"
                      % (date, region, service, stamp[:8], expected_region, SERVICE))
    signed = {}
    for name in names:
        if name not in headers:
            raise Refused(403, "InvalidSignatureException", "signed header %s was not sent" % name)
        signed[name] = headers[name]
    request = AWSRequest(method=handler.command, url="https://%s%s" % (headers["Host"], handler.path),
                         data=body, headers=signed)
    request.context["timestamp"] = stamp
    signer = SigV4Auth(Credentials(key, config["secret"]), SERVICE, expected_region)
    canonical = signer.canonical_request(request)
    expected = signer.signature(signer.string_to_sign(request, canonical), request)
    if expected != signature:
        raise Refused(403, "InvalidSignatureException",
                      "The request signature we calculated does not match the signature you provided")


def check_body(body, shape):
    try:
        params = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as problem:
        raise Refused(400, "SerializationException", "the body is not JSON: %s" % problem)
    if not isinstance(params, dict):
        raise Refused(400, "SerializationException", "the body is not a JSON object")
    report = ParamValidator().validate(params, shape)
    if report.has_errors():
        raise Refused(400, "ValidationException", report.generate_report())
    for name, member in shape.members.items():
        if name not in params or not isinstance(params[name], str):
            continue
        value = params[name]
        limit = member.metadata.get("max")
        if limit is not None and len(value) > limit:
            raise Refused(400, "ValidationException", "%s is longer than %d" % (name, limit))
        pattern = member.metadata.get("pattern")
        if pattern and not re.search(pattern, value):
            raise Refused(400, "ValidationException", "%s does not match %s" % (name, pattern))
    return params


class State:
    def __init__(self, config, model):
        self.config = config
        self.model = model
        self.lock = threading.Lock()
        self.errors = [[error, int(error.get("times", 1))] for error in config.get("errors", [])]
        self.count = 0

    def scripted_error(self):
        with self.lock:
            for entry in self.errors:
                if entry[1] > 0:
                    entry[1] -= 1
                    return entry[0]
        return None

    def request_id(self):
        with self.lock:
            self.count += 1
            return "00000000-0000-4000-8000-%012d" % self.count


def answer_of(config):
    answer = {"Token": config.get("token", "")}
    if config.get("expires_in") is not None:
        answer["ExpiresIn"] = int(config["expires_in"])
    return answer


class Handler(recording_server.RecordingHandler):
    def do_POST(self):
        body = self.read_body()
        state = self.server.state
        config = state.config
        try:
            if self.path != "/":
                raise Refused(404, "UnknownOperationException", "path %r is not /" % self.path)
            if self.headers.get("X-Amz-Target") != TARGET:
                raise Refused(400, "UnknownOperationException", "X-Amz-Target %r is not %s"
                              % (self.headers.get("X-Amz-Target"), TARGET))
            if (self.headers.get("Content-Type") or "").split(";")[0].strip().lower() != CONTENT_TYPE:
                raise Refused(400, "SerializationException", "Content-Type %r is not %s"
                              % (self.headers.get("Content-Type"), CONTENT_TYPE))
            check_signature(self, body, config)
            params = check_body(body, state.model.input_shape)
            if params["OrganizationId"] != config["organization"]:
                raise Refused(400, "OrganizationNotFoundException", "no organization %s" % params["OrganizationId"])
            if params["ImpersonationRoleId"] != config["role"]:
                raise Refused(400, "ResourceNotFoundException", "no impersonation role %s"
                              % params["ImpersonationRoleId"])
        except Refused as refused:
            self.record(body, {"accepted": False, "reason": refused.reason})
            return self.error(refused.status, refused.kind, refused.reason)
        scripted = state.scripted_error()
        if scripted:
            self.record(body, {"accepted": True, "reason": "", "scripted": scripted["error"]})
            return self.error(int(scripted.get("status", 400)), scripted["error"], scripted.get("message", ""))
        self.record(body, {"accepted": True, "reason": ""})
        self.reply(200, answer_of(config))

    def reply(self, status, value):
        data = json.dumps(value).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", CONTENT_TYPE)
        self.send_header("X-Amzn-RequestId", self.server.state.request_id())
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def error(self, status, kind, message):
        self.reply(status, {"__type": kind, "message": message})


def config_problems(config, model):
    problems = ["the configuration lacks %r" % name
                for name in ("access_key", "secret", "organization", "role", "token") if name not in config]
    known = {shape.name for shape in model.error_shapes}
    for error in config.get("errors", []):
        if error.get("error") not in known:
            problems.append("%r is not an error of %s (%s)" % (error.get("error"), OPERATION, ", ".join(sorted(known))))
    if not problems:
        report = ParamValidator().validate(answer_of(config), model.output_shape)
        if report.has_errors():
            problems.append("the answer does not keep to the output shape: " + report.generate_report())
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--cert", "--key", "--config", "--log", "--port-file"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    model = operation_model()
    with open(args.config, encoding="utf-8") as source:
        config = json.load(source)
    problems = config_problems(config, model)
    for problem in problems:
        print("amz_service: " + problem, file=sys.stderr)
    if problems:
        return 2
    servers = recording_server.open_servers(Handler, 1, args.cert, args.key, args.log)
    servers[0].state = State(config, model)
    recording_server.serve(servers, args.port_file)
    return 0


if __name__ == "__main__":
    sys.exit(main())
