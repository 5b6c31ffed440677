"""The planner's web application: a page with a map of the elevation model, and a small
JSON API over the package's terrain, link, coverage and network calls: sites and their
site files (:mod:`.sites`), a site's link with its budget and its map, the network of the
sites with its layers, every site at a receiver, the links between the sites, and site
selection as a job the page follows and may cancel.

The elevation model is chosen when the application is made and never by a request;
results live in memory under random identifiers and are downloaded by those, so no request
names a file. Every computation runs on a worker thread with its own handle on the model,
each kind of work (the cursor's elevations, links, the maps' checks, maps) on its own few
threads behind its own bounded queue, fair between clients (:mod:`.work`), so a long map or
a flood of links never holds up the page or the cursor's elevation. Every request passes
the checks of :mod:`.guards` first.
"""

import asyncio
import collections
import csv
import dataclasses
import functools
import io
import json
import math
import os
import pathlib
import secrets
import tempfile
import threading
import time
import zipfile
from typing import Literal, Optional

import numpy as np
from fastapi import FastAPI, Query, Request
from fastapi.exceptions import RequestValidationError
from fastapi.responses import FileResponse, JSONResponse, Response
from fastapi.staticfiles import StaticFiles
from pydantic import BaseModel, StrictBool, conlist, constr
from starlette.exceptions import HTTPException as StarletteHTTPException

import vtprop

from . import guards, images, sites, work
from .fields import RANGES, number
from .guards import LOG, Refused
from .sites import Antenna, Omni, Site

STATIC = pathlib.Path(__file__).parent / "static"
HAS_NETWORK = hasattr(vtprop, "network_map")
# the library's own errors name the argument or the position at fault; any other failure is
# the one internal error, its details in the server's log only
LIBRARY_ERRORS = tuple(getattr(vtprop, name) for name in ("Error", "TerrainError", "CoverageError")
                       if hasattr(vtprop, name))
LEAFLET = pathlib.Path("/usr/share/javascript/leaflet")


@dataclasses.dataclass(frozen=True)
class Limits:
    """What one server accepts and how much it computes at once. Each kind of work has its
    own threads and its own bound on the calls computing or waiting (more get 503), and no
    client holds more than half of a bound."""

    max_cells: int = 250_000          # cells of one map within its radius and on the model
    max_radius_m: float = 50_000.0    # a map's radius
    max_link_body_bytes: int = 262_144  # the body of POST /api/link (a pattern file's text)
    max_map_body_bytes: int = 262_144  # the body of POST /api/coverage (a pattern file's text)
    max_sites_body_bytes: int = 4_194_304  # a site file or a network, its pattern files
    max_network_cells: int = 1_000_000  # the cells of a network's sites' maps together
    max_candidates: int = 400         # candidates of one site selection
    map_workers: int = 2              # maps computed at the same time
    max_pending_maps: int = 4         # maps computing or waiting
    link_workers: int = 4             # links computed at the same time
    link_processes: bool = True       # links in processes of their own (else threads)
    max_pending_links: int = 32       # links computing or waiting
    elevation_workers: int = 2        # the cursor's elevations
    max_pending_elevations: int = 64
    map_threads: int = 0              # threads of one map; 0: the cores shared by the workers
    work_nice: int = 10               # links and maps this much below the server's priority
    kept_results: int = 16            # maps (and, four times as many, links) kept for download
    header_timeout_s: float = 10.0    # for a connection to send a whole request header
    max_connections: int = 256        # connections held at once


# ---------------------------------------------------------------------------------------
# Requests
# ---------------------------------------------------------------------------------------

Percent = number(*RANGES["percent"])
Levels = conlist(Percent, min_items=1, max_items=RANGES["levels"])
Height = number(*RANGES["height_agl_m"])


class Position(BaseModel):
    lat_deg: number(-90.0, 90.0)
    lon_deg: number(-180.0, 180.0)

    class Config:
        extra = "forbid"


class Radio(BaseModel):
    """What a link and a map share: the antenna heights, the transmitting antenna and its
    pointing, the power, the receiver, the system and the quantile levels."""

    tx: Position
    tx_height_agl_m: Height = 30.0
    rx_height_agl_m: Height = 10.0
    frequency_mhz: number(*RANGES["frequency_mhz"]) = 600.0
    polarization: Literal["horizontal", "vertical"] = "vertical"
    time_percent: Levels = [50.0]
    location_percent: Levels = [50.0]
    confidence_percent: Levels = [50.0]
    # the transmitting site's antenna, pointed at an azimuth from true north and tilted
    # down, its power, and the receiver's gain and sensitivity
    tx_antenna: Antenna = Omni(kind="omni")
    tx_azimuth_deg: number(*RANGES["azimuth_deg"]) = 0.0
    tx_mech_tilt_deg: number(*RANGES["tilt_deg"]) = 0.0
    # in the unit's range (RANGES["power"]), checked with the unit at hand
    power_value: number() = 1.0
    power_unit: Literal["W", "kW", "dBW", "dBm"] = "kW"
    power_reference: Literal["erp", "eirp"] = "erp"
    rx_gain_dbi: number(*RANGES["rx_gain_dbi"]) = 0.0
    rx_sensitivity_dbm: Optional[number(*RANGES["rx_sensitivity_dbm"])] = None

    class Config:
        extra = "forbid"

    def system(self):
        return vtprop.SystemParameters(frequency_mhz=self.frequency_mhz,
                                       polarization=self.polarization)


class LinkRequest(Radio):
    """A link; with a power, its budget too: the transmitting site's power, line loss,
    antenna and pointing (a site's fields), the receiver's gain, line loss and sensitivity."""

    rx: Position
    power_value: Optional[number()] = None
    power_reference: Literal["erp", "eirp", "conducted"] = "erp"
    tx_line_loss_db: number(*RANGES["line_loss_db"]) = 0.0
    rx_line_loss_db: number(*RANGES["line_loss_db"]) = 0.0


class SiteFile(BaseModel):
    """A site file the page has read: its name and its text (CSV)."""

    name: str = "sites.csv"
    text: str

    class Config:
        extra = "forbid"


