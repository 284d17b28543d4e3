#!/usr/bin/env bash
# Token keys through the loadable module with the real openssl command, as users configure it:
# openssl.cnf names the module and its "pkcs11_path", keys are "pkcs11:" URIs on a SoftHSM2 token,
# and every result is checked by openssl's own software keys; random numbers come from the
# project's test token module.
# Usage: openssl_token_cli_test.sh MODULE_PATH TEST_TOKEN_MODULE_PATH
set -euo pipefail
# openssl's own software keys never read the system's openssl.cnf, which may load an installed engine.
export OPENSSL_CONF=/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# In the sanitizer build the instrumented module needs its runtime preloaded into openssl only.
ossl() { LD_PRELOAD=${KV_OPENSSL_PRELOAD:-} OPENSSL_CONF="$work/openssl.cnf" openssl "$@"; }

mkdir "$work/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$work/tokens" >"$work/softhsm2.conf"
export SOFTHSM2_CONF="$work/softhsm2.conf"
pin=135790
softhsm2-util --init-token --free --label cli --so-pin 24680246 --pin "$pin" >/dev/null
cat >"$work/openssl.cnf" <<CONF
openssl_conf = conf
[conf]
engines = engines
[engines]
kvengine = kv
[kv]
dynamic_path = $1
pkcs11_path = /usr/lib/softhsm/libsofthsm2.so
CONF

# Software key pairs, imported onto the token; the software halves check what the token does.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/rsa.pem" 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$work/ec.pem" 2>/dev/null
for key in rsa ec; do
    openssl pkcs8 -topk8 -nocrypt -in "$work/$key.pem" -out "$work/$key.p8"
    openssl pkey -in "$work/$key.pem" -pubout -out "$work/$key.pub"
    softhsm2-util --import "$work/$key.p8" --token cli --label "$key" --id "0$((${#key}))" --pin "$pin" >/dev/null
done
uri="pkcs11:token=cli;object=rsa"
head -c 5000 /dev/urandom >"$work/data"
openssl dgst -sha256 -binary "$work/data" >"$work/digest"

# A public key needs no PIN.
ossl pkey -engine kvengine -inform engine -pubin -in "$uri" -pubout -out "$work/token.pub" 2>"$work/err" \
    || fail "public key: $(cat "$work/err")"
cmp -s "$work/token.pub" "$work/rsa.pub" || fail "the token's public key is not the imported one"

# The PIN in the URI, in a file with and without its line end.
echo "$pin" >"$work/pin-lf"
printf '%s' "$pin" >"$work/pin-bare"
printf '%s\r\n' "$pin" >"$work/pin-crlf"
for query in "pin-value=$pin" "pin-source=file:$work/pin-lf" "pin-source=file:$work/pin-bare" \
             "pin-source=file:$work/pin-crlf"; do
    rm -f "$work/sig"
    ossl pkeyutl -sign -engine kvengine -keyform engine -inkey "$uri?$query" -in "$work/digest" \
        -pkeyopt digest:sha256 -out "$work/sig" 2>"$work/err" || fail "sign with $query: $(cat "$work/err")"
    openssl pkeyutl -verify -pubin -inkey "$work/rsa.pub" -in "$work/digest" -sigfile "$work/sig" \
        -pkeyopt digest:sha256 >/dev/null 2>&1 || fail "the signature made with $query does not verify"
done
# A wrong PIN is reported by its reason and never printed.
if ossl pkeyutl -sign -engine kvengine -keyform engine -inkey "$uri?pin-value=97531" -in "$work/digest" \
    -out "$work/sig" >"$work/out" 2>&1; then
    fail "a wrong PIN signed"
fi
grep -q pkcs11_pin_incorrect "$work/out" || fail "a wrong PIN is not reported: $(cat "$work/out")"
# (openssl itself repeats the URI it was given; the engine's own errors never hold the PIN.)
grep ERR_XTENG_error "$work/out" | grep -q 97531 && fail "the wrong PIN was printed"

# A certificate request signed on the token.
ossl req -new -engine kvengine -keyform engine -key "$uri?pin-value=$pin" -subj "/CN=token key" \
    -out "$work/req.pem" 2>"$work/err" || fail "req: $(cat "$work/err")"
