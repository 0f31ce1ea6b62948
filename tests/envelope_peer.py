#!/usr/bin/python3
"""An envelope peer written apart from the agent's code, on python3-cryptography.

usage: envelope_peer.py seal KEY < plaintext > envelope
       envelope_peer.py open KEY < envelope > plaintext
"""
import base64
import binascii
import hashlib
import json
import os
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

URL_ALPHABET = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_=")


def url_b64decode(text: bytes, padded: bool) -> bytes:
    text = text.replace(b"\r", b"").replace(b"\n", b"")
    if any(ch not in URL_ALPHABET for ch in text):
        raise ValueError("illegal character")
    if not padded:
        if b"=" in text:
            raise ValueError("padding in unpadded text")
        text += b"=" * (-len(text) % 4)
    elif len(text) % 4:
        raise ValueError("bad length")
    return base64.b64decode(text.replace(b"-", b"+").replace(b"_", b"/"), validate=True)


def derive_key(key_text: str) -> bytes:
    trimmed = key_text.strip().encode()
    if not trimmed:
        raise ValueError("payload_key is empty")
    padded = trimmed + b"=" * (-len(trimmed) % 4)
    try:
        raw = url_b64decode(padded, padded=True)
    except (ValueError, binascii.Error):
        try:
            raw = url_b64decode(trimmed, padded=False)
        except (ValueError, binascii.Error):
            raw = trimmed
    if len(raw) in (16, 24, 32):
        return raw
    return hashlib.sha256(trimmed).digest()


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def main() -> int:
    mode, key_text = sys.argv[1], sys.argv[2]
    key = derive_key(key_text)
    data = sys.stdin.buffer.read()
    if mode == "seal":
        nonce = os.urandom(12)
        sealed = AESGCM(key).encrypt(nonce, data, None)
        sys.stdout.write(json.dumps({"c": b64url(sealed), "n": b64url(nonce), "v": "v1"}))
        return 0
    envelope = json.loads(data)
    if envelope.get("v") != "v1":
        print("bad version", file=sys.stderr)
        return 1
    nonce = url_b64decode(envelope["n"].encode() + b"=" * (-len(envelope["n"]) % 4), True)
    sealed = url_b64decode(envelope["c"].encode() + b"=" * (-len(envelope["c"]) % 4), True)
    sys.stdout.buffer.write(AESGCM(key).decrypt(nonce, sealed, None))
    return 0


if __name__ == "__main__":
    sys.exit(main())
