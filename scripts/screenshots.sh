#!/usr/bin/env bash
# Builds the picture tools that the destinations name (and those of the
# dialogs and the kit) and writes a PNG of every built screen to
# build/screenshots/ (the register's print dialog and the first page it
# printed among them), and of every design-kit piece in its states to
# build/screenshots/gallery/, and of each document password dialog in each of
# its steps to build/screenshots/passwords/, and of each list page and dialog
# to build/screenshots/lists/, of the schedules page and form (added, edited, from a register transaction,
# with a reminder that will not fire yet), of the reminder question and of the
# question after an entered occurrence to
# build/screenshots/schedules/, and of the transaction and reconcile dialogs to
# build/screenshots/transaction/, and of the accounts page, form and card to
# build/screenshots/accounts/, of the reports page for every kind, wide and
# compact, to build/screenshots/reports/, of the import pages (the start
# view with its error card, the account matching before and after, the
# statement page for QIF and for CSV with custom columns, its report; the
# legacy import page's pick, preview, result and refusal, the data file's
# password and computer-name dialogs and its damaged-file refusal) to
# build/screenshots/import/, of the three calculators to
# build/screenshots/calculators/, and of the goals page, form and home card to
# build/screenshots/goals/, and of the home dashboard (empty, seeded, 599 px)
# and its customise dialog to build/screenshots/home/, and of the mileage page's
# tabs, forms, route map and post dialog to build/screenshots/mileage/, and of
# the two-step page's stages (with a fixed fake set-up key) and the reset
# notice's banner in each state to build/screenshots/two_step/, and of the
# Cloud & Sync page (the sync gate closed, not set up, enabling, on, a
# failure, a continue prompt; on in a short window) with its recovery code offer and its join
# dialog to build/screenshots/cloud/, rendered offscreen. The tools run side
# by side, as many at once as there are cores (or TL_JOBS); what each prints
# follows in the list's order, and the script fails if any tool did.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
# TL_JOBS caps the build's jobs and the tools run at once on a shared machine.
jobs="${TL_JOBS:-$(nproc)}"

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
# The dialogs and the kit's pieces, which are no destination, as
# "<tool> <folder>" lines; they build with the lister of the destinations,
# which name the tools that draw them.
kit=("tl_gallery gallery" "tl_settings_pieces gallery" "tl_password_screenshots passwords" "tl_transaction_screenshots transaction" "tl_import_screenshots import" "tl_calc_screenshots calculators" "tl_goal_screenshots goals" "tl_account_pictures account" "tl_two_step_pictures two_step")
targets=(--target tl_destination_pictures)
for line in "${kit[@]}"; do targets+=(--target "${line%% *}"); done
cmake --build "$build" --parallel "$jobs" "${targets[@]}"
mapfile -t pictures < <("$build/src/app/tl_destination_pictures")
targets=()
for line in "${pictures[@]}"; do targets+=(--target "${line%% *}"); done
cmake --build "$build" --parallel "$jobs" "${targets[@]}"
pictures+=("${kit[@]}")

# Each tool is its own process over its own offscreen platform and
# temporary folder, so they run side by side; what each prints is shown
# in the list's order once all have ended.
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
declare -A binaries
while IFS= read -r path; do
  binaries["${path##*/}"]="${binaries["${path##*/}"]:-$path}"
done < <(find "$build" -type f -perm -u+x -not -path '*/CMakeFiles/*')
running=0
for i in "${!pictures[@]}"; do
  tool="${pictures[$i]%% *}"
  folder="${pictures[$i]#* }"
  binary="${binaries[$tool]:-}"
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  (
    if [[ -z "$binary" ]]; then
      echo "$tool was not built" >"$logs/$i.err"
      exit 1
    fi
    QT_QPA_PLATFORM=offscreen "$binary" "$build/screenshots/$folder" >"$logs/$i.out" 2>"$logs/$i.err" \
      || echo "$? " >"$logs/$i.failed"
  ) &
  running=$((running + 1))
done
wait
failed=()
for i in "${!pictures[@]}"; do
  cat "$logs/$i.out" 2>/dev/null || true
  cat "$logs/$i.err" >&2 2>/dev/null || true
  if [[ -f "$logs/$i.failed" || ! -f "$logs/$i.out" ]]; then failed+=("${pictures[$i]%% *}"); fi
done
if ((${#failed[@]} > 0)); then
  echo "picture tools that failed: ${failed[*]}" >&2
  exit 1
fi
# The register's printed PDF, its first page as a picture.
if [[ -f "$build/screenshots/register_print.pdf" ]] && command -v pdftoppm >/dev/null; then
  pdftoppm -png -r 80 -f 1 -l 1 -singlefile "$build/screenshots/register_print.pdf" "$build/screenshots/register_print_page1"
  echo "$build/screenshots/register_print_page1.png"
fi
