#!/bin/sh
# Keeps the sources formatted and clang-tidy and cppcheck quiet, in both trees.
#   tests/lint.sh SOURCE_DIR HOST_BUILD WINDOWS_BUILD
set -eu
cd "$1"
host=$2
win=$3
sources=$(git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests bench -name '*.cpp' -o -name '*.h')

echo "clang-format"
clang-format --dry-run -Werror $sources

echo "clang-tidy, host"
clang-tidy -p "$host" --quiet src/*.cpp src/lockkeys/*.cpp src/linux/*.cpp

echo "clang-tidy, Windows"
# clang reads the mingw-w64 headers the cross compiler uses.
gcc_cxx=$(dirname "$(x86_64-w64-mingw32-g++ -print-file-name=include/c++/cstddef)")
[ -d "$gcc_cxx" ] || gcc_cxx=$(ls -d /usr/lib/gcc/x86_64-w64-mingw32/*-win32/include/c++ | head -n 1)
clang-tidy --quiet src/win/*.cpp -- --target=x86_64-w64-mingw32 -std=c++17 \
  -Isrc -I"$win/generated" -isystem "$gcc_cxx" -isystem "$gcc_cxx/x86_64-w64-mingw32" \
  -isystem /usr/x86_64-w64-mingw32/include

echo "cppcheck"
# Raw loops over the small constant tables are the house style; generated code is not ours to tidy;
# cppcheck does not see a table's members read through a template (row_of).
cppcheck --quiet --enable=warning,style,performance,portability --std=c++17 --error-exitcode=1 \
  --inline-suppr --suppress=missingIncludeSystem --suppress=useStlAlgorithm --suppress="*:$host/generated/*" \
  --suppress=unusedStructMember \
  -I src -I "$host/generated" src
echo "lint clean"
