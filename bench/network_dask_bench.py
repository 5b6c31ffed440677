"""Networks and site selection on a Dask LocalCluster against the same on this machine.

    PYTHONPATH=build/python /usr/bin/python3 bench/network_dask_bench.py synthetic DEM [SITES]
    PYTHONPATH=build/python /usr/bin/python3 bench/network_dask_bench.py select [DEM]

``synthetic`` takes the synthetic elevation model ``network_bench synthetic`` writes
(/tmp/network-bench-4000.tif) and the same 200 sites; ``select`` the 500 candidates of
``network_bench select``. Prints wall times, the load average and the peak resident memory of
this process and of the workers, and checks that the cluster's result equals the local one.
"""

import math
import os
import random
import resource
import sys
import time

import numpy as np

import vtprop
from vtprop import distributed

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def rss_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def workers_rss_mb(client):
    def peak():
        import resource as r
        return r.getrusage(r.RUSAGE_SELF).ru_maxrss / 1024
    return client.run(peak)


def cluster(workers):
    from distributed import Client, LocalCluster
    c = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0")
    return c, Client(c)


def synthetic(dem_path, count):
    dem = vtprop.TerrainSource(dem_path)
    x0, dx, _, y0, _, dy = dem.geotransform
    width, height = dem.width, dem.height
    rng = random.Random(7)
    sites = []
    for k in range(count):
        lon, lat = x0 + dx * width * rng.uniform(0.1, 0.9), y0 + dy * height * rng.uniform(0.1, 0.9)
        sites.append({"site_id": f"S{k + 1}", "lat_deg": lat, "lon_deg": lon, "frequency_mhz": 450,
                      "power": "50W", "radius_m": 5000, "channel": "ABCD"[k % 4]})
    options = dict(quantity="power", threshold=-95.0)
    print(f"{count} sites over {dem_path}; load average {load()}, {os.cpu_count()} cores")
    t0 = time.time()
    local = vtprop.network_map(dem, sites, threads=0, **options)
    t1 = time.time()
    print(f"local, every core: {t1 - t0:.1f} s, peak RSS {rss_mb():.0f} MB")
    c, client = cluster(4)
    with c, client:
        t0 = time.time()
        remote = distributed.network_map(dem_path, sites, client=client, threads=1, **options)
        t1 = time.time()
        same = all(np.array_equal(local.bands[b].view(np.uint32), remote.bands[b].view(np.uint32))
                   for b in vtprop.network.BANDS)
        peaks = workers_rss_mb(client)
        print(f"LocalCluster of 4 workers: {t1 - t0:.1f} s, equal to local: {same}; peak RSS here "
              f"{rss_mb():.0f} MB, workers {max(peaks.values()):.0f} MB at most; load average {load()}")


def candidates(dem):
    x0, dx, _, y0, _, dy = dem.geotransform
    lon0, lat0 = x0 + dx * dem.width / 2, y0 + dy * dem.height / 2
    out = []
    for row in range(25):
        for col in range(20):
            lat = lat0 + (row - 12) * 1000 / 111_132.0
            lon = lon0 + (col - 9.5) * 1000 / (111_320.0 * math.cos(math.radians(lat0)))
            out.append({"site_id": f"C{row * 20 + col + 1}", "lat_deg": lat, "lon_deg": lon})
    return out


def run_select(dem_path):
    dem = vtprop.TerrainSource(dem_path)
    cands = candidates(dem)
    options = dict(radius_m=10000.0, quantity="power", power="50W", threshold=-95.0,
                   system=vtprop.SystemParameters(frequency_mhz=450))
    print(f"500 candidates, 10 km each, K = 10, over {dem_path}; load average {load()}, {os.cpu_count()} cores")
    t0 = time.time()
    local = vtprop.select_sites(dem, cands, k=10, threads=0, **options)
    t1 = time.time()
    print(f"local, every core: {t1 - t0:.1f} s")
    c, client = cluster(4)
    with c, client:
        t0 = time.time()
        remote = distributed.select_sites(dem_path, cands, client=client, k=10, threads=1, **options)
        t1 = time.time()
        print(f"LocalCluster of 4 workers: {t1 - t0:.1f} s, the same choice: {remote.steps == local.steps}; "
              f"load average {load()}")


if __name__ == "__main__":
    mode = sys.argv[1] if len(sys.argv) > 1 else "select"
    if mode == "synthetic":
        synthetic(sys.argv[2] if len(sys.argv) > 2 else "/tmp/network-bench-4000.tif",
                  int(sys.argv[3]) if len(sys.argv) > 3 else 200)
    else:
        run_select(sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "data", "zion-srtm3.tif"))
