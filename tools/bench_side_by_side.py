#!/usr/bin/env python3
"""Runs two builds of one Google Benchmark executable in turn, several rounds (the order swapped
every round, so a change of the machine's load falls on both alike), and prints each benchmark's
median and fastest run per binary with the ratios new/old and the load average before and after.

  bench_side_by_side.py OLD NEW [--rounds N] [--filter REGEX] [-- extra benchmark arguments]

Counters that the benchmark reports (e.g. the multiple of real time) are compared as well; for
those, more is faster. On a loaded machine the fastest runs and the CPU times say more than the
medians of real time.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile


def run(binary, filt, extra):
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as f:
        out = f.name
    try:
        cmd = [binary, "--benchmark_out=" + out, "--benchmark_out_format=json",
               "--benchmark_format=console"]
        if filt:
            cmd.append("--benchmark_filter=" + filt)
        subprocess.run(cmd + extra, check=True, stdout=subprocess.DEVNULL)
        with open(out) as f:
            return json.load(f)["benchmarks"]
    finally:
        os.unlink(out)


def collect(results, into):
    for b in results:
        if b.get("run_type") == "aggregate":
            continue
        name = b.get("run_name", b["name"])
        entry = into.setdefault(name, {"time": [], "cpu": [], "counters": {}})
        unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1}[b["time_unit"]]
        entry["time"].append(b["real_time"] * unit)
        entry["cpu"].append(b["cpu_time"] * unit)
        for key, value in b.items():
            if key in ("x_realtime", "realtime_x") or key.startswith("x_") or key.endswith("_per_s"):
                entry["counters"].setdefault(key, []).append(value)


def main(argv):
    args = argv[1:]
    extra = []
    if "--" in args:
        at = args.index("--")
        args, extra = args[:at], args[at + 1:]
    rounds, filt = 3, None
    if "--rounds" in args:
        at = args.index("--rounds")
        rounds = int(args[at + 1])
        del args[at:at + 2]
    if "--filter" in args:
        at = args.index("--filter")
        filt = args[at + 1]
        del args[at:at + 2]
    if len(args) != 2:
        sys.stderr.write(__doc__)
        return 2
    old, new = args
    data = {"old": {}, "new": {}}
    loads = [os.getloadavg()]
    for r in range(rounds):
        order = [("old", old), ("new", new)] if r % 2 == 0 else [("new", new), ("old", old)]
        for label, binary in order:
            collect(run(binary, filt, extra), data[label])
            sys.stderr.write("round %d: %s done, load %.2f\n" % (r + 1, label, os.getloadavg()[0]))
    loads.append(os.getloadavg())
    print("load average before: %.2f %.2f %.2f, after: %.2f %.2f %.2f" % (*loads[0], *loads[1]))
    print("%-46s %11s %11s %8s %11s %11s %8s" % ("per iteration (us)", "old median", "new median",
                                                  "new/old", "old min", "new min", "new/old"))
    for name in sorted(set(data["old"]) & set(data["new"])):
        print(name)
        for kind, label in (("time", "real time"), ("cpu", "CPU time")):
            o, n = statistics.median(data["old"][name][kind]), statistics.median(data["new"][name][kind])
            omin, nmin = min(data["old"][name][kind]), min(data["new"][name][kind])
            print("  %-44s %11.3f %11.3f %8.3f %11.3f %11.3f %8.3f" % (label, o * 1e6, n * 1e6, n / o,
                                                                   omin * 1e6, nmin * 1e6, nmin / omin))
        for key in sorted(set(data["old"][name]["counters"]) & set(data["new"][name]["counters"])):
            oc = statistics.median(data["old"][name]["counters"][key])
            nc = statistics.median(data["new"][name]["counters"][key])
            print("  %-44s %11.1f %11.1f %8.3f" % (key, oc, nc, nc / oc if oc else float("nan")))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
