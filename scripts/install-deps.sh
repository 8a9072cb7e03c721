#!/usr/bin/env bash
# Installs, by Debian package name, everything Kernwell needs to build, run and test.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # toolchain
  cmake ninja-build g++ clang ccache pkg-config clang-format
  # the sanitized test programs link several times faster with it than with the default linker
  lld
  # libraries under the platform layer
  libplist-dev nlohmann-json3-dev libcurl4-openssl-dev libsqlite3-dev zlib1g-dev
  libssl-dev libfreetype-dev libpng-dev libturbojpeg0-dev
  # the web engine under the web view, and the virtual display it draws on when headless
  libwebkit2gtk-4.1-dev xvfb xauth
  libprotobuf-dev protobuf-compiler libprotobuf-c-dev protobuf-c-compiler
  # Unicode segmentation and properties (analytics hit hash, trimming)
  libicu-dev
  # tests and benchmarks
  libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev libjs-jquery
  # font files for the default device root and the tests
  fonts-dejavu-core python3 python3-fonttools
)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
updated=0

# install PACKAGE...: installs those of the packages that are missing.
install() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "install-deps: installing ${missing[*]}" >&2
  if [ "$updated" -eq 0 ]; then
    "${sudo_cmd[@]}" apt-get update -qq
    updated=1
  fi
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

install "${packages[@]}"
# The sanitizer and fuzzer runtimes must match the clang that builds the tests.
clang_major=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
install "libclang-rt-${clang_major}-dev"
