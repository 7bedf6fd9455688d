#!/usr/bin/env python3
"""Prints the figures of docs/PERFORMANCE.md from scripts/bench's JSON results.

usage: report.py RESULTS_DIR
"""
import json
import os
import sys


def medians(path):
    with open(path) as f:
        data = json.load(f)
    out = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            out[b["run_name"]] = b["cpu_time"]
    return out


def overhead(results):
    m = medians(os.path.join(results, "bench_overhead.json"))
    print("Vesk_RD over the simulated reader vs the same rf_ calls made directly (median CPU ns per call)\n")
    print("| operation | Vesk_RD ns | bare ns | added ns | ratio |")
    print("|---|---|---|---|---|")
    worst = 0.0
    for op, label in [("ReadSeriesNo", "MF_ReadSeriesNo"), ("RequestCardExist", "Quen_RequestCardExist"),
                      ("Login", "Quen_Login_With_UserKey"), ("ReadBlock", "Quen_ReadBlock"),
                      ("WriteBlock", "Quen_WriteBlock (card file off)")]:
        v, b = m["Vesk_" + op], m["Bare_" + op]
        worst = max(worst, v / b)
        print(f"| {label} | {v:.1f} | {b:.1f} | {v - b:+.1f} | {v / b:.3f} |")
    wake = m["Bare_Wake"]
    v, b = m["Vesk_SleepCard"], m["Bare_SleepCard"]
    print(f"| Quen_SleepCard, with the wake-up before it | {v:.1f} | {b:.1f} | {v - b:+.1f} | {v / b:.3f} |")
    hv, hb = v - wake, b - wake
    print(f"| Quen_SleepCard alone (wake-up of {wake:.1f} ns taken off) | {hv:.1f} | {hb:.1f} | {hv - hb:+.1f} | "
          f"{hv / hb:.3f} |")
    print(f"\nworst ratio of the five whole operations: {worst:.3f}")
    if "Call_GetMFLastErr" in m:
        print(f"\none call of an export that only returns a word (GetMFLastErr): {m['Call_GetMFLastErr']:.1f} ns")


def callgrind(path):
    """Self cost per function and (count, inclusive cost) per call edge, from a
    callgrind out file (events: Ir)."""
    names, self_cost, edges = {}, {}, {}
    fn = cfn = pending = None

    def name(ref):
        ref = ref.strip()
        if ref.startswith("("):
            key, _, rest = ref.partition(")")
            if rest.strip():
                names[key] = rest.strip()
            return names[key]
        return ref

    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("fn="):
                fn = name(line[3:])
            elif line.startswith("cfn="):
                cfn = name(line[4:])
            elif line.startswith("calls="):
                pending = (cfn, int(line[6:].split()[0]))
            elif line[:1].isdigit() or line[:1] in "+-*":
                parts = line.split()
                cost = int(parts[1]) if len(parts) > 1 else 0
                if pending:
                    e = edges.setdefault((fn, pending[0]), [0, 0])
                    e[0] += pending[1]
                    e[1] += cost
                    pending = None
                else:
                    self_cost[fn] = self_cost.get(fn, 0) + cost
    return self_cost, edges


# Benchmark loop setup, not part of an iteration.
SETUP = ("::bare()", "StartKeepRunning", "FinishKeepRunning", "_dl_runtime_resolve")


def per_iteration(self_cost, edges, bench, marker):
    """Instructions per iteration of a benchmark's loop: everything the
    benchmark function ran but its setup, over the calls of `marker`, made
    once per iteration."""
    fn = f"(anonymous namespace)::{bench}(benchmark::State&)"
    total, iterations = self_cost.get(fn, 0), 0
    for (caller, callee), (count, inclusive) in edges.items():
        if caller != fn:
            continue
        if any(s in callee for s in SETUP):
            continue
        total += inclusive
        if callee == marker:
            iterations += count
    if iterations == 0:  # the compiler kept the sequence in a function of its own
        callees = {b for (a, b) in edges if a == fn}
        iterations = sum(c for (a, b), (c, _) in edges.items() if a in callees and b == marker)
    return total / iterations


