"""Plots of predictions, each returning a matplotlib Figure.

Every function takes plain arrays (keyword names carry the units) or the result objects of
the package, and draws on a new figure unless an Axes is given. Nothing is shown or saved:
call ``fig.savefig(...)`` or display the figure in a notebook.
"""

import numpy as np
from matplotlib.colors import LightSource
from matplotlib.figure import Figure
from matplotlib.ticker import MaxNLocator

from . import _vtprop

# The earth's radius the model uses for its effective earth (km).
EARTH_RADIUS_KM = 6370.0


def _axes(ax, figsize):
    if ax is not None:
        return ax.figure, ax
    fig = Figure(figsize=figsize, layout="constrained")
    return fig, fig.add_subplot()


def _given_or_field(value, result, name):
    if value is not None:
        return np.asarray(value)
    if result is not None and hasattr(result, name):
        return np.asarray(getattr(result, name))
    return None


def plot_loss_vs_distance(result=None, *, distance_km=None, loss_db=None,
                          confidence_percent=None, free_space_loss_db=None, ax=None,
                          title="Basic transmission loss"):
    """Loss against distance with the quantile bands shaded.

    ``result`` is an :class:`AreaResult`; or give ``distance_km`` (n), ``loss_db``
    (n, levels) and ``confidence_percent`` (levels) as arrays. Each pair of levels
    symmetric about the middle one (10 and 90, 5 and 95, ...) is a band, the inner bands
    darker; the middle level (the median when 50 is among them) is the line. The free-space
    loss is dashed when known.
    """
    distance = _given_or_field(distance_km, result, "distance_km")
    loss = _given_or_field(loss_db, result, "loss_db")
    levels = _given_or_field(confidence_percent, result, "confidence_percent")
    free_space = _given_or_field(free_space_loss_db, result, "free_space_loss_db")
    if distance is None or loss is None or levels is None:
        raise TypeError("plot_loss_vs_distance needs an AreaResult or distance_km, loss_db "
                        "and confidence_percent")
    loss = np.asarray(loss, dtype=float).reshape(len(distance), -1)
    levels = np.asarray(levels, dtype=float).reshape(-1)
    if loss.shape[1] != len(levels):
        raise ValueError(f"loss_db has {loss.shape[1]} columns for {len(levels)} "
                         "confidence_percent levels")
    order = np.argsort(levels)
    levels, loss = levels[order], loss[:, order]

    fig, ax = _axes(ax, (7, 4.5))
    bands = len(levels) // 2
    for band in range(bands):
        low, high = band, len(levels) - 1 - band
        # the outermost band lightest
        shade = 0.15 + 0.25 * (band + 1) / max(bands, 1)
        ax.fill_between(distance, loss[:, low], loss[:, high], color="tab:blue", alpha=shade,
                        linewidth=0,
                        label=f"{levels[low]:g} to {levels[high]:g} % confidence")
    middle = len(levels) // 2
    if len(levels) % 2 == 1:
        ax.plot(distance, loss[:, middle], color="tab:blue", linewidth=2,
                label=f"{levels[middle]:g} % confidence")
    if free_space is not None:
        ax.plot(distance, free_space, color="black", linestyle="--", linewidth=1,
                label="free space")
    ax.set_xlabel("Distance (km)")
    ax.set_ylabel("Basic transmission loss (dB)")
    ax.set_xlim(distance.min(), distance.max())
    ax.grid(True, alpha=0.3)
    ax.legend(loc="lower right", fontsize="small")
    if title:
        ax.set_title(title)
    return fig


def earth_bulge_m(distance_km, path_length_km, earth_radius_factor):
    """Height (m) of the effective earth's surface above the chord joining the path's
    ends, at each distance: x (d - x) / (2 k a)."""
    x = np.asarray(distance_km, dtype=float)
    return x * (path_length_km - x) / (2.0 * earth_radius_factor * EARTH_RADIUS_KM) * 1000.0


