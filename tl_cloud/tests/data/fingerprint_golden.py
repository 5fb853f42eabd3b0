#!/usr/bin/env python3
"""Computes the golden word codes of word_codes_test.cpp once, outside the
code under test: BLAKE2b from Python's hashlib (the same function as
libsodium's generic hash), the published English list from the assets.

    python3 tl_cloud/tests/data/fingerprint_golden.py
"""
import hashlib
import pathlib

root = pathlib.Path(__file__).resolve().parents[3]
words = (root / "assets/wordlists/bip39-english.txt").read_text().split()


def fingerprint(message: bytes, label: bytes) -> str:
    key = hashlib.blake2b(label, digest_size=32).digest()
    h = int.from_bytes(hashlib.blake2b(message, digest_size=32, key=key).digest(), "big") >> 124
    return " ".join(words[(h >> (121 - 11 * i)) & 2047] for i in range(12))


def lp(b: bytes) -> bytes:
    return len(b).to_bytes(4, "big") + b


box = bytes(range(32))  # 00 01 .. 1f
sign = bytes(range(32, 64))  # 20 21 .. 3f
print("two keys:", fingerprint(lp(box) + lp(sign), b"tillora-fingerprint-two-keys-v1"))
print("escrow v12:", fingerprint(lp(box) + lp(b"12"), b"tillora-fingerprint-escrow-v01"))
print("capturer:", fingerprint(box, b"tillora-fingerprint-capturer-v01"))
