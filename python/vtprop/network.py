"""Networks of sites over one grid and site selection, as NumPy arrays.

Sites are a site file's path (CSV or JSON Lines, as ``vtprop network`` reads it) or a list of
dicts with its columns (``site_id``, ``lat_deg``, ``lon_deg``, ``radius_m``, ``power``, ...).
The options are those of :func:`vtprop.coverage.coverage_map` (the site's own columns win),
with ``radius_m`` the reach of a site that gives none, ``noise_floor_dbm`` and ``tile_size``.
Each site's map is the per-cell coverage map of that site alone; :mod:`vtprop.distributed`
computes the same on a Dask cluster, bit for bit.
"""

import dataclasses
import json
import os

import numpy as np

from . import _vtprop
from .coverage import MapGrid

BANDS = ("best_server", "best", "second", "overlap", "c_over_i_db", "sinr_db", "warning")


@dataclasses.dataclass
class NetworkMap(MapGrid):
    """The composites of a network, on the grid of :class:`vtprop.coverage.MapGrid`.
    ``bands`` maps each of :data:`BANDS` to a 2-D array (north row first, NaN where it has no
    value; ``best_server`` is the site's 1-based row, 0 where no site has a value). ``sites``
    is the per-site table (a dict per site)."""

    bands: dict
    sites: list


def site_text(sites):
    """(text, format, directory) of sites given as a file path or a list of dicts."""
    if isinstance(sites, (str, os.PathLike)):
        path = os.fspath(sites)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        extension = os.path.splitext(path)[1].lower()
        return text, "jsonl" if extension in (".jsonl", ".ndjson", ".json") else "csv", \
            os.path.dirname(os.path.abspath(path))
    rows = list(sites)
    for row in rows:
        if not isinstance(row, dict):
            raise TypeError(f"sites: a site file's path or a list of dicts, not a list holding {type(row).__name__}")
    text = "".join(json.dumps(row) + "\n" for row in rows)
    return text, "jsonl", os.getcwd()


def network_map(terrain, sites, **options):
    """The network map of ``sites`` on ``terrain`` (a :class:`vtprop.TerrainSource`); with
    ``files=BASE`` the files ``vtprop network -o BASE`` writes, too."""
    return NetworkMap(**_vtprop._network_map(terrain, *site_text(sites), **options))


def site_colours(sites, **options):
    """The colour of each site (a site file's path or a list of dicts) in a network's
    pictures, its best-server cells', as ``#rrggbb``: from its site_id, or the next free one
    of the palette when an earlier enabled site has that colour."""
    return _vtprop._network_site_colours(*site_text(sites), **options)


def _cells(grid):
    return int(grid[4]) * int(grid[5])


@dataclasses.dataclass
class Selection:
    """The chosen candidates in order: ``steps`` (a dict per step: ``candidate`` index,
    ``site_id``, ``gain`` in weight, ``gain_area_km2``, ``cumulative_share``, ``runner_up``
    and ``runner_up_gain``, ``forced``), the ``grid``, the covered ``share`` in the end and
    ``existing_share``, the share the existing sites cover before any step (0.0 without
    existing sites). Shares are of the weight of the cells with a value."""

    steps: list
    grid: tuple
    share: float
    existing_share: float


def select(candidate_cells, grid, crs_wkt, *, existing_cells=(), with_value=None, k=None,
           target_share=None, weight=None, must_include=(), must_exclude=(), ids=None):
    """The lazy greedy choice over candidates' covered cells (bitsets of ``grid``, as
    ``_network_site_cells`` gives them), on top of the existing sites' cells. The same
    whether the cells were computed here or on a cluster."""
    if (k is None) == (target_share is None):
        raise TypeError("select_sites() needs k or target_share")
    cells = _cells(grid)
    area = np.asarray(_vtprop._cell_areas_km2(tuple(grid), crs_wkt))
    objective = area if weight is None else np.asarray(weight, dtype=np.float64)
    words = (cells + 63) // 64
    covered = np.zeros(words, dtype=np.uint64)
    for c in existing_cells:
        covered |= c
    valued = np.zeros(words, dtype=np.uint64) if with_value is None else with_value

    def weight_of(bits, w):
        mask = np.unpackbits(bits.view(np.uint8), bitorder="little")[:cells].astype(bool)
        return float(np.sum(w[mask]))

    def share_of(w):
        return w / total if total > 0 else 0.0

    total = weight_of(valued, objective)
    existing = weight_of(covered, objective)
    target = None if target_share is None else target_share * total - existing
    steps = _vtprop._select_greedy(list(candidate_cells), objective.tolist(), covered, k, target,
                                   list(must_include), list(must_exclude))
    so_far = covered.copy()
    cumulative = existing
    for step in steps:
        c = step["candidate"]
        fresh = candidate_cells[c] & ~so_far
        step["gain_area_km2"] = weight_of(fresh, area)
        so_far |= candidate_cells[c]
        cumulative += step["gain"]
        step["cumulative_share"] = share_of(cumulative)
        if ids is not None:
            step["site_id"] = ids[c]
    return Selection(steps=steps, grid=tuple(grid), share=share_of(cumulative),
                     existing_share=share_of(existing))


