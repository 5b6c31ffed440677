"""Pictures for the planner's map: the elevation model as shaded relief and a coverage map
in its colour scale, both resampled onto Web Mercator rows so that the map's image overlays
(stretched linearly between their corners) put every pixel where it belongs.

A Web Mercator image covers a box of longitude and latitude: its columns are evenly spaced
in longitude, its rows evenly spaced in the Mercator ordinate y = ln tan(pi/4 + lat/2).
"""

import io
import math

import numpy as np
from matplotlib import colormaps
from matplotlib.colors import LightSource, ListedColormap, Normalize
from matplotlib.image import imsave

# The relief's colours: the upper three quarters of matplotlib's "terrain" map (its lower
# quarter is water blue), lowlands green through browns to white summits.
RELIEF_COLOURS = ListedColormap(colormaps["terrain"](np.linspace(0.25, 1.0, 256)))


def mercator_y(lat_deg):
    return np.log(np.tan(np.pi / 4 + np.radians(lat_deg) / 2))


def mercator_lat_deg(y):
    return np.degrees(2 * np.arctan(np.exp(y)) - np.pi / 2)


def mercator_grid(bounds, width):
    """The latitude and longitude of each pixel centre of a Web Mercator image ``width``
    pixels wide over ``bounds`` (south, west, north, east; degrees), with square pixels."""
    south, west, north, east = bounds
    y_north, y_south = mercator_y(north), mercator_y(south)
    height = max(1, int(round(width * (y_north - y_south) / math.radians(east - west))))
    lon = west + (np.arange(width) + 0.5) * (east - west) / width
    lat = mercator_lat_deg(y_north - (np.arange(height) + 0.5) * (y_north - y_south) / height)
    return np.meshgrid(lat, lon, indexing="ij")


def png_bytes(rgba):
    """An (h, w, 4) array of floats in 0..1 (or bytes) as PNG bytes."""
    buffer = io.BytesIO()
    imsave(buffer, np.asarray(rgba), format="png")
    return buffer.getvalue()


def png_rgba(content):
    """PNG bytes as an (h, w, 4) array of bytes."""
    from matplotlib.image import imread
    rgba = imread(io.BytesIO(content), format="png")
    return np.round(rgba * 255).astype(np.uint8) if rgba.dtype != np.uint8 else rgba


def relief_rgba(terrain, bounds, width):
    """Shaded relief in elevation colours over ``bounds``, and the elevation range drawn
    (metres). Pixels without an elevation are transparent."""
    lat, lon = mercator_grid(bounds, width)
    elevation = np.asarray(terrain.elevation_m(lat, lon), dtype=float)
    known = np.isfinite(elevation)
    if not known.any():
        return np.zeros(elevation.shape + (4,)), (0.0, 0.0)
    low, high = float(elevation[known].min()), float(elevation[known].max())
    filled = np.where(known, elevation, low)
    # the slopes need the pixel's size in metres: its height at the image's middle latitude
    south, west, north, east = bounds
    pixel_m = math.radians(east - west) / width * 6371008.8 * math.cos(
        math.radians(0.5 * (south + north)))
    shaded = LightSource(azdeg=315, altdeg=45).shade(
        filled, cmap=RELIEF_COLOURS, norm=Normalize(low, max(high, low + 1.0)),
        blend_mode="soft", vert_exag=2.0, dx=pixel_m, dy=pixel_m)
    shaded[..., 3] = known
    return shaded, (low, high)


def relief_legend_stops(count=6):
    """CSS colours of the relief's elevation ramp, low to high."""
    return ["#%02x%02x%02x" % tuple(int(round(255 * c)) for c in RELIEF_COLOURS(f)[:3])
            for f in np.linspace(0.0, 1.0, count)]


def _cells_of_pixels(grid, bounds, width, to_map_xy):
    """The (row, column) of the grid's cell under each pixel of a Web Mercator image over
    ``bounds``, and which pixels are on the grid."""
    lat, lon = mercator_grid(bounds, width)
    x, y = to_map_xy(lat, lon)
    x0, y0, dx, dy, columns, rows = grid
    column = np.floor((x - x0) / dx).astype(np.int64)
    row = np.floor((y0 - y) / dy).astype(np.int64)
    inside = (column >= 0) & (column < int(columns)) & (row >= 0) & (row < int(rows))
    return row, column, inside


def overlay_rgba(coverage, scale, bounds, width, to_map_xy):
    """The coverage map in its colour scale on Web Mercator rows over ``bounds``
    (nearest cell); cells without a prediction and pixels off the grid are transparent.
    ``to_map_xy(lat, lon)`` gives the map's coordinates of arrays of positions."""
    row, column, inside = _cells_of_pixels(coverage.grid, bounds, width, to_map_xy)
    values = np.full(row.shape, np.nan, dtype=float)
    values[inside] = coverage.values[row[inside], column[inside]]
    # class i covers [bounds[i], bounds[i + 1]); below the first takes the first colour
    colours = np.asarray(scale["colours"], dtype=np.uint8)
    index = np.clip(np.searchsorted(np.asarray(scale["bounds"]), values, side="right") - 1,
                    0, len(colours) - 1)
    rgba = colours[index]
    rgba[~np.isfinite(values)] = 0
    return rgba


def resampled_rgba(picture, grid, bounds, width, to_map_xy):
    """A picture of the grid, one pixel a cell (as the library's writers draw a layer), on
    Web Mercator rows over ``bounds`` (nearest cell); pixels off the grid are transparent."""
    row, column, inside = _cells_of_pixels(grid, bounds, width, to_map_xy)
    pixels = np.asarray(picture)
    if pixels.dtype != np.uint8:
        pixels = np.round(pixels * 255).astype(np.uint8)
    if pixels.shape[2] == 3:
        pixels = np.concatenate([pixels, np.full(pixels.shape[:2] + (1,), 255, np.uint8)], axis=2)
    rgba = np.zeros(row.shape + (4,), dtype=np.uint8)
    rgba[inside] = pixels[row[inside], column[inside]]
    return rgba


def edge_rgba(covered, grid, bounds, width, to_map_xy, colour=(20, 20, 20, 255)):
    """The edge of the cells where ``covered`` (a boolean array of the grid) holds, drawn
    on the covered side: the covered cells with an uncovered or unknown neighbour."""
    padded = np.pad(covered, 1, constant_values=False)
    inner = (padded[:-2, 1:-1] & padded[2:, 1:-1] & padded[1:-1, :-2] & padded[1:-1, 2:])
    edge = covered & ~inner
    row, column, inside = _cells_of_pixels(grid, bounds, width, to_map_xy)
    rgba = np.zeros(row.shape + (4,), dtype=np.uint8)
    on_edge = np.zeros(row.shape, dtype=bool)
    on_edge[inside] = edge[row[inside], column[inside]]
    rgba[on_edge] = colour
    return rgba


def profile_png(profile, link, title):
    """The link's profile picture: the terrain over the effective earth, the antennas, the
    line of sight and the horizon rays."""
    from .. import plots
    fig = plots.plot_terrain_profile(profile, link=link, title=title)
    buffer = io.BytesIO()
    fig.savefig(buffer, format="png", dpi=90)
    return buffer.getvalue()