def radio_horizons_km(elevation_m, spacing_m, tx_height_agl_m, rx_height_agl_m,
                      earth_radius_factor):
    """The horizon distance from each antenna (km): where the ray from the antenna to the
    terrain, drawn over the effective earth, climbs highest. A terminal that sees the
    other one has the other terminal as its horizon."""
    elevation = np.asarray(elevation_m, dtype=float)
    x = np.arange(len(elevation)) * spacing_m / 1000.0
    length = x[-1]
    ground = elevation + earth_bulge_m(x, length, earth_radius_factor)
    tx_top = ground[0] + tx_height_agl_m
    rx_top = ground[-1] + rx_height_agl_m
    slope_tx = (ground[1:] - tx_top) / x[1:]
    slope_rx = (ground[:-1] - rx_top) / (length - x[:-1])
    # the terminal at the other end is a candidate at its antenna's height
    slope_tx[-1] = (rx_top - tx_top) / length
    slope_rx[0] = (tx_top - rx_top) / length
    return x[1:][np.argmax(slope_tx)], length - x[:-1][np.argmax(slope_rx)]


def plot_terrain_profile(elevation_m=None, spacing_m=None, link=None, *, tx_height_agl_m=None,
                         rx_height_agl_m=None, earth_radius_factor=None,
                         horizon_distance_km=None, ax=None, title="Terrain profile"):
    """A terrain profile drawn over the effective earth, with both antennas, the line of
    sight and, on a path beyond line of sight, each antenna's horizon ray.

    ``elevation_m`` and ``spacing_m`` are the profile (transmitter first), or give a
    :class:`Path` or a terrain profile object as ``elevation_m``. ``link`` (a
    :class:`LinkResult`) supplies the antenna heights, the effective earth radius factor,
    the horizon distances and the path type unless they are given; without either, horizons
    are found on the drawn profile with :func:`radio_horizons_km` and k is 4/3. A path is
    line of sight as the model judges it (``link.path_type``), or without a link when its
    horizon distances add up to more than the path: a line-of-sight path has no horizon on
    it (the model's horizon distances are then smooth-earth ones, beyond the path's end)
    and no horizon rays are drawn.
    """
    source = elevation_m
    if hasattr(source, "profile"):  # a terrain profile: its evenly spaced profile
        source = source.profile
    if hasattr(source, "elevation_m"):
        if spacing_m is None:
            spacing_m = source.spacing_m
        if tx_height_agl_m is None and hasattr(source, "tx_height_agl_m"):
            tx_height_agl_m, rx_height_agl_m = source.tx_height_agl_m, source.rx_height_agl_m
        source = source.elevation_m
    if source is None or spacing_m is None:
        raise TypeError("plot_terrain_profile needs elevation_m and spacing_m")
    elevation = np.asarray(source, dtype=float)
    line_of_sight = None
    if link is not None:
        line_of_sight = link.path_type == _vtprop.PathType.line_of_sight
        tx_height_agl_m = link.antenna_height_m[0] if tx_height_agl_m is None else tx_height_agl_m
        rx_height_agl_m = link.antenna_height_m[1] if rx_height_agl_m is None else rx_height_agl_m
        earth_radius_factor = earth_radius_factor or link.earth_radius_factor
        if horizon_distance_km is None:
            horizon_distance_km = link.horizon_distance_km
    tx_height_agl_m = 3.0 if tx_height_agl_m is None else float(tx_height_agl_m)
    rx_height_agl_m = 3.0 if rx_height_agl_m is None else float(rx_height_agl_m)
    k = earth_radius_factor or 4.0 / 3.0
    if horizon_distance_km is None:
        horizon_distance_km = radio_horizons_km(elevation, spacing_m, tx_height_agl_m,
                                                rx_height_agl_m, k)

    x = np.arange(len(elevation)) * spacing_m / 1000.0
    length = x[-1]
    if line_of_sight is None:
        line_of_sight = horizon_distance_km[0] + horizon_distance_km[1] > length
    bulge = earth_bulge_m(x, length, k)
    ground = elevation + bulge
    # the drawing's floor follows the effective earth's curve a little below the lowest point
    base = elevation.min() - 0.15 * max(np.ptp(elevation), 10.0)
    tx_top = ground[0] + tx_height_agl_m
    rx_top = ground[-1] + rx_height_agl_m

    fig, ax = _axes(ax, (8, 4.6))
    ax.fill_between(x, base + bulge, ground, color="#b39b72", alpha=0.8, linewidth=0,
                    label="terrain")
    ax.plot(x, ground, color="#6b5330", linewidth=1)
    ax.plot(x, base + bulge, color="tab:blue", linestyle=":", linewidth=1.5,
            label=f"curvature of the effective earth (k = {k:.3g})")
    ax.plot([0, 0], [ground[0], tx_top], color="tab:red", linewidth=3, label="antennas")
    ax.plot([length, length], [ground[-1], rx_top], color="tab:red", linewidth=3)
    ax.plot([0, length], [tx_top, rx_top], color="tab:green", linewidth=1.2,
            label="line of sight")
    # on a path beyond line of sight, each horizon ray from an antenna through its horizon
    # point, a little beyond it
    rays = () if line_of_sight else ((0.0, tx_top, horizon_distance_km[0]),
                                     (length, rx_top, length - horizon_distance_km[1]))
    for i, (start, top, horizon) in enumerate(rays):
        horizon_ground = np.interp(horizon, x, ground)
        end = start + 1.15 * (horizon - start)
        end = min(max(end, 0.0), length)
        slope = (horizon_ground - top) / (horizon - start) if horizon != start else 0.0
        ax.plot([start, end], [top, top + slope * (end - start)], color="tab:orange",
                linestyle="--", linewidth=1.2, label="horizon rays" if i == 0 else None)
        ax.plot([horizon], [horizon_ground], marker="o", color="tab:orange", markersize=4)
    ax.annotate("Tx", (0, tx_top), textcoords="offset points", xytext=(4, 4))
    ax.annotate("Rx", (length, rx_top), textcoords="offset points", xytext=(-16, 4))
    ax.set_xlim(0, length)
    ax.set_ylim(base, max(ground.max(), tx_top, rx_top) + 0.1 * max(np.ptp(ground), 1.0))
    ax.set_xlabel("Distance from the transmitter (km)")
    ax.set_ylabel("Height (m)")
    ax.grid(True, alpha=0.3)
    # below the axes: over them it would hide the terrain near one end
    ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.16), ncol=3, fontsize="small",
              frameon=False)
    if title:
        ax.set_title(title)
    return fig


