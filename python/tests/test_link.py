"""Point-to-point predictions: the C++ library's numbers to the bit, batches equal to loops
of single calls, bad items reported by index, argument errors named, the GIL released."""

import math
import pickle
import sys
import threading

import numpy as np
import pytest

import vtprop
from conftest import link_cases, same_bits

CASES = list(link_cases())
CASE_IDS = [name for name, _ in CASES]
PAIR_FIELDS = ["antenna_height_m", "effective_height_m", "horizon_distance_km",
               "horizon_elevation_mrad"]
SCALAR_FIELDS = ["free_space_loss_db", "reference_attenuation_db", "distance_km",
                 "terrain_irregularity_m", "surface_refractivity_n_units",
                 "earth_radius_factor"]
CODE_FIELDS = ["path_type", "dominant_mode", "warning"]


@pytest.mark.parametrize("name,case", CASES, ids=CASE_IDS)
def test_single_prediction_equals_the_cpp_library(name, case, cpp_answers):
    result = vtprop.predict_link(**case)
    assert result.loss_db.shape == (len(case["time_percent"]), len(case["location_percent"]),
                                    len(case["confidence_percent"]))
    assert same_bits(result.loss_db.ravel(), cpp_answers["link", name, "loss_db"])
    for field in SCALAR_FIELDS + PAIR_FIELDS:
        assert same_bits(np.atleast_1d(getattr(result, field)),
                         cpp_answers["link", name, field]), field
    for field in CODE_FIELDS + ["climate"]:
        assert int(getattr(result, field)) == cpp_answers["link", name, field], field


def test_the_cases_cover_every_path_type_and_a_warning():
    results = [vtprop.predict_link(**case) for _, case in CASES]
    assert {r.path_type for r in results} == set(vtprop.PathType.__members__.values())
    assert any(r.warning != vtprop.WarningLevel.none for r in results)


def test_a_path_predicts_as_the_one_call_does():
    _, case = CASES[1]
    path = vtprop.Path(case["elevation_m"], case["spacing_m"], case["tx_height_agl_m"],
                       case["rx_height_agl_m"])
    levels = {k: case[k] for k in ("system", "variability", "time_percent", "location_percent",
                                   "confidence_percent")}
    assert same_bits(path.predict(**levels).loss_db, vtprop.predict_link(**case).loss_db)
    # 100 intervals of 500 m
    assert path.distance_km == 50.0
    assert same_bits(path.elevation_m, case["elevation_m"])


def test_warnings_are_named_values_with_their_text():
    (_, case), = [c for c in CASES if c[0] == "out_of_range_frequency"]
    result = vtprop.predict_link(**case)
    assert isinstance(result.warning, vtprop.WarningLevel)
    assert result.warning != vtprop.WarningLevel.none
    assert result.warning_text == result.warning.text != ""
    assert vtprop.WarningLevel.none.text == ""
    # Each cause names its check; the highest cause is the warning.
    assert "frequency" in [cause["code"] for cause in result.warning_causes]
    assert max(int(cause["level"]) for cause in result.warning_causes) == int(result.warning)
    assert all(cause["text"] for cause in result.warning_causes)


def many_profiles(count, seed):
    """Profiles of 2 to 80 points, spacings and heights, all different."""
    rng = np.random.default_rng(seed)
    lengths = rng.integers(2, 81, count)
    profiles = [rng.uniform(0, 800, n).astype(np.float32) for n in lengths]
    return dict(profiles=profiles, spacing_m=rng.uniform(50, 2000, count),
                tx_height_agl_m=rng.uniform(1, 100, count),
                rx_height_agl_m=rng.uniform(1, 100, count))


SHARED = dict(system=vtprop.SystemParameters(frequency_mhz=300), time_percent=[10, 50, 90],
              location_percent=[50], confidence_percent=[50, 90])


