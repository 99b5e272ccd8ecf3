#!/bin/sh
# sign_fixture.sh <unsigned dll> <folder>: a throwaway CA and a code-signing
# certificate it issues, made afresh in <folder> (in the build tree: no key
# is ever kept in the source tree), and <folder>/signed.dll, the DLL signed
# with them (Authenticode, SHA-256). ca.der is the CA for a test to trust.
set -eu
unsigned=$(realpath "$1")
folder=$2
rm -rf "$folder"
mkdir -p "$folder"
cd "$folder"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 \
  -subj "/CN=Quillmere Doctor Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
  -subj "/CN=Quillmere Doctor Test Signer" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
  >signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 3650 \
  -extfile signer.ext -out signer.pem 2>/dev/null
openssl x509 -in ca.pem -outform DER -out ca.der
osslsigncode sign -certs signer.pem -key signer.key -h sha256 -in "$unsigned" -out signed.dll \
  >/dev/null
osslsigncode verify -CAfile ca.pem -in signed.dll >/dev/null
