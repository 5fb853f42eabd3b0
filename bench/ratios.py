#!/usr/bin/env python3
"""Ratios of one store_bench run against its raw baselines.

    build-rel/bench/store_bench --benchmark_format=json > run.json
    bench/ratios.py run.json

With --benchmark_repetitions=N the medians of the run are compared.
"""
import json
import sys

ROWS = [
    # (work, measured, baseline, goal as a ratio or None)
    ("edit to watched account list (patched / full re-run)", "BM_EditToWatchedList/patched:1/whole:0", "BM_EditToWatchedList/patched:0/whole:0", None),
    ("edit to watched list of every row / of one account (both patched)", "BM_EditToWatchedList/patched:1/whole:1", "BM_EditToWatchedList/patched:1/whole:0", None),
    ("bulk insert through the schema, plain", "BM_SchemaInsert/keyed:0", "BM_RawInsert/keyed:0", 1.2),
    ("bulk insert through the schema, keyed", "BM_SchemaInsert/keyed:1", "BM_RawInsert/keyed:1", 1.2),
    ("SQL layer insert, plain", "BM_StatementInsert/keyed:0", "BM_RawInsert/keyed:0", None),
    ("SQL layer insert, keyed", "BM_StatementInsert/keyed:1", "BM_RawInsert/keyed:1", None),
    ("all transactions into one list", "BM_StoreLoadAll", "BM_RawLoadAll", 1.2),
    ("stamped update of 1,000 rows", "BM_StampedUpdate", "BM_RawUpdate", 1.3),
]


def main(path):
    with open(path) as f:
        benchmarks = json.load(f)["benchmarks"]
    runs = {b["name"]: b for b in benchmarks if b.get("run_type", "iteration") == "iteration"}
    # Medians of repetitions stand for their benchmark where the run has them.
    for b in benchmarks:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median":
            runs[b["run_name"]] = b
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
        print(f"{work}: {ratio:.2f}x  ({m['real_time']:.2f} vs {b['real_time']:.2f} {m['time_unit']}){extra}{verdict}")


if __name__ == "__main__":
    main(sys.argv[1])
