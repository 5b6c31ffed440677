"""Area sweeps: the C++ library's numbers to the bit, a sweep equal to sweeps at each
distance, bad distances named by index."""

import math

import numpy as np
import pytest

import vtprop
from conftest import area_cases, same_bits

CASES = list(area_cases())


@pytest.mark.parametrize("name,case", CASES, ids=[n for n, _ in CASES])
def test_a_sweep_equals_the_cpp_library(name, case, cpp_answers):
    result = vtprop.area_sweep(**case)
    assert result.loss_db.shape == (len(case["distance_km"]), len(case["confidence_percent"]))
    assert same_bits(result.loss_db.ravel(), cpp_answers["area", name, "loss_db"])
    for field in ("free_space_loss_db", "effective_height_m"):
        assert same_bits(getattr(result, field), cpp_answers["area", name, field]), field
    for field in ("surface_refractivity_n_units", "earth_radius_factor"):
        assert same_bits(getattr(result, field), cpp_answers["area", name, field]), field
    assert int(result.warning) == cpp_answers["area", name, "warning"]
    assert same_bits(result.distance_km, case["distance_km"])
    assert same_bits(result.confidence_percent, case["confidence_percent"])


@pytest.mark.parametrize("name,case", CASES, ids=[n for n, _ in CASES])
def test_a_sweep_equals_sweeps_at_each_distance(name, case):
    whole = vtprop.area_sweep(**case)
    for i, d in enumerate(case["distance_km"]):
        one = vtprop.area_sweep(**{**case, "distance_km": d})
        assert same_bits(one.loss_db[0], whole.loss_db[i])
        assert same_bits(one.reference_attenuation_db[0], whole.reference_attenuation_db[i])
    # each warning is the highest so far, the last one the sweep's
    assert np.all(np.diff(whole.warning_at.astype(int)) >= 0)
    assert whole.warning_at[-1] == int(whole.warning)


def test_free_space_loss_is_the_worked_value():
    # 32.45 + 20 log10(f MHz) + 20 log10(d km) at 100 MHz, 10 km: 32.45 + 40 + 20 = 92.45 dB
    result = vtprop.area_sweep([10.0], vtprop.AreaParameters(
        system=vtprop.SystemParameters(frequency_mhz=100)))
    assert result.free_space_loss_db[0] == pytest.approx(92.45, abs=0.01)


@pytest.mark.parametrize("distance,argument,exception", [
    ([10.0, -1.0], "distance_km[1]", vtprop.Error),
    ([math.nan], "distance_km[0]", vtprop.Error),
    ([5.0, 0.0], "distance_km[1]", vtprop.Error),
    ("far", "distance_km", TypeError),
    (np.ones((2, 2)), "distance_km", vtprop.Error),
])
def test_bad_distances_are_named(distance, argument, exception):
    with pytest.raises(exception, match=argument.replace("[", r"\[").replace("]", r"\]")):
        vtprop.area_sweep(distance)


@pytest.mark.parametrize("arguments,argument", [
    (dict(parameters=vtprop.AreaParameters(terrain_irregularity_m=-1)), "terrain_irregularity_m"),
    (dict(confidence_percent=[50, 120]), "confidence_percent[1]"),
    (dict(time_percent=[10, 50]), "time_percent"),
    (dict(parameters=vtprop.SystemParameters()), "parameters"),
])
def test_bad_area_arguments_are_named(arguments, argument):
    with pytest.raises((vtprop.Error, TypeError),
                       match=argument.replace("[", r"\[").replace("]", r"\]")):
        vtprop.area_sweep([10.0], **arguments)
