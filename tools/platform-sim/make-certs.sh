#!/usr/bin/env bash
# Makes a test certificate set for the platform stand-in and the service:
#   box.crt/box.key          the test CA (the platform's "box" CA)
#   app.crt/app.key          the application's certificate (signed by the CA,
#                            subject serialNumber "corvane.app.devaddrix") and key
#   gateway.crt/gateway.key  the gateway's server certificate (DNS:localhost)
#   phone.crt/phone.key      the phones' server certificate (IP:127.0.0.1, DNS:localhost)
#
# usage: make-certs.sh OUTDIR [ed25519|rsa|rsa-pkcs1]
#   The second argument picks the application key: Ed25519 (default), RSA 2048
#   in PKCS #8 form ("PRIVATE KEY") or in PKCS #1 form ("RSA PRIVATE KEY").
#   The CA and the server keys are EC P-256.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 OUTDIR [ed25519|rsa|rsa-pkcs1]" >&2
  exit 2
fi
out=$1
kind=${2:-ed25519}
case "$kind" in
  ed25519|rsa|rsa-pkcs1) ;;
  *) echo "$0: unknown key type '$kind' (ed25519, rsa or rsa-pkcs1)" >&2; exit 2 ;;
esac

mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
serial() { echo "0x$(openssl rand -hex 8)"; }

ec_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

# The CA.
ec_key "$out/box.key"
openssl req -x509 -new -key "$out/box.key" -sha256 -days 3650 -set_serial "$(serial)" \
  -subj "/O=addrix test/CN=addrix test box CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign,digitalSignature" \
  -addext "subjectKeyIdentifier=hash" \
  -out "$out/box.crt"

# issue NAME SUBJECT EXTENSIONS: signs NAME.key's request with the CA.
issue() {
  local name=$1 subject=$2 ext=$3
  printf '%b\n' "$ext" > "$work/$name.ext"
  openssl req -new -key "$out/$name.key" -subj "$subject" -out "$work/$name.csr"
  openssl x509 -req -in "$work/$name.csr" -CA "$out/box.crt" -CAkey "$out/box.key" \
    -set_serial "$(serial)" -days 3650 -sha256 -extfile "$work/$name.ext" \
    -out "$out/$name.crt" 2>/dev/null
}

leaf_ext="basicConstraints=critical,CA:FALSE\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid:always"

# The application's key and certificate.
case "$kind" in
  ed25519) openssl genpkey -algorithm ED25519 -out "$out/app.key" ;;
  rsa) openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$out/app.key" 2>/dev/null ;;
  rsa-pkcs1)
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/app.pk8" 2>/dev/null
    openssl pkey -in "$work/app.pk8" -traditional -out "$out/app.key"
    ;;
esac
issue app "/O=addrix test/CN=addrix test app/serialNumber=corvane.app.devaddrix" \
  "$leaf_ext\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=clientAuth"

# The servers.
ec_key "$out/gateway.key"
issue gateway "/O=addrix test/CN=addrix test gateway" \
  "$leaf_ext\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost"
ec_key "$out/phone.key"
issue phone "/O=addrix test/CN=addrix test phone" \
  "$leaf_ext\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost"

chmod 600 "$out"/*.key
echo "certificates ($kind application key) written to $out"
