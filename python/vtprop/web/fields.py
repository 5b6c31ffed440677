"""The planner's typed request fields: the model's ranges, and a number type that takes a
JSON number only (a string, a boolean or a fraction where an integer is due is refused,
never converted), so that a 422 names the field at fault."""

import math

# The model's ranges, checked on every request and sent to the page, which checks them
# before sending: frequencies of 20 MHz to 20 GHz, antennas 0.5 m to 3000 m above ground,
# quantile levels strictly between 0 and 100 %, azimuths clockwise from north, tilts
# positive down.
RANGES = {
    "frequency_mhz": (20.0, 20000.0),
    "height_agl_m": (0.5, 3000.0),
    "percent": (0.01, 99.99),
    "power": {"W": (1e-6, 1e7), "kW": (1e-9, 1e4), "dBW": (-60.0, 70.0),
              "dBm": (-30.0, 100.0)},
    "rx_gain_dbi": (-30.0, 60.0),
    "threshold": (-300.0, 400.0),
    "resolution": (1, 16),
    "levels": 5,
    "line_loss_db": (0.0, 100.0),
    "azimuth_deg": (0.0, 360.0),
    "tilt_deg": (-90.0, 90.0),
    "rx_sensitivity_dbm": (-250.0, 50.0),
    # the parametric antennas' (the package's descriptions check the same)
    "antenna": {
        "gain_dbi": (-30.0, 60.0),
        "h_beamwidth_deg": (0.1, 360.0),
        "v_beamwidth_deg": (0.1, 180.0),
        "front_to_back_db": (0.0, 100.0),
        "side_lobe_level_db": (0.0, 100.0),
        "electrical_tilt_deg": (-90.0, 90.0),
    },
}


def _json_type(value):
    return {bool: "a boolean", str: "a string", list: "a list", dict: "an object",
            type(None): "null"}.get(type(value), type(value).__name__)


def number(low=None, high=None, integer=False):
    """A field's type: a JSON number (an integer where ``integer``), finite, within
    ``low`` to ``high``. A string, a boolean or, for an integer, a number with a fraction
    is refused, never converted."""
    what = "an integer" if integer else "a number"
    bounds = (f" from {low:g} to {high:g}" if low is not None and high is not None else
              f" of at least {low:g}" if low is not None else "")

    class Number(int if integer else float):
        @classmethod
        def __get_validators__(cls):
            yield cls.check

        @classmethod
        def check(cls, value):
            if isinstance(value, bool) or not isinstance(value, (int, float)):
                raise TypeError(f"must be {what}{bounds}, not {_json_type(value)}")
            if integer and isinstance(value, float):
                if not value.is_integer():
                    raise ValueError(f"must be {what}{bounds}, not {value!r}")
                value = int(value)
            try:
                checked = value if integer else float(value)
            except OverflowError:
                checked = math.inf
            if (not math.isfinite(checked) or (low is not None and checked < low)
                    or (high is not None and checked > high)):
                raise ValueError(f"must be {what}{bounds}, not {value!r}")
            return checked
    return Number
