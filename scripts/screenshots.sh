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
# dialog to build/screenshots/cloud/, rendered offscreen.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
# The destinations name the tools that draw them, as "<tool> <folder>" lines;
# the dialogs and the kit's pieces, which are no destination, follow.
cmake --build "$build" --parallel 3 --target tl_destination_pictures
mapfile -t pictures < <("$build/src/app/tl_destination_pictures")
pictures+=("tl_gallery gallery" "tl_settings_pieces gallery" "tl_password_screenshots passwords" "tl_transaction_screenshots transaction" "tl_import_screenshots import" "tl_calc_screenshots calculators" "tl_goal_screenshots goals" "tl_account_pictures account" "tl_two_step_pictures two_step")
tools=()
for line in "${pictures[@]}"; do tools+=(--target "${line%% *}"); done
cmake --build "$build" --parallel 3 "${tools[@]}"
for line in "${pictures[@]}"; do
  tool="${line%% *}"
  folder="${line#* }"
  binary="$(find "$build" -type f -name "$tool" -perm -u+x -not -path '*/CMakeFiles/*' | head -n 1)"
  QT_QPA_PLATFORM=offscreen "$binary" "$build/screenshots/$folder"
done
# The register's printed PDF, its first page as a picture.
if [[ -f "$build/screenshots/register_print.pdf" ]] && command -v pdftoppm >/dev/null; then
  pdftoppm -png -r 80 -f 1 -l 1 -singlefile "$build/screenshots/register_print.pdf" "$build/screenshots/register_print_page1"
  echo "$build/screenshots/register_print_page1.png"
fi
