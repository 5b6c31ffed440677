"""The planner's sites: a transmitter each, with its power, antenna and pointing, as the page
sends them and as a site file (CSV, the columns of ``vtprop network``) holds them.

A site's antenna is omnidirectional (a gain), the parametric sector, or a pattern file the
page has read and sent as text: no request names a file of the server. The antenna's
description is the package's own (``omni:...``, ``sector:...``); a pattern file's text is
read by the package when the site is used.
"""

import csv
import io
import re
from typing import Annotated, Literal, Optional, Union

from pydantic import BaseModel, Field, StrictBool, ValidationError, constr

from .fields import RANGES, number

SECTOR_RANGES = RANGES["antenna"]
# A pattern file's text: a cut a degree apart is about 8 KiB; the largest kept at ten times.
MAX_PATTERN_CHARS = 131_072
# The columns of a site file the planner reads and writes, in the order it writes them.
COLUMNS = ("site_id", "lat_deg", "lon_deg", "tx_height_agl_m", "frequency_mhz",
           "polarization", "power", "power_reference", "tx_line_loss_db", "channel",
           "enabled", "tx_antenna", "tx_azimuth_deg", "tx_mech_tilt_deg", "rx_sensitivity_dbm")
POWER = re.compile(r"^\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)\s*(W|kW|dBW|dBm)\s*$")
SITE_ID = r"^[^\x00-\x1f\x7f,\"]{1,64}$"


class Omni(BaseModel):
    kind: Literal["omni"]
    gain_dbi: number(*SECTOR_RANGES["gain_dbi"]) = 0.0

    class Config:
        extra = "forbid"

    def description(self):
        return f"omni:gain_dbi={self.gain_dbi:.17g}"


class Sector(BaseModel):
    kind: Literal["sector"]
    gain_dbi: number(*SECTOR_RANGES["gain_dbi"])
    h_beamwidth_deg: number(*SECTOR_RANGES["h_beamwidth_deg"])
    v_beamwidth_deg: number(*SECTOR_RANGES["v_beamwidth_deg"])
    front_to_back_db: number(*SECTOR_RANGES["front_to_back_db"]) = 25.0
    side_lobe_level_db: number(*SECTOR_RANGES["side_lobe_level_db"]) = 20.0
    electrical_tilt_deg: number(*SECTOR_RANGES["electrical_tilt_deg"]) = 0.0

    class Config:
        extra = "forbid"

    def description(self):
        return "sector:" + ",".join(
            f"{name}={getattr(self, name):.17g}" for name in SECTOR_RANGES)


class PatternFile(BaseModel):
    kind: Literal["file"]
    name: constr(min_length=1, max_length=255)
    # None for a site file's pattern the page has not read yet
    text: Optional[constr(min_length=1, max_length=MAX_PATTERN_CHARS)] = None

    class Config:
        extra = "forbid"


# told apart by "kind", so that a 422 names the fields of the kind given
Antenna = Annotated[Union[Omni, Sector, PatternFile], Field(discriminator="kind")]


class Site(BaseModel):
    site_id: constr(regex=SITE_ID)
    lat_deg: number(-90.0, 90.0)
    lon_deg: number(-180.0, 180.0)
    tx_height_agl_m: number(*RANGES["height_agl_m"]) = 30.0
    frequency_mhz: number(*RANGES["frequency_mhz"]) = 600.0
    polarization: Literal["horizontal", "vertical"] = "vertical"
    # in the unit's range (RANGES["power"]), checked with the unit at hand
    power_value: number() = 1.0
    power_unit: Literal["W", "kW", "dBW", "dBm"] = "kW"
    power_reference: Literal["erp", "eirp", "conducted"] = "erp"
    tx_line_loss_db: number(*RANGES["line_loss_db"]) = 0.0
    channel: Optional[constr(regex=r"^[^\x00-\x1f\x7f,\"]{0,32}$")] = None
    enabled: StrictBool = True
    tx_antenna: Antenna = Omni(kind="omni")
    tx_azimuth_deg: number(*RANGES["azimuth_deg"]) = 0.0
    tx_mech_tilt_deg: number(*RANGES["tilt_deg"]) = 0.0
    # as the receiver of a mesh's links
    rx_sensitivity_dbm: Optional[number(*RANGES["rx_sensitivity_dbm"])] = None

    class Config:
        extra = "forbid"

    def power_range(self):
        return RANGES["power"][self.power_unit]