def assert_batch_row_is(batch, i, single):
    assert batch.ok[i]
    assert same_bits(batch.loss_db[i], single.loss_db)
    for field in SCALAR_FIELDS + PAIR_FIELDS:
        assert same_bits(getattr(batch, field)[i], getattr(single, field)), field
    for field in CODE_FIELDS:
        assert getattr(batch, field)[i] == int(getattr(single, field)), field
    # The causes as bits of the codes, in WARNING_CAUSE_CODES' order.
    codes = [code for k, code in enumerate(vtprop.WARNING_CAUSE_CODES)
             if int(batch.warning_causes[i]) >> k & 1]
    assert codes == sorted({cause["code"] for cause in single.warning_causes},
                           key=vtprop.WARNING_CAUSE_CODES.index)


@pytest.mark.parametrize("threads", [1, 3, 0])
def test_a_batch_equals_a_loop_of_single_calls(threads):
    items = many_profiles(700, seed=threads)  # more than one block of work per thread
    batch = vtprop.predict_links(**items, **SHARED, threads=threads)
    assert len(batch) == 700 and not batch.errors
    assert batch.loss_db.shape == (700, 3, 1, 2)
    for i in range(700):
        single = vtprop.predict_link(items["profiles"][i], items["spacing_m"][i],
                                     items["tx_height_agl_m"][i], items["rx_height_agl_m"][i],
                                     **SHARED)
        assert_batch_row_is(batch, i, single)


def test_a_padded_array_with_lengths_equals_the_list_of_profiles():
    items = many_profiles(300, seed=7)
    width = max(len(p) for p in items["profiles"])
    table = np.full((300, width), np.nan, dtype=np.float32)  # padding must never be read
    for i, p in enumerate(items["profiles"]):
        table[i, :len(p)] = p
    lengths = [len(p) for p in items["profiles"]]
    from_list = vtprop.predict_links(**items, **SHARED)
    from_table = vtprop.predict_links(**{**items, "profiles": table}, lengths=lengths, **SHARED)
    assert not from_table.errors
    assert same_bits(from_table.loss_db, from_list.loss_db)
    assert same_bits(from_table.horizon_distance_km, from_list.horizon_distance_km)


@pytest.mark.parametrize("name,case", CASES, ids=CASE_IDS)
def test_a_batch_equals_the_cpp_library(name, case, cpp_answers):
    shared = {k: case[k] for k in ("system", "variability", "time_percent", "location_percent",
                                   "confidence_percent")}
    # the case between two other items, with per-item spacings and heights
    other = np.linspace(0, 50, 7, dtype=np.float32)
    batch = vtprop.predict_links(
        [other, case["elevation_m"], other], [100.0, case["spacing_m"], 300.0],
        [5.0, case["tx_height_agl_m"], 5.0], [7.0, case["rx_height_agl_m"], 9.0], **shared)
    assert same_bits(batch.loss_db[1].ravel(), cpp_answers["link", name, "loss_db"])
    for field in SCALAR_FIELDS + PAIR_FIELDS:
        assert same_bits(np.atleast_1d(getattr(batch, field)[1]),
                         cpp_answers["link", name, field]), field
    for field in CODE_FIELDS:
        assert getattr(batch, field)[1] == cpp_answers["link", name, field], field


BAD_ITEMS = [
    # (profile, spacing_m, tx_height_agl_m, argument the error names)
    ([100.0, np.nan, 120.0], 500.0, 10.0, "elevation_m[1]"),
    ([100.0], 500.0, 10.0, "elevation_m"),                 # one point is no path
    ([100.0, 110.0], -500.0, 10.0, "spacing_m"),
    ([100.0, 110.0], 500.0, -1.0, "tx_height_agl_m"),
    ("not a profile", 500.0, 10.0, "profiles[1]"),
    ([[1.0, 2.0], [3.0, 4.0]], 500.0, 10.0, "profiles[1]"),  # not one-dimensional
]


