#!/usr/bin/python3
"""The conversation derivations computed independently, for kivocloud/test/conv_crypto_test.cpp.

Written from the description of the formats alone with python3-cryptography's HKDF, X25519 and
hashlib's HMAC, so the C++ code and this cannot share a bug:

  conv_oracle.py ACCOUNT_PRIVATE_HEX CONV_ID_HEX GEN MEMBER_PUB_HEX CONV_KEY_HEX

prints one JSON line with the hex of the account's public key, the key entry it would seal for
the member, the member tag, the message key and the associated data of a message and a title.
"""
import hashlib, hmac, json, struct, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat


def hkdf(ikm, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=info).derive(ikm)


def main():
    priv, conv_id, gen, member, key = (bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2]),
                                       int(sys.argv[3]), bytes.fromhex(sys.argv[4]),
                                       bytes.fromhex(sys.argv[5]))
    pub = X25519PrivateKey.from_private_bytes(priv).public_key().public_bytes(Encoding.Raw,
                                                                             PublicFormat.Raw)
    entry = struct.pack(">I", gen) + key + conv_id + pub
    tag = hmac.new(hkdf(priv, b"kivopdf/conv-tag"), conv_id + struct.pack(">I", gen) + member,
                   hashlib.sha256).digest()
    print(json.dumps({
        "pub": pub.hex(),
        "entry": entry.hex(),
        "tag": tag.hex(),
        "msg_key": hkdf(key, b"kivopdf/conv-msg").hex(),
        "msg_ad": (conv_id + struct.pack("<I", gen) + b"msg").hex(),
        "title_ad": (conv_id + struct.pack("<I", gen) + b"title").hex(),
    }))


if __name__ == "__main__":
    main()
