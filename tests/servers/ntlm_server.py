"""The server's side of NTLM over HTTP for the fake EWS (Debian's Python,
standard library only): the CHALLENGE message answering a client's
NEGOTIATE, and the check of the AUTHENTICATE message's NTLMv2 response
against the user's password.

MD4, which NTOWFv2 needs, is not in the default provider of Debian's
OpenSSL 3 (hashlib.new("md4") fails there), so md4() here is the algorithm
of RFC 1320 in Python."""
import base64
import hashlib
import hmac
import os
import struct

SIGNATURE = b"NTLMSSP\x00"
NEGOTIATE_UNICODE = 0x00000001
REQUEST_TARGET = 0x00000004
NEGOTIATE_NTLM = 0x00000200
NEGOTIATE_ALWAYS_SIGN = 0x00008000
TARGET_TYPE_DOMAIN = 0x00010000
NEGOTIATE_EXTENDED_SESSIONSECURITY = 0x00080000
NEGOTIATE_TARGET_INFO = 0x00800000
NEGOTIATE_VERSION = 0x02000000
NEGOTIATE_128 = 0x20000000
NEGOTIATE_56 = 0x80000000


def _rotate(value, count):
    value &= 0xFFFFFFFF
    return ((value << count) | (value >> (32 - count))) & 0xFFFFFFFF


def md4(data):
    """The MD4 digest of `data` (RFC 1320)."""
    message = bytearray(data)
    length = len(message) * 8
    message.append(0x80)
    while len(message) % 64 != 56:
        message.append(0)
    message += struct.pack("<Q", length & 0xFFFFFFFFFFFFFFFF)
    state = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476]
    for offset in range(0, len(message), 64):
        x = struct.unpack("<16I", bytes(message[offset:offset + 64]))
        a, b, c, d = state

        def f(x1, y, z):
            return (x1 & y) | (~x1 & z)

        def g(x1, y, z):
            return (x1 & y) | (x1 & z) | (y & z)

        def h(x1, y, z):
            return x1 ^ y ^ z
        for index in range(16):
            k, s = index, (3, 7, 11, 19)[index % 4]
            a = _rotate(a + f(b, c, d) + x[k], s)
            a, b, c, d = d, a, b, c
        for index in range(16):
            k, s = (index % 4) * 4 + index // 4, (3, 5, 9, 13)[index % 4]
            a = _rotate(a + g(b, c, d) + x[k] + 0x5A827999, s)
            a, b, c, d = d, a, b, c
        order = (0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15)
        for index in range(16):
            k, s = order[index], (3, 9, 11, 15)[index % 4]
            a = _rotate(a + h(b, c, d) + x[k] + 0x6ED9EBA1, s)
            a, b, c, d = d, a, b, c
        state = [(value + new) & 0xFFFFFFFF for value, new in zip(state, (a, b, c, d))]
    return struct.pack("<4I", *state)


def message_type(token):
    """1, 2 or 3 for an NTLM message (bytes), else 0."""
    if len(token) < 12 or not token.startswith(SIGNATURE):
        return 0
    return struct.unpack("<I", token[8:12])[0]


def _av_pair(kind, value):
    return struct.pack("<HH", kind, len(value)) + value


def challenge(domain="CONTOSO", computer="EXCH01"):
    """(server challenge, CHALLENGE message) for a client's NEGOTIATE."""
    server_challenge = os.urandom(8)
    target = domain.encode("utf-16-le")
    info = (_av_pair(2, domain.encode("utf-16-le")) + _av_pair(1, computer.encode("utf-16-le")) +
            _av_pair(4, (domain.lower() + ".example").encode("utf-16-le")) +
            _av_pair(3, (computer.lower() + "." + domain.lower() + ".example").encode("utf-16-le")) + _av_pair(0, b""))
    flags = (NEGOTIATE_UNICODE | REQUEST_TARGET | NEGOTIATE_NTLM | NEGOTIATE_ALWAYS_SIGN | TARGET_TYPE_DOMAIN |
             NEGOTIATE_EXTENDED_SESSIONSECURITY | NEGOTIATE_TARGET_INFO | NEGOTIATE_VERSION | NEGOTIATE_128 |
             NEGOTIATE_56)
    header_size = 56
    message = (SIGNATURE + struct.pack("<I", 2) + struct.pack("<HHI", len(target), len(target), header_size) +
               struct.pack("<I", flags) + server_challenge + b"\x00" * 8 +
               struct.pack("<HHI", len(info), len(info), header_size + len(target)) +
               bytes([10, 0]) + struct.pack("<H", 19041) + b"\x00\x00\x00\x0f")
    return server_challenge, message + target + info


def _field(token, offset):
    length, _, where = struct.unpack("<HHI", token[offset:offset + 8])
    if where + length > len(token):
        raise ValueError("a field of the AUTHENTICATE message runs past its end")
    return token[where:where + length]


def authenticate_fields(token):
    """(user, domain, NT response) of an AUTHENTICATE message."""
    if message_type(token) != 3 or len(token) < 64:
        raise ValueError("not an NTLM AUTHENTICATE message")
    flags = struct.unpack("<I", token[60:64])[0]
    encoding = "utf-16-le" if flags & NEGOTIATE_UNICODE else "latin-1"
    nt_response = _field(token, 20)
    domain = _field(token, 28).decode(encoding, "replace")
    user = _field(token, 36).decode(encoding, "replace")
    return user, domain, nt_response


def ntlmv2_valid(server_challenge, user, domain, password, nt_response):
    """True when `nt_response` is the NTLMv2 response (NTProofStr and the
    client's blob) of `password` for `user` and `domain`."""
    if len(nt_response) <= 24:
        return False  # an NTLMv1 response, which the fake does not take
    nt_hash = md4(password.encode("utf-16-le"))
    key = hmac.new(nt_hash, (user.upper() + domain).encode("utf-16-le"), hashlib.md5).digest()
    proof = hmac.new(key, server_challenge + nt_response[16:], hashlib.md5).digest()
    return hmac.compare_digest(proof, nt_response[:16])


def decode_header(value, scheme="NTLM"):
    """The NTLM token of an Authorization header value, or None."""
    if not value.startswith(scheme + " "):
        return None
    try:
        return base64.b64decode(value[len(scheme) + 1:].strip(), validate=True)
    except ValueError:
        return None