openssl req -verify -noout -in "$work/req.pem" 2>/dev/null || fail "the request's signature does not verify"
openssl req -in "$work/req.pem" -pubkey -noout | cmp -s - "$work/rsa.pub" || fail "the request holds another key"

# Decryption on the token of what openssl encrypted, PKCS#1 and OAEP.
printf 'session key 0123456789abcdef' >"$work/secret"
for padding in pkcs1 oaep; do
    openssl pkeyutl -encrypt -pubin -inkey "$work/rsa.pub" -pkeyopt "rsa_padding_mode:$padding" -in "$work/secret" \
        -out "$work/sealed"
    ossl pkeyutl -decrypt -engine kvengine -keyform engine -inkey "$uri?pin-value=$pin" \
        -pkeyopt "rsa_padding_mode:$padding" -in "$work/sealed" -out "$work/opened" 2>"$work/err" \
        || fail "decrypt $padding: $(cat "$work/err")"
    cmp -s "$work/secret" "$work/opened" || fail "decrypt $padding gave other bytes"
done

# ECDSA with the EC key (ECDH on the token is checked by the unit tests: imported keys cannot derive).
ecuri="pkcs11:token=cli;object=ec?pin-value=$pin"
ossl dgst -sha256 -engine kvengine -keyform engine -sign "$ecuri" -out "$work/ecsig" "$work/data" 2>"$work/err" \
    || fail "ECDSA: $(cat "$work/err")"
openssl dgst -sha256 -verify "$work/ec.pub" -signature "$work/ecsig" "$work/data" >/dev/null 2>&1 \
    || fail "the ECDSA signature does not verify"

# A private key that lives on the token is never written out, in either form.
for key in rsa ec; do
    for form in "" -traditional; do
        rm -f "$work/exported.pem"
        if ossl pkey -engine kvengine -inform engine -in "pkcs11:token=cli;object=$key?pin-value=$pin" $form \
            -out "$work/exported.pem" >"$work/out" 2>&1; then
            fail "the $key token key was exported ${form:-as PKCS#8}"
        fi
        grep -q "PRIVATE KEY" "$work/exported.pem" 2>/dev/null && fail "a private $key key was written ${form:-as PKCS#8}"
    done
done

# Random numbers of a token through "openssl rand": the test token repeats its pattern. The module
# draws random numbers of its own while it is loaded, before "enable_rand" is read.
mkdir "$work/rng" "$work/rng/state"
cp "$2" "$work/rng/token.so"
echo "$work/rng/state" >"$work/rng/token.so.state"
echo '{"label": "rng", "serial": "rng", "user_pin": "12345678", "random_pattern": {"hex": "a55a0f"}}' \
    >"$work/rng/state/0.json"
cat >"$work/rng/openssl.cnf" <<CONF
openssl_conf = conf
[conf]
engines = engines
[engines]
kvengine = kv
[kv]
dynamic_path = $1
pkcs11_path = $work/rng/token.so
rand_token = pkcs11:token=rng
enable_rand = yes
CONF
random=$(LD_PRELOAD=${KV_OPENSSL_PRELOAD:-} OPENSSL_CONF="$work/rng/openssl.cnf" openssl rand -engine kvengine \
    -hex 7 2>"$work/err") || fail "openssl rand: $(cat "$work/err")"
[ "$random" = a55a0fa55a0fa5 ] || fail "openssl rand gave $random, not the token's bytes"

# A "pkcs11_path" that names no loadable module leaves the engine unavailable, and says why.
sed "s|^pkcs11_path = .*|pkcs11_path = $work/no-such-module.so|" "$work/openssl.cnf" >"$work/missing.cnf"
LD_PRELOAD=${KV_OPENSSL_PRELOAD:-} OPENSSL_CONF="$work/missing.cnf" openssl engine -tt kvengine >"$work/out" 2>&1
grep -q "\[ available \]" "$work/out" && fail "an engine without its module is reported available"
grep -q "pkcs11_path \"$work/no-such-module.so\".*cannot open shared object file" "$work/out" \
    || fail "the refusal does not name the path and the loader's message: $(cat "$work/out")"

[ "$failures" -eq 0 ] && echo "all token command checks passed"
exit "$failures"
