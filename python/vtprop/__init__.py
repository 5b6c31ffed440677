"""Predictions of basic transmission loss over irregular terrain, from Python.

Inputs are NumPy arrays or plain numbers with their units in the keyword names
(``elevation_m``, ``spacing_m``, ``frequency_mhz``); results are arrays and small objects
with named fields. Misuse raises :class:`Error` (a ``ValueError`` naming the argument) or
``TypeError``; a prediction outside the model's comfortable range carries a
:class:`WarningLevel` instead. Plots are in :mod:`vtprop.plots`, coverage maps split into
tiles (locally or on a Dask cluster) in :mod:`vtprop.distributed`.
"""

from ._vtprop import *  # noqa: F401,F403
from ._vtprop import __version__  # noqa: F401

if hasattr(_vtprop, "_coverage_map"):  # noqa: F405 (built with the coverage component)
    from .coverage import CoverageMap, coverage_grid, coverage_map, relief  # noqa: F401

if hasattr(_vtprop, "_network_map"):  # noqa: F405 (built with the network component)
    from .network import NetworkMap, network_map, select_sites  # noqa: F401
