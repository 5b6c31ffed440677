"""The validate command with the package's own prediction, on a handful of the bank's links."""

import csv
import gzip
import math
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import vtprop
from vtprop import validate as v
from test_validate import check_summary_against_csv

BANK = Path(__file__).resolve().parents[2] / "data" / "trans-horizon-bank"

# The shortest link (66 km), a 954 km one over sea, one with a 2 km dip between neighbouring
# points, one without antenna heights, one at 11.6 GHz without a refractivity, and link 1.
LINK_IDS = ("7053", "2113", "1704", "9042", "7042", "1")


@pytest.fixture(scope="module")
def handful(tmp_path_factory):
    links = [link for link in v.read_bank(BANK) if link.path_id in LINK_IDS]
    assert sorted(link.path_id for link in links) == sorted(LINK_IDS)
    out = tmp_path_factory.mktemp("validate")
    v.write_outputs(v.run(links, v.Settings(), v.predict_with_package), out)
    with open(out / "links.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    return links, rows, out


def resampled_independently(link, spacing_m=50.0):
    d = np.array(link.profile_distance_km) * 1000.0
    count = math.ceil((d[-1] - d[0]) / spacing_m - 1e-9)
    x = np.linspace(d[0], d[-1], count + 1)
    return np.interp(x, d, np.array(link.profile_height_m)), (d[-1] - d[0]) / count


def test_resampling_agrees_with_a_second_computation(handful):
    links, _, _ = handful
    for link in links:
        elevation, spacing = vtprop.resample_profile(link.profile_distance_km,
                                                     link.profile_height_m, spacing_m=50.0)
        expected, expected_spacing = resampled_independently(link)
        assert len(elevation) == len(expected)
        assert spacing == np.float32(expected_spacing)  # the path takes single precision
        np.testing.assert_allclose(elevation, expected, rtol=0, atol=1e-3)


def test_csv_predictions_equal_the_package_prediction(handful):
    links, rows, _ = handful
    for link in links:
        elevation, spacing = vtprop.resample_profile(link.profile_distance_km,
                                                     link.profile_height_m, spacing_m=50.0)
        percents = list(link.measured_db)
        path = vtprop.Path(elevation, spacing,
                           10.0 if link.tx_height_agl_m is None else link.tx_height_agl_m,
                           10.0 if link.rx_height_agl_m is None else link.rx_height_agl_m)
        system = vtprop.SystemParameters(
            frequency_mhz=link.frequency_mhz, polarization=vtprop.Polarization.vertical,
            relative_permittivity=15.0, conductivity_s_per_m=0.005,
            refractivity_n_units=301.0 if link.n0_n_units is None else link.n0_n_units,
            refractivity_at_surface=False, climate=vtprop.Climate.continental_temperate,
            variant=vtprop.Variant.standard)
        variability = vtprop.Variability(mode=vtprop.StatisticsMode.accidental,
                                         location_variability_off=True,
                                         situation_variance_off=False)
        result = path.predict(system=system, variability=variability,
                              time_percent=[float(p) for p in percents],
                              location_percent=50.0, confidence_percent=50.0)
        mine = [r for r in rows if r["path_id"] == link.path_id]
        assert [r["time_percent"] for r in mine] == percents
        predicted = np.array([float(r["predicted_db"]) for r in mine], dtype=np.float32)
        np.testing.assert_array_equal(predicted, result.loss_db[:, 0, 0])
        assert {int(r["warning_level"]) for r in mine} == {int(result.warning)}
        for r in mine:
            assert float(r["error_db"]) == pytest.approx(
                float(r["predicted_db"]) - float(r["measured_db"]), abs=5e-5)


def test_summary_equals_a_second_computation_from_the_csv(handful):
    check_summary_against_csv(handful[2])


@pytest.mark.parametrize("path_id, change", [
    ("7042", {"climate": 7}),
    ("1", {"permittivity": 80.0, "conductivity_s_per_m": 5.0}),
    ("9042", {"antenna_height_default_m": 50.0}),  # no antenna heights in the bank
])
def test_sensitivity_setting_reaches_the_package(handful, path_id, change):
    link = next(link for link in handful[0] if link.path_id == path_id)
    base = v.predict_with_package(v.make_case(link, v.Settings()))
    rerun = v.predict_with_package(v.make_case(link, v.Settings(**change)))
    assert max(abs(a - b) for a, b in zip(base.loss_db, rerun.loss_db)) > 0.1


def test_module_runs_as_a_command(tmp_path):
    # Two real links as a bank of their own; the command as a user starts it.
    bank = tmp_path / "bank"
    bank.mkdir()
    keep = {"7053", "7011"}  # 7011 has no measured loss
    with open(BANK / "paths.csv", newline="") as f:
        lines = f.read().splitlines()
    (bank / "paths.csv").write_text(
        "\n".join([lines[0]] + [line for line in lines[1:] if line.split(",")[0] in keep]) + "\n")
    with gzip.open(BANK / "profiles.csv.gz", "rt") as f, \
            gzip.open(bank / "profiles.csv.gz", "wt") as out:
        for number, line in enumerate(f):
            if number == 0 or line.split(",")[0] in keep:
                out.write(line)
    done = subprocess.run([sys.executable, "-m", "vtprop.validate", "--data", str(bank),
                           "--output", str(tmp_path / "out")],
                          capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    rows = list(csv.DictReader(open(tmp_path / "out" / "links.csv", newline="")))
    assert {r["path_id"] for r in rows} == {"7053"}
    assert done.stdout.startswith(f"{len(rows)} values on 1 link: mean error ")
    report = (tmp_path / "out" / "report.md").read_text()
    assert "2 links in the bank, 1 predicted" in report
    assert "- 7011 (" in report and "no measured loss" in report