class SiteList(BaseModel):
    sites: conlist(Site, min_items=1, max_items=256)

    class Config:
        extra = "forbid"


class NetworkRequest(BaseModel):
    """A network of sites over one grid: what every site's map shares (the receiver, one
    level each, the quantity and threshold, each site's reach and the cells) and the noise
    floor of the SINR."""

    sites: conlist(Site, min_items=1, max_items=64)
    rx_height_agl_m: Height = 10.0
    rx_gain_dbi: number(*RANGES["rx_gain_dbi"]) = 0.0
    time_percent: Percent = 50.0
    location_percent: Percent = 50.0
    confidence_percent: Percent = 50.0
    quantity: Literal["loss", "field", "power"] = "field"
    threshold: Optional[number(*RANGES["threshold"])] = None
    radius_km: number(0.0) = 10.0
    resolution: number(*RANGES["resolution"], integer=True) = 1
    noise_floor_dbm: Optional[number(*RANGES["rx_sensitivity_dbm"])] = None

    class Config:
        extra = "forbid"


class SelectionRequest(BaseModel):
    """Site selection: candidates every ``step_km`` inside the area (two corners of a box,
    or three or more vertices of a polygon, in degrees), each at its square's centre or its
    highest post, taking the template site's settings; the enabled existing sites count as
    covering already; the ``k`` candidates adding the most covered area are chosen."""

    area: conlist(Position, min_items=2, max_items=200)
    step_km: number(0.05, 50.0) = 2.0
    highest_point: StrictBool = True
    k: number(1, 20, integer=True) = 3
    template: Site
    existing: conlist(Site, max_items=64) = []
    rx_height_agl_m: Height = 10.0
    rx_gain_dbi: number(*RANGES["rx_gain_dbi"]) = 0.0
    time_percent: Percent = 50.0
    location_percent: Percent = 50.0
    confidence_percent: Percent = 50.0
    quantity: Literal["loss", "field", "power"] = "field"
    threshold: number(*RANGES["threshold"])
    radius_km: number(0.0) = 10.0
    resolution: number(*RANGES["resolution"], integer=True) = 1

    class Config:
        extra = "forbid"


class ReceiverRequest(NetworkRequest):
    """Each enabled site's value at one receiver, with the network's settings."""

    rx: Position


class MeshRequest(BaseModel):
    """The links between every ordered pair of enabled sites, each receiving site's
    sensitivity ``rx_sensitivity_dbm`` where it gives none."""

    sites: conlist(Site, min_items=2, max_items=32)
    rx_sensitivity_dbm: Optional[number(*RANGES["rx_sensitivity_dbm"])] = None
    time_percent: Percent = 50.0
    location_percent: Percent = 50.0
    confidence_percent: Percent = 50.0

    class Config:
        extra = "forbid"


class JobId(BaseModel):
    id: constr(regex=r"^[0-9a-f]{16}$")

    class Config:
        extra = "forbid"


class CoverageRequest(Radio):
    # the radius's lower bound is the model's pixel, checked with the model at hand
    radius_km: number(0.0) = 10.0
    resolution: number(*RANGES["resolution"], integer=True) = 1
    quantity: Literal["loss", "field", "power", "margin"] = "loss"
    threshold: Optional[number(*RANGES["threshold"])] = None


class Gone(Exception):
    """The client went away before its answer: its work was cancelled."""


class Results:
    """The last few results, by random identifier, for their downloads."""

    def __init__(self, keep):
        self._items = collections.OrderedDict()
        self._keep = keep
        self._lock = threading.Lock()

    def add(self, value):
        key = secrets.token_hex(8)
        with self._lock:
            self._items[key] = value
            while len(self._items) > self._keep:
                self._items.popitem(last=False)
        return key

    def get(self, key):
        with self._lock:
            value = self._items.get(key)
        if value is None:
            raise Refused(404, "no such result (results are kept for the last few "
                               "requests only; compute it again)")
        return value


# ---------------------------------------------------------------------------------------
# The elevation model
# ---------------------------------------------------------------------------------------

def _is_geographic(terrain):
    """Whether the model's x and y are longitude and latitude (WKT 1 or 2)."""
    return terrain.crs_wkt.lstrip().startswith(("GEOGCS", "GEOGCRS"))


def _bounds_of(terrain, left, top, right, bottom):
    """(south, west, north, east) in degrees of a box in the model's coordinates."""
    corners = [terrain.to_geographic(x, y) for x in (left, right) for y in (top, bottom)]
    lats, lons = zip(*corners)
    return (min(lats), min(lons), max(lats), max(lons))


def _to_map_xy(terrain, geographic):
    if geographic:
        return lambda lat, lon: (lon, lat)
    convert = np.frompyfunc(lambda la, lo: terrain.from_geographic(la, lo), 2, 1)

    def to_xy(lat, lon):
        pairs = convert(lat, lon)
        return (np.vectorize(lambda p: p[0])(pairs), np.vectorize(lambda p: p[1])(pairs))
    return to_xy


def _describe(terrain, dem_path):
    x0, dx, _, y0, _, dy = terrain.geotransform
    width, height = terrain.width, terrain.height
    geographic = _is_geographic(terrain)
    bounds = _bounds_of(terrain, x0, y0, x0 + dx * width, y0 + dy * height)
    return {"name": os.path.basename(os.fspath(dem_path)), "width": width, "height": height,
            "geographic": geographic, "bounds": bounds, "pixel_size": abs(dx),
            "pixel_m": terrain.default_spacing_m,
            "centre": ((bounds[0] + bounds[2]) / 2, (bounds[1] + bounds[3]) / 2)}


def _relief(terrain, bounds, width):
    rgba, elevation_range = images.relief_rgba(terrain, bounds, width)
    return images.png_bytes(rgba), elevation_range


# ---------------------------------------------------------------------------------------
# Links
# ---------------------------------------------------------------------------------------

