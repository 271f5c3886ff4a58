#!/usr/bin/env bash
# Runs every libFuzzer target of BUILD for SECONDS each under AddressSanitizer
# and UndefinedBehaviorSanitizer, starting from the committed seeds.
#   scripts/fuzz.sh BUILD [SECONDS]        (make fuzz FUZZ_SECONDS=60)
# New corpus entries go to BUILD/fuzz-corpus/<target>/ (the committed seeds
# stay as they are); a finding goes to BUILD/fuzz-findings/<target>/ and
# fails the run. Replay one with BUILD/fuzz/fuzz_<target> <file>, or with the
# plain build's fuzz_<target>_standalone <file>.
set -euo pipefail

build=${1:?usage: scripts/fuzz.sh BUILD [SECONDS]}
seconds=${2:-300}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)

targets=$(sed -n 's/^set(RELAYCARD_FUZZ_TARGETS \(.*\))$/\1/p' "$root/fuzz/targets.cmake")
[ -n "$targets" ] || { echo "no fuzz targets listed in fuzz/targets.cmake" >&2; exit 1; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

summary=()
failed=0
for name in $targets; do
  exe="$build/fuzz/fuzz_$name"
  [ -x "$exe" ] || { echo "missing $exe: build with -DRELAYCARD_FUZZ=ON and CXX=clang++" >&2; exit 1; }
  corpus="$build/fuzz-corpus/$name"
  findings="$build/fuzz-findings/$name"
  log="$build/fuzz-logs/$name.log"
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  echo "== fuzz_$name for ${seconds}s"
  status=0
  # -max_len 64: past every read limit, so the clamping to the limit is fuzzed
  # too; a harness of documents names its own limit in fuzz/targets.cmake.
  max_len=$(sed -n "s/^set(RELAYCARD_FUZZ_MAX_LEN_$name \([0-9]*\))\$/\1/p" "$root/fuzz/targets.cmake")
  "$exe" -max_total_time="$seconds" -max_len="${max_len:-64}" -use_value_profile=1 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "$root/fuzz/corpus/$name" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  entries=$(find "$corpus" -type f | wc -l)
  if [ "$status" -ne 0 ]; then
    failed=1
    echo "fuzz_$name FAILED (exit $status); see $log and $findings/"
    grep -E 'property broken|ERROR: |runtime error' "$log" | head -5 || true
  fi
  summary+=("$(printf '%-18s %12s runs  cov %5s  corpus %4s  %s' "$name" "${runs:-?}" "${cov:-?}" "$entries" \
    "$([ "$status" -eq 0 ] && echo ok || echo FAILED)")")
done

echo
echo "Fuzzing summary (${seconds}s per target):"
printf '  %s\n' "${summary[@]}"
exit "$failed"
