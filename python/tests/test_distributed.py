"""Coverage maps: whole, by windows, and on a Dask cluster of two worker processes, the
distributed map equal to the local one bit for bit."""

import pathlib

import numpy as np
import pytest

import vtprop

if not hasattr(vtprop, "coverage_map"):
    pytest.skip("the coverage component is not built", allow_module_level=True)

from vtprop import distributed, plots  # noqa: E402

ZION = pathlib.Path(__file__).resolve().parents[2] / "data" / "zion-srtm3.tif"
SUMMIT = (37.4175, -113.0667)  # the model's central summit, 2703 m
OPTIONS = dict(radius_m=6000.0, tx_height_agl_m=30.0, rx_height_agl_m=10.0,
               system=vtprop.SystemParameters(frequency_mhz=600), threads=2)


def same_map(a, b):
    return (a.values.shape == b.values.shape
            and np.array_equal(a.values.view(np.uint32), b.values.view(np.uint32))
            and np.array_equal(a.warning, b.warning))


@pytest.fixture(scope="module")
def dem():
    return vtprop.TerrainSource(ZION)


@pytest.fixture(scope="module")
def whole(dem):
    return vtprop.coverage_map(dem, *SUMMIT, **OPTIONS)


@pytest.fixture(scope="module")
def client():
    from distributed import Client, LocalCluster
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                           dashboard_address=":0")
    with cluster, Client(cluster) as c:
        yield c


def test_the_map_and_its_georeferencing(dem, whole):
    height, width = whole.values.shape
    x0, y0, dx, dy, w, h = whole.grid
    assert (w, h) == (width, height)
    assert whole.geotransform == (x0, dx, 0.0, y0, 0.0, -dy)
    # the transmitter's cell holds its coordinates
    column, row = whole.transmitter_cell
    assert x0 + column * dx <= SUMMIT[1] < x0 + (column + 1) * dx
    assert y0 - (row + 1) * dy < SUMMIT[0] <= y0 - row * dy
    predicted = ~np.isnan(whole.values)
    assert predicted.sum() == whole.summary["cells_computed"]
    assert np.all(whole.warning[predicted] >= 0) and np.all(whole.warning[~predicted] == -1)
    # basic transmission loss is never below free space at 600 MHz over the 6 km radius
    assert np.nanmin(whole.values) > 32.45 + 20 * np.log10(600) + 20 * np.log10(0.05)


def test_windows_equal_the_same_cells_of_the_whole_map(dem, whole):
    height, width = whole.values.shape
    for column, row, w, h in [(0, 0, 17, 11), (width - 9, height - 13, 9, 13),
                              (whole.transmitter_cell[0] - 2, whole.transmitter_cell[1] - 2, 5, 5)]:
        tile = vtprop.coverage_map(dem, *SUMMIT, window=(column, row, w, h), **OPTIONS)
        assert tile.values.shape == (h, w)
        part = whole.values[row:row + h, column:column + w]
        assert np.array_equal(tile.values.view(np.uint32), part.view(np.uint32))


def test_tiles_cover_the_grid_once():
    windows = distributed.tiles(10, 7, 4, 3)
    cover = np.zeros((7, 10), dtype=int)
    for column, row, w, h in windows:
        cover[row:row + h, column:column + w] += 1
    assert np.all(cover == 1) and len(windows) == 3 * 3


def test_a_map_on_two_worker_processes_equals_the_local_map(client, whole):
    assert len(client.scheduler_info()["workers"]) == 2
    local = distributed.coverage_map(ZION, *SUMMIT, **OPTIONS)
    assert same_map(local, whole)
    spread = distributed.coverage_map(ZION, *SUMMIT, client=client, tile_cells=(50, 40),
                                      **OPTIONS)
    assert spread.summary["tiles"] > 2
    assert same_map(spread, local)
    assert spread.transmitter_cell == local.transmitter_cell
    assert spread.geotransform == local.geotransform
    # the default method: one prediction a cell, the link to its centre, whatever the tiles
    assert spread.method == local.method == "per_cell"
    for key in ("cells_in_extent", "cells_computed", "predictions", "warning_causes"):
        assert spread.summary[key] == local.summary[key], key
    assert local.summary["warning_causes"]


