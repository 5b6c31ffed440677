"""Serves the coverage planner on one elevation model: python3 -m vtprop.web --dem SOURCE."""

import argparse
import sys

import uvicorn

from . import Limits, create_app
from .app import LEAFLET


def main(argv=None):
    defaults = Limits()
    parser = argparse.ArgumentParser(
        prog="python3 -m vtprop.web",
        description="The coverage planner in the browser, on one elevation model.")
    parser.add_argument("--dem", required=True, metavar="SOURCE",
                        help="the elevation model: a raster GDAL reads, a VRT or a directory "
                             "of SRTM tiles")
    parser.add_argument("--host", default="127.0.0.1",
                        help="the address to listen on (default 127.0.0.1: this machine only)")
    parser.add_argument("--port", type=int, default=8000, help="default 8000")
    parser.add_argument("--max-cells", type=int, default=defaults.max_cells,
                        help=f"cells of one map (default {defaults.max_cells})")
    parser.add_argument("--max-radius-km", type=float, default=defaults.max_radius_m / 1000,
                        help=f"a map's radius (default {defaults.max_radius_m / 1000:g})")
    parser.add_argument("--map-workers", type=int, default=defaults.map_workers,
                        help=f"maps computed at the same time (default {defaults.map_workers})")
    parser.add_argument("--max-pending-maps", type=int, default=defaults.max_pending_maps,
                        help="maps computing or waiting before more are refused "
                             f"(default {defaults.max_pending_maps})")
    parser.add_argument("--map-threads", type=int, default=0,
                        help="threads of one map (default: the cores shared by the workers)")
    parser.add_argument("--leaflet-dir", default=str(LEAFLET),
                        help=f"where leaflet.js and leaflet.css are (default {LEAFLET})")
    options = parser.parse_args(argv)
    if options.max_pending_maps < options.map_workers or options.map_workers < 1:
        parser.error("--map-workers must be at least 1 and --max-pending-maps at least that")
    limits = Limits(max_cells=options.max_cells, max_radius_m=options.max_radius_km * 1000,
                    map_workers=options.map_workers, max_pending_maps=options.max_pending_maps,
                    map_threads=options.map_threads)
    try:
        # on this machine only, requests must name it: no other site's name resolving here
        local = options.host in ("127.0.0.1", "localhost", "::1")
        app = create_app(options.dem, limits, leaflet_dir=options.leaflet_dir,
                         allowed_hosts=["127.0.0.1", "localhost", "[::1]"] if local else None)
    except (ValueError, OSError) as error:
        print(f"python3 -m vtprop.web: {error}", file=sys.stderr)
        return 1
    print(f"the coverage planner on {options.dem}: http://{options.host}:{options.port}/",
          file=sys.stderr)
    uvicorn.run(app, host=options.host, port=options.port, log_level="warning")
    return 0


if __name__ == "__main__":
    sys.exit(main())
