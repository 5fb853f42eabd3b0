#!/usr/bin/env bash
# Renews src/app/start_order.txt, the functions of the application module a
# start runs, which a Release link lays out first and together. Runs the
# Release program of build-rel/ under callgrind until it is ready and has
# settled, in a home folder of its own, and lists the module's functions it
# ran. With a document (one with many rows, such as the start-up
# benchmark's 100,000-transaction one), a third start opens a copy of it,
# and the functions that only a document with rows runs follow the others.
#   scripts/start-order.sh [build-dir] [document]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-rel}"
document="${2:-}"
program="$build/bin/tillora"
[[ -x "$program" ]] || { echo "no program at $program: build the tillora target first" >&2; exit 1; }
[[ -z "$document" || -f "$document" ]] || { echo "no document at $document" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/start-order.XXXXXX")"
pid=""
cleanup() { [[ -n "$pid" ]] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work"/home/{data,config,cache,runtime}
chmod 700 "$work/home/runtime"
home="$work/home"

# The processor time of process $1 so far, in clock ticks.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }

# Three times: the first start of a home folder does its one-time work, the
# second and third are the start a person sees every day. One everyday start
# under the slow tool can miss work that races the settling (the day's backup
# seen or not), so the everyday list is what either of the two ran.
runs=(first second third)
if [[ -n "$document" ]]; then
  # A copy under its own name: the program opens documents by their suffix.
  copy="$work/$(basename "$document")"
  cp "$document" "$copy"
  runs+=(document)
fi
for run in "${runs[@]}"; do
  args=()
  [[ "$run" == document ]] && args=("$copy")
  rm -f "$home/marks.txt"
  env -i PATH="$PATH" QT_QPA_PLATFORM=offscreen HOME="$home" XDG_DATA_HOME="$home/data" \
    XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" \
    TL_STARTUP_MARKS="$home/marks.txt" \
    valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/$run.out" "$program" \
    "${args[@]}" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 1200); do
    grep -q '^ready ' "$home/marks.txt" 2>/dev/null && break
    sleep 0.1
  done
  grep -q '^ready ' "$home/marks.txt" 2>/dev/null || { echo "the $run start never got ready" >&2; exit 1; }
  # Settled: three seconds in a row with less than a tenth of a second of
  # work each (the reads after the first page are slow under callgrind),
  # two minutes at most.
  last="$(ticks "$pid")"
  quiet=0
  for _ in $(seq 1 120); do
    sleep 1
    now="$(ticks "$pid")"
    if (( now - last < 10 )); then quiet=$((quiet + 1)); else quiet=0; fi
    (( quiet >= 3 )) && break
    last="$now"
  done
  kill -TERM "$pid"
  wait "$pid" || true
  pid=""
done

# The everyday start's functions first, then those only a home's first start
# runs, then those only a document with rows runs: an everyday start then maps
# the fewest of the module's pages, and a large document's start the same
# ones as before.
outs=("$work/second.out" "$work/third.out" "$work/first.out")
[[ -n "$document" ]] && outs+=("$work/document.out")
# The list as it stands: what these runs miss of it is kept after what they ran.
previous="$work/previous_order.txt"
cp "$root/src/app/start_order.txt" "$previous" 2>/dev/null || : > "$previous"
python3 - "$build/bin/data/libtillora_app.so" "$previous" "${outs[@]}" > "$root/src/app/start_order.txt" <<'PY'
import re, subprocess, sys
module = "libtillora_app.so"
# A message-table member's text is an array of its own (tl_text): it follows
# the member, so the texts a start words are laid out together too.
symbols = set(subprocess.run(["nm", sys.argv[1]], capture_output=True, text=True).stdout.split())
previous = [line.strip() for line in open(sys.argv[2]) if line.strip()]
# The loader runs these at every load, before the tool sees the module.
names = [n for n in ("frame_dummy", "register_tm_clones") if n in symbols]
seen = set(names)
for path in sys.argv[3:]:
    objects, functions, current = {}, {}, None
    for line in open(path, errors="replace"):
        m = re.match(r"(c?)(ob|fn)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
        if not m:
            continue
        callee, kind, ident, name = m.groups()
        table = objects if kind == "ob" else functions
        if name:
            table[ident] = name
        if callee:
            continue
        if kind == "ob":
            current = objects.get(ident)
        elif current and current.endswith(module):
            fn = re.sub(r"'\d+$", "", functions.get(ident, ""))
            if fn and not fn.startswith("0x") and fn not in seen:
                seen.add(fn)
                names.append(fn)
                text = "_ZZ" + fn[2:] + "E7tl_text"
                if fn.startswith("_Z") and text in symbols:
                    names.append(text)
# What the list held before and these runs did not reach follows: a start
# under the slow tool can miss work a real one does (a large document's reads
# on workers racing its first page), and left out, each such function would
# be scattered over the module in link order.
listed = set(names)
names += [n for n in previous if n not in listed and n in symbols]
print("\n".join(names))
PY
echo "$(wc -l < "$root/src/app/start_order.txt") functions in src/app/start_order.txt"
