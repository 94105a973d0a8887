#!/usr/bin/env bash
# The manual pages, as man shows them.
#
#   man_pages_test.sh warnings PAGE...   man reports nothing on any PAGE
#   man_pages_test.sh forms CPY_QVX PAGE  PAGE names every form of
#                                         QVX_INTERFACE that CPY_QVX --help lists
#
# --help gives each form on a line of its own, indented by four blanks; the
# page must hold it as one word.
set -euo pipefail
export LC_ALL=C.UTF-8 MANWIDTH=1000

command -v man >/dev/null || { echo "man is missing: bash scripts/install-deps.sh" >&2; exit 1; }

warnings() {
  local page problems failed=0
  for page in "$@"; do
    problems=$(man --warnings -l "$page" 2>&1 >/dev/null)
    if [ -n "$problems" ]; then
      printf '%s:\n%s\n' "$page" "$problems" >&2
      failed=1
    fi
  done
  return $failed
}

forms() {
  local program=$1 page=$2 form words missing=0 count=0
  words=$(man -l "$page" | tr -s ' \t' '\n\n')
  while IFS= read -r form; do
    count=$((count + 1))
    grep -qxF -- "$form" <<<"$words" || { echo "$page does not name $form" >&2; missing=1; }
  done < <("$program" --help | sed -n 's/^    \([^ ][^ ]*\)$/\1/p')
  if [ "$count" -lt 3 ]; then
    echo "$program --help lists $count forms of QVX_INTERFACE; expected them one a line" >&2
    return 1
  fi
  return $missing
}

case "${1:-}" in
  warnings) shift; warnings "$@" ;;
  forms) shift; forms "$@" ;;
  *) sed -n '4,6s/^# //p' "$0" >&2; exit 2 ;;
esac
