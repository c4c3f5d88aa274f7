#!/usr/bin/env python3
"""Fetches one file whole and by ranges from several HTTP(S) servers with 1 and with 50
concurrent clients; prints throughput and p99 latency, and the ratio of each server to the first.
  web_bench.py <seconds per run> <name>=<url> [<name>=<url> ...]"""
import ssl
import sys
import threading
import time
import urllib.request

CONTEXT = ssl.create_default_context()
CONTEXT.check_hostname = False
CONTEXT.verify_mode = ssl.CERT_NONE


def fetch(url, headers):
    req = urllib.request.Request(url, headers=headers)
    with urllib.request.urlopen(req, context=CONTEXT if url.startswith("https") else None) as r:
        n = 0
        while True:
            b = r.read(1 << 16)
            if not b:
                return n
            n += len(b)


def run(url, clients, seconds, ranged):
    stop = time.monotonic() + seconds
    lock = threading.Lock()
    latencies, total = [], [0]

    def worker(i):
        k = 0
        while time.monotonic() < stop:
            headers = {}
            if ranged:
                start = (i * 7919 + k * 104729) % (19 << 20)
                headers["Range"] = "bytes=%d-%d" % (start, start + (1 << 20) - 1)
            k += 1
            t = time.monotonic()
            n = fetch(url, headers)
            with lock:
                latencies.append(time.monotonic() - t)
                total[0] += n

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(clients)]
    began = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - began
    latencies.sort()
    p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))] if latencies else float("nan")
    return total[0] / elapsed / 1e6, p99


def main():
    seconds = float(sys.argv[1])
    servers = [a.split("=", 1) for a in sys.argv[2:]]
    for ranged in (False, True):
        for clients in (1, 50):
            results = [(name, *run(url, clients, seconds, ranged)) for name, url in servers]
            base = results[0]
            for name, mbps, p99 in results:
                print("%-6s %-12s clients %2d: %8.1f MB/s  p99 %7.3f s  throughput x%.2f  p99 x%.2f of %s" % (
                    "ranges" if ranged else "whole", name, clients, mbps, p99, mbps / base[1], p99 / base[2], base[0]))


if __name__ == "__main__":
    main()
