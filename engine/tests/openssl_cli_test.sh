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
md_gost12_512, gost-mac, gost-mac-12, kuznyechik-mac, magma-mac"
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

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all openssl command checks passed"
