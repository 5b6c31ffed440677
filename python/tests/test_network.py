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
    # the covered area of the chosen network is the existing sites' and the gains
    names = {s["site_id"] for s in chosen.steps}
    picked = [dict(c, radius_m=5000, power="50W", frequency_mhz=450) for c in CANDIDATES if c["site_id"] in names]
    options = dict(SELECT, radius_m=None, threshold=45.0)
    assert covered_km2(vtprop.network_map(dem, _rows(SITES) + picked, **options)) == pytest.approx(
        covered_km2(vtprop.network_map(dem, _rows(SITES), **options)) + sum(s["gain_area_km2"] for s in chosen.steps),
        rel=1e-9)


def covered_km2(network):
    area = np.asarray(vtprop._vtprop._cell_areas_km2(network.grid, network.crs_wkt))
    return float(np.sum(area[np.ravel(network.bands["overlap"] >= 1)]))


def _rows(path):
    import csv
    with open(path, encoding="utf-8") as f:
        return [{k: v for k, v in r.items() if v != ""} for r in csv.DictReader(f)]
