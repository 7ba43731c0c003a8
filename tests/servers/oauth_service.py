"""What the fake OAuth services (fake_identity.py, fake_google.py and
fake_zoho.py) share (Debian's Python, standard library only): the codes,
tokens and scripted answers of a service, the checks and redirects of its
authorization page, the sign-in redirect page that leaves a code in the
relay folder, the scrambled text the relay holds, the PKCE challenge, the
caller of a request by its token, and the start-up from the command line.

Each service's own module keeps what differs: its routes, the form of its
codes and tokens, and the answers of its token endpoint."""
import argparse
import base64
import hashlib
import os
import re
import threading
import urllib.parse

import recording_server

HERE = os.path.dirname(os.path.abspath(__file__))


def scramble_offsets():
    """The offsets of the engine's "~"-and-hex form, read from the one
    table in include/qp/scramble_offsets.h."""
    with open(os.path.join(HERE, "..", "..", "include", "qp", "scramble_offsets.h"), encoding="utf-8") as header:
        text = header.read()
    body = re.search(r"ScrambleOffsets\[26\]\s*=\s*\{([^}]*)\}", text).group(1)
    return [int(value) for value in body.replace("\n", " ").split(",") if value.strip()]


def scramble(text):
    offsets = scramble_offsets()
    data = text.encode("utf-8")
    return "~" + "".join("%02x" % ((byte + (offsets[i % 26] & 0xFF)) & 0xFF) for i, byte in enumerate(data))


def pkce_challenge(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).decode("ascii").rstrip("=")


class SignInState:
    """A service's configuration, its codes and tokens and the answers its
    script has given, shared by the threads of its listeners; change them
    holding `lock`."""

    def __init__(self, config, relay_root):
        self.config = config
        self.relay_root = relay_root
        self.lock = threading.Lock()
        self.serial = 0
        self.codes = {}
        self.refresh_tokens = dict(config.get("refresh_tokens", {}))
        self.access_tokens = {}
        self.script_taken = {}
        self.redirect_uri = None

    def next_serial(self):
        """The next number for a code or token (call it holding `lock`)."""
        self.serial += 1
        return self.serial

    def scripted(self, name):
        """The script's next answer for `name`, in turn; None when the
        script has none for it or all were given."""
        answers = self.config.get("script", {}).get(name)
        if not answers:
            return None
        with self.lock:
            taken = self.script_taken.get(name, 0)
            self.script_taken[name] = taken + 1
        return answers[taken] if taken < len(answers) else None


def first_values(query):
    """A parsed query with the first value of each name."""
    return {name: values[0] for name, values in query.items()}


def authorize_problems(state, first, fixed, pkce):
    """What is wrong with an authorization request (`first`, first_values of
    its query): an unknown client_id, another redirect_uri than the
    registered one, a parameter of `fixed` ((name, value) pairs) without its
    value, a state that is not a decimal number, no scope and, with `pkce`,
    no S256 code challenge."""
    problems = []
    if first.get("client_id") != state.config.get("client_id"):
        problems.append("unknown client_id")
    if first.get("redirect_uri", "") != state.redirect_uri:
        problems.append("redirect_uri is not the registered redirect page")
    for name, wanted in fixed:
        if first.get(name) != wanted:
            problems.append("%s is not %s" % (name, wanted))
    if not first.get("state", "").isdigit():
        problems.append("state is not a decimal number")
    if not first.get("scope"):
        problems.append("no scope")
    if pkce and (first.get("code_challenge_method") != "S256" or len(first.get("code_challenge", "")) != 43):
        problems.append("no S256 code challenge")
    return problems


def answer_authorize(handler, first, problems, new_code):
    """Answers an authorization request: 400 with the `problems`; with the
    extra query "fake_cancel", a redirect (302) with error=access_denied and
    the state; else a redirect with the state and the code `new_code()`
    makes and records (called holding the state's lock)."""
    if problems:
        return handler.send(400, text="; ".join(problems))
    redirect = first.get("redirect_uri", "")
    target = redirect + ("&" if "?" in redirect else "?")
    if "fake_cancel" in first:
        target += urllib.parse.urlencode({"error": "access_denied", "state": first["state"]})
        return handler.send(302, headers={"Location": target})
    with handler.server.state.lock:
        code = new_code()
    target += urllib.parse.urlencode({"code": code, "state": first["state"]})
    handler.send(302, headers={"Location": target})


def answer_redirect_page(handler, query, relay_text=None):
    """The sign-in redirect page: writes the scrambled code (or "CANCEL:
    <error>") and a line end to the relay folder, in a file named by the
    state. A `relay_text` other than None stands in the code's place (an
    empty one leaves an empty line)."""
    state = handler.server.state
    first = first_values(query)
    name = first.get("state", "")
    if not name.isdigit() or not state.relay_root:
        return handler.send(400, text="no state")
    if relay_text is not None:
        line = scramble(relay_text) if relay_text else ""
    elif "code" in first:
        line = scramble(first["code"])
    else:
        line = scramble("CANCEL: " + first.get("error", "unknown"))
    with open(os.path.join(state.relay_root, name), "w", encoding="ascii") as relay:
        relay.write(line + "\n")
    handler.send(200, text="You are signed in; you may close this window.")


def token_owner(handler, scheme="Bearer "):
    """The account of the token that the request's Authorization header
    carries after `scheme`; None when it carries none this service issued."""
    header = handler.headers.get("Authorization", "")
    # The scheme is matched without regard to case, as HTTP has it.
    if header[:len(scheme)].lower() != scheme.lower():
        return None
    return handler.server.state.access_tokens.get(header[len(scheme):])


def serve_from_command_line(description, name, handler, make_state, check_config, listeners=False, seed=False):
    """Starts a service from its command line (--cert, --key, --config,
    --log, --port-file, --relay-root, with `listeners` --listeners N, with
    `seed` --seed FOLDER): refuses a configuration `check_config` finds
    fault with (exit code 2), makes the state with `make_state(config,
    relay_root)` (and the seed folder, with `seed`), opens the ports,
    registers this server's own redirect page on the first port unless the
    state names one, and serves until stopped."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--config", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file", required=True)
    if listeners:
        parser.add_argument("--listeners", type=int, default=1)
    parser.add_argument("--relay-root")
    if seed:
        parser.add_argument("--seed")
    args = parser.parse_args()
    config = recording_server.load_checked_config(args.config, check_config, name)
    if config is None:
        return 2
    state = make_state(config, args.relay_root, args.seed) if seed else make_state(config, args.relay_root)
    recording_server.prepare_relay(args.relay_root)
    servers = recording_server.open_servers(handler, args.listeners if listeners else 1, args.cert, args.key,
                                            args.log)
    for server in servers:
        server.state = state
        server.listeners = servers
    if not state.redirect_uri:
        state.redirect_uri = "https://127.0.0.1:%d/signin/redirect" % servers[0].server_address[1]
    recording_server.serve(servers, args.port_file)
    return 0
