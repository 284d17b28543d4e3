#!/usr/bin/env bash
# End-to-end checks of the loadable module with the real openssl command.
# Usage: openssl_cli_test.sh MODULE_DIR SECTION
# Each section stands alone, so that each is a test of its own with its own time-out. A check
# function ends with `return 0`: a last `check && fail` that finds nothing leaves a non-zero status,
# which set -e would take for a failure.
set -euo pipefail
# Only the module of the tree: neither the system's engines directory, where the package installs
# a kvengine.so, nor the system's openssl.cnf, which may load an installed engine of its own.
export OPENSSL_ENGINES=$1 OPENSSL_CONF=/dev/null
section=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Flips a bit of one byte of the file: a byte set to a fixed value may have held that value already.
damage_byte() {  # damage_byte FILE OFFSET
    local byte
    byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
    printf "\\x$(printf %02x $((byte ^ 0x10)))" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}
# In the sanitizer build the instrumented module needs its runtime preloaded into openssl only.
ossl() { LD_PRELOAD=${KV_OPENSSL_PRELOAD:-} openssl "$@"; }

head -c 100003 /dev/urandom >"$work/data"

expected_algorithms="gost89, gost89-cnt, gost89-cnt-12, gost89-cbc, gost89-ecb, kuznyechik-ecb, kuznyechik-cbc, \
kuznyechik-ofb, kuznyechik-cfb, kuznyechik-ctr, kuznyechik-ctr-acpkm, kuznyechik-ctr-acpkm-omac, magma-ecb, \
magma-cbc, magma-ofb, magma-cfb, magma-ctr, magma-ctr-acpkm, magma-ctr-acpkm-omac, md_gost94, md_gost12_256, \
md_gost12_512, gost-mac, gost-mac-12, kuznyechik-mac, magma-mac, rsaEncryption, id-ecPublicKey, gost2001, gost-mac, \
gost2012_256, gost2012_512, gost-mac-12, kuznyechik-mac, magma-mac"

check_listing() {
    listing=$(ossl engine -t -c kvengine)
    grep -q '(kvengine) Kestova engine' <<<"$listing" || fail "engine not listed: $listing"
    grep -q 'available' <<<"$listing" || fail "engine not available: $listing"
    grep -qF "[$expected_algorithms]" <<<"$listing" || fail "engine lists other algorithms: $listing"
    return 0
}

check_digests() {
    for pair in "md_gost12_256 --gost12-256" "md_gost12_512 --gost12-512" "md_gost94 --gost94-cryptopro"; do
        set -- $pair
        ours=$(ossl dgst -engine kvengine "-$1" -r "$work/data" 2>/dev/null | cut -d' ' -f1)
        theirs=$(rhash "$2" "$work/data" | cut -d' ' -f1)
        [ "$ours" = "$theirs" ] || fail "$1: engine $ours, rhash $theirs"
    done
    return 0
}

check_ciphers() {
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
    return 0
}

check_keys() {
    # GOST keys: made by the engine and read by GnuTLS, made by GnuTLS and used by the engine.
    # GnuTLS knows only the curves of nettle (CryptoPro-A and TC26 512-bit A), and calls
    # GOST R 34.10-2001 signatures broken unless allowed.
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
    damage_byte "$sig_bad" 7
    ossl dgst -engine kvengine -md_gost12_512 -verify "$work/gpub.pem" -signature "$sig_bad" "$work/data" >/dev/null 2>&1 \
        && fail "a damaged signature verifies"
    return 0
}

check_transport() {
    # Content keys transported to a GOST certificate in both formats, and a damaged wrapped key refused.
    key="$work/recipient-key.pem"
    ossl genpkey -engine kvengine -algorithm gost2012_256 -pkeyopt paramset:B -out "$key" 2>/dev/null \
        || fail "recipient key"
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
    damage_byte "$work/gkt.der" $((size - 3))
    ossl pkeyutl -engine kvengine -decrypt -inkey "$key" -in "$work/gkt.der" >/dev/null 2>&1 \
        && fail "a damaged key transport is accepted"
    return 0
}