@pytest.mark.parametrize("profile,spacing,tx,argument", BAD_ITEMS)
def test_a_bad_item_is_reported_by_index_and_the_others_are_returned(profile, spacing, tx,
                                                                      argument):
    good = np.linspace(100, 300, 41, dtype=np.float32)
    batch = vtprop.predict_links([good, profile, good[::-1].copy()], [500.0, spacing, 250.0],
                                 [10.0, tx, 10.0], 5.0, **SHARED)
    (error,) = batch.errors
    assert (error.index, error.argument) == (1, argument)
    assert argument in error.message
    assert batch.ok.tolist() == [True, False, True]
    assert np.isnan(batch.loss_db[1]).all() and np.isnan(batch.distance_km[1])
    assert_batch_row_is(batch, 0, vtprop.predict_link(good, 500.0, 10.0, 5.0, **SHARED))
    assert_batch_row_is(batch, 2, vtprop.predict_link(good[::-1].copy(), 250.0, 10.0, 5.0,
                                                      **SHARED))


def test_a_length_beyond_its_row_is_an_item_error():
    table = np.zeros((3, 4), dtype=np.float32)
    batch = vtprop.predict_links(table, 100.0, lengths=[4, 5, 2], **SHARED)
    assert [(e.index, e.argument) for e in batch.errors] == [(1, "lengths[1]")]
    assert batch.ok.tolist() == [True, False, True]


def test_an_empty_batch_returns_empty_arrays():
    batch = vtprop.predict_links([], 100.0, **SHARED)
    assert batch.loss_db.shape == (0, 3, 1, 2) and not batch.errors


ARGUMENT_ERRORS = [
    # (call arguments, exception, argument named in the message)
    (dict(spacing_m=0.0), vtprop.Error, "spacing_m"),
    (dict(spacing_m="500"), TypeError, "spacing_m"),
    (dict(tx_height_agl_m=math.nan), vtprop.Error, "tx_height_agl_m"),
    (dict(rx_height_agl_m=None), TypeError, "rx_height_agl_m"),
    (dict(elevation_m=[1.0]), vtprop.Error, "elevation_m"),
    (dict(elevation_m=np.zeros((2, 2))), vtprop.Error, "elevation_m"),
    (dict(elevation_m="100 200"), TypeError, "elevation_m"),
    (dict(time_percent=[50, 100]), vtprop.Error, "time_percent[1]"),
    (dict(location_percent=[]), vtprop.Error, "location_percent"),
    (dict(confidence_percent=["x"]), TypeError, "confidence_percent"),
    (dict(system=vtprop.SystemParameters(frequency_mhz=-1)), vtprop.Error, "frequency_mhz"),
    (dict(system=vtprop.SystemParameters(refractivity_n_units=math.inf)), vtprop.Error,
     "refractivity_n_units"),
    (dict(system="200 MHz"), TypeError, "system"),
    # what is not an array of real numbers is refused, not parsed or cut to its real part
    (dict(elevation_m=np.array(["100", "200", "150"])), TypeError, "elevation_m"),
    (dict(elevation_m=["100", "200", "150"]), TypeError, "elevation_m"),
    (dict(elevation_m=np.array([100, 200, 150]) + 1j), TypeError, "elevation_m"),
    (dict(elevation_m=[True, False, True]), TypeError, "elevation_m"),
    (dict(elevation_m=np.array([100, 200, 150], dtype=object)), TypeError, "elevation_m"),
    (dict(spacing_m=500 + 0j), TypeError, "spacing_m"),
    (dict(tx_height_agl_m=np.complex128(10)), TypeError, "tx_height_agl_m"),
    (dict(time_percent=["50", "90"]), TypeError, "time_percent"),
    (dict(location_percent=np.array([50 + 0j])), TypeError, "location_percent"),
    (dict(variability=vtprop.SystemParameters()), TypeError, "variability"),
]


@pytest.mark.parametrize("arguments,exception,argument", ARGUMENT_ERRORS)
def test_bad_arguments_raise_naming_the_argument(arguments, exception, argument):
    call = {"elevation_m": [100.0, 200.0, 150.0], "spacing_m": 500.0, **arguments}
    with pytest.raises(exception, match=argument.replace("[", r"\[").replace("]", r"\]")) as raised:
        vtprop.predict_link(**call)
    if exception is vtprop.Error:
        assert isinstance(raised.value, ValueError)
        assert raised.value.argument == argument
        assert raised.value.status in (vtprop.Status.invalid_argument,
                                       vtprop.Status.too_few_points)


