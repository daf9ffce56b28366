"""Small-file workloads for the file-system benchmarks.

    small_files.py DIR FILES read    write FILES files of 1 KiB, then time reading them ten times
    small_files.py DIR FILES write   time writing, reading, renaming and deleting FILES files
    small_files.py DIR FILES opens   time each open of an existing file for writing (p50 p99, us)

Prints the seconds the timed part took (for opens: p50 and p99 in microseconds).
"""
import os
import sys
import time

base, n, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
d = os.path.join(base, "bench")
os.makedirs(d, exist_ok=True)
data = b"x" * 1024
t = time.perf_counter()
for i in range(n):
    with open(f"{d}/f{i}", "wb") as f:
        f.write(data)
if kind == "read":
    t = time.perf_counter()
    for r in range(10):
        for i in range(n):
            with open(f"{d}/f{i}", "rb") as f:
                f.read()
    print(f"{time.perf_counter() - t:.3f}")
elif kind == "write":
    for i in range(n):
        with open(f"{d}/f{i}", "rb") as f:
            f.read()
    for i in range(n):
        os.rename(f"{d}/f{i}", f"{d}/g{i}")
    for i in range(n):
        os.unlink(f"{d}/g{i}")
    print(f"{time.perf_counter() - t:.3f}")
elif kind == "opens":
    times = []
    for i in range(n):
        s = time.perf_counter_ns()
        fd = os.open(f"{d}/f{i}", os.O_WRONLY | os.O_APPEND)
        times.append(time.perf_counter_ns() - s)
        os.close(fd)
    times.sort()
    print(f"{times[len(times) // 2] / 1000:.0f} {times[len(times) * 99 // 100] / 1000:.0f}")
else:
    sys.exit("unknown workload " + kind)
for name in os.listdir(d):
    os.unlink(os.path.join(d, name))