def _selection_sites(candidates, existing):
    """One list of site dicts (existing first), the candidates' indices in it and their ids."""
    def rows(sites):
        if isinstance(sites, (str, os.PathLike)):
            text, fmt, _ = site_text(sites)
            if fmt == "csv":
                import csv
                import io
                return [{k: v for k, v in r.items() if v != ""} for r in csv.DictReader(io.StringIO(text))]
            return [json.loads(line) for line in text.splitlines() if line.strip()]
        return list(sites)
    old, new = rows(existing or []), rows(candidates)
    return old + new, list(range(len(old), len(old) + len(new))), [str(r.get("site_id")) for r in new], len(old)


def receiver(terrain, sites, lat_deg, lon_deg, **options):
    """Each enabled site's link to the receiver at ``lat_deg``, ``lon_deg``, as ``vtprop
    network --receiver`` gives them: a dict a site with its ``value`` in the quantity, its
    ``rank`` (1 the best server), ``best`` and ``c_over_i_db`` as if it served."""
    return _vtprop._network_receiver(terrain, *site_text(sites), lat_deg, lon_deg, **options)


def mesh(terrain, sites, **options):
    """Every ordered pair of enabled sites as ``vtprop mesh`` predicts them (the link budget
    of both ends, at the first level of each list), a dict a link with the columns of its
    rows, ``failure`` where it could not be predicted and ``colour``, its colour by margin."""
    options.setdefault("radius_m", 1.0)  # a mesh draws no map: its sites need no reach
    return _vtprop._network_mesh(terrain, *site_text(sites), **options)


def grid_candidates(terrain, *, step_m, box=None, polygon=None, highest_point=False):
    """Candidate positions ``(lat_deg, lon_deg)`` every ``step_m`` metres inside ``box`` (min
    x, min y, max x, max y in the terrain's coordinates) and/or the polygons of ``polygon`` (a
    GeoJSON file's path), each its square's centre or, with ``highest_point``, the highest
    post within it, as ``vtprop site-select`` makes them."""
    return _vtprop._network_grid_candidates(
        terrain, None if box is None else tuple(box),
        "" if polygon is None else os.fspath(polygon), step_m, highest_point)


def select_sites(terrain, candidates, *, k=None, target_share=None, existing=None, weight=None,
                 must_include=(), must_exclude=(), progress=None, **options):
    """Site selection of ``vtprop site-select`` on ``terrain``: ``candidates`` and
    ``existing`` as sites (a path or a list of dicts), ``k`` or ``target_share``, ``weight`` a
    raster's path (counts per pixel, summed into the cells by area), must-include and
    must-exclude candidates by site_id, and the network options (``threshold`` needed).
    ``progress(done, total)`` is called as each site's cells are computed."""
    all_sites, indices, ids, n_existing = _selection_sites(candidates, existing)
    text = site_text(all_sites)
    layout = _vtprop._network_grid(terrain, *text, **options)
    grid = layout["grid"]
    parts = []
    for s in range(len(all_sites)):
        parts.append(_vtprop._network_site_cells(terrain, *text, s, grid, **options))
        if progress is not None:  # it may raise to stop the selection
            progress(s + 1, len(all_sites))
    return _choose(terrain, parts, n_existing, ids, grid, k, target_share, weight, must_include, must_exclude)


def _choose(terrain, parts, n_existing, ids, grid, k, target_share, weight, must_include, must_exclude):
    crs = terrain.crs_wkt
    with_value = np.zeros_like(parts[0][1])
    for _, valued in parts:
        with_value |= valued
    w = None if weight is None else _vtprop._weights_from_raster(os.fspath(weight), tuple(grid), crs)
    index = {site_id: i for i, site_id in enumerate(ids)}

    def candidates_of(names):
        try:
            return [index[n] for n in names]
        except KeyError as e:
            raise ValueError(f"no candidate has site_id {e.args[0]!r}") from None
    return select([c for c, _ in parts[n_existing:]], grid, crs,
                  existing_cells=[c for c, _ in parts[:n_existing]], with_value=with_value, k=k,
                  target_share=target_share, weight=w, must_include=candidates_of(must_include),
                  must_exclude=candidates_of(must_exclude), ids=ids)
