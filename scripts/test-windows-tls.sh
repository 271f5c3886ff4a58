#!/usr/bin/env bash
# The Windows CLI's TLS ports (Schannel) under Wine, against Debian's ser2net
# with its ssl gensio in front of a Linux card simulator. Certificates are
# made here with openssl. Run by scripts/test-windows.sh inside its Wine
# set-up (WINEPREFIX, the Wine server running):
#   scripts/test-windows-tls.sh WIN_BUILD_DIR SIMULATOR
set -euo pipefail

win_build=$(realpath "${1:?Windows build directory}")
simulator=$(realpath -m "${2:?path of the Linux relaycard-sim}")
cli=$win_build/cli/relaycard-cli.exe
ser2net=$(PATH=$PATH:/usr/sbin:/usr/local/sbin command -v ser2net || true)
[ -n "$ser2net" ] || { echo "test-windows-tls: ser2net is not installed (scripts/install-deps.sh installs it)" >&2; exit 2; }

dir=$win_build/wine-run/tls
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"

pids=()
cleanup() {
  set +e
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
}
trap cleanup EXIT

# --- Certificates: a CA and the servers it signed (P-256: quick to make), a
# server's own self-signed one,
# the client's self-signed RSA certificate with its key as PKCS#8 and as
# PKCS#1, and an EC client key, which this build refuses in words.
quiet() { "$@" >/dev/null 2>&1 || { echo "test-windows-tls: failed: $*" >&2; exit 1; }; }
ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
# shellcheck disable=SC2086  # the options are words
quiet openssl req -x509 $ec -keyout ca.key -out ca.crt -days 2 -subj /CN=relaycard-test-ca
server_cert() {  # NAME SUBJECT_ALT_NAMES DAYS
  echo "subjectAltName=$2" >"$1.ext"
  # shellcheck disable=SC2086
  quiet openssl req $ec -keyout "$1.key" -out "$1.csr" -subj /CN=server
  # -days -1: it ended a day before it began, so it has expired.
  quiet openssl x509 -req -in "$1.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days "$3" -extfile "$1.ext" \
    -out "$1.crt"
}
server_cert server "DNS:localhost,IP:127.0.0.1" 2
server_cert other "DNS:other.example" 2
server_cert expired "DNS:localhost,IP:127.0.0.1" -1
# shellcheck disable=SC2086
quiet openssl req -x509 $ec -keyout own.key -out own.crt -days 2 -subj /CN=server \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout client.key -out client.crt -days 2 -subj /CN=relaycard
quiet openssl rsa -in client.key -traditional -out client-pkcs1.key
quiet openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out stranger.key
# shellcheck disable=SC2086
quiet openssl req -x509 $ec -keyout client-ec.key -out client-ec.crt -days 2 -subj /CN=relaycard
mkdir -p auth/relaycard/allowed_certs
cp client.crt auth/relaycard/allowed_certs/
quiet openssl rehash auth/relaycard/allowed_certs