def extent_of(geotransform, width, height):
    """(left, right, bottom, top) of a north-up raster from its affine geotransform."""
    x0, dx, _, y0, _, dy = geotransform
    return (x0, x0 + dx * width, y0 + dy * height, y0)


def _looks_geographic(extent):
    return all(-180.0 <= v <= 180.0 for v in extent[:2]) and \
        all(-90.0 <= v <= 90.0 for v in extent[2:])


class _SpacedTicks(MaxNLocator):
    """MaxNLocator's ticks, no more than labels like "-113.105" fit side by side along the
    axis with a gap between them: its automatic count assumes labels three font sizes wide,
    and a map's coordinates are wider."""

    LABEL_WIDTH = 5.5  # font sizes: up to eight characters ("-113.105") and a gap

    def __init__(self):
        super().__init__(nbins="auto", steps=[1, 2, 5, 10])

    def tick_values(self, vmin, vmax):
        if self.axis is not None:
            room = self.axis.get_tick_space() * 3  # the axis length in font sizes
            self.set_params(nbins=max(1, int(room // self.LABEL_WIDTH)))
        return super().tick_values(vmin, vmax)


def plot_coverage(values=None, *, extent=None, transmitter=None, relief=None,
                  relief_extent=None, quantity=None, label=None, cmap=None, vmin=None,
                  vmax=None, geographic=None, ax=None, title="Coverage"):
    """A coverage map over shaded relief, with a colour bar and the transmitter marked.

    ``values`` is a 2-D array (north row first; NaN where nothing was predicted) or a
    coverage map object with ``values``, ``geotransform`` and ``transmitter`` fields and its
    ``quantity``. ``extent`` is (left, right, bottom, top) in the map's coordinates,
    ``transmitter`` its (x, y); ``relief`` an elevation array drawn shaded beneath (on
    ``relief_extent``, the map's extent by default). ``quantity`` (``"loss"``, ``"field"``
    or ``"power"``; the map's own, else loss) gives the colour bar's ``label`` (its title
    and unit) and the colours' direction (``cmap``): the brighter end is always the
    stronger signal, low loss or high field strength and power. ``geographic`` (guessed from
    the extent when None) draws longitude and latitude in degrees with a degree of
    longitude shortened by the cosine of the latitude, so the map is not stretched.
    """
    if quantity is None:
        quantity = getattr(values, "quantity", "loss")
    if label is None or cmap is None:
        if not hasattr(_vtprop, "_coverage_quantity"):
            raise TypeError("plot_coverage needs label and cmap in a build without coverage maps")
        text = _vtprop._coverage_quantity(quantity)
        label = f"{text['title']} ({text['unit']})" if label is None else label
        if cmap is None:
            cmap = "viridis" if text["larger_is_stronger"] else "viridis_r"
    source = values
    cell_m = (1.0, 1.0)  # the relief's cell size in metres, for its slopes
    if hasattr(source, "cell_width_m"):
        cell_m = (source.cell_width_m, source.cell_height_m)
    if hasattr(source, "values"):
        if extent is None and hasattr(source, "geotransform"):
            height, width = np.shape(source.values)
            extent = extent_of(source.geotransform, width, height)
        if transmitter is None and hasattr(source, "transmitter"):
            transmitter = source.transmitter
        source = source.values
    if source is None:
        raise TypeError("plot_coverage needs values")
    grid = np.ma.masked_invalid(np.asarray(source, dtype=float))
    if extent is None:  # the array's own cells
        extent = (0, grid.shape[1], 0, grid.shape[0])
        geographic = False if geographic is None else geographic

    fig, ax = _axes(ax, (7, 6))
    if relief is not None:
        shaded = LightSource(azdeg=315, altdeg=45).hillshade(
            np.asarray(relief, dtype=float), vert_exag=3.0, dx=cell_m[0], dy=cell_m[1])
        ax.imshow(shaded, cmap="gray", extent=relief_extent or extent, origin="upper",
                  interpolation="bilinear")
    image = ax.imshow(grid, cmap=cmap, extent=extent, origin="upper", vmin=vmin, vmax=vmax,
                      alpha=0.65 if relief is not None else 1.0, interpolation="nearest")
    fig.colorbar(image, ax=ax, label=label, shrink=0.85)
    if transmitter is not None:
        ax.plot(transmitter[0], transmitter[1], marker="^", markersize=11, color="red",
                markeredgecolor="white", linestyle="none", label="transmitter")
        ax.legend(loc="upper right", fontsize="small")
    ax.set_xlim(extent[0], extent[1])
    ax.set_ylim(extent[2], extent[3])
    ax.xaxis.set_major_locator(_SpacedTicks())
    if geographic is None:
        geographic = _looks_geographic(extent)
    if geographic:
        ax.set_aspect(1.0 / np.cos(np.radians(0.5 * (extent[2] + extent[3]))))
        ax.set_xlabel("Longitude (°)")
        ax.set_ylabel("Latitude (°)")
    else:
        ax.set_aspect("equal")
        ax.set_xlabel("x (map units)")
        ax.set_ylabel("y (map units)")
    if title:
        ax.set_title(title)
    return fig
