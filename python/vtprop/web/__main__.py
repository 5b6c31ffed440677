"""Serves the coverage planner on one elevation model: python3 -m vtprop.web --dem SOURCE."""

import argparse
import gc
import logging
import sys

import uvicorn

from . import Limits, create_app
from .app import LEAFLET
from .guards import LOG, LOOPBACK_HOSTS, host_name, is_loopback, url
from .server import config


def main(argv=None):
    defaults = Limits()
    parser = argparse.ArgumentParser(
        prog="python3 -m vtprop.web",
        description="The coverage planner in the browser, on one elevation model.")
    parser.add_argument("--dem", required=True, metavar="SOURCE",
                        help="the elevation model: a raster GDAL reads, a VRT or a directory "
                             "of SRTM tiles")
    parser.add_argument("--host", default="127.0.0.1",
                        help="the address to listen on (default 127.0.0.1: this machine only; "
                             "an IPv6 address as ::1)")
    parser.add_argument("--port", type=int, default=8000, help="default 8000")
    parser.add_argument("--allow-host", action="append", default=[], metavar="NAME",
                        help="a name or IP address (IPv6 in brackets) the page may be "
                             "opened by besides this machine's loopback names; repeatable, "
                             "required with a --host other than loopback")
    parser.add_argument("--max-cells", type=int, default=defaults.max_cells,
                        help="cells of one map within its radius and on the model "
                             f"(default {defaults.max_cells})")
    parser.add_argument("--max-radius-km", type=float, default=defaults.max_radius_m / 1000,
                        help=f"a map's radius (default {defaults.max_radius_m / 1000:g})")
    parser.add_argument("--map-workers", type=int, default=defaults.map_workers,
                        help=f"maps computed at the same time (default {defaults.map_workers})")
    parser.add_argument("--max-pending-maps", type=int, default=defaults.max_pending_maps,
                        help="maps computing or waiting before more are refused "
                             f"(default {defaults.max_pending_maps})")
    parser.add_argument("--map-threads", type=int, default=0,
                        help="threads of one map (default: the cores shared by the workers)")
    parser.add_argument("--max-connections", type=int, default=defaults.max_connections,
                        help=f"connections held at once (default {defaults.max_connections})")
    parser.add_argument("--leaflet-dir", default=str(LEAFLET),
                        help=f"where leaflet.js and leaflet.css are (default {LEAFLET})")
    options = parser.parse_args(argv)
    if options.max_pending_maps < options.map_workers or options.map_workers < 1:
        parser.error("--map-workers must be at least 1 and --max-pending-maps at least that")
    if options.max_connections < 1:
        parser.error("--max-connections must be at least 1")
    try:
        allowed = [host_name(name) for name in options.allow_host]
    except ValueError as problem:
        parser.error(f"--allow-host: {problem}")
    local = is_loopback(options.host)
    if not local and not allowed:
        parser.error(f"--host {options.host} listens beyond this machine: name the host "
                     "names or addresses the page will be opened by with --allow-host")
    limits = Limits(max_cells=options.max_cells, max_radius_m=options.max_radius_km * 1000,
                    map_workers=options.map_workers, max_pending_maps=options.max_pending_maps,
                    map_threads=options.map_threads, max_connections=options.max_connections)
    # the refusals' lines; uvicorn writes its own messages itself
    handler = logging.StreamHandler()
    handler.setFormatter(logging.Formatter("%(asctime)s vtprop.web: %(message)s"))
    LOG.addHandler(handler)
    LOG.setLevel(logging.INFO)
    LOG.propagate = False
    try:
        app = create_app(options.dem, limits, leaflet_dir=options.leaflet_dir,
                         allowed_hosts=allowed)
    except (ValueError, OSError) as error:
        print(f"python3 -m vtprop.web: {error}", file=sys.stderr)
        return 1
    if not local:
        print(f"python3 -m vtprop.web: warning: listening on {options.host}, beyond this "
              "machine; the planner has no accounts: anyone who can reach this address and "
              "port can use it", file=sys.stderr)
    names = [options.host] if local else [n for n in allowed if n not in LOOPBACK_HOSTS]
    print(f"the coverage planner on {options.dem}: "
          + " ".join(url(name, options.port) for name in names or allowed), file=sys.stderr)
    # what was made so far lives as long as the server: keep it out of the collector's
    # full passes, which would otherwise pause every answer for tens of milliseconds
    gc.freeze()
    uvicorn.Server(config(app, options.host.strip("[]"), options.port, limits)).run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
