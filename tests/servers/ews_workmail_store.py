"""The fake EWS server's store of written messages in its WorkMail mode
(fake_ews.py --workmail --store DIR): the messages a CreateItem adds are
kept only once its answer went out whole, so a client that dies or loses
the connection before it has the answer finds nothing stored, and a send
after it stores the message once. What is kept is also written under DIR
(just before the answer goes out, so a client holding the answer finds
it, and removed again when the answer fails), for tests and checks
outside the process:

    DIR/mail/<folder path>/<n>.eml     the MIME content as stored; the
                                       folder path below the top of the
                                       store, levels joined by "/"; n
                                       counts from 1 in each folder

Contacts, lists and tasks that a CreateItem adds follow the same rule in
the mailbox (readers find them only when their answer went out whole) but
have no file under DIR.

A CreateItem's answer is not sent whole when the client closed its end
before it was sent (kill -9 of the client while the fake holds the
answer, the "delay_after" of a script), when the script cuts it
("drop_after"), or when sending it fails; its messages are then taken
out of the mailbox again."""
import os
import select
import socket
import threading

MAIL = "mail"


class WorkMailStore:
    def __init__(self, directory):
        self.directory = directory
        self.lock = threading.Lock()
        os.makedirs(os.path.join(directory, MAIL), exist_ok=True)

    @staticmethod
    def snapshot(mailbox):
        """The ids of every item the mailbox holds now."""
        return {item.id for folder in mailbox.folders() for item in folder.items}

    @staticmethod
    def added(mailbox, before):
        return [item for folder in mailbox.folders() for item in folder.items if item.id not in before]

    def keep(self, items):
        """Writes the items' MIME content under the store folder (before
        their answer goes out, so a client that has the answer finds them
        there); returns the files, for forget()."""
        written = []
        with self.lock:
            for item in items:
                mime = getattr(item, "mime", None)
                if mime is None:  # a contact, list or task: kept in the mailbox alone
                    continue
                folder = os.path.join(self.directory, MAIL, *item.folder.path().split("/"))
                os.makedirs(folder, exist_ok=True)
                number = 1 + sum(1 for name in os.listdir(folder) if name.endswith(".eml"))
                temporary = os.path.join(self.directory, ".writing.tmp")
                with open(temporary, "wb") as out:
                    out.write(mime)
                written.append(os.path.join(folder, "%d.eml" % number))
                os.replace(temporary, written[-1])
        return written

    def forget(self, mailbox, items, files=()):
        """Takes items out of the mailbox, and their files out of the store:
        their answer never reached the client."""
        with self.lock:
            for path in files:
                if os.path.exists(path):
                    os.remove(path)
        with mailbox.lock:
            for item in items:
                if item in item.folder.items:
                    item.folder.items.remove(item)


def peer_closed(connection):
    """Whether the client closed its end of the connection (the raw socket
    under TLS reads its end of file, or is reset); data waiting to be read
    means it is still there."""
    try:
        readable, _, _ = select.select([connection], [], [], 0)
    except (OSError, ValueError):
        return True
    if not readable:
        return False
    raw = socket.socket(fileno=os.dup(connection.fileno()))
    try:
        return raw.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True
    finally:
        raw.close()
