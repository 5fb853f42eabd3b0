#!/usr/bin/env python3
"""Computes the golden bytes of the key-message tests once, outside the code
under test: HMAC-SHA-512 cut to its first 32 bytes (libsodium's crypto_auth,
HMAC-SHA-512-256) from Python's standard library, and Ed25519 (deterministic,
so one seed gives one signature) from the `cryptography` package, OpenSSL's
implementation rather than libsodium's.

    python3 tl_cloud/tests/data/key_messages_golden.py > tl_cloud/tests/data/key_messages_golden.txt
"""
import base64
import hashlib
import hmac

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey


def lp(b: bytes) -> bytes:
    return len(b).to_bytes(4, "big") + b


def text(s: str) -> bytes:
    return lp(s.encode("utf-8"))


def b64(b: bytes) -> bytes:
    return lp(base64.b64encode(b))


def decimal(n: int) -> bytes:
    return lp(str(n).encode())


def line(name: str, value: bytes) -> None:
    print(name, value.hex())


# The account's DEK escrow vouched for by the anchor key.
anchor_key = bytes(range(0x40, 0x60))  # 40 41 .. 5f
sealed = bytes(range(80))  # 00 01 .. 4f, a stand-in for the sealed box
message = (text("tillora-dek-escrow-anchor-v01") + text("user-ü1") + text("doc-7")
           + text("2") + text("3") + text(base64.b64encode(sealed).decode()))
line("dek-anchor-message", message)
line("dek-anchor-tag", hmac.new(anchor_key, message, hashlib.sha512).digest()[:32])

# The four provenance messages (9, 4, 4 and 5 fields), signed by the approver
# whose Ed25519 seed is 60 61 .. 7f.
approver = Ed25519PrivateKey.from_private_bytes(bytes(range(0x60, 0x80)))
messages = {
    "account-provenance": text("tillora-account-privkey-provenance-v01") + text("user-ü1") + text("device-B")
    + text("device-A") + decimal(2) + b64(bytes(range(32))) + b64(bytes(range(0x20, 0x40)))
    + b64(bytes(range(0x80, 0xa0))) + b64(sealed),
    "cabinet-provenance": text("tillora-cabinet-key-provenance-v01") + text("user-ü1") + decimal(3) + b64(sealed),
    "anchor-provenance": text("tillora-anchor-key-provenance-v01") + text("user-ü1") + decimal(2) + b64(sealed),
    "rotation": text("tillora-rotation-attestation-v01") + text("user-ü1") + decimal(2) + b64(bytes(range(32)))
    + text("device-A"),
}
for name, message in messages.items():
    line(name + "-message", message)
    line(name + "-signature", approver.sign(message))

# A manifest of two documents and one revoked device, signed by the same
# approver, and the anchor beacon that vouches for it.
revoked_key = bytes(range(0xa0, 0xc0))
fingerprint = hashlib.blake2b(revoked_key, digest_size=32).hexdigest()
line("revoked-fingerprint", fingerprint.encode())
entries = decimal(2) + text("doc-a") + decimal(1) + text("doc-b") + decimal(2)
revoked = decimal(1) + text("device-C") + text(fingerprint) + decimal(5)
manifest = (text("tillora-document-manifest-v01") + text("user-ü1") + decimal(7) + decimal(2) + entries
            + text("device-A") + revoked)
line("manifest-message", manifest)
line("manifest-signature", approver.sign(manifest))
digest = hashlib.blake2b(text("tillora-revoked-devices-digest-v01") + revoked, digest_size=32).digest()
line("revoked-digest", digest)
line("revoked-digest-empty",
     hashlib.blake2b(text("tillora-revoked-devices-digest-v01") + decimal(0), digest_size=32).digest())
beacon = (text("tillora-anchor-beacon-v01") + decimal(2) + decimal(2) + decimal(9) + decimal(7) + entries
          + b64(digest))
line("beacon-message", beacon)
line("beacon-mac", hmac.new(anchor_key, beacon, hashlib.sha512).digest()[:32])

# Capture: the device id of box key 20 21 .. 3f, the grant approval MAC, both
# escrow anchor MACs and the escrow provenance signature.
device_key = bytes(range(0x20, 0x40))
h = int.from_bytes(hashlib.blake2b(lp(b"tillora-capture-device-id-v01") + device_key, digest_size=16).digest(),
                   "big") << 2
line("capture-device-id",
     "".join("0123456789ABCDEFGHJKMNPQRSTVWXYZ"[(h >> (125 - 5 * i)) & 31] for i in range(26)).encode())
grant = (text("tillora-capture-grant-approval-1") + text("user-ü1") + text("doc-7") + text("part-3")
         + text("user-g") + b64(device_key) + decimal(2))
line("grant-approval-message", grant)
line("grant-approval-mac", hmac.new(anchor_key, grant, hashlib.sha512).digest()[:32])
common = text("user-ü1") + text("doc-7") + text("part-3") + decimal(2) + decimal(3) + b64(sealed)
grantees = (decimal(2) + text("user-a") + b64(bytes(32)) + text("") + text("user-b") + b64(device_key)
            + text("Phone ✓"))
v3 = text("tillora-spk-escrow-anchor-v03") + common + grantees
line("escrow-anchor-v3-message", v3)
line("escrow-anchor-v3-mac", hmac.new(anchor_key, v3, hashlib.sha512).digest()[:32])
v1 = text("tillora-spk-escrow-anchor-v01") + common
line("escrow-anchor-v1-message", v1)
line("escrow-anchor-v1-mac", hmac.new(anchor_key, v1, hashlib.sha512).digest()[:32])
provenance = (text("tillora-spk-escrow-provenance-v01") + text("user-ü1") + text("doc-7") + text("part-3")
              + decimal(2) + b64(sealed) + text("device-A"))
line("escrow-provenance-message", provenance)
line("escrow-provenance-signature", approver.sign(provenance))
