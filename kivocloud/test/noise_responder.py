#!/usr/bin/python3
"""An independent Noise_IK_25519_ChaChaPoly_BLAKE2s responder for kivocloud/test/noise_test.cpp.

Written from the Noise Protocol Framework alone (hashlib's BLAKE2s and HMAC, python3-cryptography's
X25519 and ChaCha20-Poly1305), so the client and this peer cannot share a bug of the protocol
code. It is given every private key, so it computes what the initiator must send and checks it
byte for byte, then answers as the responder: the second handshake message, and the first
transport message it received sealed back in the other direction.

  noise_responder.py PROLOGUE_HEX INIT_STATIC INIT_EPHEMERAL RESP_STATIC RESP_EPHEMERAL PAYLOAD1_HEX

Listens on 127.0.0.1, prints the port, serves one connection whose messages carry the 2-byte
big-endian length prefix, then prints one JSON line (hex of each message and plaintext) and
exits 0, or exits 1 with the reason on standard error.
"""
import hashlib, hmac, json, socket, struct, sys
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

NAME = b"Noise_IK_25519_ChaChaPoly_BLAKE2s"


def pub(priv):
    return X25519PrivateKey.from_private_bytes(priv).public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)


def dh(priv, pub_bytes):
    return X25519PrivateKey.from_private_bytes(priv).exchange(X25519PublicKey.from_public_bytes(pub_bytes))


def hkdf(ck, ikm):
    temp = hmac.new(ck, ikm, hashlib.blake2s).digest()
    out1 = hmac.new(temp, b"\x01", hashlib.blake2s).digest()
    return out1, hmac.new(temp, out1 + b"\x02", hashlib.blake2s).digest()


class Cipher:
    def __init__(self, k):
        self.k, self.n = k, 0

    def _nonce(self):
        self.n += 1
        return b"\0\0\0\0" + struct.pack("<Q", self.n - 1)

    def seal(self, ad, p):
        return ChaCha20Poly1305(self.k).encrypt(self._nonce(), p, ad)

    def open(self, ad, c):
        return ChaCha20Poly1305(self.k).decrypt(self._nonce(), c, ad)


class Symmetric:
    def __init__(self, prologue, rs):
        self.h = hashlib.blake2s(NAME).digest()
        self.ck, self.c = self.h, None
        self.mix_hash(prologue)
        self.mix_hash(rs)

    def mix_hash(self, data):
        self.h = hashlib.blake2s(self.h + data).digest()

    def mix_key(self, ikm):
        self.ck, k = hkdf(self.ck, ikm)
        self.c = Cipher(k)

    def encrypt_and_hash(self, p):
        c = self.c.seal(self.h, p)
        self.mix_hash(c)
        return c

    def decrypt_and_hash(self, c):
        p = self.c.open(self.h, c)
        self.mix_hash(c)
        return p

    def split(self):
        k1, k2 = hkdf(self.ck, b"")
        return Cipher(k1), Cipher(k2)


def read_msg(conn):
    head = conn.recv(2, socket.MSG_WAITALL)
    n = struct.unpack(">H", head)[0]
    return conn.recv(n, socket.MSG_WAITALL)


def main():
    prologue, i_s, i_e, r_s, r_e, payload1 = (bytes.fromhex(a) for a in sys.argv[1:7])
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    conn.settimeout(20)
    out = {}

    # What the initiator must send: -> e, es, s, ss, payload.
    msg0 = read_msg(conn)
    init = Symmetric(prologue, pub(r_s))
    expect = pub(i_e)
    init.mix_hash(pub(i_e))
    init.mix_key(dh(i_e, pub(r_s)))
    expect += init.encrypt_and_hash(pub(i_s))
    init.mix_key(dh(i_s, pub(r_s)))

    # The responder's reading of it, from the bytes alone.
    resp = Symmetric(prologue, pub(r_s))
    re = msg0[:32]
    resp.mix_hash(re)
    resp.mix_key(dh(r_s, re))
    rs = resp.decrypt_and_hash(msg0[32:80])
    resp.mix_key(dh(r_s, rs))
    payload0 = resp.decrypt_and_hash(msg0[80:])
    expect += init.encrypt_and_hash(payload0)
    if msg0 != expect or rs != pub(i_s):
        sys.exit("noise_responder: the first message differs from the pattern's")
    out["msg0"], out["payload0"] = msg0.hex(), payload0.hex()

    # <- e, ee, se, payload.
    msg1 = pub(r_e)
    resp.mix_hash(pub(r_e))
    resp.mix_key(dh(r_e, re))
    resp.mix_key(dh(r_e, rs))
    msg1 += resp.encrypt_and_hash(payload1)
    conn.sendall(struct.pack(">H", len(msg1)) + msg1)
    out["msg1"] = msg1.hex()
    to_resp, to_init = resp.split()

    t0 = read_msg(conn)
    plain = to_resp.open(b"", t0)
    out["transport0"], out["plain0"] = t0.hex(), plain.hex()
    back = to_init.seal(b"", plain)
    conn.sendall(struct.pack(">H", len(back)) + back)
    out["transport1"] = back.hex()
    print(json.dumps(out), flush=True)


if __name__ == "__main__":
    main()