# --- One card behind ser2net; a port for each server.
"$simulator" --trace </dev/null >sim.out 2>sim.err &
pids+=($!)
for _ in $(seq 100); do [ -s sim.out ] && break; sleep 0.05; done
pty=$(head -n1 sim.out)
[ -e "$pty" ] || { echo "test-windows-tls: the simulator did not start" >&2; cat sim.err >&2; exit 1; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
declare -A port
config=ser2net.yaml
: >"$config"
serve() {  # NAME SSL_OPTIONS(empty: plain) RAW(yes/no)
  port[$1]=$(free_port)
  local telnet="telnet(rfc2217)," ssl="ssl($2),"
  [ "$3" = yes ] && telnet=
  [ -z "$2" ] && ssl=
  {
    echo "connection: &$1"
    echo "  accepter: ${telnet}${ssl}tcp,127.0.0.1,${port[$1]}"
    echo "  connector: serialdev,$pty,2400n81,local"
    echo "  options:"
    echo "    authdir: $dir/auth"
  } >>"$config"
}
serve good "key=server.key,cert=server.crt" no
serve other "key=other.key,cert=other.crt" no
serve expired "key=expired.key,cert=expired.crt" no
serve own "key=own.key,cert=own.crt" no
serve plain "" no
serve clientauth "key=server.key,cert=server.crt,clientauth" no
serve clientauth_raw "key=server.key,cert=server.crt,clientauth" yes
"$ser2net" -n -d -c "$config" </dev/null >ser2net.log 2>&1 &
pids+=($!)
for name in "${!port[@]}"; do
  for _ in $(seq 200); do
    (echo >/dev/tcp/127.0.0.1/"${port[$name]}") 2>/dev/null && break
    sleep 0.05
  done
done

# --- The cases: the CLI's exit status and the words it must say.
win() { winepath -w "$dir/$1"; }
failures=0
check() {  # NAME STATUS WORDS -- CLI ARGUMENTS
  local name=$1 want=$2 words=$3
  shift 4
  local status=0
  wine "$cli" "$@" >"out.txt" 2>"err.txt" </dev/null || status=$?
  if [ "$status" -ne "$want" ] || ! grep -qF -- "$words" out.txt err.txt; then
    echo "FAIL  $name: exit $status (wanted $want), wanted the words: $words" >&2
    sed 's/^/      /' err.txt >&2
    failures=$((failures + 1))
  else
    echo "ok    $name: exit $status: $(grep -hF -- "$words" out.txt err.txt | head -n1)"
  fi
}
ca=$(win ca.crt)
url() { echo "$1://$2:${port[$3]}"; }

check "poll with --tls-ca, by address" 0 "TLSv1." -- \
  --port "$(url rfc2217+tls 127.0.0.1 good)" --tls-ca "$ca" --trace poll
check "poll with --tls-ca, by name" 0 "POLLING SUCCESS" -- --port "$(url rfc2217+tls localhost good)" --tls-ca "$ca" poll
check "the server's own certificate as --tls-ca" 0 "POLLING SUCCESS" -- \
  --port "$(url rfc2217+tls 127.0.0.1 own)" --tls-ca "$(win own.crt)" poll
check "--tls-ca of another CA" 3 "certificate is not trusted" -- \
  --port "$(url rfc2217+tls 127.0.0.1 good)" --tls-ca "$(win own.crt)" poll
check "no --tls-ca: the system's store" 3 "certificate is not trusted" -- \
  --port "$(url rfc2217+tls 127.0.0.1 good)" poll
check "certificate for another host" 3 "is for another host name: it does not name 127.0.0.1" -- \
  --port "$(url rfc2217+tls 127.0.0.1 other)" --tls-ca "$ca" poll
# By name the certificate's DNS names are checked; the refusal comes before any frame.
heard=$(grep -c -- ' <- ' sim.err || true)
check "certificate for another host, reached by name" 3 "is for another host name: it does not name localhost" -- \
  --port "$(url rfc2217+tls localhost other)" --tls-ca "$ca" poll
if [ "$(grep -c -- ' <- ' sim.err || true)" != "$heard" ]; then
  echo "FAIL  certificate for another host, reached by name: a frame reached the card" >&2
  failures=$((failures + 1))
fi
check "expired certificate" 3 "the server's certificate has expired" -- \
  --port "$(url rfc2217+tls 127.0.0.1 expired)" --tls-ca "$ca" poll
check "client certificate demanded, none given" 3 "asked for a client certificate" -- \
  --port "$(url rfc2217+tls 127.0.0.1 clientauth)" --tls-ca "$ca" poll
check "client certificate, PKCS#8 RSA key" 0 "POLLING SUCCESS" -- --port "$(url rfc2217+tls 127.0.0.1 clientauth)" \
  --tls-ca "$ca" --tls-cert "$(win client.crt)" --tls-key "$(win client.key)" poll
check "client certificate, PKCS#1 RSA key, raw tcp+tls" 0 "POLLING SUCCESS" -- \
  --port "$(url tcp+tls 127.0.0.1 clientauth_raw)" \
  --tls-ca "$ca" --tls-cert "$(win client.crt)" --tls-key "$(win client-pkcs1.key)" poll
check "EC client key" 3 "takes RSA client keys only" -- --port "$(url rfc2217+tls 127.0.0.1 clientauth)" \
  --tls-ca "$ca" --tls-cert "$(win client-ec.crt)" --tls-key "$(win client-ec.key)" poll
check "key of another certificate" 3 "does not belong to the certificate" -- \
  --port "$(url rfc2217+tls 127.0.0.1 clientauth)" \
  --tls-ca "$ca" --tls-cert "$(win client.crt)" --tls-key "$(win stranger.key)" poll
check "plain port named as rfc2217+tls://" 3 "did not answer in TLS" -- \
  --port "$(url rfc2217+tls 127.0.0.1 plain)" --tls-ca "$ca" poll
check "TLS port named as rfc2217://" 3 "TLS port" -- --port "$(url rfc2217 127.0.0.1 good)" poll

# Each client key lived in a key container made for its session (Wine keeps
# them in the registry); none may outlive the program.
if wine reg query 'HKCU\Software\Wine\Crypto\RSA' 2>/dev/null | grep -F relaycard-tls >&2; then
  echo "FAIL  a client key's container was left behind" >&2
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "test-windows-tls: $failures case(s) failed (files in $dir)" >&2
  exit 1
fi
echo "test-windows-tls: all cases passed"
