# Shared by the benchmark scripts, which source it after setting
#   root     the source tree
#   corpora  where generated corpora are kept (build/corpus)
#   work     a scratch folder of their own (for timed and import only)
# shellcheck shell=sh disable=SC2154

me="${0##*/}"
make_corpus="$root/tools/make-corpus"

# Checksum of the given files, one number: the key of a made input.
checksum() { cat "$@" | cksum | cut -d' ' -f1; }

# made NAME KEY COMMAND...: prints the folder $corpora/NAME, which
# `COMMAND --out FOLDER` writes again only when KEY differs from the one it
# was made with (kept in its .done).
made() {
  dir="$corpora/$1" key="$2"; shift 2
  if [ "$(cat "$dir/.done" 2>/dev/null)" != "$key" ]; then
    rm -rf "$dir"
    echo "$me: making ${dir##*/} (${key#* })" >&2
    "$@" --out "$dir" >/dev/null
    echo "$key" >"$dir/.done"
  fi
  echo "$dir"
}

# A corpus is made again when the generator or the arguments changed.
corpus() {  # corpus NAME ARGS... -> prints the folder, generating it once
  name="$1"; shift
  made "$name" "$(checksum "$make_corpus") $*" "$make_corpus" "$@"
}

# The peer CLI ccusage 20.0.24, installed next to the build products (never
# into the tree) when npm is there; $peer is its path.
peer_dir="$root/build/peer"
peer="$peer_dir/node_modules/.bin/ccusage"
install_peer() {
  if [ ! -x "$peer" ] && command -v npm >/dev/null 2>&1; then
    echo "$me: installing ccusage 20.0.24 into $peer_dir" >&2
    npm install --prefix "$peer_dir" ccusage@20.0.24 --no-audit --no-fund --silent >/dev/null 2>&1 || true
  fi
}

logical_mb() {  # the corpus's JSON lines before compression, in MB
  sed -n 's/^ *"bytes_logical": *\([0-9]*\).*/\1/p' "$1/corpus-totals.json" | awk '{ printf "%.1f", $1 / 1e6 }'
}

warm_cache() { find "$1/codex" "$1/claude" -type f -exec cat {} + >/dev/null; }

median() { sort -n | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); print (NR % 2) ? v[m] : (v[m] + v[m + 1]) / 2 }'; }
ratio() { echo "$1 $2" | awk '{ printf "%.2f", $1 / $2 }'; }
seconds_of() { median <"$work/$1.secs"; }
mib_of() { median <"$work/$1.rss" | awk '{ printf "%.0f", $1 / 1024 }'; }  # median peak RSS

# timed NAME COMMAND...: runs it with standard output in $work/NAME.out and
# appends its wall seconds to $work/NAME.secs and its peak RSS (KiB) to
# $work/NAME.rss. A command that fails is reported and the status returned.
timed() {
  name="$1"; shift
  start="$(date +%s%N)"
  measure=""
  [ -x /usr/bin/time ] && measure="/usr/bin/time -f %M -o $work/rss"
  # shellcheck disable=SC2086
  if ! $measure "$@" >"$work/$name.out" 2>"$work/$name.err"; then
    echo "$me: $name failed: $*" >&2
    cat "$work/$name.err" >&2
    return 1
  fi
  if [ -n "$measure" ]; then tail -n 1 "$work/rss" >>"$work/$name.rss"; fi
  end="$(date +%s%N)"
  echo "$start $end" | awk '{ printf "%.3f\n", ($2 - $1) / 1e9 }' >>"$work/$name.secs"
}

import() {  # import NAME LOGS LEDGER [WRAPPER...]: tallyquill's import of LOGS, timed
  name="$1" logs="$2" ledger="$3"; shift 3
  timed "$name" "$@" env HOME="$work/home" CODEX_HOME="$logs/codex" CLAUDE_CONFIG_DIR="$logs/claude" \
    "$tq" receipts --json --all --store "$ledger"
}
