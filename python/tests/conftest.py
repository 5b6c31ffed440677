"""Shared fixtures: the case files, the C++ library's answers for them, an output folder."""

import contextlib
import os
import pathlib
import socket
import subprocess
import tempfile
import threading
from time import monotonic, sleep

import numpy as np
import pytest

import vtprop

DATA = pathlib.Path(__file__).parent / "data"


def _case_lines(name):
    for line in (DATA / name).read_text().splitlines():
        if line and not line.startswith("#"):
            head, *sections = line.split("|")
            words = head.split()
            yield words[0], [float(w) for w in words[1:]], [
                np.array(s.split(), dtype=np.float32) for s in sections]


def _system(head, with_surface):
    values = iter(head)
    fields = dict(frequency_mhz=next(values), polarization=vtprop.Polarization(int(next(values))),
                  relative_permittivity=next(values), conductivity_s_per_m=next(values),
                  refractivity_n_units=next(values))
    if with_surface:
        fields["refractivity_at_surface"] = bool(next(values))
    fields.update(climate=vtprop.Climate(int(next(values))),
                  variant=vtprop.Variant(int(next(values))))
    return vtprop.SystemParameters(**fields), list(values)


def _variability(rest):
    mode, location_off, situation_off, *rest = rest
    return vtprop.Variability(mode=vtprop.StatisticsMode(int(mode)),
                              location_variability_off=bool(location_off),
                              situation_variance_off=bool(situation_off)), rest


def link_cases():
    """(name, keyword arguments of predict_link) for every line of data/link_cases.txt."""
    for name, head, (time, location, confidence, elevation) in _case_lines("link_cases.txt"):
        system, rest = _system(head, True)
        variability, (tx, rx, spacing) = _variability(rest)
        yield name, dict(elevation_m=elevation, spacing_m=spacing, tx_height_agl_m=tx,
                         rx_height_agl_m=rx, system=system, variability=variability,
                         time_percent=time, location_percent=location,
                         confidence_percent=confidence)


def area_cases():
    """(name, keyword arguments of area_sweep) for every line of data/area_cases.txt."""
    for name, head, (levels, confidence, distance) in _case_lines("area_cases.txt"):
        system, rest = _system(head, False)
        variability, (tx, rx, tx_siting, rx_siting, dh) = _variability(rest)
        parameters = vtprop.AreaParameters(
            system=system, variability=variability, tx_height_agl_m=tx, rx_height_agl_m=rx,
            tx_siting=vtprop.Siting(int(tx_siting)), rx_siting=vtprop.Siting(int(rx_siting)),
            terrain_irregularity_m=dh)
        yield name, dict(distance_km=distance, parameters=parameters,
                         time_percent=float(levels[0]), location_percent=float(levels[1]),
                         confidence_percent=confidence)


@pytest.fixture(scope="session")
def cpp_answers():
    """{(kind, case, field): values} printed exactly by the C++ program on the same files."""
    program = os.environ.get("VTPROP_LINK_CASES")
    if not program:
        pytest.fail("VTPROP_LINK_CASES names no program (run the tests through CTest)")
    lines = subprocess.run([program, DATA / "link_cases.txt", DATA / "area_cases.txt"],
                           check=True, capture_output=True, text=True).stdout.splitlines()
    answers = {}
    for line in lines:
        kind, case, field, *values = line.split()
        if field in ("climate", "path_type", "dominant_mode", "warning"):
            answers[kind, case, field] = int(values[0])
        else:
            answers[kind, case, field] = np.array([float.fromhex(v) for v in values],
                                                  dtype=np.float32)
    return answers


@pytest.fixture(scope="session")
def output_dir():
    """Where tests leave pictures for a person to look at."""
    # CTest names one in the build tree; run by hand, a folder under the system's temporary
    # one, never the working directory (which may be the source tree)
    default = pathlib.Path(tempfile.gettempdir()) / "vtprop-test-output"
    folder = pathlib.Path(os.environ.get("VTPROP_TEST_OUTPUT", default))
    folder.mkdir(parents=True, exist_ok=True)
    return folder


def same_bits(a, b):
    """Equal to the bit, NaN included."""
    a = np.ascontiguousarray(a, dtype=np.float32)
    b = np.ascontiguousarray(b, dtype=np.float32)
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))


def free_port(family=socket.AF_INET, address="127.0.0.1"):
    """A port nothing listens on now."""
    with socket.socket(family) as probe:
        probe.bind((address, 0))
        return probe.getsockname()[1]


@contextlib.contextmanager
def serving(app, limits=None):
    """A planner application on a uvicorn server in this process, as its command serves it
    (``limits`` a vtprop.web.Limits, for the connections); yields its base URL and port."""
    import uvicorn
    from vtprop.web import Limits, server
    port = free_port()
    instance = uvicorn.Server(server.config(app, "127.0.0.1", port, limits or Limits()))
    thread = threading.Thread(target=instance.run, daemon=True)
    thread.start()
    deadline = monotonic() + 60
    while not instance.started:
        assert thread.is_alive() and monotonic() < deadline, "the server did not start"
        sleep(0.05)
    try:
        yield f"http://127.0.0.1:{port}", port
    finally:
        instance.should_exit = True
        thread.join(30)