def _inside(terrain, position, what):
    elevation = terrain.elevation_m(position.lat_deg, position.lon_deg)
    if not math.isfinite(elevation):
        raise Refused(422, f"the {what} ({position.lat_deg:.5f}, {position.lon_deg:.5f}) is "
                           "outside the elevation model or where it has no elevation")
    return elevation


def _name(enum_value):
    return enum_value.name.replace("_", " ")


def _check_power(value, unit, field):
    low, high = RANGES["power"][unit]
    if not low <= value <= high:
        raise Refused(422, f"{field} {value:g} {unit} is outside {low:g} to {high:g} {unit}")


def _check_radius(radius_km, limits, info):
    """A map's radius: at most the server's limit, at least one pixel of the model."""
    if radius_km * 1000.0 > limits.max_radius_m:
        raise Refused(422, f"radius_km {radius_km:g} is over this server's limit "
                           f"of {limits.max_radius_m / 1000.0:g} km")
    if radius_km * 1000.0 < info["pixel_m"]:
        raise Refused(422, f"radius_km {radius_km:g} is under one pixel of the "
                           f"model ({info['pixel_m'] / 1000.0:.4f} km)")


def _pattern(antenna, field):
    """The package's antenna for a site's: its description, or the pattern file's text."""
    if antenna.kind != "file":
        return antenna.description()
    if antenna.text is None:
        raise Refused(422, f"{field}: the pattern file {antenna.name!r} has not been read; "
                           "choose the file in the site's antenna")
    return vtprop.Antenna.from_file_text(antenna.text, antenna.name)


def _budget(request):
    """The package's link budget of a link request with a power, else None."""
    if request.power_value is None:
        return None
    return vtprop.LinkBudget(
        tx_antenna=_pattern(request.tx_antenna, "tx_antenna"),
        tx_azimuth_deg=request.tx_azimuth_deg, tx_mech_tilt_deg=request.tx_mech_tilt_deg,
        rx_antenna=f"omni:gain_dbi={request.rx_gain_dbi:.17g}",
        power=f"{request.power_value:.17g} {request.power_unit}",
        power_reference={"conducted": "tx"}.get(request.power_reference,
                                                request.power_reference),
        tx_line_loss_db=request.tx_line_loss_db, rx_line_loss_db=request.rx_line_loss_db,
        rx_sensitivity_dbm=request.rx_sensitivity_dbm, availability=True, fresnel=True)


def _finite(values):
    """Numbers (an array, nested lists) for JSON: NaN as null."""
    array = np.asarray(values, dtype=float)
    return np.where(np.isfinite(array), array, None).tolist() if array.size else None


def _budget_numbers(budget):
    return {
        **{name: _finite(getattr(budget, name)) for name in (
            "tx_gain_toward_rx_dbi", "rx_gain_toward_tx_dbi", "tx_azimuth_to_rx_deg",
            "tx_elevation_to_rx_deg", "eirp_toward_rx_dbw", "rx_power_dbm", "field_dbuv_m",
            "margin_db", "availability_percent", "fresnel_clearance_ratio",
            "fresnel_worst_km")},
        "availability_limit": np.asarray(budget.availability_limit).tolist(),
    }


def _compute_link(terrain, request):
    tx_ground = _inside(terrain, request.tx, "transmitter")
    rx_ground = _inside(terrain, request.rx, "receiver")
    budget = _budget(request)
    result = vtprop.predict_link_between(
        terrain, request.tx.lat_deg, request.tx.lon_deg, request.rx.lat_deg,
        request.rx.lon_deg, request.tx_height_agl_m, request.rx_height_agl_m,
        system=request.system(), variability=vtprop.Variability(mode="broadcast"),
        time_percent=request.time_percent, location_percent=request.location_percent,
        confidence_percent=request.confidence_percent,
        **({"budget": budget} if budget is not None else {}))
    link, profile = result.link, result.profile
    png = images.profile_png(profile, link, f"{link.distance_km:.2f} km at "
                                            f"{request.frequency_mhz:g} MHz")
    table = io.StringIO()
    writer = csv.writer(table, lineterminator="\n")
    writer.writerow(["distance_km", "lat_deg", "lon_deg", "elevation_m"])
    for i, (lat, lon, elevation) in enumerate(zip(profile.lat_deg, profile.lon_deg,
                                                  profile.elevation_m)):
        writer.writerow([f"{i * profile.spacing_m / 1000.0:.4f}", f"{lat:.6f}", f"{lon:.6f}",
                         f"{float(elevation):.1f}"])
    numbers = {
        "distance_km": float(link.distance_km),
        "free_space_loss_db": float(link.free_space_loss_db),
        "time_percent": [float(v) for v in link.time_percent],
        "location_percent": [float(v) for v in link.location_percent],
        "confidence_percent": [float(v) for v in link.confidence_percent],
        "loss_db": np.asarray(link.loss_db, dtype=float).tolist(),
        "path_type": _name(link.path_type),
        "dominant_mode": _name(link.dominant_mode),
        "warning": _name(link.warning),
        "warning_text": link.warning_text,
        "warning_causes": [{"code": cause["code"], "text": cause["text"],
                            "level": _name(cause["level"])} for cause in link.warning_causes],
        "horizon_distance_km": [float(v) for v in link.horizon_distance_km],
        "terrain_irregularity_m": float(link.terrain_irregularity_m),
        "earth_radius_factor": float(link.earth_radius_factor),
        "ground_m": [float(tx_ground), float(rx_ground)],
        "profile_points": len(profile),
        "profile_spacing_m": float(profile.spacing_m),
        "budget": None if budget is None else _budget_numbers(link.budget),
    }
    return numbers, {"profile.png": png, "profile.csv": table.getvalue().encode()}


# ---------------------------------------------------------------------------------------
# Maps
# ---------------------------------------------------------------------------------------

