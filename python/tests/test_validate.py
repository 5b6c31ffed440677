"""The validate command on a small bank with a stand-in prediction of known values."""

import csv
import dataclasses
import gzip
import math

import numpy as np
import pytest

from vtprop import validate as v

PATHS_COLUMNS = ("path_id,tx_name,rx_name,frequency_mhz,distance_km,tx_height_agl_m,"
                 "tx_ground_asl_m,rx_height_agl_m,rx_ground_asl_m,n0_n_units,"
                 "loss_db_p1,loss_db_p50,loss_db_p99")

# Link 10: receiver height, refractivity and P = 99 % missing; one profile height empty.
# Link 11: both antenna heights missing, refractivity given, only P = 99 % measured; a
#          given height of 0 (sea) that must stay 0; the transmitter's ground height given.
# Link 12: nothing measured. Link 13: a large error at the 3 GHz band edge.
PATHS = [
    "10,A,B,200,0.2,20,,,,,150,140,",
    "11,C,D,2000,0.15,,8,,,320,,,180",
    "12,E,F,900,0.1,,,,,,,,",
    "13,G,H,3000,0.1,5,,6,,310,,90,",
]
PROFILES = {
    "10": [("0", "100"), ("0.05", "110"), ("0.1", ""), ("0.15", "130"), ("0.2", "140")],
    "11": [("0", "7"), ("0.05", "0"), ("0.1", "0"), ("0.15", "9")],
    "12": [("0", "1"), ("0.1", "2")],
    "13": [("0", "1"), ("0.05", "2"), ("0.1", "3")],
}


def write_bank(folder, paths=PATHS, profiles=PROFILES):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "paths.csv").write_text("\n".join([PATHS_COLUMNS, *paths]) + "\n")
    with gzip.open(folder / "profiles.csv.gz", "wt") as f:
        f.write("path_id,distance_km,height_m\n")
        for path_id, points in profiles.items():
            for d, h in points:
                f.write(f"{path_id},{d},{h}\n")
    return folder


class RecordingStub:
    """Loss 100 dB + P + f / 1000; warning level 1 above 1 GHz. Keeps every case asked."""

    def __init__(self):
        self.cases = []

    def __call__(self, case):
        self.cases.append(case)
        return v.Prediction(tuple(100.0 + p + case.frequency_mhz / 1000.0
                                  for p in case.time_percent),
                            1 if case.frequency_mhz > 1000.0 else 0)


@pytest.fixture
def bank(tmp_path):
    return write_bank(tmp_path / "bank")


def run_stub(bank, *options, output=None):
    stub = RecordingStub()
    argv = ["--data", str(bank), "--output", str(output or bank.parent / "out"), *options]
    assert v.main(argv, predict=stub) == 0
    return {case_id(case): case for case in stub.cases}


def case_id(case):
    # The stub's cases come in bank order; their frequencies are distinct.
    return {200.0: "10", 2000.0: "11", 900.0: "12", 3000.0: "13"}[case.frequency_mhz]


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


# ---------------------------------------------------------------------------------------
# Missing values: the documented default or left out, never zero
# ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("text, expected", [
    ("", None), ("  ", None), (None, None), ("0", 0.0), ("-3.5", -3.5), ("1e2", 100.0),
])
def test_optional_field(text, expected):
    assert v.optional_float(text, "x") == expected


@pytest.mark.parametrize("text", ["abc", "nan", "inf", "1,5"])
def test_field_that_is_not_a_number_is_an_error(text):
    with pytest.raises(ValueError, match="height"):
        v.optional_float(text, "height")


@pytest.mark.parametrize("options, path_id, field, expected", [
    ((), "10", "tx_height_agl_m", 20.0),           # given
    ((), "10", "rx_height_agl_m", 10.0),           # empty: default 10 m
    ((), "11", "tx_height_agl_m", 10.0),
    (("--antenna-height-default", "25"), "10", "tx_height_agl_m", 20.0),  # given stays
    (("--antenna-height-default", "25"), "10", "rx_height_agl_m", 25.0),
    ((), "10", "refractivity_n_units", 301.0),     # empty: default 301
    ((), "11", "refractivity_n_units", 320.0),
    (("--refractivity-default", "350"), "10", "refractivity_n_units", 350.0),
    (("--refractivity-default", "350"), "13", "refractivity_n_units", 310.0),
    ((), "10", "time_percent", (1.0, 50.0)),       # P = 99 % not measured: not asked for
    ((), "11", "time_percent", (99.0,)),
])
def test_case_takes_bank_values_and_defaults(bank, options, path_id, field, expected):
    cases = run_stub(bank, *options)
    assert getattr(cases[path_id], field) == expected


