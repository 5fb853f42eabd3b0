# The scripted round of scripts/two-devices.sh --check, sourced by it once
# both instances run with TL_SYNC_SCRIPT. Each instance takes one command a
# line from its home's "commands" and appends its answers to
# "commands.answers"; every wait here has a deadline and ends the run with
# the first difference. Reads what two-devices.sh set: work, cloud, standin,
# session, first_user, password, display.

# The payload of the last answer.
reply=""
declare -A next_seq=([a]=0 [b]=0)

fail() {
  echo "two devices: FAILED: $*" >&2
  for name in a b; do
    echo "--- the last lines of $name's log:" >&2
    tail -n 15 "$work/$name/app.log" >&2 || true
  done
  exit 1
}

now_ms() { date +%s%3N; }

ctl() { "$standin" ctl --data "$cloud" "$@" >/dev/null || fail "ctl $*"; }

# ask NAME SECONDS VERB ARGS…: one command to the instance, its answer's
# payload in $reply; returns 1 for a "fail" answer (its text in $reply).
ask() {
  local name="$1" seconds="$2" seq line status deadline
  shift 2
  seq=$((++next_seq[$name]))
  local IFS=$'\t'
  printf '%s\t%s\n' "$seq" "$*" >>"$work/$name/commands"
  deadline=$(($(now_ms) + seconds * 1000))
  while :; do
    line="$(grep -m 1 "^$seq"$'\t' "$work/$name/commands.answers" || true)"
    [[ -n "$line" ]] && break
    kill -0 "${session[$name]}" 2>/dev/null || fail "${name^^} stopped while it ran: $1"
    (($(now_ms) < deadline)) || fail "${name^^} did not answer '$1' within $seconds s"
    sleep 0.05
  done
  line="${line#*$'\t'}"
  status="${line%%$'\t'*}"
  reply="${line#*$'\t'}"
  [[ "$status" == ok ]]
}

# must NAME SECONDS VERB ARGS…: a command that has to succeed.
must() {
  local name="$1"
  ask "$@" || fail "${name^^} refused '$3': $reply"
}

# until_reply NAME SECONDS PATTERN VERB ARGS…: asks again until the answer
# matches the glob; returns 1 at the deadline, the last answer in $reply.
until_reply() {
  local name="$1" seconds="$2" pattern="$3" deadline
  shift 3
  deadline=$(($(now_ms) + seconds * 1000))
  while :; do
    # shellcheck disable=SC2053 # a glob by design
    if ask "$name" 30 "$@" && [[ "$reply" == $pattern ]]; then
      return 0
    fi
    (($(now_ms) < deadline)) || return 1
    sleep 0.2
  done
}

# expect NAME SECONDS WANT UID: the transaction's amount on NAME becomes WANT.
expect_amount() {
  local name="$1" seconds="$2" want="$3" uid="$4"
  until_reply "$name" "$seconds" "$want" read "$uid" \
    || fail "${name^^} shows '$reply' for the transaction, not '$want', after $seconds s"
}