def _map_options(request, info, threads):
    options = dict(
        tx_height_agl_m=request.tx_height_agl_m, rx_height_agl_m=request.rx_height_agl_m,
        system=request.system(), variability=vtprop.Variability(mode="broadcast"),
        time_percent=request.time_percent[0], location_percent=request.location_percent[0],
        confidence_percent=request.confidence_percent[0], quantity=request.quantity,
        power=f"{request.power_value:.17g}{request.power_unit}",
        power_reference=request.power_reference,
        rx_gain_dbi=request.rx_gain_dbi, tx_azimuth_deg=request.tx_azimuth_deg,
        tx_mech_tilt_deg=request.tx_mech_tilt_deg, threshold=request.threshold,
        radius_m=request.radius_km * 1000.0, threads=threads)
    if request.quantity == "margin":
        if request.rx_sensitivity_dbm is None:
            raise Refused(422, "rx_sensitivity_dbm: a margin map needs the receivers' sensitivity")
        options["rx_sensitivity_dbm"] = request.rx_sensitivity_dbm
    if request.resolution != 1:
        options["cell_size"] = request.resolution * info["pixel_size"]
    return options


def _check_map(terrain, request, options, limits):
    _inside(terrain, request.tx, "transmitter")
    grid = vtprop.coverage_grid(terrain, request.tx.lat_deg, request.tx.lon_deg, **options)
    in_grid = int(grid[4]) * int(grid[5])
    if in_grid <= limits.max_cells:
        return
    # the cells a map computes: those whose centre is within the radius and on the model
    cells = vtprop.coverage.count_cells(terrain, request.tx.lat_deg, request.tx.lon_deg,
                                        **options)
    if cells["on_model"] > limits.max_cells:
        raise Refused(422, f"the map would have {cells['on_model']} cells within its radius "
                           f"on the model ({in_grid} in its grid), over this server's limit "
                           f"of {limits.max_cells}; give a smaller radius or coarser cells")


def _compute_map(terrain, request, options, info, gone):
    """The map's numbers and files; :class:`Gone` as soon as ``gone`` (a CancelFlag) is
    set, during the map or after it (no one is waiting for its pictures and files)."""
    started = time.perf_counter()
    try:
        # the antenna is made here, where the map is computed (it is not sent between
        # processes)
        coverage = vtprop.coverage_map(terrain, request.tx.lat_deg, request.tx.lon_deg,
                                       cancel=gone, tx_antenna=_pattern(request.tx_antenna,
                                                                        "tx_antenna"),
                                       **options)
    except vtprop.CoverageError:
        if gone.is_set():
            raise Gone() from None
        raise
    seconds = time.perf_counter() - started
    if gone.is_set():
        raise Gone()
    scale = vtprop.coverage.colour_scale(coverage, terrain)
    x0, y0, dx, dy, width, height = coverage.grid
    bounds = _bounds_of(terrain, x0, y0, x0 + dx * width, y0 - dy * height)
    rgba = images.overlay_rgba(coverage, scale, bounds, min(2048, 2 * int(width)),
                               _to_map_xy(terrain, info["geographic"]))
    files = {"overlay.png": images.png_bytes(rgba)}
    with tempfile.TemporaryDirectory(prefix="vtprop-web-") as folder:
        vtprop.coverage.write_files(coverage, terrain, os.path.join(folder, "coverage"))
        for name in ("coverage.tif", "coverage.png", "coverage-legend.png", "coverage.kml"):
            files[name] = pathlib.Path(folder, name).read_bytes()
    with io.BytesIO() as buffer:
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as kmz:
            for name in ("coverage.kml", "coverage.png", "coverage-legend.png"):
                kmz.writestr("doc.kml" if name.endswith(".kml") else name, files[name])
        files["coverage.kmz"] = buffer.getvalue()
    summary = {key: coverage.summary[key] for key in
               ("cells_in_extent", "cells_computed", "cells_nodata", "covered_cells",
                "covered_area_km2", "seconds", "threads", "warning_causes")}
    numbers = {
        "quantity": coverage.quantity, "unit": coverage.unit, "title": coverage.title,
        "method": coverage.method,
        "threshold": coverage.threshold, "grid": list(coverage.grid), "bounds": bounds,
        "cell_m": [coverage.cell_width_m, coverage.cell_height_m],
        "summary": summary, "seconds": seconds,
        "scale": {"bounds": [float(b) for b in scale["bounds"]],
                  "colours": ["rgba(%d,%d,%d,%.3f)" % (r, g, b, a / 255.0)
                              for r, g, b, a in scale["colours"]],
                  "unit": scale["unit"], "title": scale["title"]},
    }
    return numbers, files


# ---------------------------------------------------------------------------------------
# Networks
# ---------------------------------------------------------------------------------------

# The layers of a network the page shows, each the picture vtprop network draws of it.
NETWORK_LAYERS = {"best_server": "best-server", "overlap": "overlap", "c_over_i": "c-over-i",
                  "sinr": "sinr"}


def _site_file(folder, request):
    """The request's sites as a site file in ``folder``, each pattern file's text beside it
    under a name of the server's; its path."""
    names = {}
    for i, site in enumerate(request.sites):
        if site.tx_antenna.kind == "file":
            _pattern(site.tx_antenna, f"sites.{i}.tx_antenna")  # read, or refused
            names[i] = f"pattern-{i + 1}.txt"
            pathlib.Path(folder, names[i]).write_text(site.tx_antenna.text, encoding="utf-8")
    path = os.path.join(folder, "sites.csv")
    pathlib.Path(path).write_text(sites.write_csv(request.sites, names), encoding="utf-8")
    return path


def _network_options(request, info, threads):
    options = dict(
        rx_height_agl_m=request.rx_height_agl_m, rx_gain_dbi=request.rx_gain_dbi,
        variability=vtprop.Variability(mode="broadcast"), time_percent=request.time_percent,
        location_percent=request.location_percent,
        confidence_percent=request.confidence_percent, quantity=request.quantity,
        threshold=request.threshold, radius_m=request.radius_km * 1000.0,
        noise_floor_dbm=getattr(request, "noise_floor_dbm", None), threads=threads)
    if request.resolution != 1:
        options["cell_size"] = request.resolution * info["pixel_size"]
    return options


