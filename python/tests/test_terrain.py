"""Terrain from the bundled Zion elevation model: sources, profiles, predictions between
positions (equal to the prediction on the profile used, and to `vtprop link --dem`)."""

import csv
import io
import json
import math
import os
import pathlib
import pickle
import subprocess

import numpy as np
import pytest

import vtprop
from conftest import same_bits

if not hasattr(vtprop, "TerrainSource"):
    pytest.skip("the terrain component is not built", allow_module_level=True)

ZION = pathlib.Path(__file__).resolve().parents[2] / "data" / "zion-srtm3.tif"
LAVA_POINT = (37.3839, -113.0330)
VISITOR_CENTER = (37.2000, -112.9867)
SYSTEM = vtprop.SystemParameters(frequency_mhz=450)


@pytest.fixture(scope="module")
def dem():
    return vtprop.TerrainSource(ZION)


def test_the_source_describes_its_raster(dem):
    assert (dem.width, dem.height) == (465, 457)
    x0, dx, _, y0, _, dy = dem.geotransform
    assert dx == pytest.approx(1 / 1200) and dy == pytest.approx(-1 / 1200)  # 3 arc-seconds
    # 3 arc-seconds of a meridian near 37.3 N: about 92.5 m
    assert dem.default_spacing_m == pytest.approx(92.5, abs=0.1)
    assert dem.from_geographic(*LAVA_POINT) == pytest.approx((LAVA_POINT[1], LAVA_POINT[0]))


def test_elevations_at_arrays_equal_single_calls_and_are_nan_outside(dem):
    lat = np.array([[37.30, 37.35], [37.40, 10.0]])
    lon = np.array([[-113.10, -113.00], [-112.95, -113.0]])
    grid = dem.elevation_m(lat, lon)
    assert grid.shape == (2, 2)
    for i in range(2):
        for j in range(2):
            single = dem.elevation_m(lat[i, j], lon[i, j])
            assert math.isnan(single) if (i, j) == (1, 1) else grid[i, j] == single
    assert math.isnan(grid[1, 1])
    # a broadcast row of longitudes at one latitude
    assert dem.elevation_m(37.3, [-113.1, -113.0]).shape == (2,)


def test_a_profile_between_two_positions(dem):
    profile = vtprop.profile_between(dem, *LAVA_POINT, *VISITOR_CENTER)
    intervals = len(profile) - 1
    assert intervals == math.ceil(profile.length_m / dem.default_spacing_m)
    assert profile.spacing_m == pytest.approx(profile.length_m / intervals, rel=1e-6)
    assert (profile.lat_deg[0], profile.lon_deg[0]) == pytest.approx(LAVA_POINT)
    assert (profile.lat_deg[-1], profile.lon_deg[-1]) == pytest.approx(VISITOR_CENTER)
    # each elevation is the source's at its position
    assert same_bits(profile.elevation_m[::40],
                     dem.elevation_m(profile.lat_deg[::40], profile.lon_deg[::40]))
    finer = vtprop.profile_between(dem, *LAVA_POINT, *VISITOR_CENTER, spacing_m=30.0)
    assert len(finer) - 1 == math.ceil(profile.length_m / 30.0)


@pytest.mark.parametrize("intervals", [998, 1000, 1002, 1005])
def test_a_spacing_that_divides_the_path_gives_that_many_intervals(dem, intervals):
    # L / n in double; its nearest float is shorter for 998, 1002 and 1005 (one more
    # interval if the spacing were read as a float) and longer for 1000
    length_m = vtprop.profile_between(dem, *LAVA_POINT, *VISITOR_CENTER).length_m
    spacing_m = length_m / intervals
    assert (float(np.float32(spacing_m)) < spacing_m) == (intervals != 1000)
    profile = vtprop.profile_between(dem, *LAVA_POINT, *VISITOR_CENTER, spacing_m=spacing_m)
    assert len(profile) - 1 == intervals
    # the model's own interval: L / n rounded once to single precision
    assert profile.spacing_m == np.float32(spacing_m)


def test_a_profile_along_an_azimuth(dem):
    profile = vtprop.profile_along(dem, *LAVA_POINT, 180.0, 5000.0)
    assert profile.length_m == 5000.0
    assert np.all(np.diff(profile.lat_deg) < 0)  # due south
    assert profile.lon_deg == pytest.approx(LAVA_POINT[1], abs=1e-9)


def test_a_prediction_between_positions_is_the_prediction_on_its_profile(dem):
    levels = dict(system=SYSTEM, variability=vtprop.LINKPRED_VARIABILITY,
                  time_percent=[50, 90, 99])
    both = vtprop.predict_link_between(dem, *LAVA_POINT, *VISITOR_CENTER, 10, 2, **levels)
    on_profile = vtprop.predict_link(both.profile.elevation_m, both.profile.spacing_m, 10, 2,
                                     **levels)
    assert same_bits(both.link.loss_db, on_profile.loss_db)
    assert both.link.path_type == vtprop.PathType.double_horizon
    # the receiver deep in the canyon: the model is far outside its range, and says so
    assert both.link.warning == vtprop.WarningLevel.out_of_range


