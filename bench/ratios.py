#!/usr/bin/env python3
"""Ratios of one benchmark run against its raw baselines.

    build-rel/bench/store_bench --benchmark_format=json > store.json
    build-rel/bench/services_bench --benchmark_format=json > services.json
    build-rel/bench/startup_bench --benchmark_format=json > startup.json
    build-rel/bench/sync_send_bench --benchmark_format=json > sync.json
    bench/ratios.py store.json services.json startup.json sync.json

With --benchmark_repetitions=N (and --benchmark_enable_random_interleaving=true)
the medians of the run are compared, each shown with its coefficient of
variation; the paired benchmarks interleave their rounds themselves and
report medians and variations as counters.
"""
import json
import sys

ROWS = [
    # (work, measured, baseline, goal as a ratio or None)
    ("edit to watched account list (patched / full re-run)", "BM_EditToWatchedList/patched:1/whole:0", "BM_EditToWatchedList/patched:0/whole:0", None),
    ("edit to watched list of every row / of one account (both patched)", "BM_EditToWatchedList/patched:1/whole:1", "BM_EditToWatchedList/patched:1/whole:0", None),
    ("edit until a watched 12,500-row list has its result", "BM_EditToWatchedList/patched:1/whole:0", "BM_BareCommitAndRead", 1.2),
    ("bulk insert through the schema, plain", "BM_SchemaInsert/keyed:0", "BM_RawInsert/keyed:0", 1.2),
    ("bulk insert through the schema, keyed", "BM_SchemaInsert/keyed:1", "BM_RawInsert/keyed:1", 1.2),
    ("SQL layer insert, plain", "BM_StatementInsert/keyed:0", "BM_RawInsert/keyed:0", None),
    ("SQL layer insert, keyed", "BM_StatementInsert/keyed:1", "BM_RawInsert/keyed:1", None),
    ("all transactions into one list", "BM_StoreLoadAll", "BM_RawLoadAll", 1.2),
    ("first load in a fresh process (peak, MB)", "BM_FirstLoadPeak/store:1/iterations:1", "BM_FirstLoadPeak/store:0/iterations:1", None),
    ("stamped update of 1,000 rows", "BM_StampedUpdate", "BM_RawUpdate", 1.2),
    ("save 1,000 transactions one by one", "BM_SaveOneByOne", "BM_SaveOneByOneRaw", 1.5),
    ("batch delete of 10,000 rows / raw per-row UPDATE", "BM_BatchDelete", "BM_BatchUpdateRaw", 4.0),
    ("batch move of 10,000 rows / raw per-row UPDATE", "BM_BatchMove", "BM_BatchUpdateRaw", 4.0),
    ("batch delete / raw that reads the stamps", "BM_BatchDelete", "BM_BatchUpdateRawWithStamps", 2.0),
    ("batch move / raw that reads the stamps", "BM_BatchMove", "BM_BatchUpdateRawWithStamps", 2.0),
    ("delete 1,000 selected rows until painted / raw UPDATEs with the stamp and cash-entry look-ups",
     "BM_Delete1000Selected/manual_time", "BM_Delete1000Baseline", 3.0),
    ("paste 1,000 rows until painted / raw INSERT...SELECT with the lines and tags",
     "BM_Paste1000/manual_time", "BM_Paste1000Baseline/manual_time", 2.0),
    ("export a 12,500-row account to CSV / the same text from a plain loop", "BM_ExportCsv", "BM_ExportCsvBaseline", 2.0),
    ("holdings of 500 securities from 50,000 trades / two FIFO passes over the same events", "BM_ComputeHoldings", "BM_TwoFifoPasses", 2.0),
    ("holdings value per account / the holdings", "BM_HoldingsValueByAccount", "BM_ComputeHoldings", 2.0),
    ("150 styles and 100,000 amounts in them / the formatter alone", "BM_FormatInStyles", "BM_FormatAmountAlone", 2.0),
    ("category totals over all dates / one SQL GROUP BY category", "BM_CategoryTotals", "BM_CategoryTotalsSql", 2.0),
    ("monthly cash flow over ten years / one SQL GROUP BY month", "BM_CashflowMonthly", "BM_CashflowSql", 2.0),
    ("the report feed's first read / the same columns read raw", "BM_FeedFirstRead", "BM_FeedFirstReadRaw", 2.0),
]