def instructions(results):
    path = os.path.join(results, "callgrind-overhead.out")
    if not os.path.exists(path):
        return
    self_cost, edges = callgrind(path)
    print("\nThe same twins counted in instructions (callgrind, per call, the benchmark loop's own included)\n")
    print("| operation | Vesk_RD | bare | added | ratio |")
    print("|---|---|---|---|---|")
    counts = {}
    for op, label, vesk_marker, bare_marker in [
            ("ReadSeriesNo", "MF_ReadSeriesNo", "MF_ReadSeriesNo", "rf_anticoll"),
            ("RequestCardExist", "Quen_RequestCardExist", "Quen_RequestCardExist", "rf_select"),
            ("Login", "Quen_Login_With_UserKey", "Quen_Login_With_UserKey", "rf_authentication"),
            ("ReadBlock", "Quen_ReadBlock", "Quen_ReadBlock", "rf_read"),
            ("WriteBlock", "Quen_WriteBlock (card file off)", "Quen_WriteBlock", "rf_write"),
            ("SleepCard", "Quen_SleepCard, with the wake-up before it", "Quen_SleepCard", "rf_halt")]:
        v = per_iteration(self_cost, edges, "Vesk_" + op, vesk_marker)
        b = per_iteration(self_cost, edges, "Bare_" + op, bare_marker)
        counts[op] = (v, b)
        print(f"| {label} | {v:.1f} | {b:.1f} | {v - b:+.1f} | {v / b:.3f} |")
    wake = per_iteration(self_cost, edges, "Bare_Wake", "rf_select")
    v, b = counts["SleepCard"]
    print(f"| Quen_SleepCard alone (wake-up of {wake:.1f} taken off) | {v - wake:.1f} | {b - wake:.1f} | "
          f"{v - b:+.1f} | {(v - wake) / (b - wake):.3f} |")
    call = per_iteration(self_cost, edges, "Call_GetMFLastErr", "GetMFLastErr")
    print(f"\none call of GetMFLastErr, which only returns a word: {call:.1f} instructions, the benchmark loop's included")


def record(results):
    m = medians(os.path.join(results, "bench_record.json"))
    print("\nThe record (median CPU ns per call)\n")
    print("| what | short catalogue text | 1023-byte text |")
    print("|---|---|---|")
    base0, base1 = m["BM_PlainVsnprintf/0"], m["BM_PlainVsnprintf/1"]
    print(f"| plain vsnprintf into 1024 bytes | {base0:.1f} | {base1:.1f} |")
    f0 = m["BM_FailurePathRecords/0"]
    print(f"| card operation failing unbound (records) | {f0:.1f} ({f0 / base0:.2f}x) | |")
    for name, label in [("BM_SetLastErrMsgAlone", "SetLastErrMsg"),
                        ("BM_SetLastErrMsgThenGetLastErr", "SetLastErrMsg + Quen_GetLastErr")]:
        a, b = m[name + "/0"], m[name + "/1"]
        print(f"| {label} | {a:.1f} ({a / base0:.2f}x) | {b:.1f} ({b / base1:.2f}x) |")


def dump(results):
    path = os.path.join(results, "bench_dump.json")
    if not os.path.exists(path):
        return
    with open(path) as f:
        data = json.load(f)
    m = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            m[b["run_name"].split("/")[0]] = (b["real_time"], b["cpu_time"])
    print("\nA 1K dump (16 logins, 64 reads) through vesk and through a minimal C host (median µs per dump)\n")
    print("| how | vesk | minimal C host | added | ratio |")
    print("|---|---|---|---|---|")
    for what, label, i in [("DumpProcess", "whole process, wall time", 0),
                           ("DumpInProcess", "in one process, CPU time", 1),
                           ("DumpInProcess", "in one process, wall time", 0)]:
        v, h = m["Vesk_" + what][i], m["Host_" + what][i]
        print(f"| {label} | {v:.0f} | {h:.0f} | {v - h:+.0f} | {v / h:.3f} |")


