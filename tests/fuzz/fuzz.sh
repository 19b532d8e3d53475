#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz and runs them for a fixed
# time each, starting from inputs the test fixtures make.
#   tests/fuzz/fuzz.sh build          configure (once) and build, write the seeds
#   tests/fuzz/fuzz.sh run TARGET     run one target for QX_FUZZ_SECONDS (default 20)
#   tests/fuzz/fuzz.sh                both, for every target
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${QX_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${QX_FUZZ_SECONDS:-20}
targets=(fuzz_disc_image fuzz_file_table fuzz_rel_link settings_fuzz lumen_gx_fuzzer fuzz_codes_ini fuzz_code_engine
         lumen_profiles_fuzzer fuzz_card_image lumen_dds_fuzzer lumen_png_fuzzer lumen_pack_name_fuzzer
         lumen_cache_rows_fuzzer)

build() {
  if [[ ! -f $dir/build.ninja ]]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  fi
  cmake --build "$dir" -j4 --target "${targets[@]}" fuzz_seeds
  mkdir -p "$dir/corpus"
  "$dir/tests/fuzz/fuzz_seeds" "$dir/corpus"
}

run() {
  local target=$1 binary extra=()
  case $target in
    lumen_gx_fuzzer)
      binary=$dir/tests/lumen/fuzz/$target
      extra=(-dict="$root/tests/lumen/fuzz/gx_stream.dict" -max_len=4096) ;;
    lumen_profiles_fuzzer)
      binary=$dir/tests/lumen/fuzz/$target
      extra=(-dict="$root/tests/lumen/fuzz/profiles.dict" -max_len=16384) ;;
    lumen_dds_fuzzer)
      binary=$dir/tests/lumen/fuzz/$target
      extra=(-max_len=65536) ;;
    lumen_png_fuzzer)
      # libpng's own messages go to stderr.
      binary=$dir/tests/lumen/fuzz/$target
      extra=(-max_len=65536 -close_fd_mask=2) ;;
    lumen_pack_name_fuzzer)
      binary=$dir/tests/lumen/fuzz/$target
      extra=(-dict="$root/tests/lumen/fuzz/pack_name.dict" -max_len=256) ;;
    lumen_cache_rows_fuzzer)
      # Inputs are whole database files, of a dozen pages or so.
      binary=$dir/tests/lumen/fuzz/$target
      extra=(-max_len=16384) ;;
    settings_fuzz | fuzz_codes_ini)
      binary=$dir/tests/fuzz/$target
      extra=(-max_len=16384) ;;
    fuzz_code_engine)
      # A code may write a run of bytes as long as all of guest memory, which
      # takes seconds under the sanitizers.
      binary=$dir/tests/fuzz/$target
      extra=(-max_len=16384 -timeout=60) ;;
    fuzz_card_image)
      # The seed card has eight blocks; a card needs at least five.
      binary=$dir/tests/fuzz/$target
      extra=(-max_len=70000) ;;
    *) binary=$dir/tests/fuzz/$target ;;
  esac
  mkdir -p "$dir/corpus/$target" "$dir/artifacts"
  local seeds=()
  [[ $target == lumen_gx_fuzzer ]] && seeds=("$root/tests/lumen/fuzz/seeds")
  [[ $target == lumen_profiles_fuzzer ]] && seeds=("$root/tests/lumen/fuzz/profile_seeds")
  [[ $target == lumen_cache_rows_fuzzer ]] && seeds=("$root/tests/lumen/fuzz/cache_rows_seeds")
  [[ $target == lumen_dds_fuzzer ]] && seeds=("$root/tests/lumen/fuzz/texture_seeds/dds")
  [[ $target == lumen_png_fuzzer ]] && seeds=("$root/tests/lumen/fuzz/texture_seeds/png")
  [[ $target == lumen_pack_name_fuzzer ]] && seeds=("$root/tests/lumen/fuzz/texture_seeds/name")
  [[ $target == settings_fuzz ]] && cp -n "$root/tests/runtime/input/default_settings.ini" "$dir/corpus/$target/"
  [[ $target == fuzz_code* ]] && cp -n "$root/tests/fuzz/codes_seed.ini" "$dir/corpus/$target/"
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=3072 "${extra[@]}" \
    -artifact_prefix="$dir/artifacts/$target-" -print_final_stats=1 "$dir/corpus/$target" "${seeds[@]}"
}

case ${1:-all} in
  build) build ;;
  run) run "$2" ;;
  all) build; for t in "${targets[@]}"; do run "$t"; done ;;
  *) echo "usage: $0 [build | run TARGET]" >&2; exit 2 ;;
esac
