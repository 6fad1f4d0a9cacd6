#!/bin/sh
# Builds the Windows tree again from a copy of the sources at another path,
# in a fresh tree, and compares its images and release archive byte for byte
# with the ones under test.
#   rebuild_and_compare.sh SOURCE_DIR WINDOWS_BUILD
set -eu
source_dir=$1
build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/lpk-rebuild.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
(cd "$source_dir" && tar cf - --exclude=./build --exclude=./.git .) | (cd "$work/src" && tar xf -)
cmake -S "$work/src" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$work/src/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
cmake --build "$work/build" --target zip >/dev/null
status=0
for file in lpk.exe lpkw.exe packages/lpk-1.4.0.10-win64.zip; do
  if cmp "$build/$file" "$work/build/$file"; then
    echo "identical: $file, $(wc -c <"$build/$file") bytes"
  else
    status=1
  fi
done
exit $status