def _check_network(terrain, request, options, limits):
    enabled = [site for site in request.sites if site.enabled]
    if not enabled:
        raise Refused(422, "sites: no site is enabled")
    ids = [site.site_id for site in request.sites]
    for i, site in enumerate(request.sites):
        _inside(terrain, Position(lat_deg=site.lat_deg, lon_deg=site.lon_deg), f"site {site.site_id!r}")
        _check_power(site.power_value, site.power_unit, f"sites.{i}.power_value")
        _pattern(site.tx_antenna, f"sites.{i}.tx_antenna")
        if ids.count(site.site_id) > 1:
            raise Refused(422, f"sites.{i}.site_id: {site.site_id!r} is given twice")
    map_options = {k: v for k, v in options.items() if k not in ("noise_floor_dbm",)}
    cells = sum(vtprop.coverage.count_cells(terrain, site.lat_deg, site.lon_deg,
                                            **map_options)["on_model"] for site in enabled)
    if cells > limits.max_network_cells:
        raise Refused(422, f"the network's sites would compute {cells} cells within their "
                           f"radius on the model, over this server's limit of "
                           f"{limits.max_network_cells}; give fewer sites, a smaller radius "
                           "or coarser cells")


def _compute_network(terrain, request, options, info, gone):
    started = time.perf_counter()
    with tempfile.TemporaryDirectory(prefix="vtprop-web-") as folder:
        site_file = _site_file(folder, request)
        base = os.path.join(folder, "network")
        network = vtprop.network_map(terrain, site_file, files=base, **options)
        colours = vtprop.network.site_colours(site_file, **options)
        seconds = time.perf_counter() - started
        if gone.is_set():
            raise Gone()
        files = {name: pathlib.Path(folder, name).read_bytes()
                 for name in sorted(os.listdir(folder)) if name.startswith("network")}
    x0, y0, dx, dy, width, height = network.grid
    bounds = _bounds_of(terrain, x0, y0, x0 + dx * width, y0 - dy * height)
    to_map_xy = _to_map_xy(terrain, info["geographic"])
    pixels = min(2048, 2 * int(width))
    layers = {}
    for layer, stem in NETWORK_LAYERS.items():
        # no overlap without a threshold, C/I without co-channel sites, SINR without a noise floor
        if f"network-{stem}.png" not in files:
            continue
        picture = images.png_rgba(files[f"network-{stem}.png"])
        files[f"{layer}-overlay.png"] = images.png_bytes(
            images.resampled_rgba(picture, network.grid, bounds, pixels, to_map_xy))
        layers[layer] = {"overlay": f"{layer}-overlay.png", "legend": f"network-{stem}-legend.png"}
    if request.threshold is not None:
        best = network.bands["best"]
        covered = np.isfinite(best) & ((best <= request.threshold) if request.quantity == "loss"
                                       else (best >= request.threshold))
        files["edge-overlay.png"] = images.png_bytes(
            images.edge_rgba(covered, network.grid, bounds, pixels, to_map_xy))
    numbers = {
        "quantity": network.quantity, "unit": network.unit, "grid": list(network.grid),
        "bounds": bounds, "seconds": seconds, "threshold": request.threshold,
        "noise_floor_dbm": request.noise_floor_dbm,
        "sites": [{**row, "colour": colour} for row, colour in zip(network.sites, colours)],
        "cells_with_best_server": int(np.count_nonzero(network.bands["best_server"] > 0)),
        "layers": layers, "edge": "edge-overlay.png" if request.threshold is not None else None,
        "sinr_db": _band_summary(network.bands["sinr_db"]),
        "c_over_i_db": _band_summary(network.bands["c_over_i_db"]),
    }
    return numbers, files


def _band_summary(band):
    """The cells of a band with a value and its median, for the page's summary."""
    known = band[np.isfinite(band)]
    return {"cells": int(known.size), "median": float(np.median(known)) if known.size else None}


def _compute_receiver(terrain, request, options):
    _inside(terrain, request.rx, "receiver")
    with tempfile.TemporaryDirectory(prefix="vtprop-web-") as folder:
        site_file = _site_file(folder, request)
        rows = vtprop.network.receiver(terrain, site_file, request.rx.lat_deg,
                                       request.rx.lon_deg, **options)
    # strongest first, the sites without a value last
    return sorted(rows, key=lambda row: (row["rank"] is None, row["rank"] or 0))


def _compute_mesh(terrain, request, threads):
    for site in request.sites:
        _inside(terrain, Position(lat_deg=site.lat_deg, lon_deg=site.lon_deg),
                f"site {site.site_id!r}")
    sensitivity = request.rx_sensitivity_dbm
    sites_given = [site if site.rx_sensitivity_dbm is not None or sensitivity is None
                   else site.copy(update={"rx_sensitivity_dbm": sensitivity})
                   for site in request.sites]
    with tempfile.TemporaryDirectory(prefix="vtprop-web-") as folder:
        site_file = _site_file(folder, NetworkRequest(sites=sites_given))
        return vtprop.network.mesh(
            terrain, site_file, variability=vtprop.Variability(mode="broadcast"),
            time_percent=request.time_percent, location_percent=request.location_percent,
            confidence_percent=request.confidence_percent, threads=threads)


# ---------------------------------------------------------------------------------------
# Site selection
# ---------------------------------------------------------------------------------------

class Job:
    """A selection computing on a pool's thread: how far it is, and its end (a result, an
    error for the user or a cancellation). Read by the page's polls, set by the thread."""

    def __init__(self):
        self.done, self.total = 0, 0
        self.state = "waiting"  # computing, done, failed, cancelled
        self.result, self.error = None, None
        self.cancel = threading.Event()
        self.task = None  # the server's task running it, to drop it while it waits

    def progress(self, done, total):
        if self.cancel.is_set():
            raise Gone()
        self.state, self.done, self.total = "computing", done, total

    def status(self):
        return {"state": self.state, "done": self.done, "total": self.total,
                "result": self.result, "error": self.error}