def test_empty_profile_height_is_left_out_and_zero_height_kept(bank):
    cases = run_stub(bank)
    # The empty height at 0.1 km is interpolated between its neighbours, not read as 0.
    assert cases["10"].elevation_m.tolist() == [100.0, 110.0, 120.0, 130.0, 140.0]
    assert cases["11"].elevation_m.tolist() == [7.0, 0.0, 0.0, 9.0]


def test_rows_only_for_measured_percentages(bank, tmp_path):
    run_stub(bank, output=tmp_path / "out")
    rows = read_csv(tmp_path / "out" / "links.csv")
    assert [(r["path_id"], r["time_percent"]) for r in rows] == [
        ("10", "1"), ("10", "50"), ("11", "99"), ("13", "50")]
    by_key = {(r["path_id"], r["time_percent"]): r for r in rows}
    # Worked: 100 + 1 + 0.2 = 101.2 predicted against 150 measured.
    assert float(by_key["10", "1"]["predicted_db"]) == pytest.approx(101.2)
    assert float(by_key["10", "1"]["error_db"]) == pytest.approx(-48.8)
    assert float(by_key["11", "99"]["error_db"]) == pytest.approx(100 + 99 + 2 - 180)
    assert [r["warning_level"] for r in rows] == ["0", "0", "1", "1"]
    assert "12" not in {r["path_id"] for r in rows}
    report = (tmp_path / "out" / "report.md").read_text()
    assert "- 12 (E to F): no measured loss" in report


# ---------------------------------------------------------------------------------------
# Statistics, bands, report
# ---------------------------------------------------------------------------------------

def test_statistics_worked_values():
    s = v.statistics([1.0, -1.0, 3.0])
    assert (s.count, s.mean_db) == (3, 1.0)
    assert s.std_db == pytest.approx(math.sqrt(8.0 / 3.0))   # deviations 0, -2, 2
    assert s.rms_db == pytest.approx(math.sqrt(11.0 / 3.0))  # squares 1, 1, 9
    empty = v.statistics([])
    assert empty.count == 0 and math.isnan(empty.mean_db)


@pytest.mark.parametrize("value, bands, label", [
    (90.0, v.FREQUENCY_BANDS_MHZ, "below 300 MHz"),
    (299.9, v.FREQUENCY_BANDS_MHZ, "below 300 MHz"),
    (300.0, v.FREQUENCY_BANDS_MHZ, "300 MHz to 1 GHz"),
    (1000.0, v.FREQUENCY_BANDS_MHZ, "1 to 3 GHz"),
    (3000.0, v.FREQUENCY_BANDS_MHZ, "above 3 GHz"),
    (99.99, v.DISTANCE_BANDS_KM, "below 100 km"),
    (100.0, v.DISTANCE_BANDS_KM, "100 to 300 km"),
    (300.0, v.DISTANCE_BANDS_KM, "300 to 600 km"),
    (600.0, v.DISTANCE_BANDS_KM, "600 km and more"),
])
def test_band_edges(value, bands, label):
    assert v.band_of(value, bands) == label


def recomputed_summary(rows):
    """Count, mean, population std and rms of every group, with NumPy, from links.csv."""
    def stats(errors):
        e = np.array(errors, dtype=np.float64)
        return (len(e), e.mean(), e.std(), np.sqrt((e * e).mean())) if len(e) else (0,)

    def band(value, bands):
        return next(label for label, low, high in bands if low <= value < high)

    groups = {("all", "all"): [float(r["error_db"]) for r in rows]}
    for r in rows:
        e = float(r["error_db"])
        groups.setdefault(("time percentage", r["time_percent"]), []).append(e)
        groups.setdefault(("frequency band", band(float(r["frequency_mhz"]),
                                                  v.FREQUENCY_BANDS_MHZ)), []).append(e)
        groups.setdefault(("distance band", band(float(r["distance_km"]),
                                                 v.DISTANCE_BANDS_KM)), []).append(e)
    return {key: stats(errors) for key, errors in groups.items()}


