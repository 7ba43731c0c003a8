"""Google Vault, Cloud Storage downloads and two-legged OAuth 1.0 for the fake
Google service (google_service.py; Debian's Python with python3-oauthlib).

Vault (vault.v1): matters (listed in pages), exports and their status runs,
the export archives in Cloud Storage (storage.v1 objects.get, alt=media).
Seed: SEED/vault.json (optional):
    {"matters": [{"name", "state"}],      matters there from the start
     "pageSize": N,                       the most matters on a page (default 100)
     "statusRun": ["IN_PROGRESS", ..., "COMPLETED"],
                                          what each status poll of an export answers
                                          (the last one stays); default ["COMPLETED"]
     "zip64": true,                       archive entries written with ZIP64 records
     "sizeText": "3221225472",            the archive's "size" as Vault reports it
     "archive": "notzip",                 serve bytes that are not a zip archive
     "nested": true}                      a GROUPS export's mailboxes inside a zip entry
and SEED/<account>/vault/*.mbox: the account's mail as an export holds it.
An export of an account is made when it is created: a zip archive (Python's
zipfile) holding "<account>-<n>.mbox" per seeded mailbox (a PST export:
".pst" with the same bytes), and a metadata CSV; its counts are the
messages of the mailboxes (Python's mailbox), written as strings.

OAuth 1.0: a request whose Authorization header begins "OAuth " is checked
with oauthlib's signature-only endpoint (HMAC-SHA1, the consumer key and
secret of SEED's out folder oauth1.json, an empty token secret, a nonce
never used before, a timestamp within ten minutes); its query must hold
"key" (the API key the fake names in settings.conf) and
"xoauth_requestor_id" (Google's retired two-legged form), the account it
acts for.
"""
import io
import json
import mailbox
import os
import tempfile
import threading
import urllib.parse
import zipfile

from oauthlib.oauth1 import RequestValidator, SignatureOnlyEndpoint

MATTER_NAME_DEFAULT_PAGE = 100


# ---- OAuth 1.0 ----

class Validator(RequestValidator):
    """The one consumer the fake accepts; nonces remembered for ever."""

    def __init__(self, consumer_key, consumer_secret):
        super().__init__()
        self.consumer_key = consumer_key
        self.consumer_secret = consumer_secret
        self.nonces = set()
        self.lock = threading.Lock()

    enforce_ssl = True
    client_key_length = (8, 64)
    nonce_length = (20, 64)
    dummy_client = "dummy-client-key"
    allowed_signature_methods = ("HMAC-SHA1",)

    def check_client_key(self, client_key):
        return 8 <= len(client_key) <= 64

    def validate_client_key(self, client_key, request):
        return client_key == self.consumer_key

    def get_client_secret(self, client_key, request):
        return self.consumer_secret if client_key == self.consumer_key else "dummy-secret"

    def validate_timestamp_and_nonce(self, client_key, timestamp, nonce, request, request_token=None,
                                     access_token=None):
        with self.lock:
            if (client_key, nonce) in self.nonces:
                return False
            self.nonces.add((client_key, nonce))
        return True


class OAuth1:
    def __init__(self, consumer_key, consumer_secret, api_key):
        self.validator = Validator(consumer_key, consumer_secret)
        self.endpoint = SignatureOnlyEndpoint(self.validator)
        self.api_key = api_key

    def check(self, verb, host, path, query_text, headers):
        """(account, query text without the two-legged names, problem,
        whether the problem is the client's fault: a consumer the fake does
        not know is only answered 401, as Google answers it)."""
        uri = "https://%s%s%s" % (host, path, "?" + query_text if query_text else "")
        header = headers.get("authorization", "")
        if 'oauth_consumer_key="%s"' % urllib.parse.quote(self.validator.consumer_key, safe="") not in header:
            return None, query_text, "unknown OAuth consumer", False
        valid, request = self.endpoint.validate_request(uri, http_method=verb, body=None,
                                                        headers={"Authorization": headers.get("authorization", "")})
        if not valid:
            return None, query_text, "the OAuth 1.0 signature does not verify", True
        pairs = urllib.parse.parse_qsl(query_text, keep_blank_values=True)
        values = dict(pairs)
        if values.get("key") != self.api_key:
            return None, query_text, "no API key or a wrong one", True
        requestor = values.get("xoauth_requestor_id", "")
        if not requestor:
            return None, query_text, "no xoauth_requestor_id", True
        kept = "&".join(piece for piece in query_text.split("&")
                        if piece and not piece.startswith("xoauth_requestor_id="))
        return requestor, kept, None, False


