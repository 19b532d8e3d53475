#!/usr/bin/env bash
# Times the interpreter against qemu-ppc's translator on the same PowerPC
# benchmark kernel, as whole processes taking turns, and prints the median
# wall time of each and their ratio (interpreter / qemu; 2 means half as fast).
#   bench/runtime/compare_qemu.sh [BUILD_DIR] [ROUNDS] [RUNS]
set -euo pipefail
build=${1:-build}
rounds=${2:-40}
runs=${3:-7}
dir=$build/bench/runtime
for f in "$dir/interp_run" "$dir/kernel_qemu" "$dir/kernel.bin"; do
  [[ -e $f ]] || { echo "compare_qemu: $f is missing; build the benchmarks first" >&2; exit 1; }
done
ours=("$dir/interp_run" "$dir/kernel.bin" "$rounds")
theirs=(qemu-ppc -cpu 750cl "$dir/kernel_qemu" "$dir/kernel.bin" "$rounds")

[[ $("${ours[@]}") == $("${theirs[@]}") ]] || { echo "compare_qemu: the two runs disagree on the result" >&2; exit 1; }

elapsed() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

a=() b=()
for ((k = 0; k < runs; ++k)); do
  a+=("$(elapsed "${ours[@]}")")
  b+=("$(elapsed "${theirs[@]}")")
done
ma=$(printf '%s\n' "${a[@]}" | median)
mb=$(printf '%s\n' "${b[@]}" | median)
echo "interpreter: ${ma} us (median of $runs)"
echo "qemu-ppc:    ${mb} us (median of $runs)"
awk -v a="$ma" -v b="$mb" 'BEGIN { printf "ratio:       %.2f\n", a / b }'
