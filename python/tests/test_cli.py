"""The same cases through `vtprop link` and through the package: the tool prints each
number as the shortest text that reads back to the same float, so they agree to the bit."""

import csv
import io
import json
import os
import subprocess

import numpy as np
import pytest

import vtprop
from conftest import link_cases, same_bits

CASES = list(link_cases())
MODES = {vtprop.StatisticsMode.single_message: "single-message",
         vtprop.StatisticsMode.accidental: "accidental",
         vtprop.StatisticsMode.mobile: "mobile",
         vtprop.StatisticsMode.broadcast: "broadcast"}
ON_OFF = {False: "on", True: "off"}


def tool_row(name, case):
    """The case as a row of `vtprop link`, and the spacing the tool derives from it."""
    system = case["system"]
    elevation = case["elevation_m"]
    intervals = len(elevation) - 1
    distance_km = float(np.float32(case["spacing_m"] * intervals / 1000.0))
    row = {"id": name, "frequency_mhz": system.frequency_mhz,
           "tx_height_agl_m": case["tx_height_agl_m"], "rx_height_agl_m": case["rx_height_agl_m"],
           "ns_n_units" if system.refractivity_at_surface else "n0_n_units":
               system.refractivity_n_units,
           "polarization": system.polarization.name, "permittivity": system.relative_permittivity,
           "conductivity_s_per_m": system.conductivity_s_per_m,
           "climate": int(system.climate), "variant": system.variant.name,
           "distance_km": distance_km, "profile": [float(e) for e in elevation]}
    # the tool's spacing: 1000 * distance_km / intervals in single precision
    spacing = np.float32(1000.0) * np.float32(distance_km) / np.float32(intervals)
    return row, float(spacing)


def levels_options(case):
    variability = case["variability"]
    text = lambda values: ",".join(f"{float(v):g}" for v in values)  # noqa: E731
    return ["-t", text(case["time_percent"]), "-l", text(case["location_percent"]),
            "-c", text(case["confidence_percent"]), "--mode", MODES[variability.mode],
            "--location-variability", ON_OFF[variability.location_variability_off],
            "--situation-variance", ON_OFF[variability.situation_variance_off]]


@pytest.fixture(scope="module")
def tool():
    program = os.environ.get("VTPROP_CLI")
    if not program:
        pytest.skip("the vtprop command-line tool is not built")
    return program


@pytest.mark.parametrize("name,case", CASES, ids=[n for n, _ in CASES])
def test_vtprop_link_gives_the_packages_numbers(name, case, tool, tmp_path):
    row, spacing_m = tool_row(name, case)
    table = tmp_path / "links.jsonl"
    table.write_text(json.dumps(row) + "\n")
    run = subprocess.run([tool, "link", table, "--output-format", "csv", "--quiet",
                          *levels_options(case)], capture_output=True, text=True, check=True)
    (printed,) = list(csv.DictReader(io.StringIO(run.stdout)))
    assert printed["status"] == "ok", printed["error"]

    result = vtprop.predict_link(**{**case, "spacing_m": spacing_m})
    columns = list(printed)
    losses = [float(printed[c]) for c in columns[1:1 + result.loss_db.size]]
    assert all(c.startswith("loss_db_") for c in columns[1:1 + result.loss_db.size])
    assert same_bits(result.loss_db.ravel(), losses)
    for field in ("free_space_loss_db", "reference_attenuation_db", "distance_km",
                  "terrain_irregularity_m", "surface_refractivity_n_units",
                  "earth_radius_factor"):
        assert same_bits(getattr(result, field), float(printed[field])), field
    for field in ("antenna_height_m", "effective_height_m", "horizon_distance_km",
                  "horizon_elevation_mrad"):
        pair = [float(printed["tx_" + field]), float(printed["rx_" + field])]
        assert same_bits(getattr(result, field), pair), field
    assert int(printed["warning_level"]) == int(result.warning)
    assert printed["warning"] == result.warning_text
    assert printed["warning_causes"] == "; ".join(
        f"{cause['code']}: {cause['text']}" for cause in result.warning_causes)
    assert int(printed["climate"]) == int(result.climate)


def test_the_tools_default_lists_are_the_packages_linkpred_default_levels(tool, tmp_path):
    # every case with the tool's default levels and mode: time and confidence 50, 90 and
    # 10 % as the point-to-point program's stored deviates, 50 % of locations
    table = tmp_path / "links.jsonl"
    rows = [tool_row(name, case) for name, case in CASES]
    table.write_text("".join(json.dumps(row) + "\n" for row, _ in rows))
    run = subprocess.run([tool, "link", table, "--output-format", "csv", "--quiet"],
                         capture_output=True, text=True)
    printed = list(csv.DictReader(io.StringIO(run.stdout)))
    assert len(printed) == len(CASES)
    stored = vtprop.LINKPRED_DEFAULT_LEVELS
    converted_differ = False
    for (name, case), (_, spacing_m), row in zip(CASES, rows, printed):
        assert row["id"] == name
        if row["status"] != "ok":
            continue
        call = {**case, "spacing_m": spacing_m, "variability": vtprop.LINKPRED_VARIABILITY,
                "location_percent": 50}
        result = vtprop.predict_link(**{**call, "time_percent": stored,
                                        "confidence_percent": stored})
        losses = [float(v) for k, v in row.items() if k.startswith("loss_db_")]
        assert same_bits(result.loss_db.ravel(), losses), name
        assert list(result.time_percent) == [50, 90, 10]
        converted = vtprop.predict_link(**{**call, "time_percent": [50, 90, 10],
                                           "confidence_percent": [50, 90, 10]})
        converted_differ |= not same_bits(converted.loss_db, result.loss_db)
    # the stored deviates are not the model's inverse normal of 90 and 10 %
    assert converted_differ
