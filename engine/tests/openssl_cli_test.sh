#!/usr/bin/env bash
# End-to-end checks of the loadable module with the real openssl command.
# Usage: openssl_cli_test.sh MODULE_DIR
set -euo pipefail
export OPENSSL_ENGINES=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# In the sanitizer build the instrumented module needs its runtime preloaded into openssl only.
ossl() { LD_PRELOAD=${KV_OPENSSL_PRELOAD:-} openssl "$@"; }

listing=$(ossl engine -t -c kvengine)
grep -q '(kvengine) Kestova engine' <<<"$listing" || fail "engine not listed: $listing"
grep -q 'available' <<<"$listing" || fail "engine not available: $listing"
expected="gost89, gost89-cnt, gost89-cnt-12, gost89-cbc, gost89-ecb, kuznyechik-ecb, kuznyechik-cbc, \
kuznyechik-ofb, kuznyechik-cfb, kuznyechik-ctr, kuznyechik-ctr-acpkm, kuznyechik-ctr-acpkm-omac, magma-ecb, \
magma-cbc, magma-ofb, magma-cfb, magma-ctr, magma-ctr-acpkm, magma-ctr-acpkm-omac, md_gost94, md_gost12_256, \
md_gost12_512, gost-mac, gost-mac-12, kuznyechik-mac, magma-mac, rsaEncryption, id-ecPublicKey, gost2001, gost-mac, \
gost2012_256, gost2012_512, gost-mac-12, kuznyechik-mac, magma-mac"
grep -qF "[$expected]" <<<"$listing" || fail "engine lists other algorithms: $listing"

head -c 100003 /dev/urandom >"$work/data"
for pair in "md_gost12_256 --gost12-256" "md_gost12_512 --gost12-512" "md_gost94 --gost94-cryptopro"; do
    set -- $pair
    ours=$(ossl dgst -engine kvengine "-$1" -r "$work/data" 2>/dev/null | cut -d' ' -f1)
    theirs=$(rhash "$2" "$work/data" | cut -d' ' -f1)
    [ "$ours" = "$theirs" ] || fail "$1: engine $ours, rhash $theirs"
done

key=$(openssl rand -hex 32)
for pair in "kuznyechik-cbc 16" "kuznyechik-ctr-acpkm 8" "magma-ctr 4" "magma-cfb 8" "gost89 8" "gost89-cnt 8" \
            "gost28147-paramset_z-ecb 0"; do
    set -- $pair
    iv=()
    [ "$2" -gt 0 ] && iv=(-iv "$(openssl rand -hex "$2")")
    ossl enc -engine kvengine "-$1" -K "$key" "${iv[@]}" -in "$work/data" -out "$work/sealed" 2>/dev/null \
        || fail "$1: encryption failed"
    ossl enc -d -engine kvengine "-$1" -K "$key" "${iv[@]}" -in "$work/sealed" -out "$work/opened" 2>/dev/null \
        || fail "$1: decryption failed"
    cmp -s "$work/data" "$work/opened" || fail "$1: the file does not round-trip"
    cmp -s "$work/data" "$work/sealed" && fail "$1: the file was not encrypted"
done

# GOST keys: made by the engine and read by GnuTLS, made by GnuTLS and used by the engine. GnuTLS
# knows only the curves of nettle (CryptoPro-A and TC26 512-bit A), and calls GOST R 34.10-2001 signatures broken unless allowed.
printf 'cn = kvengine test\nca\ncert_signing_key\nexpiration_days = 30\n' >"$work/template"
for spec in "gost2012_256 B STREEBOG-256 md_gost12_256" "gost2012_512 A STREEBOG-512 md_gost12_512" \
            "gost2001 A GOSTR341194 md_gost94"; do
    set -- $spec
    key="$work/$1-$2.pem"
    ossl genpkey -engine kvengine -algorithm "$1" -pkeyopt "paramset:$2" -out "$key" 2>/dev/null \
        || fail "$1 $2: genpkey failed"
    certtool --key-info --infile "$key" >"$work/info" 2>&1 || fail "$1 $2: certtool cannot read the key"
    ours=$(ossl pkey -engine kvengine -in "$key" -text -noout 2>/dev/null | sed -n 's/^Private key: //p' | tr A-F a-f)
    theirs=$(sed -n '/^private key:/,/^$/p' "$work/info" | tail -n +2 | tr -d ' \t:\n' | sed 's/^00*//')
    [ -n "$ours" ] && [ "$ours" = "$theirs" ] || fail "$1 $2: private key $ours, certtool read $theirs"
    ossl pkey -engine kvengine -in "$key" -text -noout 2>/dev/null | grep -q '^Parameter set: ' \
        || fail "$1 $2: the printed key names no parameter set"
    ossl dgst -engine kvengine "-$4" -sign "$key" -out "$work/sig" "$work/data" 2>/dev/null || fail "$1 $2: sign failed"
    ossl pkey -engine kvengine -in "$key" -pubout -out "$work/pub.pem" 2>/dev/null || fail "$1 $2: pubout failed"
    ossl dgst -engine kvengine "-$4" -verify "$work/pub.pem" -signature "$work/sig" "$work/data" >/dev/null 2>&1 \
        || fail "$1 $2: verify failed"
    ossl req -engine kvengine -x509 -new -key "$key" -subj "/CN=kvengine $1" -days 30 "-$4" \
        -out "$work/cert.pem" 2>/dev/null || fail "$1 $2: req -x509 failed"
    allow=()
    [ "$1" = gost2001 ] && allow=(--verify-allow-broken)
    certtool --verify "${allow[@]}" --load-ca-certificate "$work/cert.pem" --infile "$work/cert.pem" 2>&1 \
        | grep -q 'Verified. The certificate is trusted' || fail "$1 $2: certtool does not verify our certificate"