def read_csv(text):
    """The sites of a site file's text, or the list of what is wrong with its rows
    (``row N (line L), column C: reason``), each bad row listed; (sites, problems)."""
    reader = csv.DictReader(io.StringIO(text, newline=""))
    header = reader.fieldnames or []
    unknown = [name for name in header if name not in COLUMNS]
    missing = [name for name in ("site_id", "lat_deg", "lon_deg") if name not in header]
    if unknown or missing:
        return [], [f"the header {'lacks ' + ', '.join(missing) if missing else ''}"
                    f"{'; ' if unknown and missing else ''}"
                    f"{'has columns the planner does not read: ' + ', '.join(unknown) if unknown else ''}"
                    f" (it reads {', '.join(COLUMNS)})"]
    sites, problems, seen = [], [], set()
    for index, row in enumerate(reader, start=1):
        where = f"row {index} (line {reader.line_num})"
        if None in row:
            problems.append(f"{where}: more fields than the header's {len(header)}")
            continue
        fields, bad = _fields(row)
        for column, reason in bad:
            problems.append(f"{where}, column {column}: {reason}")
        if bad:
            continue
        try:
            site = Site(**fields)
        except ValidationError as error:
            for item in error.errors():
                column = {"power_value": "power", "power_unit": "power"}.get(
                    str(item["loc"][0]), str(item["loc"][0]))
                problems.append(f"{where}, column {column}: {item['msg']}")
            continue
        low, high = site.power_range()
        if not low <= site.power_value <= high:
            problems.append(f"{where}, column power: outside {low:g} to {high:g} "
                            f"{site.power_unit}")
        elif site.site_id in seen:
            problems.append(f"{where}, column site_id: {site.site_id!r} is given twice")
        else:
            seen.add(site.site_id)
            sites.append(site)
    if not sites and not problems:
        problems.append("the file has no site")
    return sites, problems


def _fields(row):
    """The typed fields of one CSV row (empty fields take the defaults), and what is wrong."""
    fields, bad = {}, []
    for column, text in row.items():
        text = (text or "").strip()
        if not text:
            continue
        if column in ("site_id", "polarization", "power_reference", "channel"):
            fields[column] = text
        elif column == "enabled":
            value = {"true": True, "1": True, "yes": True,
                     "false": False, "0": False, "no": False}.get(text.lower())
            if value is None:
                bad.append((column, f"true or false (1 or 0, yes or no), not {text!r}"))
            fields[column] = value
        elif column == "power":
            match = POWER.match(text)
            if not match:
                bad.append((column, f"a number and a unit (W, kW, dBW, dBm), not {text!r}"))
                continue
            fields["power_value"], fields["power_unit"] = float(match[1]), match[2]
        elif column == "tx_antenna":
            antenna, reason = _antenna(text)
            if reason:
                bad.append((column, reason))
            fields[column] = antenna
        else:
            try:
                fields[column] = float(text)
            except ValueError:
                bad.append((column, f"not a number: {text!r}"))
    return fields, bad


def _antenna(text):
    """A site file's antenna: a description, or the name of a pattern file the page must
    read (returned as a file antenna without text); (antenna, what is wrong)."""
    kind, _, parameters = text.partition(":")
    if kind in ("omni", "sector"):
        values = {"kind": kind}
        for item in filter(None, parameters.split(",")):
            name, equals, value = item.partition("=")
            name = name.strip()
            if not equals or name not in SECTOR_RANGES or (kind == "omni" and name != "gain_dbi"):
                return None, f"{name!r} is not a parameter of the {kind} antenna"
            try:
                values[name] = float(value)
            except ValueError:
                return None, f"{name}: not a number: {value.strip()!r}"
        return values, None
    return {"kind": "file", "name": text, "text": None}, None


def write_csv(sites, pattern_names=None):
    """The site file of ``sites`` (the models), the columns of :data:`COLUMNS`; a pattern
    file's antenna is written as the file's name, or as ``pattern_names[i]`` for site i
    where given (the name the server saved its text under)."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(COLUMNS)
    for i, s in enumerate(sites):
        antenna = ((pattern_names or {}).get(i, s.tx_antenna.name) if s.tx_antenna.kind == "file"
                   else s.tx_antenna.description())
        writer.writerow([s.site_id, repr(s.lat_deg), repr(s.lon_deg),
                         f"{s.tx_height_agl_m:g}", f"{s.frequency_mhz:g}", s.polarization,
                         f"{s.power_value:g}{s.power_unit}", s.power_reference,
                         f"{s.tx_line_loss_db:g}", s.channel or "",
                         "true" if s.enabled else "false", antenna, repr(s.tx_azimuth_deg),
                         repr(s.tx_mech_tilt_deg),
                         "" if s.rx_sensitivity_dbm is None else repr(s.rx_sensitivity_dbm)])
    return out.getvalue()
