#!/usr/bin/env bash
# Builds the screen tool and writes a PNG of every built screen to
# build/screenshots/ (the register's print dialog and the first page it
# printed among them), and of every design-kit piece in its states to
# build/screenshots/gallery/, and of each document password dialog in each of
# its steps to build/screenshots/passwords/, and of each list page and dialog
# to build/screenshots/lists/, of the schedules page and form (added, edited, from a register transaction,
# with a reminder that will not fire yet), of the reminder question and of the
# question after an entered occurrence to
# build/screenshots/schedules/, and of the transaction and reconcile dialogs to
# build/screenshots/transaction/, and of the accounts page, form and card to
# build/screenshots/accounts/, rendered offscreen.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --parallel 3 --target tl_screenshots tl_gallery tl_password_screenshots tl_list_screenshots tl_schedule_screenshots tl_transaction_screenshots tl_account_screenshots
QT_QPA_PLATFORM=offscreen "$build/src/ui/root/tl_screenshots" "$build/screenshots"
# The register's printed PDF, its first page as a picture.
if [[ -f "$build/screenshots/register_print.pdf" ]] && command -v pdftoppm >/dev/null; then
  pdftoppm -png -r 80 -f 1 -l 1 -singlefile "$build/screenshots/register_print.pdf" "$build/screenshots/register_print_page1"
  echo "$build/screenshots/register_print_page1.png"
fi
QT_QPA_PLATFORM=offscreen "$build/tl_design/tl_gallery" "$build/screenshots/gallery"
QT_QPA_PLATFORM=offscreen "$build/src/ui/passwords/tl_password_screenshots" "$build/screenshots/passwords"
QT_QPA_PLATFORM=offscreen "$build/src/ui/lists/tl_list_screenshots" "$build/screenshots/lists"
QT_QPA_PLATFORM=offscreen "$build/src/ui/schedules/tl_schedule_screenshots" "$build/screenshots/schedules"
QT_QPA_PLATFORM=offscreen "$build/src/ui/transaction/tl_transaction_screenshots" "$build/screenshots/transaction"
QT_QPA_PLATFORM=offscreen "$build/src/ui/accounts/tl_account_screenshots" "$build/screenshots/accounts"