def write_oauth1(out):
    """The consumer the fake accepts, in out/oauth1.json; (key, secret, API key)."""
    key = "consumer-" + os.urandom(6).hex() + ".example.org"
    secret = os.urandom(18).hex()
    api_key = "AIza" + os.urandom(18).hex()[:35]
    with open(os.open(os.path.join(out, "oauth1.json"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        json.dump({"consumer_key": key, "consumer_secret": secret}, f)
    return key, secret, api_key


# ---- Vault ----

class Vault:
    def __init__(self, seed):
        self.seed = seed
        self.lock = threading.Lock()
        config = {}
        path = os.path.join(seed, "vault.json")
        if os.path.exists(path):
            with open(path, encoding="utf-8") as source:
                config = json.load(source)
        self.config = config
        self.page_size = int(config.get("pageSize", MATTER_NAME_DEFAULT_PAGE))
        self.status_run = config.get("statusRun", ["COMPLETED"])
        self.matters = []
        for number, matter in enumerate(config.get("matters", []), 1):
            self.matters.append({"matterId": "m%04d" % number, "name": matter["name"],
                                 "description": matter.get("description", ""), "state": matter.get("state", "OPEN")})
        self.next_matter = len(self.matters) + 1
        self.exports = {}   # id -> {"export", "polls", "objects"}
        self.objects = {}   # (bucket, name) -> bytes
        self.next_export = 1
        self.deleted_exports = []

    def matter(self, matter_id):
        return next((m for m in self.matters if m["matterId"] == matter_id), None)

    # -- matters --

    def matters_list(self, verdict):
        size = self.page_size
        given = (verdict.query.get("pageSize") or [""])[0]
        if given and int(given) > 0:
            size = min(size, int(given))
        start = int((verdict.query.get("pageToken") or ["0"])[0] or 0)
        page = self.matters[start:start + size]
        answer = {"matters": [dict(m) for m in page]}
        if start + size < len(self.matters):
            answer["nextPageToken"] = str(start + size)
        return 200, answer

    def matters_create(self, verdict):
        body = verdict.body or {}
        if not body.get("name"):
            return 400, ("a matter needs a name", "invalidArgument")
        matter = {"matterId": "m%04d" % self.next_matter, "name": body["name"],
                  "description": body.get("description", ""), "state": "OPEN"}
        self.next_matter += 1
        self.matters.append(matter)
        return 200, dict(matter)

    def matters_state(self, verdict, wanted, allowed):
        matter = self.matter(verdict.path_values["matterId"])
        if matter is None:
            return 404, ("Requested entity was not found.", "notFound")
        if matter["state"] not in allowed:
            return 400, ("the matter is %s" % matter["state"], "failedPrecondition")
        matter["state"] = wanted
        return 200, {"matter": dict(matter)} if wanted == "OPEN" else dict(matter)

    # -- exports --

    def mailboxes(self, address):
        folder = os.path.join(self.seed, address, "vault")
        if not os.path.isdir(folder):
            return []
        return [os.path.join(folder, name) for name in sorted(os.listdir(folder)) if name.endswith(".mbox")]

    def archive(self, address, pst, zip64, nested=False):
        """The export's zip archive and its message count; `nested`: one
        entry "<address>-1.mbox.zip" holding the mailboxes, as Vault
        exports a group's archive."""
        count = 0
        data = io.BytesIO()
        with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as archive:
            for number, path in enumerate(self.mailboxes(address), 1):
                count += len(mailbox.mbox(path, create=False))
                name = "%s-%d.%s" % (address, number, "pst" if pst else "mbox")
                with open(path, "rb") as source, archive.open(name, "w", force_zip64=zip64) as entry:
                    while True:
                        chunk = source.read(1 << 20)
                        if not chunk:
                            break
                        entry.write(chunk)
        if nested:
            outer = io.BytesIO()
            with zipfile.ZipFile(outer, "w", zipfile.ZIP_DEFLATED) as archive:
                archive.writestr("%s-1.%s.zip" % (address, "pst" if pst else "mbox"), data.getvalue())
            return outer.getvalue(), count
        return data.getvalue(), count

    def exports_create(self, verdict):
        matter = self.matter(verdict.path_values["matterId"])
        if matter is None:
            return 404, ("Requested entity was not found.", "notFound")
        if matter["state"] != "OPEN":
            return 400, ("the matter is not open", "failedPrecondition")
        body = verdict.body or {}
        query = body.get("query", {})
        emails = query.get("accountInfo", {}).get("emails", [])
        if len(emails) != 1 or query.get("method") != "ACCOUNT" or query.get("corpus") not in ("MAIL", "GROUPS"):
            return 400, ("one account, method ACCOUNT and corpus MAIL or GROUPS are expected", "invalidArgument")
        pst = body.get("exportOptions", {}).get("mailOptions", {}).get("exportFormat") == "PST"
        export_id = "exportly-%04d" % self.next_export
        self.next_export += 1
        data, count = self.archive(emails[0], pst, bool(self.config.get("zip64")),
                                   query.get("corpus") == "GROUPS" and bool(self.config.get("nested")))
        if self.config.get("archive") == "notzip":
            data = b"this is not a zip archive\n" * 10
        bucket = "vault-fake-%s" % matter["matterId"]
        stem = "%s/%s/%s" % (matter["matterId"], export_id, body.get("name", "export").replace(" ", "_"))
        archive_name, metadata_name = stem + "-1.zip", stem + "-metadata.csv"
        metadata = ("Rfc822MessageId,Account\n" + "".join("<m%d@fake>,%s\n" % (n, emails[0])
                                                          for n in range(count))).encode("ascii")
        self.objects[(bucket, archive_name)] = data
        self.objects[(bucket, metadata_name)] = metadata
        export = {"id": export_id, "matterId": matter["matterId"], "name": body.get("name", ""),
                  "query": query, "exportOptions": body.get("exportOptions", {}), "status": "IN_PROGRESS",
                  "createTime": "2020-06-01T10:00:00Z", "requester": {"email": "admin", "displayName": "admin"}}
        self.exports[export_id] = {"export": export, "polls": 0, "count": count,
                                   "files": [{"bucketName": bucket, "objectName": archive_name,
                                              "size": str(self.config.get("sizeText", len(data))),
                                              "md5Hash": ""},
                                             {"bucketName": bucket, "objectName": metadata_name,
                                              "size": str(len(metadata)), "md5Hash": ""}]}
        return 200, dict(export)

    def exports_get(self, verdict):
        entry = self.exports.get(verdict.path_values["exportId"])
        if entry is None or entry["export"]["matterId"] != verdict.path_values["matterId"]:
            return 404, ("Requested entity was not found.", "notFound")
        run = self.status_run
        status = run[min(entry["polls"], len(run) - 1)]
        entry["polls"] += 1
        export = dict(entry["export"])
        export["status"] = status
        done = entry["count"] if status == "COMPLETED" else entry["count"] // 2
        export["stats"] = {"exportedArtifactCount": str(done), "totalArtifactCount": str(entry["count"]),
                           "sizeInBytes": entry["files"][0]["size"]}
        if status == "COMPLETED":
            export["cloudStorageSink"] = {"files": entry["files"]}
        return 200, export

    def exports_delete(self, verdict):
        entry = self.exports.pop(verdict.path_values["exportId"], None)
        if entry is None:
            return 404, ("Requested entity was not found.", "notFound")
        self.deleted_exports.append(entry["export"]["id"])
        return 200, {}

    def object_media(self, verdict):
        key = (verdict.path_values["bucket"], verdict.path_values["object"])
        if key not in self.objects:
            return 404, ("No such object: %s/%s" % key, "notFound")
        if (verdict.query.get("alt") or [""])[0] != "media":
            return 200, {"kind": "storage#object", "bucket": key[0], "name": key[1],
                         "size": str(len(self.objects[key]))}
        return 200, self.objects[key]

    def dump(self):
        return {"matters": [dict(m) for m in self.matters],
                "exports": sorted(self.exports), "deletedExports": list(self.deleted_exports)}


ROUTES = {
    "vault.matters.list": lambda vault, verdict: vault.matters_list(verdict),
    "vault.matters.create": lambda vault, verdict: vault.matters_create(verdict),
    "vault.matters.undelete": lambda vault, verdict: vault.matters_state(verdict, "CLOSED", ("DELETED",)),
    "vault.matters.reopen": lambda vault, verdict: vault.matters_state(verdict, "OPEN", ("CLOSED",)),
    "vault.matters.exports.create": lambda vault, verdict: vault.exports_create(verdict),
    "vault.matters.exports.get": lambda vault, verdict: vault.exports_get(verdict),
    "vault.matters.exports.delete": lambda vault, verdict: vault.exports_delete(verdict),
    "storage.objects.get": lambda vault, verdict: vault.object_media(verdict),
}
