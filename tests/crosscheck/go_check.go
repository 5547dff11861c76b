// The vectors against Go's crypto/rsa, which is Go's own code: a Go program
// links no libcrypto (the check below makes sure). One pass over the
// vectors the build exported from the data file: the private key is n, e,
// d and the primes as stored, the stored ciphertext must decrypt to the
// test message, and EncryptOAEP reading the recipe's seed from its random
// io.Reader must make the stored ciphertext again.
//
// Go 1.24 and later refuse keys under 1024 bits unless GODEBUG has
// rsa1024min=0, which the test sets.
//
// Usage: go_check VECTORS_JSON
package main

import (
	"bytes"
	"crypto/rand"
	"crypto/rsa"
	"crypto/sha1"
	"encoding/hex"
	"encoding/json"
	"fmt"
	"io/ioutil"
	"math/big"
	"os"
	"path/filepath"
	"runtime"
	"strings"
)

type vector struct {
	Modulus          string `json:"modulus"`
	PublicExponent   string `json:"publicExponent"`
	PrivateExponent  string `json:"privateExponent"`
	Prime1           string `json:"prime1"`
	Prime2           string `json:"prime2"`
	StoredCiphertext string `json:"stored_ciphertext"`
}

type vectors struct {
	Message  string   `json:"message"`
	OAEPSeed string   `json:"oaep_seed"`
	Vectors  []vector `json:"vectors"`
}

func integer(text string) *big.Int {
	n, ok := new(big.Int).SetString(text, 16)
	if !ok {
		panic("not a hex number: " + text)
	}
	return n
}

func decoded(text string) []byte {
	b, err := hex.DecodeString(text)
	if err != nil {
		panic(err)
	}
	return b
}

// Hands out the recipe's seed once per encryption: a read of any other
// size fails.
type recipeSeed struct{ seed []byte }

func (r recipeSeed) Read(p []byte) (int, error) {
	if len(p) != len(r.seed) {
		return 0, fmt.Errorf("a request for %d random bytes, not the OAEP seed's %d", len(p), len(r.seed))
	}
	return copy(p, r.seed), nil
}

func mappedLibcrypto() []string {
	maps, err := ioutil.ReadFile("/proc/self/maps")
	if err != nil {
		return []string{"/proc/self/maps unreadable: " + err.Error()}
	}
	var found []string
	for _, line := range strings.Split(string(maps), "\n") {
		fields := strings.Fields(line)
		if len(fields) > 0 && strings.HasPrefix(filepath.Base(fields[len(fields)-1]), "libcrypto.so") {
			found = append(found, fields[len(fields)-1])
		}
	}
	return found
}

func main() {
	raw, err := ioutil.ReadFile(os.Args[1])
	if err != nil {
		fmt.Println(err)
		os.Exit(1)
	}
	var data vectors
	if err := json.Unmarshal(raw, &data); err != nil {
		fmt.Println(err)
		os.Exit(1)
	}
	message, seed := decoded(data.Message), decoded(data.OAEPSeed)
	fmt.Printf("cross-check implementation: Go crypto/rsa %s\n", runtime.Version())

	var failures []string
	for i, v := range data.Vectors {
		before := len(failures)
		stored := decoded(v.StoredCiphertext)
		public := rsa.PublicKey{N: integer(v.Modulus), E: int(integer(v.PublicExponent).Int64())}
		key := &rsa.PrivateKey{PublicKey: public, D: integer(v.PrivateExponent),
			Primes: []*big.Int{integer(v.Prime1), integer(v.Prime2)}}
		key.Precompute()
		plain, err := rsa.DecryptOAEP(sha1.New(), rand.Reader, key, stored, nil)
		if err != nil {
			failures = append(failures, fmt.Sprintf("vector %d: decryption failed: %v", i, err))
		} else if !bytes.Equal(plain, message) {
			failures = append(failures, fmt.Sprintf("vector %d: decrypts to %x, not the test message", i, plain))
		}
		again, err := rsa.EncryptOAEP(sha1.New(), recipeSeed{seed}, &public, message, nil)
		if err != nil {
			failures = append(failures, fmt.Sprintf("vector %d: encryption failed: %v", i, err))
		} else if !bytes.Equal(again, stored) {
			failures = append(failures, fmt.Sprintf("vector %d: the recipe's seed makes %x, not the stored ciphertext", i, again))
		}
		if len(failures) == before {
			fmt.Printf("vector %d: agrees\n", i)
		} else {
			fmt.Printf("vector %d: differs\n", i)
		}
	}
	if mapped := mappedLibcrypto(); len(mapped) > 0 {
		failures = append(failures, "libcrypto is mapped into this process ("+strings.Join(mapped, ", ")+"): it may have done the RSA")
	}
	for _, f := range failures {
		fmt.Println(f)
	}
	if len(failures) > 0 {
		os.Exit(1)
	}
	fmt.Printf("Go crypto/rsa agrees on all %d vectors; no libcrypto mapped\n", len(data.Vectors))
}