@pytest.mark.parametrize("arguments,exception,argument", [
    (dict(system=vtprop.SystemParameters(frequency_mhz=0)), vtprop.Error, "frequency_mhz"),
    (dict(time_percent=[0]), vtprop.Error, "time_percent[0]"),
    (dict(spacing_m=[1.0, 2.0]), vtprop.Error, "spacing_m"),  # neither one nor one per item
    (dict(profiles=np.zeros((3, 4, 2))), vtprop.Error, "profiles"),
    (dict(profiles=None), TypeError, "profiles"),
    (dict(lengths=[2, 2]), vtprop.Error, "lengths"),
    (dict(lengths=[2.5, 3, 4]), TypeError, "lengths"),
    (dict(profiles=np.zeros((3, 4), dtype=np.complex64)), TypeError, "profiles"),
    (dict(profiles=np.zeros((3, 4)).astype(str)), TypeError, "profiles"),
    (dict(spacing_m=[100.0, "100", 100.0]), TypeError, "spacing_m"),
], ids=["system", "levels", "spacing count", "profiles shape", "profiles type", "lengths count",
        "lengths not integers", "complex profiles", "numeric strings", "spacing strings"])
def test_bad_arguments_shared_by_a_batch_raise(arguments, exception, argument):
    call = dict(profiles=np.zeros((3, 4), dtype=np.float32), spacing_m=100.0)
    call.update(arguments)
    with pytest.raises(exception, match=argument.replace("[", r"\[").replace("]", r"\]")):
        vtprop.predict_links(**call)


PARAMETER_ERRORS = [
    (vtprop.SystemParameters, dict(frequency_mhz="100"), TypeError, "frequency_mhz"),
    (vtprop.SystemParameters, dict(polarization="circular"), ValueError, "polarization"),
    (vtprop.SystemParameters, dict(climate=5.0), TypeError, "climate"),
    (vtprop.SystemParameters, dict(climate=True), TypeError, "climate"),
    (vtprop.SystemParameters, dict(climate=8), vtprop.Error, "climate"),
    (vtprop.SystemParameters, dict(frequency_mhz=100 + 1j), TypeError, "frequency_mhz"),
    (vtprop.SystemParameters, dict(frequency_mhz=np.complex64(100)), TypeError, "frequency_mhz"),
    (vtprop.SystemParameters, dict(frequency_mhz=np.array("100")), TypeError, "frequency_mhz"),
    (vtprop.SystemParameters, dict(frequency_mhz=np.bool_(True)), TypeError, "frequency_mhz"),
    (vtprop.Variability, dict(mode=4), vtprop.Error, "mode"),
    (vtprop.SystemParameters, dict(refractivity_at_surface=1), TypeError,
     "refractivity_at_surface"),
    (vtprop.SystemParameters, dict(frequency=100), TypeError, "frequency"),
    (vtprop.Variability, dict(mode="sometimes"), ValueError, "mode"),
    (vtprop.AreaParameters, dict(system=5), TypeError, "system"),
]


@pytest.mark.parametrize("cls,fields,exception,argument", PARAMETER_ERRORS)
def test_parameter_objects_check_each_field(cls, fields, exception, argument):
    with pytest.raises(exception, match=argument):
        cls(**fields)


def test_parameter_objects_take_names_and_keep_float32_values():
    system = vtprop.SystemParameters(frequency_mhz=0.1, polarization="horizontal",
                                     climate="desert")
    assert system.polarization == vtprop.Polarization.horizontal
    assert system.climate == vtprop.Climate.desert
    assert system.frequency_mhz == float(np.float32(0.1))  # what the library is given
    system.frequency_mhz = np.float64(250)
    assert system.frequency_mhz == 250.0
    with pytest.raises(TypeError, match="frequency_mhz"):
        system.frequency_mhz = "fast"
    assert "frequency_mhz=250" in repr(system)


