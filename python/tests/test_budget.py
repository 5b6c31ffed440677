"""Antennas and the link budget from Python: the worked sector value, the budget's sums on
the library's loss table, the availability's meaning, and argument errors named."""

import math
import pathlib

import numpy as np
import pytest

import vtprop

DATA = pathlib.Path(__file__).parent / "data"
SECTOR = ("sector:gain_dbi=15,h_beamwidth_deg=65,v_beamwidth_deg=7,electrical_tilt_deg=2,"
          "front_to_back_db=25,side_lobe_level_db=20")
# 20 km from 2400 m down to 1200 m with a ridge a third of the way; masts 30 m and 10 m.
GROUND = (np.linspace(2400.0, 1200.0, 101) + np.where(np.arange(101) == 33, 150.0, 0.0)).astype("f4")
SYSTEM = vtprop.SystemParameters(frequency_mhz=900)


def predict(budget, **levels):
    return vtprop.predict_link(GROUND, 200.0, 30.0, 10.0, system=SYSTEM, budget=budget, **levels)


def test_the_worked_sector_value():
    sector = vtprop.Antenna(SECTOR)
    el = vtprop.elevation_deg(20000.0, (1200 + 10) - (2400 + 30), 4 / 3 * 6370e3)
    assert el == pytest.approx(-3.5579, abs=5e-5)
    gain = sector.gain_toward(110.0, el, boresight_azimuth_deg=90.0, mech_tilt_deg=3.0)
    assert gain == pytest.approx(13.4785, abs=5e-5)
    assert sector.kind == "sector" and sector.gain_dbi == 15.0


def test_pattern_files_and_cuts():
    panel = vtprop.Antenna(str(DATA / "panel.txt"))
    assert panel.name == "Panel 1710-2170 65deg"
    assert panel.gain_dbi == pytest.approx(18.0)
    np.testing.assert_allclose(panel.horizontal_db([0, 45, 315, 180]), [0, 5, 5, 28])
    assert panel.vertical_db(5.0) == pytest.approx(10.0)
    with pytest.raises(vtprop.Error, match=r"broken_pattern\.txt: line 5: not a number: \"ten\"") as raised:
        vtprop.Antenna(str(DATA / "broken_pattern.txt"))
    assert raised.value.argument == "description"


@pytest.mark.parametrize("reference,eirp_dbw", [("eirp", 10.0), ("erp", 12.15), ("tx", 10.0 - 1.5 + 15.0)])
def test_received_power_field_and_margin_on_the_loss_table(reference, eirp_dbw):
    budget = vtprop.LinkBudget(tx_antenna=SECTOR, tx_azimuth_deg=20.0, rx_antenna="omni:gain_dbi=2",
                               power="10 W", power_reference=reference, tx_line_loss_db=1.5,
                               rx_line_loss_db=2.0, rx_sensitivity_dbm=-100.0)
    r = predict(budget, time_percent=[10, 50, 90], confidence_percent=[50, 90])
    b = r.budget
    attenuation = 15.0 - b.tx_gain_toward_rx_dbi
    assert b.rx_power_dbm.shape == r.loss_db.shape
    np.testing.assert_allclose(b.rx_power_dbm, eirp_dbw - attenuation + 30 - r.loss_db, atol=1e-3)
    np.testing.assert_allclose(b.field_dbuv_m, eirp_dbw - attenuation - r.loss_db + 20 * math.log10(900) + 107.2, atol=1e-3)
    np.testing.assert_allclose(b.margin_db, b.rx_power_dbm + 100.0, atol=1e-3)
    assert b.availability_percent.shape == (1, 2)


def test_availability_is_where_the_margin_is_zero():
    mobile = vtprop.Variability(mode="mobile", location_variability_off=False)
    budget = vtprop.LinkBudget(power="1 W")
    median = predict(budget, variability=mobile).budget.rx_power_dbm[0, 0, 0]
    budget = vtprop.LinkBudget(power="1 W", rx_sensitivity_dbm=float(median) + 3.0)
    found = predict(budget, variability=mobile).budget
    percent = float(found.availability_percent[0, 0])
    assert found.availability_limit[0, 0] == ""
    assert 0.01 < percent < 50.0  # 3 dB more sensitivity needed than the median gives
    at = predict(budget, variability=mobile, time_percent=percent).budget
    assert at.margin_db[0, 0, 0] == pytest.approx(0.0, abs=0.011)
    limits = predict(vtprop.LinkBudget(power="1 W", rx_sensitivity_dbm=-300.0), variability=mobile).budget
    assert limits.availability_limit[0, 0] == "above" and math.isnan(limits.availability_percent[0, 0])


