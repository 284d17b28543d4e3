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
for name in md_gost94 md_gost12_256 md_gost12_512; do
    grep -q "$name" <<<"$listing" || fail "digest $name not listed"
done

head -c 100003 /dev/urandom >"$work/data"
for pair in "md_gost12_256 --gost12-256" "md_gost12_512 --gost12-512" "md_gost94 --gost94-cryptopro"; do
    set -- $pair
    ours=$(ossl dgst -engine kvengine "-$1" -r "$work/data" 2>/dev/null | cut -d' ' -f1)
    theirs=$(rhash "$2" "$work/data" | cut -d' ' -f1)
    [ "$ours" = "$theirs" ] || fail "$1: engine $ours, rhash $theirs"
done

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all openssl command checks passed"