EXPORTS = ("SetLastErrMsg", "Quen_GetLastErr", "GetMFLastErr", "Quen_ConnectVelm40", "Quen_CloseVelm40",
           "Quen_ControlBuzzer", "MF_ReadSeriesNo", "Quen_RequestCardExist", "Quen_Login_With_UserKey",
           "Quen_ReadBlock", "Quen_WriteBlock", "Quen_SleepCard")


def whole_dump(results):
    """Where the instructions of one whole dump process go, for vesk and the
    minimal host (callgrind over each program once)."""
    runs = [("vesk dump", "callgrind-vesk-dump.out", "vesk::tool::cmd_dump("),
            ("minimal C host", "callgrind-minimal-host.out", "minimal_host_dump")]
    if not all(os.path.exists(os.path.join(results, f)) for _, f, _ in runs):
        return
    print("\nInstructions of one whole dump process (callgrind; thousands)\n")
    print("| where | " + " | ".join(label for label, _, _ in runs) + " |")
    print("|---|" + "---|" * len(runs))
    rows = {}
    for label, f, dump_fn in runs:
        self_cost, edges = callgrind(os.path.join(results, f))

        def inclusive(match):
            total = 0
            for fn, cost in self_cost.items():
                if fn is not None and match(fn):
                    total += cost + sum(inc for (a, _), (_, inc) in edges.items() if a == fn)
            return total

        rows.setdefault("all", []).append(sum(self_cost.values()))
        rows.setdefault("loader, before main", []).append(inclusive(lambda fn: fn == "_dl_start"))
        rows.setdefault("main", []).append(inclusive(lambda fn: fn == "main"))
        # vesk loads the reader library inside its session, the host in main.
        preload_in_dump = sum(inc for (a, b), (_, inc) in edges.items()
                              if b.startswith("dlopen@") and "preload_reader" in a)
        rows.setdefault("loading the reader library by its path (dlopen)", []).append(preload_in_dump + sum(
            inc for (a, b), (_, inc) in edges.items() if b.startswith("dlopen@") and a == "main"))
        rows.setdefault("the dump, connect to close, output included", []).append(
            inclusive(lambda fn: fn.startswith(dump_fn)) - preload_in_dump)
        rows.setdefault("of it, calls into Vesk_RD and the reader", []).append(sum(
            inc for (a, b), (_, inc) in edges.items() if b in EXPORTS and a not in EXPORTS))
        rows.setdefault("the rest of main (command line and the like)", []).append(
            rows["main"][-1] - rows["loading the reader library by its path (dlopen)"][-1] -
            rows["the dump, connect to close, output included"][-1])
    for what, values in rows.items():
        print(f"| {what} | " + " | ".join(f"{v / 1000:.0f}" for v in values) + " |")


def pcsc(results):
    path = os.path.join(results, "bench_pcsc.json")
    if not os.path.exists(path):
        return
    with open(path) as f:
        runs = [b for b in json.load(f)["benchmarks"] if b.get("aggregate_name") in (None, "median")]
    if not runs or "apdus_per_dump" not in runs[0]:
        print("\nPC/SC dump: not measured (no PC/SC stack)")
        return
    b = runs[0]
    print("\nA 1K dump (16 logins, 64 reads) through the PC/SC reader library and pcscd\n")
    print("| what | figure |")
    print("|---|---|")
    print(f"| APDUs of the first dump (fewest 97) | {b['apdus_first_dump']:.0f} (ratio {b['ratio_first_to_97']:.3f}) |")
    print(f"| APDUs of each later dump (fewest 96) | {b['apdus_per_dump']:.0f} (ratio {b['ratio_to_96']:.3f}) |")
    print(f"| wall time per dump | {b['real_time']:.0f} ms |")
    print(f"| wall time per APDU | {b['s_per_apdu'] * 1000:.1f} ms |")


def main():
    results = sys.argv[1]
    overhead(results)
    instructions(results)
    record(results)
    dump(results)
    whole_dump(results)
    pcsc(results)


if __name__ == "__main__":
    main()