# Both on their registers, given a moment to paint.
picture() {
  local file="$work/$1.png"
  [[ -n "$display" ]] || return 0
  must a 30 show-register
  must b 30 show-register
  sleep 2
  # Again: the first look at the register opens its tour over it.
  must a 30 show-register
  must b 30 show-register
  sleep 1
  if command -v import >/dev/null; then
    DISPLAY="$display" import -window root "$file" 2>/dev/null || { echo "no picture: import failed" >&2; return 0; }
    echo "picture: $(rel "$file")"
  fi
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

run_check() {
  echo "two devices, scripted: stand-in at $origin, homes under $(rel "$work")"
  until_reply a 90 '*' ready || fail "A did not come up: $reply"
  until_reply b 90 '*' ready || fail "B did not come up: $reply"

  # The single-instance relay: each instance listens in its own runtime
  # folder, so B's start was not handed over to A.
  local sockets_a sockets_b
  sockets_a="$(find "$work/a/run" -maxdepth 2 -type s 2>/dev/null | wc -l)"
  sockets_b="$(find "$work/b/run" -maxdepth 2 -type s 2>/dev/null | wc -l)"
  kill -0 "${session[a]}" 2>/dev/null && kill -0 "${session[b]}" 2>/dev/null \
    || fail "one instance ended at start: the relay joined them"
  ((sockets_a > 0 && sockets_b > 0)) || fail "a runtime folder holds no relay socket (A $sockets_a, B $sockets_b)"
  echo "  relay: both instances run, each with its own socket (A $sockets_a, B $sockets_b)"

  must a 60 sign-in "$first_user" "$password"
  local uid="$reply"
  must b 60 sign-in "$first_user" "$password"
  [[ "$reply" == "$uid" ]] || fail "B signed in as $reply, A as $uid"
  until_reply a 60 open gate || fail "A's sync gate stays $reply"
  until_reply b 60 open gate || fail "B's sync gate stays $reply"
  echo "  signed in on both as $first_user ($uid)"

  must a 180 enable
  local document="$reply"
  echo "  sync on at A for document $document"
  must b 60 device
  local id_b="${reply%%$'\t'*}" words_b="${reply#*$'\t'}"
  must a 120 approve "$id_b" "$words_b"
  local dek_version="$reply"
  must a 60 device
  local id_a="${reply%%$'\t'*}" words_a="${reply#*$'\t'}"
  must a 60 escrow-words
  local escrow_words="$reply"
  must b 120 claim "$id_a" "$words_a" "$escrow_words" "$document" "$dek_version"
  echo "  B approved from A and its keys claimed"
  must b 180 join "$document"
  echo "  B joined the document (first pull applied $reply)"
  until_reply a 60 'LiveSyncStatus.listening*' live || fail "A's live sync: $reply"
  until_reply b 60 'LiveSyncStatus.listening*' live || fail "B's live sync: $reply"

  # 1. Added on A, seen on B.
  must a 30 add -30
  local txn="$reply"
  expect_amount b 60 -30 "$txn"
  echo "  1. added on A, seen on B"
  picture before

  # The first speed row: an edit on A until B shows it, runs apart by more
  # than the trigger's spacing. The stand-in's log splits it at A's commit:
  # before it the trigger's quiet time and the push's own wait (3 s to 20 s,
  # drawn each time), after it B's poll, its trigger and the pull.
  local i start seen commit samples=() pushes=() arrivals=()
  for i in 1 2 3 4 5; do
    sleep 11
    must a 30 edit "$txn" "-3$i"
    start=$(now_ms)
    expect_amount b 60 "-3$i" "$txn"
    seen=$(now_ms)
    commit="$(awk -v f="$start" '$1 >= f && $3 ~ /:commit$/ { print $1; exit }' "$work/requests.log")"
    [[ -n "$commit" ]] || fail "B showed edit $i without a commit in the stand-in's log"
    samples+=($((seen - start)))
    pushes+=($((commit - start)))
    arrivals+=($((seen - commit)))
  done
  local edit_median push_median arrival_median
  edit_median="$(printf '%s\n' "${samples[@]}" | median)"
  push_median="$(printf '%s\n' "${pushes[@]}" | median)"
  arrival_median="$(printf '%s\n' "${arrivals[@]}" | median)"

  # 2-4. Offline on both, the same row edited on each a second apart; back
  # online both keep the later edit.
  ctl down 600
  must a 30 edit "$txn" -41
  sleep 1
  must b 30 edit "$txn" -42
  until_reply a 60 '*Waiting for a connection.*' live || fail "A's line while offline: $reply"
  until_reply b 60 '*Waiting for a connection.*' live || fail "B's line while offline: $reply"
  echo "  2-3. offline: both edited, both wait for a connection"
  ctl up
  expect_amount a 120 -42 "$txn"
  expect_amount b 120 -42 "$txn"
  echo "  4. back online: both show the later edit"

  # 5. Deleted on B, gone on A.
  must b 30 delete "$txn"
  expect_amount a 60 absent "$txn"
  echo "  5. deleted on B, gone on A"
  sleep 2
  picture after

  # The second speed row: the probes of two idle devices over real time,
  # from the stand-in's request log.
  local idle="${TL_IDLE_SECONDS:-150}" from to queries requests periods
  sleep 15
  from=$(now_ms)
  sleep "$idle"
  to=$(now_ms)
  queries="$(awk -v f="$from" -v t="$to" '$1 >= f && $1 < t && $3 ~ /:runQuery$/' "$work/requests.log" | wc -l)"
  requests="$(awk -v f="$from" -v t="$to" '$1 >= f && $1 < t' "$work/requests.log" | wc -l)"
  periods=$((idle / 5))
  local edit_verdict=within arrival_verdict=within idle_verdict=within
  ((edit_median <= 10000)) || edit_verdict="OVER"
  ((arrival_median <= 10000)) || arrival_verdict="OVER"
  ((queries <= 2 * (periods + 1))) || idle_verdict="OVER"
  echo "two devices: the round passed"
  # The speed rows are measured and said; the round alone decides the exit status.
  echo "speed: edit on A -> visible on B (pollSeconds=5): median $edit_median ms of 5" \
    "(${samples[*]} ms); limit 10000 ms: $edit_verdict the limit"
  echo "       of it: edit -> A's commit median $push_median ms (${pushes[*]} ms, the push's 3-20 s wait included);" \
    "A's commit -> visible on B median $arrival_median ms (${arrivals[*]} ms): $arrival_verdict 10000 ms"
  echo "speed: idle, two devices over $idle s: $queries probe queries, $requests requests in all;" \
    "$(awk -v q="$queries" -v p="$periods" 'BEGIN { printf "%.2f", q / (2 * p) }') probes per poll period" \
    "per device; limit 1: $idle_verdict the limit"
}
