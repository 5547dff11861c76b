"""The self-test written with Python's cryptography package, on the keys and
stored ciphertexts that write_peer_keys wrote to DIR. Same lines, same status.

Usage: python3 oaep_python.py DIR
"""

import sys
from pathlib import Path

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding


def main(directory: Path) -> int:
    oaep = padding.OAEP(mgf=padding.MGF1(algorithm=hashes.SHA1()), algorithm=hashes.SHA1(), label=None)
    message = (directory / "message.bin").read_bytes()
    failed = 0
    for index in range(3):
        key = serialization.load_pem_private_key((directory / f"key{index}.pem").read_bytes(), password=None)
        stored = (directory / f"stored{index}.bin").read_bytes()
        try:
            fresh = key.public_key().encrypt(message, oaep)
        except ValueError:
            fresh = b""
        if len(fresh) != len(stored):
            print("Encryption failed!")
            failed = 1
            continue
        try:
            ok = key.decrypt(fresh, oaep) == message
        except ValueError:
            ok = False
        if not ok:
            print("Decryption failed!")
            failed = 1
            continue
        if fresh == stored:
            print(f"Vector {index} passed!")
            continue
        try:
            ok = key.decrypt(stored, oaep) == message
        except ValueError:
            ok = False
        print("Encryption/decryption successful!" if ok else "Decryption failed!")
        failed |= 0 if ok else 1
    return failed


if __name__ == "__main__":
    sys.exit(main(Path(sys.argv[1])))
