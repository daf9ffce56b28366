#!/bin/sh
# Remakes the seeds of nv_sign_fuzz (the first byte picks the reader, see sign_fuzz.cpp).
# The Ed25519 key is RFC 8032's first test key, public knowledge: no real key is a seed.
set -e
cd "$(dirname "$0")/seeds"
t=$(mktemp -d)
echo 302e020100300506032b6570042204209d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60 \
  | xxd -r -p > "$t/k.der"
openssl pkey -inform DER -in "$t/k.der" -out "$t/k.pem"
openssl pkey -in "$t/k.pem" -pubout -out "$t/p.pem"
{ printf '\000'; cat "$t/p.pem"; } > public_pem
{ printf '\001'; cat "$t/k.pem"; } > private_pem
# The signature of the empty message under that key.
{ printf '\002'; echo e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b | xxd -r -p; } > rfc8032_empty_message_signature
{ printf '\003'; head -c 96 /dev/urandom; } > raw_key_and_signature
{ printf '\000'; openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 | openssl pkey -pubout; } > ec_public_pem
rm -r "$t"
