#!/bin/sh
# Builds lpk.exe again from a copy of the sources at another path, in a fresh
# tree, and compares it byte for byte with the image under test.
set -eu
source_dir=$1
image=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/lpk-rebuild.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
(cd "$source_dir" && tar cf - --exclude=./build --exclude=./.git .) | (cd "$work/src" && tar xf -)
cmake -S "$work/src" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$work/src/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
cmake --build "$work/build" --target lpk >/dev/null
if cmp "$image" "$work/build/lpk.exe"; then
  echo "identical: $(wc -c <"$image") bytes"
else
  exit 1
fi