def test_a_map_written_part_by_part_from_the_cluster_equals_the_local_map(client, whole,
                                                                           tmp_path):
    from osgeo import gdal
    # 6 km at the model's pixels is under 256 rows: a taller map at finer cells, two parts
    options = {**OPTIONS, "cell_size": 1 / 3600, "radius_m": 5000.0}
    local = distributed.coverage_map(ZION, *SUMMIT, **options)
    assert local.values.shape[0] > 256
    summary = distributed.write_map(ZION, *SUMMIT, tmp_path / "map", client=client, **options)
    names = {p.name for p in tmp_path.iterdir()}
    assert {"map.tif", "map.png", "map-legend.png", "map.kml", "map-preview.png"} <= names
    assert not any(".partial-" in name for name in names)
    tif = gdal.Open(str(tmp_path / "map.tif"))
    band = tif.GetRasterBand(1)
    values = band.ReadAsArray()
    written = np.where(values == band.GetNoDataValue(), np.nan, values).astype(np.float32)
    assert np.array_equal(written.view(np.uint32), local.values.view(np.uint32))
    assert tif.GetGeoTransform() == local.geotransform
    assert band.GetOverviewCount() >= 1
    for key in ("cells_in_extent", "cells_computed", "predictions", "warning_causes"):
        assert summary[key] == local.summary[key], key
    assert summary["summary_text"].startswith("method: per-cell")


def test_radial_tiles_on_two_worker_processes_equal_the_local_radial_map(client):
    options = {**OPTIONS, "method": "radial", "radius_m": 4000.0}
    local = distributed.coverage_map(ZION, *SUMMIT, **options)
    spread = distributed.coverage_map(ZION, *SUMMIT, client=client, tile_cells=(40, 30),
                                      **options)
    assert spread.method == "radial" and same_map(spread, local)
    for key in ("cells_in_extent", "cells_computed", "warning_causes"):
        assert spread.summary[key] == local.summary[key], key
    # a radial point whose cells lie in two tiles is predicted in both
    assert spread.summary["predictions"] >= local.summary["predictions"]


@pytest.mark.parametrize("options,exception,text", [
    (dict(window=(0, 0, 0, 5)), vtprop.CoverageError, "not inside"),
    (dict(window=(0, 0, 5)), TypeError, "window"),
    (dict(method="fast"), vtprop.Error, "method"),
    (dict(quantity="volume"), vtprop.Error, "quantity"),
    (dict(radius_m=-5.0), vtprop.CoverageError, "radius"),
    (dict(radius="5 km"), TypeError, "radius"),
    (dict(power="lots", quantity="field"), vtprop.CoverageError, "lots"),
    (dict(power="1kW"), vtprop.Error, "a loss map takes none"),
    (dict(max_memory_mb=-1), vtprop.Error, "max_memory_mb must be a positive"),
    (dict(max_memory_mb=0.01), vtprop.CoverageError, "above the limit of 0.01 MB"),
    (dict(threshold=float("nan")), vtprop.CoverageError, "threshold is not a finite number"),
])
def test_bad_coverage_options(dem, options, exception, text):
    with pytest.raises(exception, match=text):
        vtprop.coverage_map(dem, *SUMMIT, **{**OPTIONS, **options})


def test_the_coverage_plot_over_the_relief(dem, whole, output_dir):
    fig = plots.plot_coverage(whole, relief=vtprop.relief(dem, whole),
                              label=f"Basic transmission loss ({whole.unit})",
                              title="600 MHz from the summit, 30 m mast, 6 km")
    fig.savefig(output_dir / "coverage_zion.png", dpi=80)
    ax = fig.axes[0]
    relief_image, map_image = ax.get_images()
    assert map_image.get_extent() == pytest.approx(list(whole.extent))
    mark = [line for line in ax.get_lines() if line.get_label() == "transmitter"][0]
    assert (mark.get_xdata()[0], mark.get_ydata()[0]) == pytest.approx(whole.transmitter)
