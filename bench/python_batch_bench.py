"""One million point-to-point predictions from Python in one batch call, against the same
batch in C++ (batch_bench).

    python_batch_bench.py BATCH_BENCH [--count N] [--points P] [--repeats R]

Run with /usr/bin/python3 and PYTHONPATH=<build>/python. Prints both best wall times, the
ratio Python / C++, the threads used and how many cores were busy on average (CPU time
over wall time) in each.
"""

import argparse
import pathlib
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np

import vtprop


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("batch_bench")
    parser.add_argument("--count", type=int, default=1_000_000)
    parser.add_argument("--points", type=int, default=16)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()

    rng = np.random.default_rng(1)
    profiles = rng.uniform(0.0, 60.0, (args.count, args.points)).astype(np.float32)
    system = vtprop.SystemParameters(frequency_mhz=300)
    # C++ and Python take turns, so a change in the machine's load falls on both; each C++
    # turn is the best of three runs in one process, warm like the Python process.
    cpp_runs, python_runs = [], []
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / "profiles.f32"
        profiles.tofile(path)
        for _ in range(args.repeats):
            cpp_runs.append(dict(line.split() for line in subprocess.run(
                [args.batch_bench, path, str(args.count), str(args.points), "3"],
                check=True, capture_output=True, text=True).stdout.splitlines()))
            start, cpu_start = time.perf_counter(), cpu_seconds()
            batch = vtprop.predict_links(profiles, 100.0, 10.0, 2.0, system=system)
            wall = time.perf_counter() - start
            python_runs.append((wall, (cpu_seconds() - cpu_start) / wall))
            if batch.errors:
                sys.exit(f"{len(batch.errors)} predictions failed")
    cpp = min(cpp_runs, key=lambda run: float(run["wall_s"]))
    best, best_cores = min(python_runs)

    cpp_wall = float(cpp["wall_s"])
    print(f"{args.count} predictions of {args.points}-point profiles, best of {args.repeats}")
    print(f"C++     {cpp_wall:.4f} s  {args.count / cpp_wall / 1e6:.2f} M/s  "
          f"threads {cpp['threads']}  cores busy {cpp['cores_busy']}")
    print(f"Python  {best:.4f} s  {args.count / best / 1e6:.2f} M/s  "
          f"threads {vtprop.default_threads()}  cores busy {best_cores:.2f}")
    print(f"ratio Python / C++: {best / cpp_wall:.3f}")


if __name__ == "__main__":
    main()
