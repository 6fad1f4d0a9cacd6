# bash completion for lpk: the nine switches, and the options that stand alone.
_lpk() {
  # bash splits words at colons; complete the whole switch, then hand back
  # only what follows the last colon already typed.
  local line=${COMP_LINE:0:COMP_POINT}
  local current=${line##*[[:space:]]}
  local words="/num:on /num:off /num:change /caps:on /caps:off /caps:change /scroll:on /scroll:off /scroll:change"
  local before=${line%"$current"}
  if [[ $before =~ ^[^[:space:]]+[[:space:]]+$ ]]; then
    words="$words /? --help -h --version --status"
  fi
  local IFS=$'\n'
  COMPREPLY=($(compgen -W "${words// /$'\n'}" -- "$current"))
  if [[ $current == *:* ]]; then
    local typed=${current%"${current##*:}"}
    COMPREPLY=("${COMPREPLY[@]#"$typed"}")
  fi
}
complete -F _lpk lpk
