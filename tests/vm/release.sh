# The machine's apt sources for a Debian release, sourced by the kernel and root builders.
# The mirror is always the one this machine's apt is set up to use, read at run time.

# release_sources RELEASE: one "deb SITE SUITE COMPONENT" line for each of the
# machine's Debian suites (its release, -updates, -security) with the
# machine's release name changed to RELEASE. Other archives the machine uses
# are left out, and sid has no -updates or -security.
release_sources() {
  machine_release=$(. /etc/os-release && echo "$VERSION_CODENAME")
  # shellcheck disable=SC2016
  apt-get indextargets --format '$(SITE) $(RELEASE) $(COMPONENT) $(IDENTIFIER)' |
    awk -v host="$machine_release" -v release="$1" '
      $4 == "Packages" && ($2 == host || index($2, host "-") == 1) {
        suite = release substr($2, length(host) + 1)
        if ((release == "sid" || release == "unstable") && suite != release) next
        print "deb " $1 " " suite " " $3
      }' | sort -u
}

# release_apt DIR COMMAND ARGS...: runs apt-get or apt-cache on a private apt
# state in DIR (its sources, lists and cache), never the machine's own.
release_apt() {
  dir=$1
  shift
  "$@" -o Dir::State="$dir/state" -o Dir::State::status="$dir/state/status" -o Dir::Cache="$dir/cache" \
    -o Dir::Etc::SourceList="$dir/sources.list" -o Dir::Etc::SourceParts="$dir/sources.list.d" \
    -o APT::Sandbox::User=root
}

# release_apt_update RELEASE DIR: sets up DIR's private state for the release
# and fetches its package lists.
release_apt_update() {
  mkdir -p "$2/state/lists/partial" "$2/cache/archives/partial" "$2/sources.list.d"
  : >"$2/state/status"
  release_sources "$1" >"$2/sources.list"
  if [ ! -s "$2/sources.list" ]; then
    echo "no Debian sources in this machine's apt configuration" >&2
    return 1
  fi
  release_apt "$2" apt-get -q update >"$2/update.log" 2>&1 || {
    tail -n 20 "$2/update.log" >&2
    return 1
  }
}
