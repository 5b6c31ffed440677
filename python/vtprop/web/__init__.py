"""The coverage planner in the browser: ``/usr/bin/python3 -m vtprop.web --dem SOURCE``
serves a page (on 127.0.0.1 by default) with the elevation model as shaded relief, where a
click places a transmitter and computes its coverage, and a second click shows the link to
a receiver. :func:`create_app` makes the application for tests or another ASGI server."""

from .app import Limits, create_app  # noqa: F401
