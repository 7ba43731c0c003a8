"""The Graph fake's drive files as the drive export reads them (Debian's
Python, standard library only): contents, permissions and the SharePoint
download URLs.

Served under users/<u>/ (within graph_mailbox.serve_user, the lock held):
    GET drive/items/<id>/content            the file's bytes
    GET drives/<drive id>/items/<id>/content a file of any seeded drive (the
                                            OneDrive or a library): what a
                                            shared item's drive id reaches
    GET drive/items/<id>/permissions        the configuration's
                                            "permissions": {seed path:
                                            [permission, ...]}, else the
                                            owner's alone
The configuration's "cut": [seed path, ...] cuts those files' contents
off after half their bytes (a download that breaks).

With a second listener, each file of a SharePoint library carries
"@microsoft.graph.downloadUrl": https://<second listener>/download/<drive
id>/<item id>?tempauth=<token>. The second listener serves only those
URLs (serve_download) and refuses any request that carries an
Authorization header: the URL holds its own credential, and a client
must not hand the Graph token to another host."""
import urllib.parse

from graph_messages import RawBody


def owner_permission(mailbox):
    return {"id": "owner-permission", "roles": ["owner"],
            "grantedTo": {"user": {"displayName": "Owner", "email": mailbox.config.get("owner", ""),
                                   "id": "owner-id"}}}


def drives(mailbox):
    return [mailbox.drive] + list(mailbox.libraries)


def file_answer(mailbox, item):
    if item is None or item.is_folder or not getattr(item, "source", None):
        return 404, {"error": {"code": "itemNotFound", "message": "The resource could not be found."}}, None
    with open(item.source, "rb") as source:
        data = source.read()
    cut = len(data) // 2 if item.seed_path in mailbox.config.get("cut", []) else None
    return 200, RawBody(data, "application/octet-stream", cut), None


def tempauth(item):
    return "fake-tempauth-" + item.id


def download_url(base, item):
    """The downloadUrl of a library file at the download listener `base`."""
    return "%s/download/%s/%s?tempauth=%s" % (base, urllib.parse.quote(item.drive.id, safe=""),
                                              urllib.parse.quote(item.id, safe=""), tempauth(item))


def serve(mailbox, request, rest):
    """A content or permissions request under users/<u>/; None otherwise."""
    if request.method != "GET":
        return None
    names = [segment.lower() for segment in rest]
    if len(rest) == 4 and names[0] == "drive" and names[1] == "items" and names[3] == "content":
        return file_answer(mailbox, mailbox.drive_item(mailbox.drive, rest[2]))
    if len(rest) == 5 and names[0] == "drives" and names[2] == "items" and names[4] == "content":
        drive = next((drive for drive in drives(mailbox) if drive.id == rest[1]), None)
        return file_answer(mailbox, mailbox.drive_item(drive, rest[3]) if drive else None)
    if len(rest) == 4 and names[0] == "drive" and names[1] == "items" and names[3] == "permissions":
        item = mailbox.drive_item(mailbox.drive, rest[2])
        if item is None:
            return 404, {"error": {"code": "itemNotFound", "message": "The resource could not be found."}}, None
        granted = mailbox.config.get("permissions", {}).get(item.seed_path)
        values = [owner_permission(mailbox)] + list(granted or [])
        return request.page(values, "Collection(permission)", "$skiptoken")
    return None


def serve_download(handler, mailbox):
    """A GET on the download listener."""
    if handler.headers.get("Authorization") is not None:
        return handler.send(401, {"error": {"code": "unauthenticated",
                                            "message": "A download URL takes no Authorization header."}})
    url = urllib.parse.urlsplit(handler.path)
    segments = [urllib.parse.unquote(segment) for segment in url.path.split("/")[1:]]
    if len(segments) != 3 or segments[0] != "download":
        return handler.send(404, text="no route")
    with mailbox.lock:
        drive = next((drive for drive in mailbox.libraries if drive.id == segments[1]), None)
        item = mailbox.drive_item(drive, segments[2]) if drive else None
        query = urllib.parse.parse_qs(url.query)
        if item is None or query.get("tempauth", [""])[0] != tempauth(item):
            return handler.send(401, {"error": {"code": "unauthenticated", "message": "The token is not valid."}})
        status, body, _ = file_answer(mailbox, item)
    if isinstance(body, RawBody):
        return body.send(handler, status)
    return handler.send(status, body)
