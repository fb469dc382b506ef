#!/bin/bash
# Makes the throw-away PKI of the HTTPS and TLS camera tests with the openssl CLI.
#
#   make_test_pki.sh OUTDIR [IP [WRONG_IP]]     (defaults 127.0.0.1 and 127.0.0.2)
#
# IP may be a comma-separated list: the certificates with a SAN then name every address in it (a camera
# that is moved by ForceIP keeps its certificate), and the CN-only ones the first.
# OUTDIR receives (keys unencrypted, certificates valid for two days):
#   ca.pem ca.key                  the test CA, which tests configure as the trust anchor
#   other-ca.pem                   a CA that signed nothing the simulators serve (an untrusted store)
#   camera.pem camera.key          signed by ca, SAN IP:<IP>
#   wrong-ip.pem wrong-ip.key      signed by ca, SAN IP:<WRONG_IP>
#   cn-only.pem cn-only.key        signed by ca, CN=<IP>, no SAN
#   cn-wrong.pem cn-wrong.key      signed by ca, CN=<WRONG_IP>, no SAN
#   rsa1024.pem rsa1024.key        signed by ca, RSA-1024 key, SAN IP:<IP>
#   self-signed.pem self-signed.key  self-signed, SAN IP:<IP>
#   login.key login-pub.pem        RSA-2048 key pair of the HXS password login
#   login-512.key login-512-pub.pem  an RSA key too small to accept
#   login-ec.key login-ec-pub.pem    a key that is not RSA
# and writes "complete" last, so that a reader can tell a finished set from one being made.
set -euo pipefail
out=${1:?usage: make_test_pki.sh OUTDIR [IP [WRONG_IP]]}
ip=${2:-127.0.0.1}
wrong=${3:-127.0.0.2}
days=2
san="IP:${ip//,/,IP:}"
first=${ip%%,*}
mkdir -p "$out"
cd "$out"
rm -f complete

ec_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
rsa_key() { openssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:$2" -out "$1" 2>/dev/null; }

make_ca() {
    ec_key "$1.key"
    openssl req -x509 -new -key "$1.key" -sha256 -days $days -subj "/CN=$2" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -out "$1.pem"
}

# leaf NAME SUBJECT EXTENSIONS (one extension per line; may be empty)
leaf() {
    local name=$1 subject=$2 ext=$3
    openssl req -new -key "$name.key" -subj "$subject" -out "$name.csr"
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n%s\n' \
        "$ext" >"$name.ext"
    openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -sha256 -days $days \
        -extfile "$name.ext" -out "$name.pem" 2>/dev/null
    rm -f "$name.csr" "$name.ext"
}

make_ca ca "Zembrak test CA"
make_ca other-ca "Zembrak untrusted test CA"
rm -f other-ca.key

ec_key camera.key && leaf camera "/CN=camera" "subjectAltName=$san"
ec_key wrong-ip.key && leaf wrong-ip "/CN=camera" "subjectAltName=IP:$wrong"
ec_key cn-only.key && leaf cn-only "/CN=$first" ""
ec_key cn-wrong.key && leaf cn-wrong "/CN=$wrong" ""
rsa_key rsa1024.key 1024 && leaf rsa1024 "/CN=camera" "subjectAltName=$san"

ec_key self-signed.key
openssl req -x509 -new -key self-signed.key -sha256 -days $days -subj "/CN=camera" \
    -addext "subjectAltName=$san" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,digitalSignature,keyCertSign" -out self-signed.pem

rsa_key login.key 2048 && openssl pkey -in login.key -pubout -out login-pub.pem
rsa_key login-512.key 512 && openssl pkey -in login-512.key -pubout -out login-512-pub.pem
ec_key login-ec.key && openssl pkey -in login-ec.key -pubout -out login-ec-pub.pem
rm -f ca.srl
echo "$ip $wrong" >complete
