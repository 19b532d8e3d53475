# Shared by the dependency scripts: where the cache lives, how many jobs to
# run, and how to report. Sourced, never run.

deps_dir=${QX_DEPS_DIR:-/opt/quellbrook-deps}
deps_jobs=${QX_DEPS_JOBS:-$(nproc)}
deps_self=$(basename "$0")

say() { echo "scripts/deps/$deps_self: $*"; }
die() { echo "scripts/deps/$deps_self: $*" >&2; exit 1; }

as_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"
  elif command -v sudo >/dev/null; then sudo "$@"
  else die "needs root to run: $*"; fi
}

# Fails with the package's name when one of the given Debian packages is not
# installed; scripts/setup installs them.
need_packages() {
  local p missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]} == 0)) || die "missing Debian package(s): ${missing[*]} (scripts/setup installs them)"
}

# A build's cache entry is complete once its stamp exists; the stamp is
# written last, so an interrupted build is simply redone.
is_cached() { [[ -f $1/.complete ]]; }
mark_cached() { date -u +%FT%TZ >"$1/.complete"; }

# Downloads a Debian source package's files into $2 (apt-get source without
# unpacking) and checks the named file against the checksum the archive's
# index gives for it. apt-get may report a missing .dsc even though the
# tarball arrived, so the checksum decides, not its exit code.
fetch_source() {
  local spec=$1 dir=$2 file=$3 pkg=${1%%=*} ver=${1#*=} sum
  mkdir -p "$dir"
  sum=$(apt-cache showsrc --only-source "$pkg" 2>/dev/null | awk -v ver="$ver" -v file="$file" '
    /^Package:/ { inver = 0; insums = 0 }
    /^Version:/ { inver = ($2 == ver) }
    /^[A-Za-z0-9-]+:/ { insums = ($1 == "Checksums-Sha256:") ; next }
    inver && insums && $3 == file && sum == "" { sum = $1 }
    END { print sum }')
  [[ -n $sum ]] || die "the archive offers no $file in source package $spec (is the deb-src suite set up? scripts/deps/apt-sources)"
  if ! echo "$sum  $dir/$file" | sha256sum -c --status 2>/dev/null; then
    say "downloading $file"
    (cd "$dir" && apt-get source -qq --download-only "$spec" >/dev/null 2>&1) || true
    echo "$sum  $dir/$file" | sha256sum -c --status 2>/dev/null \
      || die "could not download $file of source package $spec (checksum mismatch or missing)"
  fi
}

# For libraries compiled into the project: unpacks a source package's
# tarball into the cache entry $3 (its top folder stripped), ready for
# cmake/Deps.cmake to compile.
unpack_source() {
  local spec=$1 file=$2 prefix=$3 downloads=$deps_dir/src/${1%%=*}
  fetch_source "$spec" "$downloads" "$file"
  rm -rf "$prefix"
  mkdir -p "$prefix"
  tar -xf "$downloads/$file" -C "$prefix" --strip-components=1
  mark_cached "$prefix"
  rm -rf "$downloads"
  say "${spec%%=*} ${spec#*=} unpacked in $prefix"
}