def _selection_area(terrain, request, folder):
    """(box, polygon file) of the request's area in the model's coordinates: two corners
    make a box, more a polygon written as GeoJSON in ``folder``."""
    points = [terrain.from_geographic(p.lat_deg, p.lon_deg) for p in request.area]
    if len(points) == 2:
        (x1, y1), (x2, y2) = points
        return (min(x1, x2), min(y1, y2), max(x1, x2), max(y1, y2)), None
    ring = [[p.lon_deg, p.lat_deg] for p in request.area] + [[request.area[0].lon_deg,
                                                              request.area[0].lat_deg]]
    path = os.path.join(folder, "area.geojson")
    pathlib.Path(path).write_text(json.dumps({"type": "FeatureCollection", "features": [{
        "type": "Feature", "properties": {},
        "geometry": {"type": "Polygon", "coordinates": [ring]}}]}))
    return None, path


def _candidates(terrain, request, folder, limits):
    box, polygon = _selection_area(terrain, request, folder)
    points = vtprop.network.grid_candidates(terrain, step_m=request.step_km * 1000.0, box=box,
                                            polygon=polygon,
                                            highest_point=request.highest_point)
    if not points:
        raise Refused(422, "area: no candidate within it on the model; draw a larger area or "
                           "give a smaller step_km")
    if len(points) > limits.max_candidates:
        raise Refused(422, f"area: {len(points)} candidates at a step of "
                           f"{request.step_km:g} km, over this server's limit of "
                           f"{limits.max_candidates}; give a larger step_km or a smaller area")
    template = request.template.dict()
    return [Site(**{**template, "site_id": f"candidate {i + 1}", "lat_deg": lat,
                    "lon_deg": lon, "enabled": True})
            for i, (lat, lon) in enumerate(points)]


def _compute_selection(terrain, request, options, limits, job):
    """The selection of ``request`` as ``vtprop site-select`` makes it; its steps in the
    job's result, or the job's error."""
    try:
        with tempfile.TemporaryDirectory(prefix="vtprop-web-") as folder:
            candidates = _candidates(terrain, request, folder, limits)
            existing = [site for site in request.existing if site.enabled]
            existing_file = None
            if existing:
                existing_file = _site_file(folder, NetworkRequest(sites=existing))
            candidate_file = os.path.join(folder, "candidates.csv")
            pathlib.Path(candidate_file).write_text(sites.write_csv(candidates), encoding="utf-8")
            job.state, job.total = "computing", len(candidates) + len(existing)
            selection = vtprop.select_sites(terrain, candidate_file, k=request.k,
                                            existing=existing_file, progress=job.progress,
                                            **options)
        by_id = {site.site_id: site for site in candidates}
        job.result = {
            "candidates": [[site.lat_deg, site.lon_deg] for site in candidates],
            "share": selection.share,
            "existing_share": selection.existing_share,
            "steps": [{"rank": rank, "site_id": step["site_id"],
                       "lat_deg": by_id[step["site_id"]].lat_deg,
                       "lon_deg": by_id[step["site_id"]].lon_deg,
                       "gain_area_km2": step["gain_area_km2"],
                       "cumulative_share": step["cumulative_share"]}
                      for rank, step in enumerate(selection.steps, start=1)],
        }
        job.state = "done"
    except Gone:
        job.state = "cancelled"
    except Refused as refusal:
        job.state, job.error = "failed", refusal.message
    except LIBRARY_ERRORS as problem:
        job.state, job.error = "failed", str(problem)
    except Exception:
        LOG.exception("site selection failed")
        job.state, job.error = "failed", "internal error (the server's log has the details)"


# ---------------------------------------------------------------------------------------
# The application
# ---------------------------------------------------------------------------------------

MEDIA = {".png": "image/png", ".csv": "text/csv", ".tif": "image/tiff", ".txt": "text/plain",
         ".kml": "application/vnd.google-earth.kml+xml",
         ".kmz": "application/vnd.google-earth.kmz"}


def _download(files, name):
    if name not in files:
        raise Refused(404, f"no file {name!r} in this result")
    headers = {}
    if not name.endswith("overlay.png"):
        headers["Content-Disposition"] = f'attachment; filename="{name}"'
    return Response(files[name], media_type=MEDIA[pathlib.Path(name).suffix], headers=headers)


def _client(request):
    return request.client.host if request.client else "unknown"


async def _disconnected(request):
    while (await request.receive())["type"] != "http.disconnect":
        pass


async def _unless_gone(request, work, cancel=None):
    """The result of ``work`` (a coroutine), or :class:`Gone` as soon as the client goes
    away: ``work`` is then cancelled (a call still waiting in its pool's queue is dropped)
    and ``cancel`` set (a map computing stops)."""
    task = asyncio.ensure_future(work)
    watch = asyncio.ensure_future(_disconnected(request))
    try:
        await asyncio.wait({task, watch}, return_when=asyncio.FIRST_COMPLETED)
    finally:
        watch.cancel()
    if task.done():
        return task.result()
    if cancel is not None:
        cancel.set()
    task.cancel()
    raise Gone()


