"""Coverage maps around a transmitter over a terrain source, as NumPy arrays with their
georeferencing. :func:`coverage_map` computes a whole map, or one window of its grid;
:mod:`vtprop.distributed` splits a map into tiles and computes them on a Dask cluster."""

import dataclasses

import numpy as np

from . import _vtprop


@dataclasses.dataclass
class MapGrid:
    """Where a map's cells lie and what they hold, as coverage maps and networks share it.

    ``grid`` is (origin_x, origin_y, cell_x, cell_y, width, height); ``geotransform`` is
    GDAL's affine transform of the cell corners in the terrain's coordinate system
    (``crs_wkt``; longitude and latitude in degrees when ``geographic``); ``quantity`` is the
    map's quantity and ``unit`` its unit.
    """

    grid: tuple
    geotransform: tuple
    crs_wkt: str
    geographic: bool
    quantity: str
    unit: str


@dataclasses.dataclass
class CoverageMap(MapGrid):
    """A map's values and where they are (the fields of :class:`MapGrid` and these).

    ``values`` holds the quantity (``unit``) at each cell centre, north row first, NaN where
    nothing was predicted; ``warning`` the model's warning level of each cell
    (:class:`vtprop.WarningLevel` values), -1 where nothing was predicted.
    ``transmitter`` is its (x, y) and ``transmitter_cell`` its (column, row), or None
    outside. ``window`` is (column, row, width, height) of the whole map's grid for a tile.
    """

    values: np.ndarray
    warning: np.ndarray
    title: str
    threshold: object
    transmitter: tuple
    transmitter_cell: object
    window: object
    cell_width_m: float
    cell_height_m: float
    method: str
    plan: dict
    summary: dict

    @property
    def extent(self):
        """(left, right, bottom, top) of the map, for matplotlib's imshow."""
        x0, y0, dx, dy, width, height = self.grid
        return (x0, x0 + dx * width, y0 - dy * height, y0)


def coverage_map(terrain, tx_lat_deg, tx_lon_deg, **options):
    """A coverage map around a transmitter at (tx_lat_deg, tx_lon_deg) on ``terrain`` (a
    :class:`vtprop.TerrainSource`).

    Options (keywords, all optional): ``tx_height_agl_m`` (30), ``rx_height_agl_m`` (10),
    ``system`` (:class:`vtprop.SystemParameters`), ``variability`` (broadcast),
    ``time_percent``, ``location_percent``, ``confidence_percent`` (50 each);
    ``quantity`` ``"loss"`` (dB), ``"field"`` (dBuV/m), ``"power"`` (dBm) or ``"margin"``
    (dB, with ``rx_sensitivity_dbm``) with ``power`` (``"1kW"``, ``"60dBm"``),
    ``power_reference`` (``"erp"``, ``"eirp"``, ``"conducted"``), ``tx_gain_dbi`` or
    ``tx_antenna`` (a :class:`vtprop.Antenna`, its description or a pattern file) pointed at
    ``tx_azimuth_deg`` and tilted ``tx_mech_tilt_deg`` down, ``rx_gain_dbi`` and
    ``threshold`` (a cell's value is the link budget on its link); the extent ``radius_m`` (a geodesic
    radius) or ``box`` (min x, min y, max x, max y in the terrain's coordinates), and
    ``cell_size`` (terrain units; the terrain's pixel by default); ``method``
    (``"per_cell"``, the default: each cell is the link from the transmitter to its centre,
    or ``"radial"``, a quicker preview), ``threads`` (0: every core), ``void_fill_m``,
    ``max_memory_mb`` (the most the computation may hold at once, 2000 by default), and
    ``window`` (column, row, width, height): only those cells of the grid, each equal to the
    whole map's bit for bit; ``cancel``, a :class:`vtprop.CancelFlag`: when another thread
    sets it, the map stops and raises :class:`vtprop.CoverageError`.
    """
    return CoverageMap(**_vtprop._coverage_map(terrain, tx_lat_deg, tx_lon_deg, **options))


def coverage_grid(terrain, tx_lat_deg, tx_lon_deg, **options):
    """The grid a map with these options covers: (origin_x, origin_y, cell_x, cell_y,
    width, height)."""
    return _vtprop._coverage_grid(terrain, tx_lat_deg, tx_lon_deg, **options)


def count_cells(terrain, tx_lat_deg, tx_lon_deg, **options):
    """The cells of the grid a map with these options covers, without computing it:
    ``in_grid`` all of them, ``in_extent`` those in the map (whose centre is within the
    radius), ``on_model`` those of these whose centre is on the elevation model: the cells
    the map computes, each with a prediction or nodata (see ``summary``)."""
    return _vtprop._coverage_cells(terrain, tx_lat_deg, tx_lon_deg, **options)


def relief(terrain, coverage):
    """Ground elevation (m) at every cell centre of a map (NaN where the terrain has none),
    to draw beneath it."""
    return _vtprop._coverage_relief(terrain, tuple(float(v) for v in coverage.grid))


def _fields(coverage, terrain):
    """The map's fields with its transmitter and corners in degrees, for the library's
    colour scale and writers."""
    fields = {f.name: getattr(coverage, f.name) for f in dataclasses.fields(coverage)}
    fields["values"] = np.ravel(coverage.values)
    fields["warning"] = np.ravel(coverage.warning)
    x0, y0, dx, dy, width, height = coverage.grid
    corners = [terrain.to_geographic(x, y) for x in (x0, x0 + dx * width)
               for y in (y0, y0 - dy * height)]
    lats, lons = zip(*corners)
    fields["bounds_deg"] = (max(lats), min(lats), max(lons), min(lons))
    fields["transmitter_deg"] = terrain.to_geographic(*coverage.transmitter)
    return fields


def colour_scale(coverage, terrain):
    """The colour steps ``vtprop coverage`` draws the map in: ``bounds`` (class i covers
    bounds[i] to bounds[i + 1]; below the first takes the first colour, from the last the
    last), ``colours`` as (r, g, b, a) bytes from weak to strong signal, ``unit``, ``title``."""
    return _vtprop._coverage_colour_scale(_fields(coverage, terrain))


def write_files(coverage, terrain, base):
    """Writes the files ``vtprop coverage -o base`` writes, but the preview: ``base.tif``
    (band 1 the quantity, band 2 the warning level), ``base.png`` in the colour scale,
    ``base-legend.png`` and ``base.kml`` overlaying them. ``terrain`` is the map's
    :class:`vtprop.TerrainSource`, for the positions in degrees."""
    base = str(base)
    _vtprop._coverage_write(_fields(coverage, terrain), base + ".tif", base + ".png",
                            base + "-legend.png", base + ".kml")
