#!/usr/bin/env python3
"""Computes the golden bytes of the key-message tests once, outside the code
under test, with Python's standard library only: HMAC-SHA-512 cut to its
first 32 bytes is libsodium's crypto_auth (HMAC-SHA-512-256).

    python3 tl_cloud/tests/data/key_messages_golden.py > tl_cloud/tests/data/key_messages_golden.txt
"""
import base64
import hashlib
import hmac


def lp(b: bytes) -> bytes:
    return len(b).to_bytes(4, "big") + b


def text(s: str) -> bytes:
    return lp(s.encode("utf-8"))


def line(name: str, value: bytes) -> None:
    print(name, value.hex())


# The account's DEK escrow vouched for by the anchor key.
anchor_key = bytes(range(0x40, 0x60))  # 40 41 .. 5f
sealed = bytes(range(80))  # 00 01 .. 4f, a stand-in for the sealed box
message = (text("tillora-dek-escrow-anchor-v01") + text("user-ü1") + text("doc-7")
           + text("2") + text("3") + text(base64.b64encode(sealed).decode()))
line("dek-anchor-message", message)
line("dek-anchor-tag", hmac.new(anchor_key, message, hashlib.sha512).digest()[:32])