def create_app(dem_path, limits=Limits(), leaflet_dir=LEAFLET, allowed_hosts=()):
    """The application for one elevation model (a path the package's TerrainSource opens).
    Requests must address it by a loopback name (``localhost``, ``127.0.0.1``, ``[::1]``)
    or one of ``allowed_hosts`` (names or IP literals): a page of another site that renames
    itself to this machine cannot reach it. Raises the terrain's error at once when the
    model cannot be read, ValueError for a name that is not one."""
    dem_path = os.fspath(dem_path)
    opened = vtprop.TerrainSource(dem_path)
    info = _describe(opened, dem_path)
    leaflet_dir = pathlib.Path(leaflet_dir)
    if not (leaflet_dir / "leaflet.js").is_file():
        raise FileNotFoundError(f"Leaflet is not in {leaflet_dir} (Debian: libjs-leaflet)")
    has_coverage = hasattr(vtprop, "coverage_map")
    threads = limits.map_threads or max(1, (os.cpu_count() or 1) // limits.map_workers)
    pool = functools.partial(work.Pool, dem_path, open_terrain=vtprop.TerrainSource)
    elevations = pool(limits.elevation_workers, limits.max_pending_elevations, "elevation")
    # links and maps give way to the server's answers and the cursor's elevations
    links = pool(limits.link_workers, limits.max_pending_links, "link",
                 processes=limits.link_processes, nice=limits.work_nice)
    checks = pool(limits.map_workers, limits.max_pending_maps, "map check",
                  nice=limits.work_nice)
    maps = pool(limits.map_workers, limits.max_pending_maps, "map", nice=limits.work_nice)
    networks = pool(limits.map_workers, limits.max_pending_maps, "network",
                    nice=limits.work_nice)
    map_results = Results(limits.kept_results)
    link_results = Results(4 * limits.kept_results)
    # the base map, drawn once: about a second for a model of a few hundred thousand posts
    relief_width = int(min(2048, max(512, 2 * info["width"])))
    relief_png, elevation_range = _relief(opened, info["bounds"], relief_width)
    del opened

    app = FastAPI(title="vtprop coverage planner", docs_url=None, redoc_url=None,
                  openapi_url=None)
    app.add_middleware(guards.RequestGuard, allowed_hosts=allowed_hosts, body_limits={
        ("POST", "/api/link"): limits.max_link_body_bytes,
        ("POST", "/api/coverage"): limits.max_map_body_bytes,
        ("POST", "/api/sites/read"): limits.max_sites_body_bytes,
        ("POST", "/api/sites/csv"): limits.max_sites_body_bytes,
        ("POST", "/api/sites/colours"): limits.max_sites_body_bytes,
        ("POST", "/api/network"): limits.max_sites_body_bytes,
        ("POST", "/api/select"): limits.max_sites_body_bytes,
        ("POST", "/api/mesh"): limits.max_sites_body_bytes,
        ("POST", "/api/receiver"): limits.max_sites_body_bytes,
        ("POST", "/api/select/cancel"): limits.max_map_body_bytes})
    app.mount("/static", StaticFiles(directory=STATIC), name="static")
    app.mount("/leaflet", StaticFiles(directory=leaflet_dir), name="leaflet")
    app.router.on_shutdown.extend(p.shutdown for p in (elevations, links, checks, maps,
                                                       networks))

    def error(status, message, headers=None):
        return JSONResponse({"error": message}, status_code=status, headers=headers)

    @app.exception_handler(Refused)
    async def refused(_, problem):
        return error(problem.status, problem.message)

    @app.exception_handler(work.Busy)
    async def busy(_, problem):
        return error(503, str(problem))

    @app.exception_handler(Gone)
    async def gone(_, problem):
        return error(499, "the client went away before its answer; its work was cancelled")

    @app.exception_handler(RequestValidationError)
    async def invalid(_, problem):
        problems = []
        for item in problem.errors():
            if item["type"] == "value_error.jsondecode":
                problems.append(f"the body is not JSON ({item['msg']})")
                continue
            # a site's antenna is told apart by its kind: its model's name says nothing more
            where = ".".join(str(part) for part in item["loc"]
                             if part not in ("body", "query", "Omni", "Sector", "PatternFile"))
            problems.append(f"{where}: {item['msg']}" if where else item["msg"])
        return error(422, "; ".join(problems))

    @app.exception_handler(StarletteHTTPException)
    async def http_error(request, problem):
        message = {404: f"{request.url.path} is not a page or a call of this server",
                   405: f"{request.method} is not a method of {request.url.path}"}.get(
            problem.status_code, str(problem.detail))
        return error(problem.status_code, message, getattr(problem, "headers", None))

    async def library_error(_, problem):
        return error(422, str(problem))
    for kind in LIBRARY_ERRORS:
        app.add_exception_handler(kind, library_error)

    @app.exception_handler(Exception)
    async def unexpected(_, problem):
        return error(500, "internal error (the server's log has the details)")

    @app.get("/", include_in_schema=False)
    async def page():
        return FileResponse(STATIC / "index.html", media_type="text/html")

    @app.get("/api/info")
    async def describe():
        return {"dem": info, "coverage": has_coverage, "network": HAS_NETWORK,
                "ranges": RANGES,
                "relief_colours": images.relief_legend_stops(),
                "elevation_range_m": elevation_range, "limits": dataclasses.asdict(limits)}

    @app.get("/api/relief.png")
    async def relief():
        return Response(relief_png, media_type="image/png",
                        headers={"Cache-Control": "max-age=3600"})

    @app.get("/api/elevation")
    async def elevation(request: Request, lat_deg: float = Query(..., ge=-90, le=90),
                        lon_deg: float = Query(..., ge=-180, le=180)):
        value = await elevations.run(_client(request),
                                     lambda terrain: terrain.elevation_m(lat_deg, lon_deg))
        return {"lat_deg": lat_deg, "lon_deg": lon_deg,
                "elevation_m": value if math.isfinite(value) else None}

    @app.post("/api/link")
    async def link(body: LinkRequest, request: Request):
        if body.power_value is not None:
            _check_power(body.power_value, body.power_unit, "power_value")
        numbers, files = await _unless_gone(request,
                                            links.run(_client(request), _compute_link, body))
        key = link_results.add(files)
        numbers["id"] = key
        numbers["downloads"] = {name: f"/api/link/{key}/{name}" for name in files}
        return numbers

    @app.get("/api/link/{key}/{name}")
    async def link_file(key: str, name: str):
        return _download(link_results.get(key), name)

    @app.post("/api/coverage")
    async def coverage(body: CoverageRequest, request: Request):
        if not has_coverage:
            raise Refused(501, "this build of the package has no coverage maps")
        _check_radius(body.radius_km, limits, info)
        _check_power(body.power_value, body.power_unit, "power_value")
        _pattern(body.tx_antenna, "tx_antenna")  # a bad antenna is refused before any work
        options = _map_options(body, info, threads)
        client, gone = _client(request), vtprop.CancelFlag()

        async def check_and_compute():
            await checks.run(client, _check_map, body, options, limits)
            return await maps.run(client, _compute_map, body, options, info, gone)
        numbers, files = await _unless_gone(request, check_and_compute(), gone)
        key = map_results.add(files)
        numbers["id"] = key
        numbers["overlay"] = f"/api/coverage/{key}/overlay.png"
        numbers["downloads"] = {name: f"/api/coverage/{key}/{name}" for name in files
                                if name != "overlay.png"}
        return numbers

    @app.get("/api/coverage/{key}/{name}")
    async def coverage_file(key: str, name: str):
        return _download(map_results.get(key), name)

    @app.post("/api/network")
    async def network(body: NetworkRequest, request: Request):
        if not HAS_NETWORK:
            raise Refused(501, "this build of the package has no networks")
        _check_radius(body.radius_km, limits, info)
        options = _network_options(body, info, threads)
        client, gone = _client(request), threading.Event()

        async def check_and_compute():
            await checks.run(client, _check_network, body, options, limits)
            return await networks.run(client, _compute_network, body, options, info, gone)
        numbers, files = await _unless_gone(request, check_and_compute(), gone)
        key = map_results.add(files)
        numbers["id"] = key
        for layer in numbers["layers"].values():
            layer["overlay"] = f"/api/network/{key}/{layer['overlay']}"
            layer["legend"] = f"/api/network/{key}/{layer['legend']}"
        if numbers["edge"]:
            numbers["edge"] = f"/api/network/{key}/{numbers['edge']}"
        numbers["downloads"] = {name: f"/api/network/{key}/{name}" for name in files
                                if not name.endswith(("overlay.png", "legend.png"))}
        return numbers

    @app.get("/api/network/{key}/{name}")
    async def network_file(key: str, name: str):
        return _download(map_results.get(key), name)

    @app.post("/api/receiver")
    async def receiver(body: ReceiverRequest, request: Request):
        if not HAS_NETWORK:
            raise Refused(501, "this build of the package has no networks")
        if not any(site.enabled for site in body.sites):
            raise Refused(422, "sites: no site is enabled")
        for i, site in enumerate(body.sites):
            _check_power(site.power_value, site.power_unit, f"sites.{i}.power_value")
            _pattern(site.tx_antenna, f"sites.{i}.tx_antenna")
        if len({site.site_id for site in body.sites}) < len(body.sites):
            raise Refused(422, "sites: a site_id is given twice")
        options = _network_options(body, info, threads)
        rows = await _unless_gone(request, networks.run(_client(request), _compute_receiver,
                                                        body, options))
        return {"sites": rows, "unit": rows[0]["unit"] if rows else None}

    @app.post("/api/mesh")
    async def mesh(body: MeshRequest, request: Request):
        if not HAS_NETWORK:
            raise Refused(501, "this build of the package has no networks")
        if sum(site.enabled for site in body.sites) < 2:
            raise Refused(422, "sites: a mesh needs two enabled sites")
        for i, site in enumerate(body.sites):
            _check_power(site.power_value, site.power_unit, f"sites.{i}.power_value")
            _pattern(site.tx_antenna, f"sites.{i}.tx_antenna")
        if len({site.site_id for site in body.sites}) < len(body.sites):
            raise Refused(422, "sites: a site_id is given twice")
        links = await _unless_gone(request, networks.run(_client(request), _compute_mesh,
                                                         body, threads))
        return {"links": links}

    jobs = Results(limits.kept_results)

    @app.post("/api/select")
    async def select(body: SelectionRequest, request: Request):
        if not HAS_NETWORK:
            raise Refused(501, "this build of the package has no site selection")
        if not info["pixel_m"] <= body.radius_km * 1000.0 <= limits.max_radius_m:
            raise Refused(422, f"radius_km: from one pixel of the model to this server's "
                               f"limit of {limits.max_radius_m / 1000.0:g} km")
        _check_power(body.template.power_value, body.template.power_unit,
                     "template.power_value")
        _pattern(body.template.tx_antenna, "template.tx_antenna")
        for i, site in enumerate(body.existing):
            _check_power(site.power_value, site.power_unit, f"existing.{i}.power_value")
            _pattern(site.tx_antenna, f"existing.{i}.tx_antenna")
        options = _network_options(body, info, threads)
        del options["noise_floor_dbm"]
        job = Job()
        key = jobs.add(job)

        async def run():
            try:
                await networks.run(_client(request), _compute_selection, body, options,
                                   limits, job)
            except work.Busy as busy:
                job.state, job.error = "failed", str(busy)
        job.task = asyncio.ensure_future(run())
        return {"id": key, "status": f"/api/select/{key}"}

    @app.get("/api/select/{key}")
    async def selection_status(key: str):
        return jobs.get(key).status()

    @app.post("/api/select/cancel")
    async def cancel_selection(body: JobId):
        job = jobs.get(body.id)
        job.cancel.set()
        if job.state == "waiting":
            job.task.cancel()  # still in its queue: dropped unseen
            job.state = "cancelled"
        return job.status()

    @app.post("/api/sites/read")
    async def read_sites(body: SiteFile):
        read, problems = sites.read_csv(body.text)
        if problems:
            raise Refused(422, f"{body.name}: " + "; ".join(problems[:20]) +
                          (f"; and {len(problems) - 20} more" if len(problems) > 20 else ""))
        return {"sites": [site.dict() for site in read]}

    @app.post("/api/sites/colours")
    async def site_colours(body: SiteList):
        """Each site's colour in a network's pictures: its swatch before any network."""
        if not HAS_NETWORK:
            raise Refused(501, "this build of the package has no networks")
        with tempfile.TemporaryDirectory(prefix="vtprop-web-") as folder:
            site_file = _site_file(folder, body)
            # the colours depend on the sites alone; the reader needs a reach for each
            return {"colours": vtprop.network.site_colours(site_file, radius_m=1.0)}

    @app.post("/api/sites/csv")
    async def site_file(body: SiteList):
        return Response(sites.write_csv(body.sites), media_type="text/csv",
                        headers={"Content-Disposition": 'attachment; filename="sites.csv"'})

    return app
