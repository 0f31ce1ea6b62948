"""The payload envelope on the server's side: key derivation, sealing and opening."""
import base64
import binascii
import hashlib
import json
import os

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def _padded(text):
    text = text.strip()
    return text + "=" * (-len(text) % 4)


def derive_key(text):
    """The agent's key rule: URL-safe base64 of 16, 24 or 32 bytes is the key; else the raw
    text when it is 16, 24 or 32 bytes long; else the SHA-256 of the text."""
    trimmed = text.strip()
    if not trimmed:
        raise ValueError("payload_key is empty")
    raw = None
    if "+" not in trimmed and "/" not in trimmed:
        try:
            raw = base64.b64decode(_padded(trimmed), altchars=b"-_", validate=True)
        except (binascii.Error, ValueError):
            raw = None
    if raw is None:
        raw = trimmed.encode()
    return raw if len(raw) in (16, 24, 32) else hashlib.sha256(trimmed.encode()).digest()


def new_key_text():
    """A fresh 32-byte key written as 43 URL-safe base64 characters, as operators write it."""
    return base64.urlsafe_b64encode(os.urandom(32)).decode().rstrip("=")


def _b64url(data):
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def seal(key, value):
    """The JSON text of an envelope holding value."""
    nonce = os.urandom(12)
    plain = json.dumps(value, separators=(",", ":")).encode()
    sealed = AESGCM(key).encrypt(nonce, plain, None)
    return json.dumps({"c": _b64url(sealed), "n": _b64url(nonce), "v": "v1"},
                      separators=(",", ":")).encode()


def open_envelope(key, body):
    """The value inside an enveloped request body; raises ValueError when it is not one."""
    try:
        envelope = json.loads(body)
        if not isinstance(envelope, dict) or envelope.get("v") != "v1":
            raise ValueError("not an envelope")
        nonce = base64.urlsafe_b64decode(_padded(envelope.get("n", "")))
        sealed = base64.urlsafe_b64decode(_padded(envelope.get("c", "")))
        return json.loads(AESGCM(key).decrypt(nonce, sealed, None))
    except ValueError:
        raise
    except Exception as error:  # the cipher's and the decoder's own failures
        raise ValueError(f"cannot open envelope: {error!r}") from error
