"""Coverage maps split into tiles and computed on a Dask cluster, whole in memory
(:func:`coverage_map`) or written to files a row of tiles at a time (:func:`write_map`);
network maps split into sites and tiles, and site selection split into candidates.

:func:`coverage_map` takes the path of the elevation model rather than an open source:
each worker opens it itself, so the path must be one every worker can read (a shared file
system, or the same file at the same place on every machine). Every worker needs the same
vtprop package. Each tile is a window of the whole map's grid, computed with the whole
map's radial plan and radials, so the assembled map equals the map computed in one piece
bit for bit. A per-cell tile (the default method) computes only its own cells; a radial
tile works out the whole map's plan.
"""

import dataclasses
import functools

import numpy as np

from . import _vtprop
from . import coverage as _coverage
from . import network as _network


def tiles(width, height, tile_width, tile_height):
    """The windows (column, row, width, height) that cover a grid, row of tiles by row."""
    return [(column, row, min(tile_width, width - column), min(tile_height, height - row))
            for row in range(0, height, tile_height)
            for column in range(0, width, tile_width)]


def _tile(window, terrain_path, tx_lat_deg, tx_lon_deg, options):
    # On a worker: its own handle on the model, one window of the map.
    from . import TerrainSource
    return _coverage.coverage_map(TerrainSource(terrain_path), tx_lat_deg, tx_lon_deg,
                                  window=window, **options)


def coverage_map(terrain_path, tx_lat_deg, tx_lon_deg, *, client=None, tile_cells=(128, 128),
                 **options):
    """The coverage map of :func:`vtprop.coverage.coverage_map` on the elevation model at
    ``terrain_path``.

    With a ``client`` (a ``distributed.Client``), the grid is split into tiles of
    ``tile_cells`` (width, height) cells, each computed as one task on the cluster and the
    tiles put together. Without one, the map is computed here in one piece. ``threads``
    (in ``options``) is per task; each worker's tasks use that many cores.
    """
    from . import TerrainSource
    if client is None:
        return _coverage.coverage_map(TerrainSource(terrain_path), tx_lat_deg, tx_lon_deg,
                                      **options)
    if "window" in options:
        raise TypeError("coverage_map() on a cluster computes the whole map; it takes no window")
    tile_width, tile_height = (tile_cells, tile_cells) if np.isscalar(tile_cells) else tile_cells
    if int(tile_width) < 1 or int(tile_height) < 1:
        raise ValueError(f"tile_cells must be at least 1 by 1 cell, not {tile_cells}")
    terrain_path = str(terrain_path)
    grid = _coverage.coverage_grid(TerrainSource(terrain_path), tx_lat_deg, tx_lon_deg, **options)
    width, height = grid[4], grid[5]
    windows = tiles(width, height, int(tile_width), int(tile_height))
    task = functools.partial(_tile, terrain_path=terrain_path, tx_lat_deg=tx_lat_deg,
                             tx_lon_deg=tx_lon_deg, options=options)
    parts = client.gather(client.map(task, windows, pure=False))

    values = np.full((height, width), np.nan, dtype=np.float32)
    warning = np.full((height, width), -1, dtype=np.int8)
    summary = {"cells_in_extent": 0, "cells_computed": 0, "cells_nodata": 0,
               "predictions": 0, "tiles": len(parts), "warning_causes": {}}
    transmitter_cell = None
    for (column, row, w, h), part in zip(windows, parts):
        values[row:row + h, column:column + w] = part.values
        warning[row:row + h, column:column + w] = part.warning
        for key in ("cells_in_extent", "cells_computed", "cells_nodata", "predictions"):
            summary[key] += part.summary[key]
        for code, cells in part.summary["warning_causes"].items():
            summary["warning_causes"][code] = summary["warning_causes"].get(code, 0) + cells
        if part.transmitter_cell is not None:
            transmitter_cell = (part.transmitter_cell[0] + column, part.transmitter_cell[1] + row)
    first = parts[0]
    return dataclasses.replace(
        first, values=values, warning=warning, grid=tuple(grid),
        geotransform=(grid[0], grid[2], 0.0, grid[1], 0.0, -grid[3]),
        transmitter_cell=transmitter_cell, window=None, summary=summary)