def test_vtprop_link_from_coordinates_gives_the_same_numbers(dem, tmp_path):
    tool = os.environ.get("VTPROP_CLI")
    if not tool:
        pytest.skip("the vtprop command-line tool is not built")
    # every system field given: the tool's defaults are not the package's
    row = {"id": "lava-point", "frequency_mhz": 450, "tx_height_agl_m": 10,
           "rx_height_agl_m": 2, "tx_lat_deg": LAVA_POINT[0], "tx_lon_deg": LAVA_POINT[1],
           "rx_lat_deg": VISITOR_CENTER[0], "rx_lon_deg": VISITOR_CENTER[1],
           "n0_n_units": 301, "polarization": "vertical", "permittivity": 15,
           "conductivity_s_per_m": 0.005, "climate": 5, "variant": "standard"}
    (tmp_path / "links.jsonl").write_text(json.dumps(row) + "\n")
    run = subprocess.run([tool, "link", tmp_path / "links.jsonl", "--dem", ZION,
                          "--output-format", "csv", "--quiet", "-t", "50,90", "-l", "50",
                          "-c", "50"], capture_output=True, text=True, check=True)
    (printed,) = list(csv.DictReader(io.StringIO(run.stdout)))
    assert printed["status"] == "ok", printed["error"]
    ours = vtprop.predict_link_between(dem, *LAVA_POINT, *VISITOR_CENTER, 10, 2, system=SYSTEM,
                                       variability=vtprop.LINKPRED_VARIABILITY,
                                       time_percent=[50, 90])
    losses = [float(v) for k, v in printed.items() if k.startswith("loss_db_")]
    assert same_bits(ours.link.loss_db.ravel(), losses)
    assert same_bits(ours.link.distance_km, float(printed["distance_km"]))


@pytest.mark.parametrize("call,exception,what", [
    (lambda d: vtprop.TerrainSource("/nonexistent/dem.tif"), vtprop.TerrainError,
     vtprop.TerrainErrorKind.open_failed),
    (lambda d: vtprop.profile_between(d, *LAVA_POINT, 40.0, -112.9), vtprop.TerrainError,
     vtprop.TerrainErrorKind.outside_raster),
    (lambda d: vtprop.profile_between(d, 100.0, -113.0, *VISITOR_CENTER), vtprop.TerrainError,
     vtprop.TerrainErrorKind.invalid_coordinates),
    (lambda d: vtprop.profile_between(d, *LAVA_POINT, *LAVA_POINT), vtprop.TerrainError,
     vtprop.TerrainErrorKind.path_too_short),
    (lambda d: vtprop.profile_between(d, *LAVA_POINT, *VISITOR_CENTER, spacing_m=-5.0),
     vtprop.TerrainError, vtprop.TerrainErrorKind.invalid_spacing),
    (lambda d: vtprop.profile_between(d, "37.3", -113.0, *VISITOR_CENTER), TypeError,
     "from_lat_deg"),
    (lambda d: vtprop.TerrainSource(42), TypeError, "path"),
    (lambda d: vtprop.predict_link_between(d, *LAVA_POINT, *VISITOR_CENTER, -1.0, 2.0),
     vtprop.Error, "tx_height_agl_m"),
], ids=["no file", "outside", "latitude", "too short", "spacing", "type", "path type",
        "height"])
def test_bad_terrain_arguments(dem, call, exception, what):
    with pytest.raises(exception) as raised:
        call(dem)
    if exception is vtprop.TerrainError:
        assert raised.value.kind == what and isinstance(raised.value, ValueError)
    else:
        assert what in str(raised.value)


def test_a_source_pickles_by_its_paths_and_reopens(dem):
    copy = pickle.loads(pickle.dumps(dem))
    assert copy.paths == [str(ZION)]
    assert copy.elevation_m(*LAVA_POINT) == dem.elevation_m(*LAVA_POINT)


def test_the_profile_plot_of_a_real_link(dem, output_dir):
    from vtprop import plots
    both = vtprop.predict_link_between(dem, *LAVA_POINT, *VISITOR_CENTER, 10, 2, system=SYSTEM)
    fig = plots.plot_terrain_profile(both.profile, link=both.link,
                                     title="Lava Point to the Zion Canyon Visitor Center")
    fig.savefig(output_dir / "profile_zion.png", dpi=80)
    lines = {line.get_label(): line for line in fig.axes[0].get_lines()}
    assert lines["line of sight"].get_xdata()[-1] == pytest.approx(both.profile.length_m / 1000,
                                                                    rel=1e-6)


def test_many_predictions_between_positions_equal_single_calls(dem):
    rng = np.random.default_rng(12)
    rx_lat = rng.uniform(37.25, 37.45, 60)
    rx_lon = rng.uniform(-113.15, -112.95, 60)
    rx_lat[17] = 40.0  # off the model
    heights = rng.uniform(2, 20, 60)
    batch = vtprop.predict_links_between(dem, *LAVA_POINT, rx_lat, rx_lon, 10.0, heights,
                                         system=SYSTEM, time_percent=[10, 50, 90], threads=4)
    assert [(e.index, e.argument) for e in batch.errors] == [(17, "terrain")]
    assert "outside" in batch.errors[0].message or "leaves" in batch.errors[0].message
    assert not batch.ok[17] and batch.ok.sum() == 59
    for i in (0, 16, 18, 59):
        single = vtprop.predict_link_between(dem, *LAVA_POINT, rx_lat[i], rx_lon[i], 10.0,
                                             heights[i], system=SYSTEM, time_percent=[10, 50, 90])
        assert same_bits(batch.loss_db[i], single.link.loss_db)
        assert same_bits(batch.distance_km[i], single.link.distance_km)