def test_no_budget_no_budget_result_and_the_same_loss():
    plain = predict(None)
    assert plain.budget is None
    with_fresnel = predict(vtprop.LinkBudget(fresnel=True))
    np.testing.assert_array_equal(plain.loss_db, with_fresnel.loss_db)
    assert with_fresnel.budget.fresnel_worst_km == pytest.approx(6.6)
    assert with_fresnel.budget.rx_power_dbm.size == 0


@pytest.mark.parametrize("arguments,exception,argument", [
    (dict(power="10"), vtprop.Error, "power"),
    (dict(power_reference="conducted"), vtprop.Error, "power_reference"),
    (dict(tx_antenna="sector:gain_dbi=3"), vtprop.Error, "tx_antenna"),
    (dict(rx_antenna=str(DATA / "broken_pattern.txt")), vtprop.Error, "rx_antenna"),
    (dict(rx_antenna=3), TypeError, "rx_antenna"),
    (dict(tx_azimuth_deg="north"), TypeError, "tx_azimuth_deg"),
])
def test_bad_budget_arguments_raise_naming_them(arguments, exception, argument):
    with pytest.raises(exception, match=argument) as raised:
        vtprop.LinkBudget(**arguments)
    if exception is vtprop.Error:
        assert raised.value.argument == argument


@pytest.mark.parametrize("budget,argument", [
    (vtprop.LinkBudget(rx_sensitivity_dbm=-90.0), "rx_sensitivity_dbm"),
    (vtprop.LinkBudget(power="1 W", rx_line_loss_db=math.nan), "rx_line_loss_db"),
])
def test_budgets_the_library_refuses(budget, argument):
    with pytest.raises(vtprop.Error) as raised:
        predict(budget)
    assert raised.value.argument == argument
    single = vtprop.Variability(mode="single_message")
    with pytest.raises(vtprop.Error, match="availability"):
        predict(vtprop.LinkBudget(power="1 W", rx_sensitivity_dbm=-90.0), variability=single)
    with pytest.raises(TypeError, match="budget"):
        predict("10 W")


@pytest.mark.skipif(not hasattr(vtprop, "coverage_map"), reason="built without the coverage component")
def test_a_margin_map_cell_is_its_link_with_the_budget():
    dem = vtprop.TerrainSource(str(pathlib.Path(__file__).resolve().parents[2] / "data" / "zion-srtm3.tif"))
    sector = vtprop.Antenna(SECTOR)
    options = dict(quantity="margin", power="20 W", power_reference="conducted", tx_antenna=sector,
                   tx_azimuth_deg=170.0, tx_mech_tilt_deg=3.0, rx_gain_dbi=2.0,
                   rx_sensitivity_dbm=-100.0, radius_m=3000, cell_size=0.005, tx_height_agl_m=30,
                   rx_height_agl_m=10)
    coverage = vtprop.coverage_map(dem, 37.3839, -113.0330, **options)
    x0, dx, _, y0, _, dy = coverage.geotransform
    budget = vtprop.LinkBudget(tx_antenna=sector, tx_azimuth_deg=170.0, tx_mech_tilt_deg=3.0,
                               rx_antenna="omni:gain_dbi=2", power="20 W", power_reference="tx",
                               rx_sensitivity_dbm=-100.0, availability=False)
    checked = 0
    for row, col in zip(*np.nonzero(np.isfinite(coverage.values))):
        lat, lon = y0 + (row + 0.5) * dy, x0 + (col + 0.5) * dx
        link = vtprop.predict_link_between(dem, 37.3839, -113.0330, lat, lon, 30, 10,
                                           variability=vtprop.Variability(mode="broadcast",
                                                                          location_variability_off=False),
                                           budget=budget)
        assert coverage.values[row, col] == link.link.budget.margin_db[0, 0, 0]
        checked += 1
    assert checked > 20
    with pytest.raises(vtprop.Error, match="tx_antenna"):
        vtprop.coverage_map(dem, 37.3839, -113.0330, **{**options, "tx_antenna": "sector:gain_dbi=3"})


@pytest.mark.parametrize("make", [lambda: vtprop.Antenna(SECTOR), lambda: vtprop.Antenna("omni:gain_dbi=3"),
                                  lambda: vtprop.Antenna(str(DATA / "panel.txt"))],
                         ids=["sector", "omni", "file"])
def test_antennas_pickle_for_other_processes(make):
    import pickle
    antenna = make()
    again = pickle.loads(pickle.dumps(antenna))
    assert (again.name, again.kind, again.gain_dbi) == (antenna.name, antenna.kind, antenna.gain_dbi)
    angles = np.arange(-180.0, 360.0, 7.3)
    np.testing.assert_array_equal(again.horizontal_db(angles), antenna.horizontal_db(angles))
    np.testing.assert_array_equal(again.vertical_db(angles), antenna.vertical_db(angles))