# A peer key outside the group of G is refused by the agreement, whatever the UKM: the points of order
# 2 and 4 of the cofactor-4 curves (big-endian x:y, found from the curve equation) put in place of the
# point of a genuine peer key, which itself agrees from both sides.
order2_256=0100fe73f595ff158e974b44d478d9588744fe5c192ac47ea63075dce7a14aaa:0
order4_256=7f7f80c60535007538b45a5d95c39353bc5d80d1f36a9dc0ace7c5118c2f5977:\
81817dadf060fea055e2f0e73eb54604cae77d8a25c026bdf948b0cb5b71eeca
order2_512=9a628f975594ecefd89ba28a2539ffb79c8ab238aeed0851fa5c1abb02b80b44\
c6734501b83a011dd625cd0b5145091a6d9acd4b1f5c5b1e21b2b249ddfd1271:0
order4_512=b2ceb8345535898813b22ebaed63002431baa6e3a8897bd702d1f2a27ea3fa5d\
9cc65d7f23e2ff7114ed197a575d7b72c932995a7051d270ef26a6db1101748f:\
e793d763005f6367c4e973cf37d6ff936ad00b5506638c7af78a2818841410e7\
29ace782945701acc138b390f9e78da7a46833f0af0a88ad328c0b6eccfb9ba9
derive() {  # own key, peer key (DER), UKM, output
    ossl pkeyutl -derive -engine kvengine -inkey "$1" -peerkey "$2" -peerform DER -pkeyopt "ukmhex:$3" -out "$4" \
        2>/dev/null
}
# The DER of a public key with its point, which ends it (x || y little-endian), replaced.
replace_point() {  # DER in, DER out, coordinate size, x:y big-endian
    /usr/bin/python3 -I -c 'import sys
data, size = open(sys.argv[1], "rb").read(), int(sys.argv[3])
x, y = (int(v, 16) for v in sys.argv[4].split(":"))
open(sys.argv[2], "wb").write(data[:-2 * size] + x.to_bytes(size, "little") + y.to_bytes(size, "little"))' "$@"
}

check_agreement() {
    for spec in "gost2012_256 A 32 $order2_256 $order4_256" "gost2012_512 C 64 $order2_512 $order4_512"; do
        set -- $spec
        for role in own peer; do
            ossl genpkey -engine kvengine -algorithm "$1" -pkeyopt "paramset:$2" -out "$work/$role.pem" 2>/dev/null \
                && ossl pkey -engine kvengine -in "$work/$role.pem" -pubout -outform DER -out "$work/$role.der" \
                    2>/dev/null || fail "$1 $2: no $role key"
        done
        derive "$work/own.pem" "$work/peer.der" 0102030405060708 "$work/ours" \
            && derive "$work/peer.pem" "$work/own.der" 0102030405060708 "$work/theirs" \
            && cmp -s "$work/ours" "$work/theirs" || fail "$1 $2: a genuine peer does not agree"
        for point in "$4" "$5"; do
            replace_point "$work/peer.der" "$work/outside.der" "$3" "$point"
            for ukm in 0100000000000000 0200000000000000 0300000000000000 0400000000000000; do
                derive "$work/own.pem" "$work/outside.der" "$ukm" "$work/agreed" \
                    && fail "$1 $2: the peer point ${point:0:16}... agrees with UKM $ukm"
            done
        done
    done
    return 0
}

check_mac() {
    # A MAC key given on the command line: the published GOST 28147-89 IMIT example.
    printf '\xb5\xa1\xf0\xe3\xce\x2f\x02\x1d\x67\x61\x94\x34\x5c\x41\xe3\x6e' >"$work/imit"
    mac=$(ossl dgst -engine kvengine -mac gost-mac \
        -macopt hexkey:9d05b79e90cad00a2cdad22ef4e86f5cf5dc37681985b3bfaa18c1c3050a91a2 -r "$work/imit" 2>/dev/null \
        | cut -d' ' -f1)
    [ "$mac" = f81f08a3 ] || fail "gost-mac with -macopt: $mac"
    return 0
}

case $section in
    listing | digests | ciphers | keys | transport | agreement | mac) "check_$section" ;;
    *) echo "unknown section: $section"; exit 2 ;;
esac

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "the openssl command checks of $section passed"
