"""The coverage planner's web application: a page with a map of the elevation model, and a
small JSON API over the package's terrain, link and coverage calls.

The elevation model is chosen when the application is made and never by a request;
results live in memory under random identifiers and are downloaded by those, so no request
names a file. Every computation runs on a worker thread with its own handle on the model:
maps on their own few threads behind a bounded queue, links and elevations on others, so a
long map never holds up the page or the cursor's elevation.
"""

import asyncio
import collections
import concurrent.futures
import csv
import dataclasses
import io
import math
import os
import pathlib
import secrets
import tempfile
import threading
import time
import zipfile
from typing import List, Literal, Optional

import numpy as np
from fastapi import FastAPI, HTTPException, Query, Request
from fastapi.exceptions import RequestValidationError
from fastapi.responses import FileResponse, JSONResponse, Response
from fastapi.staticfiles import StaticFiles
from starlette.middleware.trustedhost import TrustedHostMiddleware
from pydantic import BaseModel, confloat, conint, conlist

import vtprop

from . import images

STATIC = pathlib.Path(__file__).parent / "static"
LEAFLET = pathlib.Path("/usr/share/javascript/leaflet")

# The model's ranges, checked on every request and sent to the page, which checks them
# before sending: frequencies of 20 MHz to 20 GHz, antennas 0.5 m to 3000 m above ground,
# quantile levels strictly between 0 and 100 %.
RANGES = {
    "frequency_mhz": (20.0, 20000.0),
    "height_agl_m": (0.5, 3000.0),
    "percent": (0.01, 99.99),
    "power": {"W": (1e-6, 1e7), "kW": (1e-9, 1e4), "dBW": (-60.0, 70.0),
              "dBm": (-30.0, 100.0)},
    "rx_gain_dbi": (-30.0, 60.0),
    "threshold": (-300.0, 400.0),
    "resolution": (1, 16),
    "levels": 5,
}


@dataclasses.dataclass(frozen=True)
class Limits:
    """What one server accepts and how much it computes at once."""

    max_cells: int = 250_000          # cells of one map
    max_radius_m: float = 50_000.0    # a map's radius
    max_body_bytes: int = 16_384      # a request's body
    map_workers: int = 2              # maps computed at the same time
    max_pending_maps: int = 4         # maps computing or waiting; more get 503
    max_pending_quick: int = 32       # links and elevations computing or waiting
    map_threads: int = 0              # threads of one map; 0: the cores shared by the workers
    kept_results: int = 16            # maps (and, four times as many, links) kept for download


# ---------------------------------------------------------------------------------------
# Requests
# ---------------------------------------------------------------------------------------

Percent = confloat(ge=RANGES["percent"][0], le=RANGES["percent"][1])
Levels = conlist(Percent, min_items=1, max_items=RANGES["levels"])
Height = confloat(ge=RANGES["height_agl_m"][0], le=RANGES["height_agl_m"][1])


class Position(BaseModel):
    lat_deg: confloat(ge=-90.0, le=90.0)
    lon_deg: confloat(ge=-180.0, le=180.0)

    class Config:
        extra = "forbid"


class Radio(BaseModel):
    """What a link and a map share: the antennas, the system and the quantile levels."""

    tx: Position
    tx_height_agl_m: Height = 30.0
    rx_height_agl_m: Height = 10.0
    frequency_mhz: confloat(ge=RANGES["frequency_mhz"][0], le=RANGES["frequency_mhz"][1]) = 600.0
    polarization: Literal["horizontal", "vertical"] = "vertical"
    time_percent: Levels = [50.0]
    location_percent: Levels = [50.0]
    confidence_percent: Levels = [50.0]

    class Config:
        extra = "forbid"

    def system(self):
        return vtprop.SystemParameters(frequency_mhz=self.frequency_mhz,
                                       polarization=self.polarization)


class LinkRequest(Radio):
    rx: Position


