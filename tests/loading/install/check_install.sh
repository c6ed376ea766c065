#!/usr/bin/env bash
# Installs a build folder into a temporary prefix, then builds and runs a small application
# against that prefix from outside the tree: with find_package(kvlab) and with
# pkg-config --cflags --libs kvlab, each in C and in C++.
# check_install.sh <build folder> <consumer sources> <cmake> <make program> <cc> <c++> [flags]
set -euo pipefail
build=$1 consumer=$2 cmake=$3 make_program=$4 cc=$5 cxx=$6 flags=${7:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

# Applications get the public header and the result codes, never the device interface.
test -f "$prefix/include/kvlab/kvlab.h"
test -f "$prefix/include/kvdevice/kv_result_codes.h"
if [ -n "$(find "$prefix/include" -name 'kv_device*.h')" ]; then
  echo "the device interface headers must not be installed" >&2
  exit 1
fi

echo "== find_package(kvlab)"
"$cmake" -S "$consumer" -B "$work/with-cmake" -G Ninja -DCMAKE_MAKE_PROGRAM="$make_program" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
"$cmake" --build "$work/with-cmake" >/dev/null
"$work/with-cmake/consumer_c" "$work/missing-folder"
"$work/with-cmake/consumer_cxx" "$work/missing-folder"

echo "== pkg-config --cflags --libs kvlab"
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name kvlab.pc)")
export PKG_CONFIG_PATH
read -r -a pc <<<"$(pkg-config --cflags --libs kvlab)"
warnings=(-Wall -Wextra -Wpedantic -Werror)
# shellcheck disable=SC2086 # flags is a list of compiler options
"$cc" $flags -std=c11 "${warnings[@]}" "$consumer/consumer.c" "${pc[@]}" -o "$work/pc_c"
# shellcheck disable=SC2086
"$cxx" $flags -std=c++17 "${warnings[@]}" "$consumer/consumer.cpp" "${pc[@]}" -o "$work/pc_cxx"
libdir=$(pkg-config --variable=libdir kvlab)
LD_LIBRARY_PATH=$libdir "$work/pc_c" "$work/missing-folder"
LD_LIBRARY_PATH=$libdir "$work/pc_cxx" "$work/missing-folder"
