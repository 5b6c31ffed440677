"""Measured profiles resampled to an even spacing through the package."""

import numpy as np
import pytest

import vtprop


@pytest.mark.parametrize("distance_km, height_m, spacing_m, expected_m, expected_spacing_m", [
    # Uneven points: at 50 m, 40 + (12 - 40) * 20 / 70 = 32.
    ([0.0, 0.03, 0.1], [10.0, 40.0, 12.0], 50.0, [10.0, 32.0, 12.0], 50.0),
    # No spacing given: the median interval, here 50 m of 30, 50 and 70 m.
    ([0.0, 0.03, 0.08, 0.15], [0.0, 3.0, 8.0, 15.0], None, [0.0, 5.0, 10.0, 15.0], 50.0),
    # L = 120 m, s = 50 m: np = ceil(2.4) = 3 intervals of 40 m.
    ([0.0, 0.04, 0.08, 0.12], [1.0, 2.0, 4.0, 8.0], 50.0, [1.0, 2.0, 4.0, 8.0], 40.0),
    # Coarser than the data: 0, 100, 200 m out of 50 m points.
    ([0.0, 0.05, 0.1, 0.15, 0.2], [0.0, 5.0, 7.0, 9.0, 4.0], 100.0, [0.0, 7.0, 4.0], 100.0),
    # A profile that does not start at 0 km; NumPy arrays in.
    (np.array([1.0, 1.05, 1.1]), np.array([3.0, 6.0, 9.0]), 50.0, [3.0, 6.0, 9.0], 50.0),
])
def test_resample(distance_km, height_m, spacing_m, expected_m, expected_spacing_m):
    elevation, spacing = vtprop.resample_profile(distance_km, height_m, spacing_m=spacing_m)
    assert elevation.dtype == np.float32
    assert elevation.tolist() == pytest.approx(expected_m)
    assert spacing == pytest.approx(expected_spacing_m)


def test_resample_count_is_not_raised_by_rounding():
    # 8.05 km / 50 m is 161 although 8.05 * 1000 / 50 computes as 161.00000000000003.
    distance = [i * 0.05 for i in range(161)] + [8.05]
    elevation, spacing = vtprop.resample_profile(distance, [0.0] * 162, spacing_m=50.0)
    assert len(elevation) == 162
    assert spacing == pytest.approx(50.0)


@pytest.mark.parametrize("distance_km, height_m, spacing_m, argument, message", [
    ([0.0, 0.05, 0.1], [0.0] * 3, 30.0, "spacing_m", "finer than the data"),
    ([0.0], [0.0], 50.0, "distance_km", "two points"),
    ([0.0, 0.05, 0.05, 0.1], [0.0] * 4, 50.0, "distance_km", "must increase"),
    ([0.0, 0.1, 0.05], [0.0] * 3, 50.0, "distance_km", "must increase"),
    ([0.0, 0.05, 0.1], [0.0] * 2, 50.0, "height_m", "2 heights for 3 distances"),
    ([0.0, 0.05, 0.1], [0.0, np.nan, 0.0], 50.0, "height_m", "not a finite height"),
    ([[0.0, 0.05]], [0.0, 1.0], 50.0, "distance_km", "one-dimensional"),
])
def test_resample_refuses(distance_km, height_m, spacing_m, argument, message):
    with pytest.raises(vtprop.Error, match=message) as caught:
        vtprop.resample_profile(distance_km, height_m, spacing_m=spacing_m)
    assert caught.value.argument == argument


@pytest.mark.parametrize("keywords, argument", [
    ({"distance_km": "0 1", "height_m": [0.0, 1.0]}, "distance_km"),
    ({"distance_km": [0.0, 1.0], "height_m": None}, "height_m"),
    ({"distance_km": [0.0, 1.0], "height_m": [0.0, 1.0], "spacing_m": "50"}, "spacing_m"),
])
def test_resample_wrong_kinds_are_type_errors(keywords, argument):
    with pytest.raises(TypeError, match=f"^{argument} must be"):
        vtprop.resample_profile(**keywords)