class CoverageRequest(Radio):
    radius_km: confloat(gt=0.0) = 10.0
    resolution: conint(ge=RANGES["resolution"][0], le=RANGES["resolution"][1]) = 1
    quantity: Literal["loss", "field", "power"] = "loss"
    power_value: confloat(gt=0.0, lt=1e9) = 1.0
    power_unit: Literal["W", "kW", "dBW", "dBm"] = "kW"
    power_reference: Literal["erp", "eirp"] = "erp"
    rx_gain_dbi: confloat(ge=RANGES["rx_gain_dbi"][0], le=RANGES["rx_gain_dbi"][1]) = 0.0
    threshold: Optional[confloat(ge=RANGES["threshold"][0], le=RANGES["threshold"][1])] = None


class Refused(Exception):
    """A request the server will not serve, with the status and one sentence for the user."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


# ---------------------------------------------------------------------------------------
# Work off the event loop
# ---------------------------------------------------------------------------------------

class Workers:
    """Threads that each hold their own handle on the elevation model, behind a queue of
    bounded length: a call over the bound is refused at once (503) instead of waiting."""

    def __init__(self, dem_path, threads, max_pending, what):
        self._dem_path = dem_path
        self._local = threading.local()
        self._executor = concurrent.futures.ThreadPoolExecutor(
            threads, thread_name_prefix=f"vtprop-{what}")
        self._max_pending = max_pending
        self._pending = 0
        self._count_lock = threading.Lock()
        self._what = what

    def terrain(self):
        if not hasattr(self._local, "terrain"):
            self._local.terrain = vtprop.TerrainSource(self._dem_path)
        return self._local.terrain

    async def run(self, function, *args):
        with self._count_lock:
            if self._pending >= self._max_pending:
                raise Refused(503, f"the server is busy with {self._pending} {self._what} "
                                   "requests; try again in a moment")
            self._pending += 1
        try:
            loop = asyncio.get_running_loop()
            return await loop.run_in_executor(self._executor,
                                              lambda: function(self.terrain(), *args))
        finally:
            with self._count_lock:
                self._pending -= 1

    def shutdown(self):
        self._executor.shutdown(wait=False, cancel_futures=True)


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


class BodyLimit:
    """Refuses request bodies over a size (413), whether or not they announce their length:
    the body is read up to the limit before the application sees the request."""

    def __init__(self, app, max_bytes):
        self.app = app
        self.max_bytes = max_bytes

    async def _refuse(self, send):
        body = (b'{"error": "the request body is over this server\'s limit of %d bytes"}'
                % self.max_bytes)
        await send({"type": "http.response.start", "status": 413,
                    "headers": [(b"content-type", b"application/json"),
                                (b"content-length", str(len(body)).encode())]})
        await send({"type": "http.response.body", "body": body})

    async def __call__(self, scope, receive, send):
        if scope["type"] != "http":
            return await self.app(scope, receive, send)
        length = dict(scope["headers"]).get(b"content-length")
        if length is not None and (not length.isdigit() or int(length) > self.max_bytes):
            return await self._refuse(send)
        chunks, size, more = [], 0, True
        while more:
            message = await receive()
            if message["type"] != "http.request":  # the client went away
                return
            chunks.append(message.get("body", b""))
            size += len(chunks[-1])
            if size > self.max_bytes:
                return await self._refuse(send)
            more = message.get("more_body", False)
        replayed = False

        async def replay():
            nonlocal replayed
            if replayed:
                return await receive()
            replayed = True
            return {"type": "http.request", "body": b"".join(chunks), "more_body": False}

        await self.app(scope, replay, send)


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


def _compute_link(terrain, request):
    tx_ground = _inside(terrain, request.tx, "transmitter")
    rx_ground = _inside(terrain, request.rx, "receiver")
    result = vtprop.predict_link_between(
        terrain, request.tx.lat_deg, request.tx.lon_deg, request.rx.lat_deg,
        request.rx.lon_deg, request.tx_height_agl_m, request.rx_height_agl_m,
        system=request.system(), variability=vtprop.Variability(mode="broadcast"),
        time_percent=request.time_percent, location_percent=request.location_percent,
        confidence_percent=request.confidence_percent)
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
        power_reference=request.power_reference, rx_gain_dbi=request.rx_gain_dbi,
        threshold=request.threshold, radius_m=request.radius_km * 1000.0, threads=threads)
    if request.resolution != 1:
        options["cell_size"] = request.resolution * info["pixel_size"]
    return options


def _check_map(terrain, request, options, limits):
    _inside(terrain, request.tx, "transmitter")
    grid = vtprop.coverage_grid(terrain, request.tx.lat_deg, request.tx.lon_deg, **options)
    cells = int(grid[4]) * int(grid[5])
    if cells > limits.max_cells:
        raise Refused(422, f"the map would have {cells} cells, over this server's limit of "
                           f"{limits.max_cells}; give a smaller radius or coarser cells")


def _compute_map(terrain, request, options, info):
    started = time.perf_counter()
    coverage = vtprop.coverage_map(terrain, request.tx.lat_deg, request.tx.lon_deg, **options)
    seconds = time.perf_counter() - started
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
                "covered_area_km2", "seconds", "threads")}
    numbers = {
        "quantity": coverage.quantity, "unit": coverage.unit, "title": coverage.title,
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
# The application
# ---------------------------------------------------------------------------------------

MEDIA = {".png": "image/png", ".csv": "text/csv", ".tif": "image/tiff",
         ".kml": "application/vnd.google-earth.kml+xml",
         ".kmz": "application/vnd.google-earth.kmz"}


def _download(files, name):
    if name not in files:
        raise Refused(404, f"no file {name!r} in this result")
    headers = {}
    if name != "overlay.png":
        headers["Content-Disposition"] = f'attachment; filename="{name}"'
    return Response(files[name], media_type=MEDIA[pathlib.Path(name).suffix], headers=headers)


def create_app(dem_path, limits=Limits(), leaflet_dir=LEAFLET, allowed_hosts=None):
    """The application for one elevation model (a path the package's TerrainSource opens).
    ``allowed_hosts``, when given, are the only names a request's Host header may carry (a
    page of another site that renames itself to this machine cannot reach the API).
    Raises the terrain's error at once when the model cannot be read."""
    dem_path = os.fspath(dem_path)
    opened = vtprop.TerrainSource(dem_path)
    info = _describe(opened, dem_path)
    leaflet_dir = pathlib.Path(leaflet_dir)
    if not (leaflet_dir / "leaflet.js").is_file():
        raise FileNotFoundError(f"Leaflet is not in {leaflet_dir} (Debian: libjs-leaflet)")
    has_coverage = hasattr(vtprop, "coverage_map")
    threads = limits.map_threads or max(1, (os.cpu_count() or 1) // limits.map_workers)
    maps = Workers(dem_path, limits.map_workers, limits.max_pending_maps, "map")
    quick = Workers(dem_path, 4, limits.max_pending_quick, "link")
    map_results = Results(limits.kept_results)
    link_results = Results(4 * limits.kept_results)
    # the base map, drawn once: about a second for a model of a few hundred thousand posts
    relief_width = int(min(2048, max(512, 2 * info["width"])))
    relief_png, elevation_range = _relief(opened, info["bounds"], relief_width)
    del opened

    app = FastAPI(title="vtprop coverage planner", docs_url=None, redoc_url=None,
                  openapi_url=None)
    app.add_middleware(BodyLimit, max_bytes=limits.max_body_bytes)
    if allowed_hosts is not None:
        app.add_middleware(TrustedHostMiddleware, allowed_hosts=list(allowed_hosts))
    app.mount("/static", StaticFiles(directory=STATIC), name="static")
    app.mount("/leaflet", StaticFiles(directory=leaflet_dir), name="leaflet")
    app.router.on_shutdown.extend([maps.shutdown, quick.shutdown])

    @app.exception_handler(Refused)
    async def refused(_, error):
        return JSONResponse({"error": error.message}, status_code=error.status)

    @app.exception_handler(RequestValidationError)
    async def invalid(_, error):
        problems = []
        for item in error.errors():
            if item["type"] == "value_error.jsondecode":
                problems.append(f"the body is not JSON ({item['msg']})")
                continue
            where = ".".join(str(part) for part in item["loc"] if part not in ("body", "query"))
            problems.append(f"{where}: {item['msg']}" if where else item["msg"])
        return JSONResponse({"error": "; ".join(problems)}, status_code=422)

    @app.exception_handler(HTTPException)
    async def http_error(_, error):
        return JSONResponse({"error": str(error.detail)}, status_code=error.status_code)

    @app.exception_handler(ValueError)
    async def model_error(_, error):
        # vtprop.Error, TerrainError and CoverageError are ValueErrors with one sentence
        return JSONResponse({"error": str(error)}, status_code=422)

    @app.exception_handler(Exception)
    async def unexpected(_, error):
        return JSONResponse({"error": f"internal error ({type(error).__name__})"},
                            status_code=500)

    @app.get("/", include_in_schema=False)
    async def page():
        return FileResponse(STATIC / "index.html", media_type="text/html")

    @app.get("/api/info")
    async def describe():
        return {"dem": info, "coverage": has_coverage, "ranges": RANGES,
                "relief_colours": images.relief_legend_stops(),
                "elevation_range_m": elevation_range, "limits": dataclasses.asdict(limits)}

    @app.get("/api/relief.png")
    async def relief():
        return Response(relief_png, media_type="image/png",
                        headers={"Cache-Control": "max-age=3600"})

    @app.get("/api/elevation")
    async def elevation(lat_deg: float = Query(..., ge=-90, le=90),
                        lon_deg: float = Query(..., ge=-180, le=180)):
        value = await quick.run(lambda terrain: terrain.elevation_m(lat_deg, lon_deg))
        return {"lat_deg": lat_deg, "lon_deg": lon_deg,
                "elevation_m": value if math.isfinite(value) else None}

    @app.post("/api/link")
    async def link(request: LinkRequest):
        numbers, files = await quick.run(_compute_link, request)
        key = link_results.add(files)
        numbers["id"] = key
        numbers["downloads"] = {name: f"/api/link/{key}/{name}" for name in files}
        return numbers

    @app.get("/api/link/{key}/{name}")
    async def link_file(key: str, name: str):
        return _download(link_results.get(key), name)

    @app.post("/api/coverage")
    async def coverage(request: CoverageRequest):
        if not has_coverage:
            raise Refused(501, "this build of the package has no coverage maps")
        if request.radius_km * 1000.0 > limits.max_radius_m:
            raise Refused(422, f"radius_km {request.radius_km:g} is over this server's limit "
                               f"of {limits.max_radius_m / 1000.0:g} km")
        low, high = RANGES["power"][request.power_unit]
        if not low <= request.power_value <= high:
            raise Refused(422, f"power_value {request.power_value:g} {request.power_unit} is "
                               f"outside {low:g} to {high:g} {request.power_unit}")
        options = _map_options(request, info, threads)
        await quick.run(_check_map, request, options, limits)
        numbers, files = await maps.run(_compute_map, request, options, info)
        key = map_results.add(files)
        numbers["id"] = key
        numbers["overlay"] = f"/api/coverage/{key}/overlay.png"
        numbers["downloads"] = {name: f"/api/coverage/{key}/{name}" for name in files
                                if name != "overlay.png"}
        return numbers

    @app.get("/api/coverage/{key}/{name}")
    async def coverage_file(key: str, name: str):
        return _download(map_results.get(key), name)

    return app