def write_map(terrain_path, tx_lat_deg, tx_lon_deg, base, *, client, rows_per_task=256,
              **options):
    """Writes the files of ``vtprop coverage -o base`` (``base.tif``, ``base.cog.tif``,
    ``base.png``, ``base-legend.png``, ``base.kml``, ``base-preview.png``) for the map of
    :func:`coverage_map`, never holding it whole: each task computes ``rows_per_task`` whole
    rows of the grid (a multiple of 256, the GeoTIFF's tiles), and each part is written as
    it arrives and dropped. Returns the map's summary (a dict, with its ``summary_text``).
    """
    from distributed import as_completed

    from . import TerrainSource, _vtprop
    if "window" in options:
        raise TypeError("write_map() writes the whole map; it takes no window")
    rows = int(rows_per_task)
    if rows < 256 or rows % 256:
        raise ValueError(f"rows_per_task must be a multiple of 256, not {rows_per_task}")
    terrain_path = str(terrain_path)
    terrain = TerrainSource(terrain_path)
    writer = _vtprop._MapWriter(terrain, tx_lat_deg, tx_lon_deg, str(base), **options)
    width, height = writer.grid[4], writer.grid[5]
    windows = [(0, row, width, min(rows, height - row)) for row in range(0, height, rows)]
    task = functools.partial(_tile, terrain_path=terrain_path, tx_lat_deg=tx_lat_deg,
                             tx_lon_deg=tx_lon_deg, options=options)
    for future in as_completed(client.map(task, windows, pure=False)):
        part = future.result()
        writer.write_rows(part.window[1], part)
        future.release()
    return writer.finish(terrain)


def _site_tile(job, terrain_path, text, options):
    # On a worker: one site's values over one tile of the network's grid.
    from . import TerrainSource
    site, grid, window = job
    return _vtprop._network_site_tile(TerrainSource(terrain_path), *text, site, grid, window, **options)


def network_map(terrain_path, sites, *, client=None, **options):
    """The network map of :func:`vtprop.network.network_map` on the elevation model at
    ``terrain_path``.

    With a ``client``, one task per enabled site and tile of the network's grid
    (``tile_size`` cells a side, 1024 by default) computes that site's values there, a row
    of tiles at a time; each tile is composed here as soon as its sites are in, in the same
    order of sums, so the result equals the local one bit for bit and no site's whole map
    is held. ``threads`` (in ``options``) is per task."""
    from . import TerrainSource
    terrain = TerrainSource(str(terrain_path))
    text = _network.site_text(sites)
    if client is None:
        return _network.network_map(terrain, sites, **options)
    layout = _vtprop._network_grid(terrain, *text, **options)
    grid = layout["grid"]
    task = functools.partial(_site_tile, terrain_path=str(terrain_path), text=text, options=options)
    composer = _vtprop._NetworkComposer(terrain, *text, grid, **options)
    # A row of tiles in flight at a time: each tile composed as soon as its sites are in, and
    # its parts dropped.
    per_row = max(1, sum(1 for w in layout["tiles"] if w[1] == 0))
    windows = layout["tiles"]
    for first in range(0, len(windows), per_row):
        row = windows[first:first + per_row]
        futures = [client.map(task, [(site, grid, w) for site in layout["enabled"]], pure=False) for w in row]
        for window, parts in zip(row, futures):
            done = client.gather(parts)
            composer.add_tile(window, [(site, *p) for site, p in zip(layout["enabled"], done)
                                       if p is not None])
            del done
    return _network.NetworkMap(**composer.finish())


def _site_cells(site, terrain_path, text, grid, options):
    from . import TerrainSource
    return _vtprop._network_site_cells(TerrainSource(terrain_path), *text, site, grid, **options)


def select_sites(terrain_path, candidates, *, client=None, k=None, target_share=None, existing=None,
                 weight=None, must_include=(), must_exclude=(), **options):
    """The site selection of :func:`vtprop.network.select_sites` on the elevation model at
    ``terrain_path``; with a ``client``, one task per candidate (and existing site) computes
    its covered cells, and the greedy choice over them is made here: the same choice as the
    local one."""
    from . import TerrainSource
    terrain = TerrainSource(str(terrain_path))
    if client is None:
        return _network.select_sites(terrain, candidates, k=k, target_share=target_share, existing=existing,
                                     weight=weight, must_include=must_include, must_exclude=must_exclude,
                                     **options)
    all_sites, _, ids, n_existing = _network._selection_sites(candidates, existing)
    text = _network.site_text(all_sites)
    grid = _vtprop._network_grid(terrain, *text, **options)["grid"]
    task = functools.partial(_site_cells, terrain_path=str(terrain_path), text=text, grid=grid, options=options)
    parts = client.gather(client.map(task, range(len(all_sites)), pure=False))
    return _network._choose(terrain, parts, n_existing, ids, grid, k, target_share, weight, must_include,
                            must_exclude)
