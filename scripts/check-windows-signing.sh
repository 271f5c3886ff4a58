#!/usr/bin/env bash
# Signing the Windows build with a throwaway certificate made here: the
# build packaged again and signed from a PKCS#12 file with a password
# (scripts/package-windows.sh with RELAYCARD_SIGN_*), every signature
# verified against that certificate (both programs, the uninstaller inside
# the installer, the installer) and refused against another, the zip holding the signed programs; then the signatures
# removed, which must give back the unsigned build's bytes. A PEM certificate
# and key sign a copy of the CLI the same way, once with a time stamp from a
# throwaway time-stamp server. The unsigned build itself must
# carry no signature. Last, the signed installer is run under Wine.
#   scripts/check-windows-signing.sh [WINDOWS_BUILD]   (default build-windows; needs `make windows`)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
winbuild=$(realpath -m "${1:-build-windows}")
version=$(sed -n 's/^project(relaycard VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
unsigned=$winbuild/dist
setup=relaycard-setup-$version.exe
zip=relaycard-$version-windows.zip
for f in "$unsigned/relaycard.exe" "$unsigned/relaycard-cli.exe" "$unsigned/$setup" "$unsigned/$zip" "$winbuild/uninstall.exe"; do
  [ -f "$f" ] || { echo "check-windows-signing: $f is missing (make windows)" >&2; exit 1; }
done

fail() { echo "check-windows-signing: FAILED: $*" >&2; exit 1; }
say() { echo "check-windows-signing: $*"; }
work=$winbuild/signing-check
rm -rf "$work"
mkdir -p "$work/keys"
keys=$work/keys

make_signer() {  # NAME: a self-signed code-signing certificate and its key, a day long
  openssl req -x509 -newkey rsa:3072 -nodes -days 1 -subj "/CN=relaycard CI throwaway signer $1" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$keys/$1.key" -out "$keys/$1.pem" 2>/dev/null
}
make_signer ci
make_signer other
password='throwaway pass phrase'
openssl pkcs12 -export -in "$keys/ci.pem" -inkey "$keys/ci.key" -out "$keys/ci.p12" -passout "pass:$password"

verify() {  # FILE: signed by the CI certificate, and by no other
  osslsigncode verify -CAfile "$keys/ci.pem" -in "$1" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log" >&2; fail "$(basename "$1"): the signature does not verify"; }
  grep -q "Subject: /CN=relaycard CI throwaway signer ci" "$work/verify.log" ||
    fail "$(basename "$1"): not signed by the CI certificate"
  ! osslsigncode verify -CAfile "$keys/other.pem" -in "$1" >/dev/null 2>&1 ||
    fail "$(basename "$1"): verifies against a certificate that did not sign it"
}
unsign() {  # FILE UNSIGNED: removing the signature gives UNSIGNED back
  osslsigncode remove-signature -in "$1" -out "$work/stripped.exe" >/dev/null 2>&1 ||
    fail "$(basename "$1"): the signature could not be removed"
  cmp -s "$work/stripped.exe" "$2" || fail "$(basename "$1") without its signature differs from the unsigned build's"
  rm -f "$work/stripped.exe"
}

for f in relaycard.exe relaycard-cli.exe "$setup"; do
  ! osslsigncode verify -CAfile "$keys/ci.pem" -in "$unsigned/$f" >/dev/null 2>&1 || fail "the unsigned $f is signed"
done

started=$SECONDS
RELAYCARD_SIGN_PKCS12=$keys/ci.p12 RELAYCARD_SIGN_PASSWORD=$password \
  bash "$repo/scripts/package-windows.sh" "$winbuild" "$work" >"$work/build.log" 2>&1 ||
  { tail -n 30 "$work/build.log" >&2; fail "the signed build failed"; }
signed=$work/dist
say "packaged and signed (PKCS#12) in $((SECONDS - started)) s"

for f in relaycard.exe relaycard-cli.exe; do
  verify "$signed/$f"
  unzip -p "$signed/$zip" "$f" | cmp -s - "$signed/$f" || fail "the zip's $f is not the signed one"
  unsign "$signed/$f" "$unsigned/$f"
  say "$f: signature verifies ($(($(stat -c %s "$signed/$f") - $(stat -c %s "$unsigned/$f"))) bytes); removed, the unsigned build's bytes"
done
verify "$work/uninstall.exe"
unsign "$work/uninstall.exe" "$winbuild/uninstall.exe"
say "uninstall.exe (inside the installer): signature verifies; removed, the unsigned build's bytes"
verify "$signed/$setup"
say "$setup: signature verifies (it holds the signed programs, so only its parts are compared)"

# A PEM certificate and key, with no password.
cp "$unsigned/relaycard-cli.exe" "$work/pem.exe"
RELAYCARD_SIGN_CERT=$keys/ci.pem RELAYCARD_SIGN_KEY=$keys/ci.key bash "$repo/scripts/sign-windows.sh" "$work/pem.exe" >/dev/null
verify "$work/pem.exe"
unsign "$work/pem.exe" "$unsigned/relaycard-cli.exe"
say "PEM certificate and key: relaycard-cli.exe signed, verified, and back to its unsigned bytes"

# A time stamp from an RFC 3161 server: here a throwaway one, OpenSSL's
# `ts -reply` behind a local HTTP port, with a certificate of its own.
cat >"$keys/tsa.cnf" <<'CNF'
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = ./tsa.serial
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
ess_cert_id_alg = sha256
CNF
echo 01 >"$keys/tsa.serial"
openssl req -x509 -newkey rsa:3072 -nodes -days 1 -subj "/CN=relaycard CI throwaway time stamps" \
  -addext "extendedKeyUsage=critical,timeStamping" -keyout "$keys/tsa.key" -out "$keys/tsa.pem" 2>/dev/null
python3 - "$keys" >"$keys/tsa.port" 2>"$work/tsa.log" <<'PY' &
import http.server, subprocess, sys, tempfile
keys = sys.argv[1]
class TimeStamps(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        with tempfile.NamedTemporaryFile(dir=keys) as query:
            query.write(self.rfile.read(int(self.headers["Content-Length"])))
            query.flush()
            reply = subprocess.run(["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", query.name,
                                    "-signer", "tsa.pem", "-inkey", "tsa.key"], cwd=keys, capture_output=True).stdout
        self.send_response(200 if reply else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
server = http.server.HTTPServer(("127.0.0.1", 0), TimeStamps)
print(server.server_port, flush=True)
server.serve_forever()
PY
tsa_pid=$!
trap 'kill "$tsa_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$keys/tsa.port" ] && break; sleep 0.1; done
[ -s "$keys/tsa.port" ] || fail "the throwaway time-stamp server did not start: $(cat "$work/tsa.log")"
cp "$unsigned/relaycard-cli.exe" "$work/stamped.exe"
RELAYCARD_SIGN_CERT=$keys/ci.pem RELAYCARD_SIGN_KEY=$keys/ci.key RELAYCARD_SIGN_TIMESTAMP="http://127.0.0.1:$(cat "$keys/tsa.port")/" \
  bash "$repo/scripts/sign-windows.sh" "$work/stamped.exe" >/dev/null
kill "$tsa_pid" 2>/dev/null || true
osslsigncode verify -CAfile "$keys/ci.pem" -TSA-CAfile "$keys/tsa.pem" -in "$work/stamped.exe" >"$work/verify.log" 2>&1 ||
  { cat "$work/verify.log" >&2; fail "the time-stamped signature does not verify"; }
grep -q "Timestamp Server Signature verification: ok" "$work/verify.log" || fail "the signature carries no verified time stamp"
unsign "$work/stamped.exe" "$unsigned/relaycard-cli.exe"
say "RELAYCARD_SIGN_TIMESTAMP: relaycard-cli.exe signed and time-stamped, both verified, and back to its unsigned bytes"

# The signed installer passes its own integrity check and installs the signed
# files, under Wine in a fresh prefix.
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH
trap 'wineserver -k 2>/dev/null || true' EXIT
wineboot -i </dev/null >"$work/wineboot.log" 2>&1
wine "$signed/$setup" /S /CurrentUser </dev/null >/dev/null 2>&1 || fail "the signed installer failed under Wine"
wineserver -w
installed="$WINEPREFIX/drive_c/users/$(whoami)/AppData/Local/Programs/RelayCard"
for f in relaycard.exe relaycard-cli.exe; do
  cmp -s "$signed/$f" "$installed/$f" || fail "the signed installer did not install the signed $f"
done
verify "$installed/uninstall.exe"
say "the signed installer installs under Wine: the signed programs and a signed uninstaller"