# Absolute times: (work, benchmark, most ms).
TIMES = [
    ("category totals over all dates, ms", "BM_CategoryTotals", 100),
    ("category by month rolled up over ten years, ms", "BM_CategoryByMonthRolledUp", 150),
    ("a one-row edit until the report feed delivers, ms", "BM_EditToFeed/manual_time", 16),
    ("a price upsert until the accounts list repaints, holdings on, ms", "BM_PriceUpsertToRepaint/manual_time", 16),
]

# Absolute limits: (work, benchmark, counter, most).
LIMITS = [
    ("statements per deleted row", "BM_BatchDelete", "statementsPer", 1.1),
    ("statements per moved row", "BM_BatchMove", "statementsPer", None),
    ("statements per save", "BM_SaveOneByOne", "statementsPer", 10),
    ("statements per stamped update of 1,000 rows", "BM_StampedUpdate", "statements", None),
    ("first-load peak in a fresh process, MB", "BM_FirstLoadPeak/store:1/iterations:1", "peakMB", 50),
    ("edit until a watched list has its result / the bare commit and read, alternated (medians)",
     "BM_EditToWatchedListPaired/iterations:400/manual_time", "ratio", 1.2),
    ("the project's own work in an edit to a watched list, alternated (medians), ms",
     "BM_EditToWatchedListPaired/iterations:400/manual_time", "ownMs", 1.0),
    ("statement import of 10,000 OFX lines into an empty account / a raw prepared insert of the same rows",
     "BM_StatementImportPaired/iterations:9/manual_time", "firstOverRaw", 4.0),
    ("the same file imported again (10,000 duplicates) / the first import",
     "BM_StatementImportPaired/iterations:9/manual_time", "againOverFirst", 1.0),
    ("its preview against those rows / the first import",
     "BM_StatementImportPaired/iterations:9/manual_time", "previewOverFirst", 0.5),
    ("CSV import of 10,000 lines, 5,000 new payees and 40 categories learned / plain code writing the same rows, "
     "payees, categories and rules in one transaction (medians)",
     "BM_CsvNewPayeesPaired/iterations:7/manual_time", "importOverRaw", 3.0),
    ("a 50 MB CSV file (551,750 lines) read and imported as the page does / plain code reading and writing the same "
     "(medians)", "BM_LargeCsvPaired/iterations:3/manual_time", "importOverRaw", 3.0),
    ("peak memory of that import in a fresh process / the file's size",
     "BM_LargeCsvPeak/import:1/iterations:1", "peakOverFile", 4.0),
    ("start-up to the first frame / a minimal window's", "BM_StartUp/iterations:1/manual_time", "firstFrameRatio", 1.5),
    ("start-up to ready / a minimal window's first frame", "BM_StartUp/iterations:1/manual_time", "readyRatio", 1.8),
    ("idle resident memory / a minimal window's", "BM_StartUp/iterations:1/manual_time", "memoryRatio", 1.5),
    ("100,000-transaction document to its first page / an empty one", "BM_StartUp/iterations:1/manual_time", "openRatio", 1.5),
    ("proportional memory (Pss) with the 100,000-transaction document open on its first page, MiB",
     "BM_StartUp/iterations:1/manual_time", "largePssMiB", 50),
    ("resident memory of the report feed above an empty document, MiB", "BM_FeedResidentMemory/iterations:1", "added_MiB", 40),
    ("register sorted by amount through the page until painted / an index sort of the same keys (medians)",
     "BM_RegisterPaired/iterations:1/manual_time", "sortRatio", 3.0),
    ("register sorted by amount through the page until painted, ms (median)",
     "BM_RegisterPaired/iterations:1/manual_time", "sortPageMs", 30),
    ("1,000 selected rows deleted until painted / 1,000 raw UPDATEs in one transaction (medians)",
     "BM_RegisterPaired/iterations:1/manual_time", "deleteRatio", 3.0),
    ("1,000 rows pasted until painted / raw INSERT...SELECT with lines and tags (medians)",
     "BM_RegisterPaired/iterations:1/manual_time", "pasteRatio", 2.0),
    ("12,500-row account opened to first paint / raw read and buildRegister (medians)",
     "BM_RegisterPaired/iterations:1/manual_time", "openRatio", 1.5),
    ("the raw read and buildRegister of that account on the page's database thread / on the bench's thread, "
     "in rounds of their own (medians)", "BM_OpenThreadPaired/iterations:1/manual_time", "threadRatio", None),
    ("12,500-row account opened to first paint / that raw read and build on the page's database thread (medians)",
     "BM_OpenThreadPaired/iterations:1/manual_time", "openOverThreadRatio", None),
    ("the delete's 1,000 raw UPDATEs on the page's database thread / on the bench's thread (medians)",
     "BM_DatabaseThreadPaired/iterations:1/manual_time", "deleteThreadRatio", None),
    ("1,000 selected rows deleted until painted / those raw UPDATEs on the page's database thread (medians)",
     "BM_DatabaseThreadPaired/iterations:1/manual_time", "deleteOverThreadRatio", None),
    ("the raw read and buildRegister on a thread that sleeps between jobs / on one whose processor is kept awake "
     "(medians)", "BM_DatabaseThreadPaired/iterations:1/manual_time", "asleepRatio", None),
    ("resident memory of an open register after a sort, a filter and an edit / the smallest rows",
     "BM_ResidentMemoryPaired/iterations:1", "ratio", 1.5),
    ("resident memory of an open register after a sort, a filter and an edit, MiB",
     "BM_ResidentMemoryPaired/iterations:1", "added_MiB", 15),
    ("a 10,000-row account's register in a 1,000,000-transaction document / in a 10,000-transaction one (medians)",
     "BM_MillionPaired/iterations:1/manual_time", "openRatio", 2.0),
    ("resident memory a 10,000-row register adds in a 1,000,000-transaction document, MiB",
     "BM_MillionResidentMemory/iterations:1", "added_MiB", 40),
    ("a one-row edit in a 100,000-row register of a 1,000,000-transaction document / the same in a 100,000 one (medians)",
     "BM_MillionPaired/iterations:1/manual_time", "editRatio", 1.5),
    ("a sort by amount in a 100,000-row register of a 1,000,000-transaction document / the same in a 100,000 one (medians)",
     "BM_MillionPaired/iterations:1/manual_time", "sortRatio", 1.5),
    ("a filter keystroke in a 100,000-row register of a 1,000,000-transaction document / the same in a 100,000 one (medians)",
     "BM_MillionPaired/iterations:1/manual_time", "filterRatio", 1.5),
    ("change scan after 100,000 transactions inserted in one transaction / a bare SELECT of the stamps after the "
     "cursor and one prepared INSERT per change (medians)",
     "BM_SyncSendPaired/iterations:1/manual_time", "scanRatio", 2.0),
    ("wire rows of 10,000 transactions with 3 split lines each / one prepared SELECT for the rows and one for the "
     "lines, the same canonical JSON (medians)",
     "BM_SyncSendPaired/iterations:1/manual_time", "wireRatio", 3.0),
]