def test_enumerations_take_their_integer_codes():
    system = vtprop.SystemParameters(climate=7, polarization=0, variant=np.int64(1))
    assert system.climate == vtprop.Climate.maritime_temperate_over_sea
    assert system.polarization == vtprop.Polarization.horizontal
    assert system.variant == vtprop.Variant.linkpred
    assert vtprop.Variability(mode=3).mode == vtprop.StatisticsMode.broadcast
    assert vtprop.AreaParameters(rx_siting=2).rx_siting == vtprop.Siting.very_careful
    with pytest.raises(vtprop.Error, match=r"climate .*code 0.*1 \(equatorial\)") as raised:
        system.climate = 0
    assert raised.value.argument == "climate"
    assert system.climate == vtprop.Climate.maritime_temperate_over_sea  # unchanged


def test_field_values_are_checked_where_a_prediction_uses_them():
    # a field of the right kind is kept as given; the prediction refuses a value it
    # cannot use, naming the field
    system = vtprop.SystemParameters(frequency_mhz=-5)
    assert system.frequency_mhz == -5
    with pytest.raises(vtprop.Error, match="frequency_mhz") as raised:
        vtprop.predict_link([100.0, 200.0, 150.0], 500.0, system=system)
    assert raised.value.argument == "frequency_mhz"


def test_parameter_objects_pickle_for_other_processes():
    area = vtprop.AreaParameters(system=vtprop.SystemParameters(frequency_mhz=450),
                                 tx_siting="careful", terrain_irregularity_m=50)
    copy = pickle.loads(pickle.dumps(area))
    assert repr(copy) == repr(area)


def test_a_batch_releases_the_interpreter_lock():
    items = many_profiles(20000, seed=3)
    started, done = threading.Event(), threading.Event()
    counted = 0

    def run():
        started.set()
        vtprop.predict_links(**items, **SHARED, threads=1)
        done.set()

    # Forced switches between threads only every second, far longer than the batch takes:
    # once the worker has started, this thread runs before the worker is done only if the
    # batch lets the lock go.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1.0)
    try:
        worker = threading.Thread(target=run)
        worker.start()
        started.wait()
        while not done.is_set():
            counted += 1
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert counted > 1000


def test_levels_given_as_deviates_are_the_models_deviates():
    elevation = 300 + 60 * np.sin(np.arange(60) / 4.0)
    deviates = vtprop.Levels.deviates([1.5, -0.25])
    assert not deviates.given_as_percent and len(deviates) == 2
    assert same_bits(deviates.deviate_values, [1.5, -0.25])
    # percent_values are 100 * QERF(z): the upper tail, below 50 % for a positive deviate
    assert deviates.percent_values[0] < 50 < deviates.percent_values[1]
    by_deviates = vtprop.predict_link(elevation, 250.0, time_percent=deviates)
    # the same losses as the percentages that convert to the same deviates
    percent = vtprop.Levels.percent([10, 90])
    assert same_bits(vtprop.predict_link(elevation, 250.0, time_percent=percent).loss_db,
                     vtprop.predict_link(elevation, 250.0, time_percent=[10, 90]).loss_db)
    assert same_bits(by_deviates.time_percent, deviates.percent_values)
    stored = vtprop.LINKPRED_DEFAULT_LEVELS
    assert same_bits(stored.deviate_values, [0.0, -1.28155, 1.28155])
    assert same_bits(stored.percent_values, [50, 90, 10])
    assert repr(stored) == "Levels.deviates([0, -1.28155, 1.28155])"
    copy = pickle.loads(pickle.dumps(stored))
    assert same_bits(copy.deviate_values, stored.deviate_values)
    assert same_bits(copy.percent_values, stored.percent_values)
    with pytest.raises(vtprop.Error, match=r"time_deviate\[1\]") as raised:
        vtprop.predict_link(elevation, 250.0, time_percent=vtprop.Levels.deviates([0, math.nan]))
    assert raised.value.argument == "time_deviate[1]"