def check_summary_against_csv(out):
    """summary.csv and the report's tables equal a second computation from links.csv."""
    expected = recomputed_summary(read_csv(out / "links.csv"))
    summary = read_csv(out / "summary.csv")
    report = (out / "report.md").read_text()
    seen = set()
    for row in summary:
        key = (row["grouping"], row["group"])
        if row["count"] == "0":
            assert key not in expected
            continue
        seen.add(key)
        count, mean, std, rms = expected[key]
        got = (float(row["mean_error_db"]), float(row["std_error_db"]), float(row["rms_error_db"]))
        assert int(row["count"]) == count
        assert got == pytest.approx((mean, std, rms), rel=1e-12, abs=1e-12)
        if key[0] != "all":
            assert f"| {key[1]} | {count} | {mean:.2f} | {std:.2f} | {rms:.2f} |" in report
    assert seen == set(expected)


def test_summary_equals_a_second_computation_from_the_csv(bank, tmp_path):
    run_stub(bank, output=tmp_path / "out")
    check_summary_against_csv(tmp_path / "out")


def test_large_errors_listed_with_their_parameters(bank, tmp_path):
    run_stub(bank, output=tmp_path / "out")
    report = (tmp_path / "out" / "report.md").read_text()
    large = report.split("## Links with an error beyond 30 dB")[1].split("##")[0]
    # Errors: 10 at 1 %: -48.8, 10 at 50 %: 10.2, 11 at 99 %: 21, 13 at 50 %: 63.
    assert "2 links, 2 values" in large
    assert ("| 10 | A | B | 200 | 0.2 | 20 | 10 (default) | 301 (default) | 0 "
            "| 1: 150 / 101.2 / -48.8 |") in large
    assert "| 13 | G | H | 3000 | 0.1 | 5 | 6 | 310 | 1 | 50: 90 / 153.0 / +63.0 |" in large
    assert large.count("\n| 1") == 2


def test_pictures_written(bank, tmp_path):
    run_stub(bank, output=tmp_path / "out")
    for name in ("scatter.png", "histogram.png"):
        assert (tmp_path / "out" / name).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


# ---------------------------------------------------------------------------------------
# Sensitivity reruns: each option changes its one setting of every case, nothing else
# ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("options, changed", [
    (("--climate", "6"), {"climate": 6}),
    (("--permittivity", "4"), {"permittivity": 4.0}),
    (("--conductivity", "0.01"), {"conductivity_s_per_m": 0.01}),
    (("--variant", "linkpred"), {"variant": "linkpred"}),
])
def test_sensitivity_option_changes_one_setting(bank, options, changed):
    base = run_stub(bank)
    rerun = run_stub(bank, *options)
    assert base.keys() == rerun.keys()
    for key in base:
        a, b = dataclasses.asdict(base[key]), dataclasses.asdict(rerun[key])
        differing = {name for name in a if not np.array_equal(a[name], b[name])}
        assert differing == set(changed)
        assert {name: b[name] for name in changed} == changed


def test_ground_heights_from_the_bank_replace_the_given_end_points(bank):
    base = run_stub(bank)
    rerun = run_stub(bank, "--ground-heights", "bank")
    assert base["11"].elevation_m.tolist() == [7.0, 0.0, 0.0, 9.0]
    assert rerun["11"].elevation_m.tolist() == [8.0, 0.0, 0.0, 9.0]  # receiver's not given
    for key in ("10", "13"):
        assert rerun[key].elevation_m.tolist() == base[key].elevation_m.tolist()


def test_changed_setting_is_marked_in_the_report(bank, tmp_path):
    run_stub(bank, "--climate", "7", output=tmp_path / "out")
    report = (tmp_path / "out" / "report.md").read_text()
    assert "- climate 7 (maritime temperate over sea) **(changed)**" in report
    assert report.count("(changed)") == 1


def test_missing_bank_is_a_diagnostic(tmp_path, capsys):
    assert v.main(["--data", str(tmp_path / "none"), "--output", str(tmp_path / "out")],
                  predict=RecordingStub()) == 1
    assert "paths.csv" in capsys.readouterr().err
