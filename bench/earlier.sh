# shellcheck shell=sh
# Sourced by the before-and-after benchmarks: lpk built from an earlier revision.
# build_earlier REVISION WORK TARGET...: checks REVISION out in WORK/before
# (git worktree) and builds the targets in WORK/before-build; the caller's
# trap runs remove_earlier WORK.
build_earlier() {
  revision=$1
  into=$2
  shift 2
  git worktree add --detach "$into/before" "$revision" >/dev/null 2>&1
  cmake -S "$into/before" -B "$into/before-build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLPK_WINDOWS_BUILD="$PWD/build/win" >/dev/null
  cmake --build "$into/before-build" --target "$@" -j "$(nproc)" >/dev/null
}

remove_earlier() {
  [ ! -d "$1/before" ] || git worktree remove --force "$1/before" 2>/dev/null || true
}
