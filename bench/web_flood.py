"""The planner's server under a flood, timed: the cursor's elevation probes with nothing
else running, then during 100 concurrent links and 4 maps.

    PYTHONPATH=build/python /usr/bin/python3 bench/web_flood.py [--probes 100] [--links 100]

Starts ``python3 -m vtprop.web`` on the Zion model on 127.0.0.1, floods it from a second
process (this program again) (links from 127.0.0.2, the maps from 127.0.0.3 and 127.0.0.4: clients of their own,
as the server's queues tell clients apart by address), probes from this one, and prints the
median and the worst probe of each phase with the load average and the core count. Only
loopback addresses are used, and the flood stops after the probes (at most a few minutes).
"""

import argparse
import asyncio
import json
import os
import pathlib
import socket
import statistics
import subprocess
import sys
import threading
import time

import httpx

ROOT = pathlib.Path(__file__).resolve().parents[1]
ZION = ROOT / "data" / "zion-srtm3.tif"
SUMMIT = {"lat_deg": 37.4175, "lon_deg": -113.0667}
LINK = {"tx": SUMMIT, "rx": {"lat_deg": 37.2000, "lon_deg": -112.9867},
        "tx_height_agl_m": 30, "rx_height_agl_m": 2, "frequency_mhz": 450,
        "time_percent": [10, 50, 90]}
MAP = {"tx": SUMMIT, "quantity": "field", "power_value": 1, "power_unit": "kW",
       "threshold": 60, "radius_km": 8}


def flood(base, links, maps):
    """Until standard input closes: ``links`` links from 127.0.0.2, each asked again as
    soon as it is answered, and ``maps`` maps from 127.0.0.3 and 127.0.0.4; then prints the
    answers by kind and status (JSON)."""
    stop, counts = threading.Event(), {}
    threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
    async def ask(client, path, body, kind):
        while not stop.is_set():
            try:
                answer = await client.post(base + path, json=body, timeout=120)
                key = f"{kind} {answer.status_code}"
            except httpx.TransportError:
                key = f"{kind} failed"
            counts[key] = counts.get(key, 0) + 1

    def client(address, connections):
        return httpx.AsyncClient(transport=httpx.AsyncHTTPTransport(local_address=address),
                                 limits=httpx.Limits(max_connections=connections))

    async def everything():
        async with client("127.0.0.2", links) as link_client, \
                client("127.0.0.3", 2) as maps_a, client("127.0.0.4", 2) as maps_b:
            tasks = [ask(link_client, "/api/link", LINK, "link") for _ in range(links)]
            tasks += [ask((maps_a, maps_b)[i % 2], "/api/coverage", MAP, "map")
                      for i in range(maps)]
            await asyncio.gather(*tasks)
    asyncio.run(everything())
    print(json.dumps(counts))


def probe(client, base, count):
    """Latencies (s) of ``count`` elevation probes along a line over the model, as a moving
    cursor asks for them: one at a time, 20 ms apart."""
    latencies = []
    for i in range(count):
        position = {"lat_deg": 37.15 + 0.35 * i / count, "lon_deg": -113.2 + 0.3 * i / count}
        started = time.perf_counter()
        answer = client.get(base + "/api/elevation", params=position, timeout=30)
        latencies.append(time.perf_counter() - started)
        assert answer.status_code == 200, answer.text
        time.sleep(0.02)
    return latencies


def figures(latencies):
    """The median and the worst latency, in ms."""
    return statistics.median(latencies) * 1000, max(latencies) * 1000


def measure(links=100, maps=4, probes=100):
    """(unloaded latencies, loaded latencies, the flood's answers by kind and status) of a
    planner command started here; every probe must be answered with 200."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    base = f"http://127.0.0.1:{port}"
    server = subprocess.Popen([sys.executable, "-m", "vtprop.web", "--dem", str(ZION),
                               "--port", str(port)], stderr=subprocess.DEVNULL)
    try:
        with httpx.Client() as client:
            deadline = time.monotonic() + 60
            while True:
                try:
                    client.get(base + "/api/info", timeout=5)
                    break
                except httpx.TransportError:
                    assert time.monotonic() < deadline, "the server did not start"
                    time.sleep(0.1)
            unloaded = probe(client, base, probes)
            flooding = subprocess.Popen(
                [sys.executable, __file__, "--flood", base, "--links", str(links),
                 "--maps", str(maps)], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            try:
                time.sleep(3)  # every link and map asked
                loaded = probe(client, base, probes)
            finally:
                answered = json.loads(flooding.communicate(timeout=180)[0] or "{}")
    finally:
        server.terminate()
        server.wait(30)
    return unloaded, loaded, answered


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probes", type=int, default=100)
    parser.add_argument("--links", type=int, default=100)
    parser.add_argument("--maps", type=int, default=4)
    parser.add_argument("--flood", metavar="URL", help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.flood:
        return flood(options.flood, options.links, options.maps)
    unloaded, loaded, answered = measure(options.links, options.maps, options.probes)
    load = os.getloadavg()
    print(f"{os.cpu_count()} cores, load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
    print("unloaded: median %.1f ms, worst %.1f ms" % figures(unloaded))
    print(f"{options.links} links and {options.maps} maps: median %.1f ms, worst %.1f ms"
          % figures(loaded))
    print("slowest under load (ms):", [round(v * 1000) for v in sorted(loaded)[-6:]])
    print("flood answers:", ", ".join(f"{k}: {v}" for k, v in sorted(answered.items())))


if __name__ == "__main__":
    main()