done
for type in gost12-256 gost12-512; do
    key="$work/gnutls-$type.pem"
    certtool --generate-privkey --key-type "$type" --outfile "$key" 2>/dev/null || fail "$type: certtool keygen"
    certtool --generate-self-signed --load-privkey "$key" --template "$work/template" --outfile "$work/gcert.pem" \
        2>/dev/null || fail "$type: certtool certificate"
    ossl verify -engine kvengine -CAfile "$work/gcert.pem" "$work/gcert.pem" 2>/dev/null | grep -q ': OK$' \
        || fail "$type: openssl verify refuses the GnuTLS certificate"
    md=md_gost12_256
    [ "$type" = gost12-512 ] && md=md_gost12_512
    ossl dgst -engine kvengine "-$md" -sign "$key" -out "$work/sig" "$work/data" 2>/dev/null \
        || fail "$type: the engine cannot sign with a GnuTLS key"
    ossl x509 -engine kvengine -in "$work/gcert.pem" -pubkey -noout -out "$work/gpub.pem" 2>/dev/null \
        || fail "$type: no public key from the GnuTLS certificate"
    ossl dgst -engine kvengine "-$md" -verify "$work/gpub.pem" -signature "$work/sig" "$work/data" >/dev/null 2>&1 \
        || fail "$type: signature with the GnuTLS key does not verify against its certificate"
done
sig_bad="$work/sig.bad"
cp "$work/sig" "$sig_bad"
printf '\x01' | dd of="$sig_bad" bs=1 seek=7 conv=notrunc 2>/dev/null
ossl dgst -engine kvengine -md_gost12_512 -verify "$work/gpub.pem" -signature "$sig_bad" "$work/data" >/dev/null 2>&1 \
    && fail "a damaged signature verifies"

# Content keys transported to a GOST certificate in both formats, and a damaged wrapped key refused.
key="$work/gost2012_256-B.pem"
ossl req -engine kvengine -x509 -new -key "$key" -subj "/CN=recipient" -days 30 -md_gost12_256 \
    -out "$work/recipient.pem" 2>/dev/null || fail "recipient certificate"
for pair in "gost89 -" "kuznyechik-ctr-acpkm cipher:kuznyechik" "magma-ctr-acpkm cipher:magma"; do
    set -- $pair
    opts=()
    [ "$2" != - ] && opts=(-keyopt "$2")
    ossl cms -encrypt -engine kvengine -binary -in "$work/data" "-$1" -outform DER -out "$work/env.der" \
        -recip "$work/recipient.pem" "${opts[@]}" 2>/dev/null || fail "cms -encrypt $1"
    ossl cms -decrypt -engine kvengine -binary -inform DER -in "$work/env.der" -inkey "$key" \
        -recip "$work/recipient.pem" -out "$work/opened" 2>/dev/null || fail "cms -decrypt $1"
    cmp -s "$work/data" "$work/opened" || fail "cms $1: the content does not round-trip"
done
ossl pkeyutl -engine kvengine -encrypt -pubin -inkey <(ossl pkey -engine kvengine -in "$key" -pubout 2>/dev/null) \
    -in <(head -c 32 /dev/urandom) -out "$work/gkt.der" 2>/dev/null || fail "pkeyutl -encrypt"
size=$(stat -c %s "$work/gkt.der")
printf '\x10' | dd of="$work/gkt.der" bs=1 seek=$((size - 3)) conv=notrunc 2>/dev/null
ossl pkeyutl -engine kvengine -decrypt -inkey "$key" -in "$work/gkt.der" >/dev/null 2>&1 \
    && fail "a damaged key transport is accepted"

# A MAC key given on the command line: the published GOST 28147-89 IMIT example.
printf '\xb5\xa1\xf0\xe3\xce\x2f\x02\x1d\x67\x61\x94\x34\x5c\x41\xe3\x6e' >"$work/imit"
mac=$(ossl dgst -engine kvengine -mac gost-mac \
    -macopt hexkey:9d05b79e90cad00a2cdad22ef4e86f5cf5dc37681985b3bfaa18c1c3050a91a2 -r "$work/imit" 2>/dev/null \
    | cut -d' ' -f1)
[ "$mac" = f81f08a3 ] || fail "gost-mac with -macopt: $mac"

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all openssl command checks passed"
