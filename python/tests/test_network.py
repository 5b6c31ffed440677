"""Networks and site selection from Python: the map equal to the tool's, the pieces the
cluster runs equal to the whole, and on a Dask cluster of two worker processes the map and
the choice equal to the local ones bit for bit."""

import pathlib

import numpy as np
import pytest

import vtprop

if not hasattr(vtprop, "network_map"):
    pytest.skip("the network component is not built", allow_module_level=True)

from vtprop import distributed  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
ZION = ROOT / "data" / "zion-srtm3.tif"
SITES = ROOT / "examples" / "zion-sites.csv"
OPTIONS = dict(quantity="field", threshold=40.0, cell_size=0.003, noise_floor_dbm=-110.0,
               tile_size=37, threads=1)
CANDIDATES = [{"site_id": f"C{k}", "lat_deg": 37.22 + 0.03 * (k // 3), "lon_deg": -113.10 + 0.05 * (k % 3)}
              for k in range(9)]
SELECT = dict(radius_m=5000.0, quantity="field", power="50W", threshold=45.0, cell_size=0.003,
              system=vtprop.SystemParameters(frequency_mhz=450), threads=1)


def same_bands(a, b):
    return all(np.array_equal(a.bands[k].view(np.uint32), b.bands[k].view(np.uint32)) for k in vtprop.network.BANDS)


@pytest.fixture(scope="module")
def dem():
    return vtprop.TerrainSource(ZION)


@pytest.fixture(scope="module")
def local(dem):
    return vtprop.network_map(dem, SITES, **OPTIONS)


@pytest.fixture(scope="module")
def client():
    from distributed import Client, LocalCluster
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0")
    with cluster, Client(cluster) as c:
        yield c


def test_the_bands_and_the_table(local):
    b = local.bands
    assert set(b) == set(vtprop.network.BANDS)
    served = b["best_server"] > 0
    assert set(np.unique(b["best_server"])) <= {0.0, 1.0, 2.0, 3.0, 4.0}
    assert np.all(np.isfinite(b["best"][served])) and np.all(np.isnan(b["best"][~served]))
    # the second best is never stronger than the best, and the overlap counts covered sites
    both = np.isfinite(b["second"])
    assert np.all(b["second"][both] <= b["best"][both])
    assert np.all(b["overlap"][served & (b["best"] >= 40)] >= 1)
    # with a noise floor the SINR is below the C/I wherever both exist
    ci = np.isfinite(b["c_over_i_db"])
    assert ci.any() and np.all(b["sinr_db"][ci] <= b["c_over_i_db"][ci])
    assert [s["site_id"] for s in local.sites] == ["Lava Point", "Kolob Reservoir", "Springdale", "Checkerboard Mesa"]


def test_sites_as_dicts_are_the_site_file(dem, local):
    import csv
    with open(SITES, encoding="utf-8") as f:
        rows = [{k: (float(v) if k not in ("site_id", "power", "power_reference", "channel") else v)
                 for k, v in r.items()} for r in csv.DictReader(f)]
    # a Python bool is a JSON true or false, which `enabled` takes
    rows = [dict(r, enabled=True) for r in rows]
    assert same_bands(vtprop.network_map(dem, rows, **OPTIONS), local)
    with pytest.raises(ValueError, match="row 1 .*column lat_deg"):
        vtprop.network_map(dem, [{"site_id": "A", "lat_deg": 95, "lon_deg": -113, "radius_m": 1000}])


def test_on_a_cluster_bit_for_bit(client, local):
    assert same_bands(distributed.network_map(ZION, SITES, client=client, **OPTIONS), local)


def test_site_selection_local_and_on_a_cluster(dem, client):
    chosen = vtprop.select_sites(dem, CANDIDATES, k=3, existing=SITES, **SELECT)
    assert len(chosen.steps) == 3
    gains = [s["gain"] for s in chosen.steps]
    assert gains == sorted(gains, reverse=True)
    on_cluster = distributed.select_sites(ZION, CANDIDATES, client=client, k=3, existing=SITES, **SELECT)
    assert on_cluster.steps == chosen.steps
    assert on_cluster.existing_share == chosen.existing_share
    # the covered area of the chosen network is the existing sites' and the gains
    names = {s["site_id"] for s in chosen.steps}
    as_sites = [dict(c, radius_m=5000, power="50W", frequency_mhz=450) for c in CANDIDATES]
    picked = [c for c in as_sites if c["site_id"] in names]
    options = dict(SELECT, radius_m=None, threshold=45.0)
    existing = vtprop.network_map(dem, _rows(SITES), **options)
    network = vtprop.network_map(dem, _rows(SITES) + picked, **options)
    assert covered_km2(network) == pytest.approx(
        covered_km2(existing) + sum(s["gain_area_km2"] for s in chosen.steps), rel=1e-9)
    # shares are of the area where any site, existing or candidate, has a value: the
    # existing sites' share is the one before the first step
    everyone = vtprop.network_map(dem, _rows(SITES) + as_sites, **options)
    valued = area_km2(everyone, np.isfinite(everyone.bands["best"]))
    assert 0 < chosen.existing_share < chosen.steps[0]["cumulative_share"]
    assert chosen.existing_share == pytest.approx(covered_km2(existing) / valued, rel=1e-9)
    assert chosen.share == pytest.approx(covered_km2(network) / valued, rel=1e-9)


def area_km2(network, cells):
    """The area of the cells of ``network`` where ``cells`` (a mask of its bands' shape) holds."""
    area = np.asarray(vtprop._vtprop._cell_areas_km2(network.grid, network.crs_wkt))
    return float(np.sum(area[np.ravel(cells)]))


def covered_km2(network):
    return area_km2(network, network.bands["overlap"] >= 1)


def _rows(path):
    import csv
    with open(path, encoding="utf-8") as f:
        return [{k: v for k, v in r.items() if v != ""} for r in csv.DictReader(f)]


@pytest.fixture(scope="module")
def tool():
    import os
    program = os.environ.get("VTPROP_CLI")
    if not program:
        pytest.skip("the vtprop command-line tool is not built")
    return program


def run_tool(tool, *arguments):
    import csv
    import io
    import subprocess
    run = subprocess.run([tool, *map(str, arguments)], capture_output=True, text=True, check=True)
    return list(csv.DictReader(io.StringIO(run.stdout)))


def test_the_receiver_table_is_the_tools(dem, tool):
    rows = vtprop.network.receiver(dem, SITES, 37.30, -113.00, quantity="power")
    printed = run_tool(tool, "network", SITES, "--dem", ZION, "--quantity", "power",
                       "--receiver", "37.30,-113.00")
    assert [r["site_id"] for r in rows] == [p["site_id"] for p in printed]
    for row, p in zip(rows, printed):
        assert row["value"] == pytest.approx(float(p["value"]), abs=1e-4)
        assert row["rank"] == int(p["rank"]) and row["best"] == (p["best"] == "true")
        assert (row["c_over_i_db"] is None) == (p["c_over_i_db"] == "")


def test_the_mesh_is_the_tools(dem, tool):
    links = vtprop.network.mesh(dem, SITES, rx_sensitivity_dbm=-120)
    printed = run_tool(tool, "mesh", SITES, "--dem", ZION, "--rx-sensitivity-dbm", "-120")
    assert [(l["tx_site_id"], l["rx_site_id"]) for l in links] == \
        [(p["tx_site_id"], p["rx_site_id"]) for p in printed]
    for link, p in zip(links, printed):
        for name in ("distance_km", "loss_db", "rx_power_dbm", "margin_db", "fresnel_ratio"):
            assert link[name] == pytest.approx(float(p[name]), abs=1e-4), name
        # red below 0 dB of margin, green from 10 dB
        if link["margin_db"] < 0 or link["margin_db"] > 10:
            red, green = int(link["colour"][1:3], 16), int(link["colour"][3:5], 16)
            assert (red > green) == (link["margin_db"] < 0)


def test_candidates_and_a_selections_progress(dem, tool, tmp_path):
    box = (-113.10, 37.20, -112.90, 37.40)
    points = vtprop.network.grid_candidates(dem, step_m=2000, box=box, highest_point=True)
    import subprocess
    run = subprocess.run([tool, "site-select", "--dem", str(ZION), "--candidate-step-m", "2000",
                          "--candidate-box=" + ",".join(map(str, box)), "--highest-point",
                          "--candidate-radius-m", "3000", "--erp", "50W", "--frequency-mhz", "450",
                          "--quantity", "field", "--threshold", "40", "-k", "1", "-q",
                          "-o", str(tmp_path / "s")], capture_output=True, text=True, check=True)
    assert f"candidates: {len(points)}," in run.stdout
    calls = []
    candidates = [{"site_id": f"C{i}", "lat_deg": lat, "lon_deg": lon} for i, (lat, lon) in enumerate(points[:5])]
    alone = vtprop.select_sites(dem, candidates, k=1, progress=lambda done, total: calls.append((done, total)),
                                **SELECT)
    assert calls == [(i, 5) for i in range(1, 6)]
    assert alone.existing_share == 0.0
    # a progress that raises stops the selection there
    with pytest.raises(KeyboardInterrupt):
        vtprop.select_sites(dem, candidates, k=1, progress=lambda done, total: (_ for _ in ()).throw(
            KeyboardInterrupt()), **SELECT)
