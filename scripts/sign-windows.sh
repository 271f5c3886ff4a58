#!/usr/bin/env bash
# Signs Windows programs in place (Authenticode, SHA-256) with the
# certificate and key the environment names; scripts/build-windows.sh calls it
# for both programs, the uninstaller and the installer when they are set:
#   RELAYCARD_SIGN_PKCS12     a PKCS#12 file with the certificate and its key, or
#   RELAYCARD_SIGN_CERT       the certificate (PEM, the chain after it) and
#   RELAYCARD_SIGN_KEY        its private key (PEM)
#   RELAYCARD_SIGN_PASSWORD   the key's or the PKCS#12 file's password (optional)
#   RELAYCARD_SIGN_TIMESTAMP  an RFC 3161 time-stamp server's URL (optional)
#   scripts/sign-windows.sh PROGRAM.exe...
set -euo pipefail

fail() { echo "sign-windows: $*" >&2; exit 1; }
command -v osslsigncode >/dev/null || fail "osslsigncode is missing (Debian package osslsigncode)"

credentials=()
if [ -n "${RELAYCARD_SIGN_PKCS12:-}" ]; then
  [ -z "${RELAYCARD_SIGN_CERT:-}${RELAYCARD_SIGN_KEY:-}" ] ||
    fail "give either RELAYCARD_SIGN_PKCS12 or RELAYCARD_SIGN_CERT and RELAYCARD_SIGN_KEY, not both"
  [ -r "$RELAYCARD_SIGN_PKCS12" ] || fail "cannot read RELAYCARD_SIGN_PKCS12 ($RELAYCARD_SIGN_PKCS12)"
  credentials=(-pkcs12 "$RELAYCARD_SIGN_PKCS12")
elif [ -n "${RELAYCARD_SIGN_CERT:-}" ] && [ -n "${RELAYCARD_SIGN_KEY:-}" ]; then
  for f in "$RELAYCARD_SIGN_CERT" "$RELAYCARD_SIGN_KEY"; do [ -r "$f" ] || fail "cannot read $f"; done
  credentials=(-certs "$RELAYCARD_SIGN_CERT" -key "$RELAYCARD_SIGN_KEY")
else
  fail "set RELAYCARD_SIGN_PKCS12, or RELAYCARD_SIGN_CERT and RELAYCARD_SIGN_KEY"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The password goes through a file only this user reads, never the command line.
if [ -n "${RELAYCARD_SIGN_PASSWORD:-}" ]; then
  (umask 077 && printf '%s' "$RELAYCARD_SIGN_PASSWORD" >"$work/password")
  credentials+=(-readpass "$work/password")
fi
timestamp=()
[ -z "${RELAYCARD_SIGN_TIMESTAMP:-}" ] || timestamp=(-ts "$RELAYCARD_SIGN_TIMESTAMP")

for exe in "$@"; do
  [ -f "$exe" ] || fail "$exe is missing"
  # Signed into a copy, then moved over: a failed signing leaves the file as it was.
  osslsigncode sign "${credentials[@]}" "${timestamp[@]}" -h sha256 -n "Relay Card Configuration" \
    -in "$exe" -out "$work/signed.exe" >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "could not sign $exe"; }
  touch -r "$exe" "$work/signed.exe"
  chmod --reference="$exe" "$work/signed.exe"
  mv -f "$work/signed.exe" "$exe"
  echo "sign-windows: signed $(basename "$exe")${timestamp:+, time-stamped}"
done
