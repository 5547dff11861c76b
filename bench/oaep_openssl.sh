#!/bin/sh
# The self-test done with the openssl command-line tool, on the keys and
# stored ciphertexts that write_peer_keys wrote to DIR. Same lines, same status.
# Usage: oaep_openssl.sh DIR
dir=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
oaep() { openssl pkeyutl "$1" -inkey "$2" -pkeyopt rsa_padding_mode:oaep -in "$3" -out "$4" 2>/dev/null; }
for i in 0 1 2; do
    key=$dir/key$i.pem
    stored=$dir/stored$i.bin
    if ! oaep -encrypt "$key" "$dir/message.bin" "$tmp/fresh" ||
        [ "$(wc -c <"$tmp/fresh")" -ne "$(wc -c <"$stored")" ]; then
        echo "Encryption failed!"; failed=1; continue
    fi
    if ! oaep -decrypt "$key" "$tmp/fresh" "$tmp/plain" || ! cmp -s "$tmp/plain" "$dir/message.bin"; then
        echo "Decryption failed!"; failed=1; continue
    fi
    if cmp -s "$tmp/fresh" "$stored"; then
        echo "Vector $i passed!"; continue
    fi
    if oaep -decrypt "$key" "$stored" "$tmp/plain" && cmp -s "$tmp/plain" "$dir/message.bin"; then
        echo "Encryption/decryption successful!"
    else
        echo "Decryption failed!"; failed=1
    fi
done
exit $failed
