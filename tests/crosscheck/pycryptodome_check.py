#!/usr/bin/python3
"""The vectors against PyCryptodome (python3-pycryptodome, module Cryptodome).

One pass over the vectors the build exported from the data file: the
private key is built from n, e and d alone (PyCryptodome factors n), the
stored ciphertext must decrypt to the test message, and OAEP encryption
with a randfunc that gives the recipe's seed must make the stored
ciphertext again. Then no libcrypto may be mapped into this process.

Usage: pycryptodome_check.py VECTORS_JSON
"""
import json
import sys

try:
    import Cryptodome
    from Cryptodome.Cipher import PKCS1_OAEP
    from Cryptodome.Hash import SHA1
    from Cryptodome.PublicKey import RSA
except ImportError as missing:
    print(f"skipped: PyCryptodome cannot be imported ({missing}); "
          "install python3-pycryptodome: tools/host/install-packages crosscheck")
    sys.exit(0)


def integer(text):
    return int(text, 16)


def mapped_libcrypto():
    with open("/proc/self/maps", encoding="ascii") as maps:
        return sorted({line.split()[-1] for line in maps
                       if line.split()[-1].rsplit("/", 1)[-1].startswith("libcrypto.so")})


def main():
    with open(sys.argv[1], encoding="ascii") as f:
        data = json.load(f)
    message = bytes.fromhex(data["message"])
    seed = bytes.fromhex(data["oaep_seed"])
    print(f"cross-check implementation: PyCryptodome {Cryptodome.__version__}")

    def recipe_seed(size):
        if size != len(seed):
            raise ValueError(f"a request for {size} random bytes, not the OAEP seed's {len(seed)}")
        return seed

    failures = []
    for index, v in enumerate(data["vectors"]):
        before = len(failures)
        stored = bytes.fromhex(v["stored_ciphertext"])
        n, e, d = integer(v["modulus"]), integer(v["publicExponent"]), integer(v["privateExponent"])
        try:
            key = RSA.construct((n, e, d))
            plain = PKCS1_OAEP.new(key, hashAlgo=SHA1).decrypt(stored)
            if plain != message:
                failures.append(f"vector {index}: decrypts to {plain.hex()}, not the test message")
        except (ValueError, TypeError) as error:
            failures.append(f"vector {index}: decryption failed: {error}")
        try:
            public = RSA.construct((n, e))
            again = PKCS1_OAEP.new(public, hashAlgo=SHA1, randfunc=recipe_seed).encrypt(message)
            if again != stored:
                failures.append(f"vector {index}: the recipe's seed makes {again.hex()}, not the stored ciphertext")
        except (ValueError, TypeError) as error:
            failures.append(f"vector {index}: encryption failed: {error}")
        print(f"vector {index}: {'agrees' if len(failures) == before else 'differs'}")

    mapped = mapped_libcrypto()
    if mapped:
        failures.append(f"libcrypto is mapped into this process ({', '.join(mapped)}): "
                        "it may have done the RSA")
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print(f"PyCryptodome agrees on all {len(data['vectors'])} vectors; no libcrypto mapped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