# The paired benchmarks' spread: (benchmark, sample names).
SPREADS = [
    ("BM_RegisterPaired/iterations:1/manual_time",
     ["sortPage", "sortIndex", "deletePage", "deleteRaw", "pastePage", "pasteRaw", "openPage", "openRaw"]),
    ("BM_OpenThreadPaired/iterations:1/manual_time", ["openPage", "openRaw", "openRawOnThread"]),
    ("BM_DatabaseThreadPaired/iterations:1/manual_time",
     ["deletePage", "deleteRaw", "deleteRawOnThread", "openRawAsleep", "openRawAwake"]),
    ("BM_MillionPaired/iterations:1/manual_time",
     ["openMillion", "openTenThousand", "editMillion", "editHundredThousand", "sortMillion",
      "sortHundredThousand", "filterMillion", "filterHundredThousand"]),
    ("BM_SyncSendPaired/iterations:1/manual_time", ["scan", "scanRaw", "wire", "wireRaw", "oneEditScan"]),
]


def millis(b):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    return b["real_time"] * scale


def main(paths):
    benchmarks = []
    for path in paths:
        with open(path) as f:
            benchmarks += json.load(f)["benchmarks"]
    runs = {b["name"]: b for b in benchmarks if b.get("run_type", "iteration") == "iteration"}
    # Medians of repetitions stand for their benchmark where the run has them.
    cvs = {}
    for b in benchmarks:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median":
            runs[b["run_name"]] = b
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "cv":
            cvs[b["run_name"]] = b["real_time"]

    def spread(name):
        return f" cv {cvs[name] * 100:.0f}%" if name in cvs else ""
    for work, measured, baseline, goal in ROWS:
        if measured not in runs or baseline not in runs:
            print(f"{work}: not in this run")
            continue
        m, b = runs[measured], runs[baseline]
        ratio = m["real_time"] / b["real_time"]
        verdict = "" if goal is None else ("  goal met" if ratio <= goal else f"  goal {goal}x NOT met")
        extra = ""
        if "peakMB" in m:
            extra = f"  peak {m['peakMB']:.1f} MB (raw {b.get('peakMB', 0):.1f} MB)"
        if "rows" in m:
            extra += f"  {m['rows']:.0f} rows (baseline {b.get('rows', 0):.0f})"
        if "statementsPer" in m:
            extra += f"  {m['statementsPer']:.2f} statements per unit (baseline {b.get('statementsPer', 0):.2f})"
        print(f"{work}: {ratio:.2f}x  ({m['real_time']:.2f}{spread(measured)} vs {b['real_time']:.2f}"
              f"{spread(baseline)} {m['time_unit']}){extra}{verdict}")
    own = "BM_EditToWatchedList/patched:1/whole:0", "BM_BareCommitAndRead"
    if all(name in runs for name in own):
        work = millis(runs[own[0]]) - millis(runs[own[1]])
        print(f"the project's own work in an edit to a watched list: {work:.3f} ms"
              + ("  goal met" if work <= 1.0 else "  goal 1 ms NOT met"))
    for work, name, most in TIMES:
        if name not in runs:
            print(f"{work}: not in this run")
            continue
        value = millis(runs[name])
        print(f"{work}: {value:.2f}" + ("  goal met" if value <= most else f"  goal {most} NOT met"))
    for work, name, counter, most in LIMITS:
        if name not in runs or counter not in runs[name]:
            print(f"{work}: not in this run")
            continue
        value = runs[name][counter]
        verdict = "" if most is None else ("  goal met" if value <= most else f"  goal {most} NOT met")
        print(f"{work}: {value:.2f}{verdict}")
    for name, samples in SPREADS:
        if name not in runs:
            continue
        parts = [f"{s} {runs[name].get(s + 'Ms', 0):.2f} ms cv {runs[name].get(s + 'Cv', 0) * 100:.0f}%"
                 for s in samples if s + "Ms" in runs[name]]
        print(f"{name} medians: " + ", ".join(parts))


if __name__ == "__main__":
    main(sys.argv[1:])
