"""The planner's HTTP API through the framework's test client, on the Zion model: each
endpoint's answers against the package's own calls, the limits, and bad requests."""

import asyncio
import contextlib
import importlib.util
import io
import json
import logging
import math
import pathlib
import socket
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ElementTree
import zipfile

import httpx
import numpy as np
import pytest
from fastapi.testclient import TestClient
from matplotlib.image import imread

from conftest import free_port, serving

import vtprop
from vtprop.web import Limits, create_app
from vtprop.web import app as web_app
from vtprop.web import sites as web_sites
from vtprop.web import work as web_work

ZION = pathlib.Path(__file__).parents[2] / "data" / "zion-srtm3.tif"
SUMMIT = {"lat_deg": 37.4175, "lon_deg": -113.0667}        # 2703 m, see the coverage guide
VISITOR_CENTER = {"lat_deg": 37.2000, "lon_deg": -112.9867}  # the canyon floor
OUTSIDE = {"lat_deg": 37.6, "lon_deg": -113.0}              # north of the model


def planner(app, **options):
    """The test client, addressing the server as the page would on this machine."""
    return TestClient(app, base_url="http://127.0.0.1:8000", **options)


@pytest.fixture(scope="module")
def dem():
    return vtprop.TerrainSource(ZION)


@pytest.fixture(scope="module")
def client():
    with planner(create_app(ZION)) as c:
        yield c


def link_body(**changes):
    body = {"tx": SUMMIT, "rx": VISITOR_CENTER, "tx_height_agl_m": 30, "rx_height_agl_m": 2,
            "frequency_mhz": 450, "time_percent": [10, 50, 90], "location_percent": [50],
            "confidence_percent": [10, 50, 90]}
    body.update(changes)
    return body


def map_body(**changes):
    body = {"tx": SUMMIT, "tx_height_agl_m": 30, "rx_height_agl_m": 10, "frequency_mhz": 600,
            "quantity": "field", "power_value": 1, "power_unit": "kW", "power_reference": "erp",
            "threshold": 60, "radius_km": 4}
    body.update(changes)
    return body


def png(content):
    return imread(io.BytesIO(content), format="png")


# ---------------------------------------------------------------------------------------
# The model and its base map
# ---------------------------------------------------------------------------------------

def test_info_describes_the_model_and_the_limits(client):
    info = client.get("/api/info").json()
    # the extent of data/README.md, to its four decimals
    south, west, north, east = info["dem"]["bounds"]
    assert (round(south, 4), round(west, 4), round(north, 4), round(east, 4)) == \
        (37.1321, -113.2396, 37.5129, -112.8521)
    assert info["dem"]["geographic"] and info["dem"]["name"] == "zion-srtm3.tif"
    # elevations 1024 m to 2892 m (data/README.md), as the relief's bilinear samples see them
    low, high = info["elevation_range_m"]
    assert 1024 <= low < 1030 and 2880 < high <= 2892
    assert info["ranges"]["frequency_mhz"] == [20.0, 20000.0]
    assert info["limits"]["max_cells"] == Limits().max_cells


def test_relief_is_the_model_on_mercator_rows(client, dem):
    image = png(client.get("/api/relief.png").content)
    height, width = image.shape[:2]
    south, west, north, east = client.get("/api/info").json()["dem"]["bounds"]
    # square pixels on Web Mercator: the height over the width is the ratio of the spans
    y = lambda lat: math.log(math.tan(math.pi / 4 + math.radians(lat) / 2))  # noqa: E731
    assert height / width == pytest.approx((y(north) - y(south)) / math.radians(east - west),
                                           abs=2.0 / width)
    assert (image[..., 3] == 1).all()  # the model has an elevation everywhere
    # brightness follows elevation on the whole: the top tenth of the posts is brighter than
    # the bottom tenth (the colours run from green lowlands to white summits)
    rows = np.degrees(2 * np.arctan(np.exp(y(north) - (np.arange(height) + 0.5)
                                           * (y(north) - y(south)) / height)) - np.pi / 2)
    columns = west + (np.arange(width) + 0.5) * (east - west) / width
    lat, lon = np.meshgrid(rows, columns, indexing="ij")
    elevation = dem.elevation_m(lat, lon)
    brightness = image[..., :3].mean(axis=2)
    high = elevation > np.percentile(elevation, 90)
    low = elevation < np.percentile(elevation, 10)
    assert brightness[high].mean() > brightness[low].mean() + 0.1


@pytest.mark.parametrize("position, known", [(SUMMIT, True), (VISITOR_CENTER, True),
                                             (OUTSIDE, False)])
def test_elevation_is_the_models(client, dem, position, known):
    answer = client.get("/api/elevation", params=position).json()
    if known:
        assert answer["elevation_m"] == dem.elevation_m(position["lat_deg"], position["lon_deg"])
    else:
        assert answer["elevation_m"] is None


# ---------------------------------------------------------------------------------------
# Links
# ---------------------------------------------------------------------------------------

def test_link_numbers_are_the_packages(client, dem):
    answer = client.post("/api/link", json=link_body())
    assert answer.status_code == 200
    numbers = answer.json()
    expected = vtprop.predict_link_between(
        dem, SUMMIT["lat_deg"], SUMMIT["lon_deg"], VISITOR_CENTER["lat_deg"],
        VISITOR_CENTER["lon_deg"], 30, 2, system=vtprop.SystemParameters(frequency_mhz=450),
        variability=vtprop.Variability(mode="broadcast"), time_percent=[10, 50, 90],
        location_percent=[50], confidence_percent=[10, 50, 90])
    assert np.array_equal(np.asarray(numbers["loss_db"], dtype=np.float32),
                          expected.link.loss_db)
    assert numbers["distance_km"] == pytest.approx(float(expected.link.distance_km), rel=1e-7)
    assert numbers["path_type"] == expected.link.path_type.name.replace("_", " ")
    assert numbers["dominant_mode"] == expected.link.dominant_mode.name.replace("_", " ")
    assert numbers["warning"] == "out of range"  # delta h over a kilometre (docs/python.md)
    assert numbers["warning_text"] == expected.link.warning_text
    assert numbers["warning_causes"] == [
        {"code": cause["code"], "text": cause["text"], "level": cause["level"].name.replace("_", " ")}
        for cause in expected.link.warning_causes]
    assert numbers["warning_causes"]

    csv_text = client.get(numbers["downloads"]["profile.csv"]).text.splitlines()
    assert csv_text[0] == "distance_km,lat_deg,lon_deg,elevation_m"
    rows = np.array([[float(v) for v in line.split(",")] for line in csv_text[1:]])
    assert len(rows) == len(expected.profile)
    assert np.allclose(rows[:, 3], expected.profile.elevation_m, atol=0.05)
    assert rows[-1, 0] == pytest.approx(expected.profile.length_m / 1000, abs=1e-4)
    picture = client.get(numbers["downloads"]["profile.png"])
    assert picture.headers["content-type"] == "image/png"
    assert 'filename="profile.png"' in picture.headers["content-disposition"]
    assert png(picture.content).shape[1] > 500


BAD_LINKS = [
    ("frequency below the model", link_body(frequency_mhz=5), "frequency_mhz"),
    ("frequency not a number", link_body(frequency_mhz="fast"), "frequency_mhz"),
    ("antenna under half a metre", link_body(tx_height_agl_m=0.2), "tx_height_agl_m"),
    ("antenna over 3 km", link_body(rx_height_agl_m=3500), "rx_height_agl_m"),
    ("percentage of 100", link_body(time_percent=[50, 100]), "time_percent.1"),
    ("no levels", link_body(confidence_percent=[]), "confidence_percent"),
    ("too many levels", link_body(location_percent=[10, 20, 30, 40, 50, 60]),
     "location_percent"),
    ("latitude past the pole", link_body(rx={"lat_deg": 91, "lon_deg": 0}), "rx.lat_deg"),
    ("no receiver", {k: v for k, v in link_body().items() if k != "rx"}, "rx"),
    ("a field the API does not know", link_body(dem="/etc/passwd"), "dem"),
    ("unknown polarization", link_body(polarization="circular"), "polarization"),
    # numbers are JSON numbers: no string, boolean or null is converted
    ("frequency as a string", link_body(frequency_mhz="450"), "frequency_mhz"),
    ("height as a boolean", link_body(tx_height_agl_m=True), "tx_height_agl_m"),
    ("latitude as a string", link_body(tx={"lat_deg": "37.4", "lon_deg": -113.0}),
     "tx.lat_deg"),
    ("level as a string", link_body(time_percent=["50"]), "time_percent.0"),
    ("frequency past any float", link_body(frequency_mhz=10 ** 400), "frequency_mhz"),
    ("receiver off the model", link_body(rx=OUTSIDE), "outside the elevation model"),
    ("transmitter off the model", link_body(tx=OUTSIDE), "transmitter"),
]


@pytest.mark.parametrize("body, named", [case[1:] for case in BAD_LINKS],
                         ids=[case[0] for case in BAD_LINKS])
def test_bad_link_requests_are_refused_with_a_message(client, body, named):
    answer = client.post("/api/link", json=body)
    assert answer.status_code == 422
    assert named in answer.json()["error"]
    assert "Traceback" not in answer.text


@pytest.mark.parametrize("content, message", [
    (b"{", "not JSON"),
    (b'{"tx": {"lat_deg": NaN, "lon_deg": 0}}', "tx.lat_deg"),
    (b"[1, 2]", "value is not a valid dict"),
])
def test_malformed_bodies_are_refused(client, content, message):
    answer = client.post("/api/link", content=content,
                         headers={"content-type": "application/json"})
    assert answer.status_code == 422 and message in answer.json()["error"]


@pytest.mark.parametrize("path, limit", [("/api/link", Limits().max_link_body_bytes),
                                         ("/api/coverage", Limits().max_map_body_bytes),
                                         ("/api/sites/read", Limits().max_sites_body_bytes),
                                         ("/api/sites/csv", Limits().max_sites_body_bytes),
                                         ("/api/network", Limits().max_sites_body_bytes),
                                         ("/api/select", Limits().max_sites_body_bytes),
                                         ("/api/mesh", Limits().max_sites_body_bytes),
                                         ("/api/receiver", Limits().max_sites_body_bytes),
                                         ("/api/sites/colours", Limits().max_sites_body_bytes)])
def test_bodies_over_the_limit_are_refused_with_or_without_a_length(client, path, limit):
    big = b'{"padding": "' + b"x" * limit + b'"}'
    announced = client.post(path, content=big, headers={"content-type": "application/json"})
    chunked = client.post(path, content=iter([big[:1000], big[1000:]]),
                          headers={"content-type": "application/json"})
    for answer in (announced, chunked):
        assert answer.status_code == 413
        assert str(limit) in answer.json()["error"]


@pytest.mark.parametrize("path", [
    "/api/link/0123456789abcdef/profile.png",       # a result that does not exist
    "/api/link/{key}/app.py",                        # a name that is not one of its files
    "/api/link/{key}/..%2F..%2F..%2Fetc%2Fpasswd",   # nor a path
    "/static/..%2Fapp.py",
    "/leaflet/..%2F..%2F..%2F..%2Fetc%2Fpasswd",
])
def test_no_request_reads_a_file_by_name(client, path):
    key = client.post("/api/link", json=link_body()).json()["id"]
    answer = client.get(path.format(key=key))
    assert answer.status_code == 404
    assert "root:" not in answer.text


@pytest.mark.parametrize("failure, status, message", [
    # the library's own errors name what is wrong
    (vtprop.Error("frequency_mhz: 5 is outside the model's range"), 422,
     "frequency_mhz: 5 is outside the model's range"),
    # anything else is the one internal error, whatever its kind
    (ValueError("cannot reshape array of size 3 into shape (7,)"), 500, None),
    (RuntimeError("secret detail in /some/server/path"), 500, None),
], ids=["library error", "other ValueError", "RuntimeError"])
def test_only_the_librarys_errors_reach_the_user(monkeypatch, failure, status, message):
    def fails(terrain, request):
        raise failure
    monkeypatch.setattr(web_app, "_compute_link", fails)  # in this process: links on threads
    with planner(create_app(ZION, Limits(link_processes=False)),
                 raise_server_exceptions=False) as c:
        answer = c.post("/api/link", json=link_body())
    assert answer.status_code == status
    assert answer.json() == {"error": message or
                             "internal error (the server's log has the details)"}


@pytest.mark.parametrize("method, path, status, allow", [
    ("GET", "/no/such/page", 404, None),
    ("GET", "/api/nothing", 404, None),
    ("GET", "/static/missing.js", 404, None),
    ("POST", "/api/info", 405, "GET"),
    ("GET", "/api/link", 405, "POST"),
    ("DELETE", "/api/coverage", 405, "POST"),
])
def test_unknown_pages_and_methods_answer_in_the_apis_form(client, method, path, status,
                                                           allow):
    answer = client.request(method, path)
    assert answer.status_code == status
    assert set(answer.json()) == {"error"} and path in answer.json()["error"]
    if allow:
        assert answer.headers["allow"] == allow


# ---------------------------------------------------------------------------------------
# The link budget of a site's link
# ---------------------------------------------------------------------------------------

DATA = pathlib.Path(__file__).parent / "data"
SECTOR = {"kind": "sector", "gain_dbi": 15, "h_beamwidth_deg": 65, "v_beamwidth_deg": 7,
          "front_to_back_db": 25, "side_lobe_level_db": 20, "electrical_tilt_deg": 2}
SECTOR_DESCRIPTION = ("sector:gain_dbi=15,h_beamwidth_deg=65,v_beamwidth_deg=7,front_to_back_db=25,"
               "side_lobe_level_db=20,electrical_tilt_deg=2")


def budget_body(**changes):
    return link_body(**{"power_value": 50, "power_unit": "W", "power_reference": "erp",
                        "tx_line_loss_db": 1.5, "tx_azimuth_deg": 150, "tx_mech_tilt_deg": 3,
                        "rx_gain_dbi": 2, "rx_line_loss_db": 0.5, "rx_sensitivity_dbm": -110,
                        **changes})


@pytest.mark.parametrize("antenna, package_antenna", [
    (SECTOR, SECTOR_DESCRIPTION),
    ({"kind": "omni", "gain_dbi": 6}, "omni:gain_dbi=6"),
    # a pattern file read in the page and sent as its text
    ({"kind": "file", "name": "panel.txt", "text": (DATA / "panel.txt").read_text()},
     str(DATA / "panel.txt")),
], ids=["sector", "omni", "pattern file"])
def test_a_sites_link_budget_is_the_packages(client, dem, antenna, package_antenna):
    answer = client.post("/api/link", json=budget_body(tx_antenna=antenna))
    assert answer.status_code == 200, answer.text
    budget = answer.json()["budget"]
    expected = vtprop.predict_link_between(
        dem, SUMMIT["lat_deg"], SUMMIT["lon_deg"], VISITOR_CENTER["lat_deg"],
        VISITOR_CENTER["lon_deg"], 30, 2, system=vtprop.SystemParameters(frequency_mhz=450),
        variability=vtprop.Variability(mode="broadcast"), time_percent=[10, 50, 90],
        location_percent=[50], confidence_percent=[10, 50, 90],
        budget=vtprop.LinkBudget(
            tx_antenna=vtprop.Antenna(package_antenna), tx_azimuth_deg=150, tx_mech_tilt_deg=3,
            rx_antenna="omni:gain_dbi=2", power="50 W", power_reference="erp",
            tx_line_loss_db=1.5, rx_line_loss_db=0.5, rx_sensitivity_dbm=-110,
            availability=True, fresnel=True)).link.budget
    for name in ("rx_power_dbm", "field_dbuv_m", "margin_db", "availability_percent"):
        shown = np.asarray(budget[name], dtype=float)
        assert np.array_equal(np.isnan(shown), np.isnan(getattr(expected, name))), name
        assert np.allclose(shown[np.isfinite(shown)],
                           getattr(expected, name)[np.isfinite(shown)], atol=1e-4), name
    for name in ("tx_gain_toward_rx_dbi", "tx_azimuth_to_rx_deg", "fresnel_clearance_ratio",
                 "fresnel_worst_km"):
        assert budget[name] == pytest.approx(float(getattr(expected, name)), abs=1e-4), name
    assert budget["availability_limit"] == expected.availability_limit.tolist()


def test_a_link_without_a_power_has_no_budget(client):
    assert client.post("/api/link", json=link_body()).json()["budget"] is None


BAD_BUDGETS = [
    ("power as a string", budget_body(power_value="50"), "power_value"),
    ("power out of its unit's range", budget_body(power_value=90, power_unit="dBW"),
     "outside -60 to 70 dBW"),
    ("unknown reference", budget_body(power_reference="tpo"), "power_reference"),
    ("negative line loss", budget_body(tx_line_loss_db=-1), "tx_line_loss_db"),
    ("azimuth past a turn", budget_body(tx_azimuth_deg=400), "tx_azimuth_deg"),
    ("tilt past the vertical", budget_body(tx_mech_tilt_deg=-95), "tx_mech_tilt_deg"),
    ("sensitivity as a boolean", budget_body(rx_sensitivity_dbm=True), "rx_sensitivity_dbm"),
    ("unknown antenna kind", budget_body(tx_antenna={"kind": "yagi"}), "tx_antenna"),
    ("sector without beamwidth", budget_body(tx_antenna={"kind": "sector", "gain_dbi": 15}),
     "tx_antenna.h_beamwidth_deg"),
    ("beamwidth of zero", budget_body(tx_antenna={**SECTOR, "h_beamwidth_deg": 0}),
     "tx_antenna.h_beamwidth_deg"),
    ("a field of another kind", budget_body(tx_antenna={"kind": "omni", "h_beamwidth_deg": 5}),
     "tx_antenna.h_beamwidth_deg"),
    ("a file's path instead of its text",
     budget_body(tx_antenna={"kind": "file", "name": "p", "path": "/etc/passwd"}),
     "tx_antenna.path"),
    ("a pattern file not read", budget_body(tx_antenna={"kind": "file", "name": "panel.txt"}),
     "tx_antenna: the pattern file 'panel.txt' has not been read"),
    ("a pattern file too long", budget_body(tx_antenna={"kind": "file", "name": "big.txt",
                                                        "text": "x" * 140_000}),
     "tx_antenna.text"),
]


@pytest.mark.parametrize("body, named", [case[1:] for case in BAD_BUDGETS],
                         ids=[case[0] for case in BAD_BUDGETS])
def test_bad_budgets_are_refused_naming_the_field(client, body, named):
    answer = client.post("/api/link", json=body)
    assert answer.status_code == 422
    assert named in answer.json()["error"]


@pytest.mark.parametrize("antenna, message", [
    # the package's own checks: a broken file names itself and its line
    ({"kind": "file", "name": "broken.txt", "text": (DATA / "broken_pattern.txt").read_text()},
     'broken.txt: line 5: not a number: "ten"'),
    ({"kind": "file", "name": "junk.bin", "text": "\u0001\u0002 junk " * 1000}, "junk.bin"),
    ({**SECTOR, "side_lobe_level_db": 30}, "side_lobe_level_db"),
], ids=["broken pattern file", "junk", "side lobes above the front to back"])
def test_antennas_the_package_refuses_are_422(client, antenna, message):
    answer = client.post("/api/link", json=budget_body(tx_antenna=antenna))
    assert answer.status_code == 422
    assert message in answer.json()["error"]


def test_a_margin_map_reads_the_antenna_toward_every_cell(client, dem):
    body = map_body(quantity="margin", threshold=0, radius_km=2, tx_antenna=SECTOR,
                    tx_azimuth_deg=90.0, tx_mech_tilt_deg=2, rx_sensitivity_dbm=-100.0)
    answer = client.post("/api/coverage", json=body)
    assert answer.status_code == 200, answer.text
    numbers = answer.json()
    expected = vtprop.coverage_map(
        dem, SUMMIT["lat_deg"], SUMMIT["lon_deg"], tx_height_agl_m=30, rx_height_agl_m=10,
        system=vtprop.SystemParameters(frequency_mhz=600), quantity="margin", power="1kW",
        power_reference="erp", tx_antenna=SECTOR_DESCRIPTION, tx_azimuth_deg=90.0,
        tx_mech_tilt_deg=2, rx_sensitivity_dbm=-100.0, threshold=0, radius_m=2000,
        variability=vtprop.Variability(mode="broadcast"))
    assert numbers["summary"]["covered_cells"] == expected.summary["covered_cells"]
    assert numbers["grid"] == list(expected.grid) and numbers["unit"] == "dB"
    # a map needs the sensitivity for its margin, and a pattern file's text once read
    for changes, named in [({}, "rx_sensitivity_dbm"),
                           ({"tx_antenna": {"kind": "file", "name": "panel.txt"}},
                            "has not been read")]:
        refused = client.post("/api/coverage", json=map_body(
            **{**{"quantity": "margin", "rx_sensitivity_dbm": None}, **changes,
               **({"rx_sensitivity_dbm": -100} if changes else {})}))
        assert refused.status_code == 422 and named in refused.json()["error"]


# ---------------------------------------------------------------------------------------
# Site files
# ---------------------------------------------------------------------------------------

SITE_FILE = """site_id,lat_deg,lon_deg,tx_height_agl_m,frequency_mhz,power,power_reference,channel,enabled,tx_antenna,tx_azimuth_deg
Summit,37.4175,-113.0667,30,450,50W,erp,A,true,"sector:gain_dbi=15,h_beamwidth_deg=65,v_beamwidth_deg=7",150
Lava Point,37.3839,-113.0330,20,450,47 dBm,eirp,A,no,omni:gain_dbi=2,
Canyon,37.2000,-112.9867,,,1kW,,B,,panel.txt,
"""


def test_a_site_file_is_read_and_written_back(client):
    read = client.post("/api/sites/read", json={"name": "zion.csv", "text": SITE_FILE})
    assert read.status_code == 200, read.text
    sites = read.json()["sites"]
    assert [s["site_id"] for s in sites] == ["Summit", "Lava Point", "Canyon"]
    summit, lava, canyon = sites
    assert summit["tx_antenna"] == {**SECTOR, "electrical_tilt_deg": 0}
    assert (summit["tx_azimuth_deg"], summit["power_value"], summit["power_unit"]) == (150, 50, "W")
    assert (lava["enabled"], lava["power_value"], lava["power_unit"], lava["power_reference"]) == \
        (False, 47, "dBm", "eirp")
    # empty fields take the defaults; a pattern file is named, for the page to read
    assert (canyon["tx_height_agl_m"], canyon["frequency_mhz"], canyon["enabled"]) == (30, 600, True)
    assert canyon["tx_antenna"] == {"kind": "file", "name": "panel.txt", "text": None}

    written = client.post("/api/sites/csv", json={"sites": sites})
    assert written.status_code == 200
    assert written.headers["content-type"].startswith("text/csv")
    assert 'filename="sites.csv"' in written.headers["content-disposition"]
    again = client.post("/api/sites/read", json={"text": written.text}).json()["sites"]
    assert again == sites


@pytest.mark.parametrize("text, problems", [
    ("site_id,lat_deg\nA,37.4\n", ["the header lacks lon_deg"]),
    ("site_id,lat_deg,lon_deg,dem\nA,37.4,-113,/etc/passwd\n",
     ["has columns the planner does not read: dem"]),
    ("site_id,lat_deg,lon_deg\n", ["the file has no site"]),
    ("site_id,lat_deg,lon_deg,power,enabled,tx_antenna\n"
     "A,91,-113,5,maybe,omni:tilt=3\n"
     "B,x,-113,5W,,\n"
     "B,37.3,-113,5W,,\n"
     "B,37.3,-113.1,5W,,\n"
     "C,37.3,-113,5W,,,surplus\n"
     "D,37.3,-113,900dBW,,\n",
     ["row 1 (line 2), column power: a number and a unit",
      "row 1 (line 2), column enabled: true or false",
      "row 1 (line 2), column tx_antenna: 'tilt' is not a parameter of the omni antenna",
      "row 2 (line 3), column lat_deg: not a number: 'x'",
      "row 4 (line 5), column site_id: 'B' is given twice",
      "row 5 (line 6): more fields than the header's 6",
      "row 6 (line 7), column power: outside -60 to 70 dBW"]),
    ("site_id,lat_deg,lon_deg\nA\x00b,37.4,-113\n", ["row 1 (line 2), column site_id"]),
], ids=["no longitude", "unknown column", "no site", "every bad row listed", "control character"])
def test_bad_site_files_list_every_bad_row(client, text, problems):
    answer = client.post("/api/sites/read", json={"name": "sites.csv", "text": text})
    assert answer.status_code == 422
    message = answer.json()["error"]
    assert message.startswith("sites.csv: ")
    for problem in problems:
        assert problem in message


@pytest.mark.parametrize("body, named", [
    ({"sites": []}, "sites"),
    ({"sites": [{"site_id": "A", "lat_deg": 37.4}]}, "sites.0.lon_deg"),
    ({"sites": [{"site_id": "A", "lat_deg": 37.4, "lon_deg": -113, "enabled": "yes"}]},
     "sites.0.enabled"),
    ({"sites": [{"site_id": "", "lat_deg": 37.4, "lon_deg": -113}]}, "sites.0.site_id"),
    ({"text": "site_id,lat_deg,lon_deg\n"}, "sites"),
], ids=["no sites", "no longitude", "enabled as a string", "empty name", "a text"])
@pytest.mark.parametrize("path", ["/api/sites/csv", "/api/sites/colours"])
def test_bad_site_lists_are_refused_naming_the_field(client, body, named, path):
    if path.endswith("colours") and not hasattr(vtprop, "network_map"):
        pytest.skip("the package is built without networks")
    answer = client.post(path, json=body)
    assert answer.status_code == 422 and named in answer.json()["error"]


# ---------------------------------------------------------------------------------------
# Networks
# ---------------------------------------------------------------------------------------

needs_network = pytest.mark.skipif(not hasattr(vtprop, "network_map"),
                                   reason="the package is built without networks")
THREE_SITES = [
    {"site_id": "Summit", **SUMMIT, "frequency_mhz": 450, "power_value": 50, "power_unit": "W",
     "channel": "A"},
    {"site_id": "Lava Point", "lat_deg": 37.3839, "lon_deg": -113.0330, "frequency_mhz": 450,
     "power_value": 20, "power_unit": "W", "channel": "A", "tx_antenna": SECTOR,
     "tx_azimuth_deg": 200},
    {"site_id": "Canyon", **VISITOR_CENTER, "frequency_mhz": 450, "power_value": 50,
     "power_unit": "W", "channel": "B", "enabled": False},
]


def network_body(**changes):
    body = {"sites": THREE_SITES, "quantity": "field", "threshold": 40, "radius_km": 4,
            "noise_floor_dbm": -110}
    body.update(changes)
    return body


def geotiff_bands(content, folder):
    from osgeo import gdal
    path = folder / "bands.tif"
    path.write_bytes(content)
    raster = gdal.Open(str(path))
    bands = {}
    for k in range(1, raster.RasterCount + 1):
        band = raster.GetRasterBand(k)
        values = band.ReadAsArray().astype(float)
        values[values == band.GetNoDataValue()] = np.nan
        bands[band.GetDescription()] = values
    return bands


@needs_network
def test_a_network_is_the_packages(client, dem, tmp_path):
    answer = client.post("/api/network", json=network_body())
    assert answer.status_code == 200, answer.text
    result = answer.json()
    rows = [web_sites.Site(**site) for site in THREE_SITES]
    site_file = tmp_path / "sites.csv"
    site_file.write_text(web_sites.write_csv(rows))
    options = dict(quantity="field", threshold=40, radius_m=4000, noise_floor_dbm=-110,
                   rx_height_agl_m=10, variability=vtprop.Variability(mode="broadcast"))
    expected = vtprop.network_map(dem, site_file, **options)
    assert result["grid"] == list(expected.grid)
    assert [{k: v for k, v in s.items() if k != "colour"} for s in result["sites"]] == \
        expected.sites
    assert [s["colour"] for s in result["sites"]] == vtprop.network.site_colours(site_file,
                                                                                  **options)
    # every band of the network's GeoTIFF, cell by cell
    shown = geotiff_bands(client.get(result["downloads"]["network.tif"]).content, tmp_path)
    for name, band in expected.bands.items():
        assert np.array_equal(shown[name], band, equal_nan=True), name
    assert set(result["layers"]) == {"best_server", "overlap", "c_over_i", "sinr"}
    for layer in result["layers"].values():
        assert png(client.get(layer["overlay"]).content).shape[1] > 100
        assert png(client.get(layer["legend"]).content).size > 0
    # the edge is drawn where covered cells meet the others
    edge = png(client.get(result["edge"]).content)
    assert 0 < edge[..., 3].mean() < 0.2
    # with a noise floor every served cell has a SINR, C/I only where an interferer reaches
    assert result["sinr_db"]["cells"] > result["c_over_i_db"]["cells"] > 0
    assert {"network.tif", "network.kml", "network-sites.csv"} <= set(result["downloads"])


@needs_network
@pytest.mark.parametrize("noise_floor_dbm, layers", [
    (-110, {"best_server", "overlap", "c_over_i", "sinr"}),
    (None, {"best_server", "overlap", "c_over_i"}),
], ids=["with a noise floor", "without"])
def test_a_networks_layers_are_served_by_name(client, noise_floor_dbm, layers):
    result = client.post("/api/network", json=network_body(noise_floor_dbm=noise_floor_dbm)).json()
    key = result["id"]
    assert set(result["layers"]) == layers
    # each layer of the page's scheme by its name, served where the network has it
    for layer, stem in web_app.NETWORK_LAYERS.items():
        names = {"overlay": f"{layer}-overlay.png", "legend": f"network-{stem}-legend.png"}
        if layer in layers:
            assert result["layers"][layer] == {kind: f"/api/network/{key}/{name}"
                                               for kind, name in names.items()}
        for name in names.values():
            answer = client.get(f"/api/network/{key}/{name}")
            assert answer.status_code == (200 if layer in layers else 404), name
            if layer in layers:
                assert answer.headers["content-type"] == "image/png"
        assert (f"network-{stem}-preview.png" in result["downloads"]) == (layer in layers)
    # the SINR is its own picture, not the C/I's
    if "sinr" in layers:
        sinr, c_over_i = (png(client.get(result["layers"][name]["overlay"]).content)
                          for name in ("sinr", "c_over_i"))
        assert np.count_nonzero(sinr[..., 3]) > np.count_nonzero(c_over_i[..., 3]) > 0
    # names that are no layer's file
    for name in ("snr-overlay.png", "sinr_db-overlay.png", "SINR-overlay.png", "sinr-legend.png",
                 "network-sinr-legend.PNG", "..%2Fnetwork-sinr-legend.png"):
        assert client.get(f"/api/network/{key}/{name}").status_code == 404, name


@needs_network
def test_site_colours_are_the_networks_before_any_network(client):
    answer = client.post("/api/sites/colours", json={"sites": THREE_SITES})
    assert answer.status_code == 200
    network = client.post("/api/network", json=network_body()).json()
    assert answer.json()["colours"] == [site["colour"] for site in network["sites"]]


BAD_NETWORKS = [
    ("no enabled site", network_body(sites=[{**THREE_SITES[2]}]), "no site is enabled"),
    ("no sites", network_body(sites=[]), "sites"),
    ("a name given twice", network_body(sites=[THREE_SITES[0], THREE_SITES[0]]), "given twice"),
    ("a site off the model", network_body(sites=[{**THREE_SITES[0], **OUTSIDE}]),
     "outside the elevation model"),
    ("a power out of range", network_body(sites=[{**THREE_SITES[0], "power_value": 200,
                                                  "power_unit": "dBW"}]),
     "sites.0.power_value"),
    ("a pattern file not read", network_body(sites=[{**THREE_SITES[0], "tx_antenna": {
        "kind": "file", "name": "panel.txt"}}]), "has not been read"),
    ("noise floor as a string", network_body(noise_floor_dbm="-110"), "noise_floor_dbm"),
    ("levels as lists", network_body(time_percent=[50]), "time_percent"),
    ("radius over the limit", network_body(radius_km=80), "limit of 50 km"),
    ("radius under a pixel", network_body(radius_km=0.01), "under one pixel"),
    ("a field of a map", network_body(tx=SUMMIT), "tx"),
]


@needs_network
@pytest.mark.parametrize("body, named", [case[1:] for case in BAD_NETWORKS],
                         ids=[case[0] for case in BAD_NETWORKS])
def test_bad_networks_are_refused_naming_the_field(client, body, named):
    answer = client.post("/api/network", json=body)
    assert answer.status_code == 422
    assert named in answer.json()["error"]


@needs_network
def test_a_network_over_the_cell_limit_is_refused_before_any_work(monkeypatch):
    monkeypatch.setattr(web_app, "_compute_network", lambda *args: pytest.fail("computed"))
    with planner(create_app(ZION, Limits(max_network_cells=1000))) as c:
        answer = c.post("/api/network", json=network_body())
    assert answer.status_code == 422
    assert "over this server's limit of 1000" in answer.json()["error"]


@needs_network
def test_every_site_at_a_receiver_is_the_packages(client, dem, tmp_path):
    rx = {"lat_deg": 37.40, "lon_deg": -113.05}
    sites = [{**site, "enabled": True} for site in THREE_SITES]
    answer = client.post("/api/receiver", json=network_body(sites=sites, rx=rx))
    assert answer.status_code == 200, answer.text
    shown = answer.json()["sites"]
    (tmp_path / "sites.csv").write_text(web_sites.write_csv([web_sites.Site(**s) for s in sites]))
    expected = vtprop.network.receiver(dem, tmp_path / "sites.csv", rx["lat_deg"], rx["lon_deg"],
                                       quantity="field", threshold=40, radius_m=4000,
                                       noise_floor_dbm=-110, rx_height_agl_m=10,
                                       variability=vtprop.Variability(mode="broadcast"))
    assert shown == sorted(expected, key=lambda row: row["rank"])  # strongest first
    assert [row["rank"] for row in shown] == [1, 2, 3] and shown[0]["best"]
    values = [row["value"] for row in shown]
    assert values == sorted(values, reverse=True)
    # Canyon is alone on its channel: no C/I; the two on channel A are each other's
    assert {row["site_id"]: row["c_over_i_db"] is None for row in shown} == {
        "Summit": False, "Lava Point": False, "Canyon": True}


@needs_network
@pytest.mark.parametrize("body, named", [
    (network_body(), "rx"),
    (network_body(rx=OUTSIDE), "outside the elevation model"),
    (network_body(rx=SUMMIT, sites=[THREE_SITES[2]]), "no site is enabled"),
], ids=["no receiver", "receiver off the model", "no enabled site"])
def test_bad_receivers_are_refused(client, body, named):
    answer = client.post("/api/receiver", json=body)
    assert answer.status_code == 422 and named in answer.json()["error"]


@needs_network
def test_the_links_between_sites_are_vtprop_meshs(client, dem, tmp_path):
    answer = client.post("/api/mesh", json={"sites": THREE_SITES, "rx_sensitivity_dbm": -110})
    assert answer.status_code == 200, answer.text
    links = answer.json()["links"]
    given = [web_sites.Site(**{**site, "rx_sensitivity_dbm": -110}) for site in THREE_SITES]
    (tmp_path / "sites.csv").write_text(web_sites.write_csv(given))
    expected = vtprop.network.mesh(dem, tmp_path / "sites.csv",
                                   variability=vtprop.Variability(mode="broadcast"))
    assert links == expected
    # the two enabled sites, both ways, coloured by margin
    assert [(l["tx_site_id"], l["rx_site_id"]) for l in links] == [
        ("Summit", "Lava Point"), ("Lava Point", "Summit")]
    assert all(l["margin_db"] is not None and l["colour"].startswith("#") for l in links)


@needs_network
@pytest.mark.parametrize("body, named", [
    ({"sites": THREE_SITES[:1]}, "sites"),
    ({"sites": [THREE_SITES[0], THREE_SITES[2]]}, "two enabled sites"),
    ({"sites": [THREE_SITES[0], THREE_SITES[0]]}, "given twice"),
    ({"sites": [THREE_SITES[0], {**THREE_SITES[1], **OUTSIDE}]}, "outside the elevation model"),
    ({"sites": THREE_SITES, "rx_sensitivity_dbm": "-110"}, "rx_sensitivity_dbm"),
], ids=["one site", "one enabled", "a name twice", "a site off the model", "sensitivity as text"])
def test_bad_meshes_are_refused_naming_the_field(client, body, named):
    answer = client.post("/api/mesh", json=body)
    assert answer.status_code == 422
    assert named in answer.json()["error"]


def selection_body(**changes):
    body = {"area": [{"lat_deg": 37.25, "lon_deg": -113.10}, {"lat_deg": 37.40, "lon_deg": -112.95}],
            "step_km": 4, "k": 2, "highest_point": True,
            "template": {"site_id": "template", "lat_deg": 0, "lon_deg": 0, "frequency_mhz": 450,
                         "power_value": 50, "power_unit": "W"},
            "existing": [THREE_SITES[0]], "quantity": "field", "threshold": 40, "radius_km": 4}
    body.update(changes)
    return body


def finished(client, job):
    deadline = time.monotonic() + 120
    while True:
        status = client.get(job["status"]).json()
        if status["state"] in ("done", "failed", "cancelled"):
            return status
        assert time.monotonic() < deadline, status
        time.sleep(0.1)


@needs_network
def test_a_site_selection_is_the_packages(client, dem, tmp_path):
    answer = client.post("/api/select", json=selection_body())
    assert answer.status_code == 200, answer.text
    status = finished(client, answer.json())
    assert status["state"] == "done", status
    result = status["result"]
    # the same candidates and choice through the package
    points = vtprop.network.grid_candidates(dem, step_m=4000, box=(-113.10, 37.25, -112.95, 37.40),
                                            highest_point=True)
    assert result["candidates"] == [list(p) for p in points]
    template = web_sites.Site(**selection_body()["template"]).dict()
    candidates = [web_sites.Site(**{**template, "site_id": f"candidate {i + 1}",
                                    "lat_deg": lat, "lon_deg": lon}) for i, (lat, lon) in enumerate(points)]
    (tmp_path / "candidates.csv").write_text(web_sites.write_csv(candidates))
    (tmp_path / "existing.csv").write_text(web_sites.write_csv([web_sites.Site(**THREE_SITES[0])]))
    expected = vtprop.select_sites(
        dem, tmp_path / "candidates.csv", k=2, existing=tmp_path / "existing.csv",
        quantity="field", threshold=40, radius_m=4000, rx_height_agl_m=10,
        variability=vtprop.Variability(mode="broadcast"))
    assert [s["site_id"] for s in result["steps"]] == [s["site_id"] for s in expected.steps]
    assert [s["rank"] for s in result["steps"]] == [1, 2]
    assert [s["cumulative_share"] for s in result["steps"]] == \
        [s["cumulative_share"] for s in expected.steps]
    assert result["share"] == expected.share
    # the enabled site covers a share before any new one, the plot's first point
    assert result["existing_share"] == expected.existing_share
    assert 0 < result["existing_share"] < result["steps"][0]["cumulative_share"]
    assert status["done"] == status["total"] == len(points) + 1


@needs_network
def test_a_site_selection_is_cancelled_between_sites(client, monkeypatch):
    started, release = threading.Event(), threading.Event()
    real = web_app._compute_selection

    def held(terrain, request, options, limits, job):
        real_progress = job.progress

        def progress(done, total):
            started.set()
            assert release.wait(60)
            real_progress(done, total)
        job.progress = progress
        return real(terrain, request, options, limits, job)
    monkeypatch.setattr(web_app, "_compute_selection", held)
    job = client.post("/api/select", json=selection_body()).json()
    assert started.wait(60)
    cancelled = client.post("/api/select/cancel", json={"id": job["id"]})
    assert cancelled.status_code == 200
    release.set()
    assert finished(client, job)["state"] == "cancelled"
    unknown = client.post("/api/select/cancel", json={"id": "0123456789abcdef"})
    assert unknown.status_code == 404
    assert client.post("/api/select/cancel", json={"id": "../etc"}).status_code == 422


BAD_SELECTIONS = [
    ("one corner", selection_body(area=[SUMMIT]), "area"),
    ("no threshold", {k: v for k, v in selection_body().items() if k != "threshold"}, "threshold"),
    ("k of zero", selection_body(k=0), "k"),
    ("k with a fraction", selection_body(k=2.5), "k"),
    ("a step as a string", selection_body(step_km="2"), "step_km"),
    ("highest point as a number", selection_body(highest_point=1), "highest_point"),
    ("a template without a name", selection_body(template={"lat_deg": 0, "lon_deg": 0}),
     "template.site_id"),
    ("radius over the limit", selection_body(radius_km=80), "radius_km"),
]


@needs_network
@pytest.mark.parametrize("body, named", [case[1:] for case in BAD_SELECTIONS],
                         ids=[case[0] for case in BAD_SELECTIONS])
def test_bad_selections_are_refused_naming_the_field(client, body, named):
    answer = client.post("/api/select", json=body)
    assert answer.status_code == 422
    assert named in answer.json()["error"]


@needs_network
@pytest.mark.parametrize("changes, message", [
    ({"step_km": 0.05}, "over this server's limit of 400"),
    ({"area": [{"lat_deg": 37.60, "lon_deg": -113.0}, {"lat_deg": 37.65, "lon_deg": -112.9}]},
     "no candidate"),
], ids=["too many candidates", "an area off the model"])
def test_selections_without_candidates_to_choose_fail_with_a_reason(client, changes, message):
    status = finished(client, client.post("/api/select", json=selection_body(**changes)).json())
    assert status["state"] == "failed" and message in status["error"]


# ---------------------------------------------------------------------------------------
# Who may ask: the name the server is addressed by, the site a request comes from
# ---------------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def named():
    """A server that may also be addressed as planner.example.org and fd00::5, reached
    over https (as behind a proxy that ends TLS)."""
    app = create_app(ZION, allowed_hosts=["planner.example.org", "[fd00::5]"])
    with TestClient(app, base_url="https://127.0.0.1:8000") as c:
        yield c


@pytest.mark.parametrize("host, served", [
    ("127.0.0.1:8000", True), ("localhost", True), ("[::1]:8000", True),
    ("LocalHost:8000", True), ("Planner.Example.ORG", True), ("[fd00:0::5]:80", True),
    ("evil.example", False), ("evil.example:8000", False), ("127.0.0.1.evil.example", False),
    ("planner.example.org.evil.example", False), ("[::1", False), ("::1:8000", False),
    ("[::2]:8000", False), ("", False), ("localhost:99999", False), ("*", False),
])
def test_the_host_check_holds_on_any_address(named, host, served):
    answer = named.get("/api/info", headers={"Host": host})
    assert answer.status_code == (200 if served else 400)
    if not served:
        assert "--allow-host" in answer.json()["error"]


OWN = "http://127.0.0.1:8000"


@pytest.mark.parametrize("headers, status", [
    ({}, 200),
    ({"Origin": OWN, "Sec-Fetch-Site": "same-origin"}, 200),
    ({"Origin": "http://localhost:8000"}, 200),          # an allowed name, the same port
    ({"Sec-Fetch-Site": "none"}, 200),                     # typed by the user
    ({"Content-Type": "application/json; charset=utf-8"}, 200),
    ({"Content-Type": ""}, 415),                           # a no-cors fetch's plain body
    ({"Content-Type": "text/plain"}, 415),
    ({"Content-Type": "application/x-www-form-urlencoded"}, 415),
    ({"Origin": "http://evil.example"}, 403),
    ({"Origin": "http://evil.example", "Content-Type": ""}, 403),
    ({"Origin": "null"}, 403),                             # a sandboxed or file page
    ({"Origin": "http://127.0.0.1:9000"}, 403),            # another port of this machine
    ({"Origin": "https://127.0.0.1:8000"}, 403),           # another scheme
    ({"Origin": "http://127.0.0.1"}, 403),                 # port 80
    ({"Origin": "http://127.0.0.1:8000/page"}, 403),       # not an origin
    ({"Sec-Fetch-Site": "cross-site"}, 403),
    ({"Sec-Fetch-Site": "same-site"}, 403),               # another port of this machine
], ids=lambda v: str(v) if not isinstance(v, dict) else
             ",".join(f"{k}={x!r}" for k, x in v.items()) or "plain")
def test_a_page_of_another_site_cannot_compute(client, headers, status):
    headers = {"Content-Type": "application/json", **headers}
    answer = client.post("/api/link", content=json.dumps(link_body()), headers=headers)
    assert answer.status_code == status, answer.text


@pytest.mark.parametrize("path, body", [
    ("/api/sites/read", {"text": SITE_FILE}),
    ("/api/sites/csv", {"sites": [{"site_id": "A", "lat_deg": 37.4, "lon_deg": -113.0}]}),
])
@pytest.mark.parametrize("headers, status", [
    ({"Content-Type": "application/json"}, 200),
    ({"Content-Type": "text/plain"}, 415),
    ({"Content-Type": "application/json", "Origin": "http://127.0.0.1:9000"}, 403),
    ({"Content-Type": "application/json", "Sec-Fetch-Site": "cross-site"}, 403),
], ids=["own page", "plain text", "another port", "another site"])
def test_the_site_endpoints_are_guarded_as_the_others(client, path, body, headers, status):
    answer = client.post(path, content=json.dumps(body), headers=headers)
    assert answer.status_code == status, answer.text


@pytest.mark.parametrize("origin, status", [
    ("https://planner.example.org", 200),
    ("https://Planner.Example.org:443", 200),
    ("http://planner.example.org", 403),       # the scheme the proxy was reached by is https
    ("https://planner.example.org:8443", 403),
])
def test_behind_a_reverse_proxy_the_origin_is_the_proxys(named, origin, status):
    """TLS ends at a proxy that passes the public name on: the page's own origin is the
    public one (the server takes the scheme from the proxy)."""
    answer = named.post("/api/link", json=link_body(),
                        headers={"Origin": origin, "Host": "planner.example.org"})
    assert answer.status_code == status


@pytest.mark.parametrize("path, status", [
    ("/", 200),                  # a link from another site opens the page
    ("/static/planner.js", 200),
    ("/api/info", 403),          # but no page of another site reads or computes anything
    ("/api/elevation?lat_deg=37.4175&lon_deg=-113.0667", 403),
])
def test_another_site_can_link_to_the_page_only(client, path, status):
    answer = client.get(path, headers={"Sec-Fetch-Site": "cross-site"})
    assert answer.status_code == status


def test_each_refused_request_is_logged_once(client, caplog):
    with caplog.at_level(logging.INFO, logger="vtprop.web"):
        client.get("/api/info", headers={"Host": "evil.example"})
        client.post("/api/link", content=b"{}", headers={"Content-Type": "text/plain"})
        client.post("/api/link", json=link_body(frequency_mhz=5))
        client.get("/api/nothing")
        client.post("/api/link", json=link_body())
    lines = [r.getMessage() for r in caplog.records if r.name == "vtprop.web"]
    assert len(lines) == 4
    for line, status in zip(lines, (400, 415, 422, 404)):
        assert line.startswith("refused ") and f": {status} " in line


# ---------------------------------------------------------------------------------------
# Maps
# ---------------------------------------------------------------------------------------

needs_coverage = pytest.mark.skipif(not hasattr(vtprop, "coverage_map"),
                                    reason="the package is built without coverage maps")


@pytest.fixture(scope="module")
def summit_map(client):
    answer = client.post("/api/coverage", json=map_body())
    assert answer.status_code == 200, answer.text
    return answer.json()


@needs_coverage
def test_map_numbers_and_files_are_the_packages(client, dem, summit_map, tmp_path):
    expected = vtprop.coverage_map(
        dem, SUMMIT["lat_deg"], SUMMIT["lon_deg"], tx_height_agl_m=30, rx_height_agl_m=10,
        system=vtprop.SystemParameters(frequency_mhz=600),
        variability=vtprop.Variability(mode="broadcast"), quantity="field", power="1kW",
        power_reference="erp", threshold=60, radius_m=4000)
    summary = summit_map["summary"]
    assert summary["covered_area_km2"] == expected.summary["covered_area_km2"]
    assert summary["covered_cells"] == expected.summary["covered_cells"]
    assert summit_map["grid"] == list(expected.grid)
    assert summit_map["unit"] == "dBuV/m" and summit_map["seconds"] > 0

    # the GeoTIFF's first band, read back through GDAL at every cell centre (bilinearly, so
    # a cell beside one without a prediction reads as none too)
    tiff = client.get(summit_map["downloads"]["coverage.tif"])
    path = tmp_path / "coverage.tif"
    path.write_bytes(tiff.content)
    x0, y0, dx, dy, width, height = expected.grid
    lon, lat = np.meshgrid(x0 + (np.arange(width) + 0.5) * dx,
                           y0 - (np.arange(height) + 0.5) * dy)
    read = vtprop.TerrainSource(path).elevation_m(lat, lon)
    known, read_known = np.isfinite(expected.values), np.isfinite(read)
    assert not read_known[~known].any()
    assert read_known[known].mean() > 0.9
    assert np.allclose(read[read_known], expected.values[read_known], atol=1e-3)


@needs_coverage
def test_overlay_pixels_take_their_cells_colour(client, dem, summit_map):
    image = (png(client.get(summit_map["overlay"]).content) * 255).round().astype(int)
    scale = summit_map["scale"]
    colours = [tuple(int(v) for v in c[5:-1].split(",")[:3]) for c in scale["colours"]]
    south, west, north, east = summit_map["bounds"]
    height, width = image.shape[:2]
    y = lambda lat: math.log(math.tan(math.pi / 4 + math.radians(lat) / 2))  # noqa: E731
    x0, y0, dx, dy, columns, rows = summit_map["grid"]
    expected = vtprop.coverage_map(
        dem, SUMMIT["lat_deg"], SUMMIT["lon_deg"], tx_height_agl_m=30, rx_height_agl_m=10,
        system=vtprop.SystemParameters(frequency_mhz=600), quantity="field", power="1kW",
        threshold=60, radius_m=4000, variability=vtprop.Variability(mode="broadcast"))
    rng = np.random.default_rng(3)
    checked = 0
    for row, column in zip(rng.integers(0, height, 400), rng.integers(0, width, 400)):
        lat = math.degrees(2 * math.atan(math.exp(
            y(north) - (row + 0.5) * (y(north) - y(south)) / height)) - math.pi / 2)
        lon = west + (column + 0.5) * (east - west) / width
        cell_row, cell_column = int((y0 - lat) // dy), int((lon - x0) // dx)
        value = expected.values[cell_row, cell_column]
        if not np.isfinite(value):
            assert image[row, column, 3] == 0
            continue
        # class i covers [bounds[i], bounds[i + 1]), the ends open
        step = min(max(np.searchsorted(scale["bounds"], value, side="right") - 1, 0),
                   len(colours) - 1)
        assert tuple(image[row, column, :3]) == colours[step]
        checked += 1
    assert checked > 200  # most of the box is inside the circle


@needs_coverage
def test_kml_and_kmz_name_their_pictures(client, summit_map):
    links = summit_map["downloads"]
    kml = ElementTree.fromstring(client.get(links["coverage.kml"]).content)
    hrefs = {e.text for e in kml.iter() if e.tag.endswith("href")}
    assert hrefs == {"coverage.png", "coverage-legend.png"}
    for name in hrefs:
        assert png(client.get(links[name]).content).size > 0
    with zipfile.ZipFile(io.BytesIO(client.get(links["coverage.kmz"]).content)) as kmz:
        assert set(kmz.namelist()) == {"doc.kml", "coverage.png", "coverage-legend.png"}


@needs_coverage
@pytest.mark.parametrize("body, status, named", [
    (map_body(radius_km=60), 422, "limit of 50 km"),
    (map_body(radius_km=0), 422, "radius_km"),
    (map_body(resolution=0), 422, "resolution"),
    (map_body(quantity="volume"), 422, "quantity"),
    (map_body(power_value=20, power_unit="MW"), 422, "power_unit"),
    (map_body(power_value=500, power_unit="dBW"), 422, "outside -60 to 70 dBW"),
    (map_body(threshold=1e6), 422, "threshold"),
    (map_body(tx=OUTSIDE), 422, "outside the elevation model"),
    (map_body(power_value=-70, power_unit="dBW"), 422, "outside -60 to 70 dBW"),
    (map_body(power_value=-5, power_unit="W"), 422, "outside 1e-06 to 1e+07 W"),
    (map_body(radius_km=1e-300), 422, "under one pixel of the model"),
    (map_body(radius_km="4"), 422, "radius_km"),
    (map_body(resolution=2.9), 422, "resolution"),
    (map_body(resolution=True), 422, "resolution"),
    (map_body(resolution="2"), 422, "resolution"),
    (map_body(resolution=17), 422, "resolution"),
    (map_body(threshold=False), 422, "threshold"),
], ids=["radius over the limit", "no radius", "no cells", "unknown quantity",
        "unknown power unit", "power out of range", "threshold out of range",
        "transmitter off the model", "dBW under its range", "negative watts",
        "radius under a pixel", "radius as a string", "cells with a fraction",
        "cells as a boolean", "cells as a string", "cells over 16", "threshold as a boolean"])
def test_bad_maps_are_refused(client, body, status, named):
    answer = client.post("/api/coverage", json=body)
    assert answer.status_code == status and named in answer.json()["error"]


@needs_coverage
@pytest.mark.parametrize("changes, options", [
    ({"power_value": -10, "power_unit": "dBW"}, {"power": "-10dBW"}),
    ({"power_value": -20, "power_unit": "dBm", "quantity": "power", "threshold": -90},
     {"power": "-20dBm", "quantity": "power", "threshold": -90}),
    ({"resolution": 2.0}, {"cell_pixels": 2}),   # an integral number is an integer
])
def test_maps_the_form_allows_are_the_packages(client, dem, changes, options):
    answer = client.post("/api/coverage", json=map_body(**changes))
    assert answer.status_code == 200, answer.text
    arguments = dict(tx_height_agl_m=30, rx_height_agl_m=10, quantity="field", power="1kW",
                     power_reference="erp", threshold=60, radius_m=4000,
                     system=vtprop.SystemParameters(frequency_mhz=600),
                     variability=vtprop.Variability(mode="broadcast"))
    arguments.update(options)
    if "cell_pixels" in arguments:
        arguments["cell_size"] = arguments.pop("cell_pixels") * dem.geotransform[1]
    expected = vtprop.coverage_map(dem, SUMMIT["lat_deg"], SUMMIT["lon_deg"], **arguments)
    assert answer.json()["grid"] == list(expected.grid)
    assert answer.json()["summary"]["covered_cells"] == expected.summary["covered_cells"]


@needs_coverage
def test_the_cell_limit_counts_the_cells_within_the_radius_on_the_model(dem):
    """25 km around the summit at one pixel: a grid of about 370 000 cells, most of the
    circle on the Zion model (212 505 pixels in all) but its north and west beyond it."""
    counts = vtprop.coverage.count_cells(dem, SUMMIT["lat_deg"], SUMMIT["lon_deg"],
                                         radius_m=25000)
    assert counts["in_grid"] > dem.width * dem.height > counts["on_model"]
    wide = map_body(radius_km=25)
    with planner(create_app(ZION, Limits(max_cells=counts["on_model"] - 1))) as c:
        refused = c.post("/api/coverage", json=wide)
        coarse = c.post("/api/coverage", json=map_body(radius_km=25, resolution=2))
    assert refused.status_code == 422
    message = refused.json()["error"]
    assert f"{counts['on_model']} cells within its radius on the model" in message
    assert f"({counts['in_grid']} in its grid)" in message
    assert f"limit of {counts['on_model'] - 1}" in message
    assert coarse.status_code == 200  # four times fewer cells
    with planner(create_app(ZION, Limits(max_cells=counts["on_model"]))) as c:
        answer = c.post("/api/coverage", json=wide)
    assert answer.status_code == 200, answer.text
    # the cells the map has within its radius, and those it computed (on the model)
    summary = answer.json()["summary"]
    assert summary["cells_in_extent"] == counts["in_extent"]
    assert summary["cells_computed"] <= counts["on_model"] < summary["cells_in_extent"]


@needs_coverage
def test_a_slow_map_leaves_the_server_answering_and_the_queue_is_bounded(monkeypatch):
    started, release = threading.Event(), threading.Event()
    real = web_app._compute_map

    def slow(*args):
        started.set()
        assert release.wait(60)
        return real(*args)
    monkeypatch.setattr(web_app, "_compute_map", slow)
    limits = Limits(map_workers=1, max_pending_maps=1)
    with planner(create_app(ZION, limits)) as c:
        first = {}
        worker = threading.Thread(
            target=lambda: first.update(answer=c.post("/api/coverage", json=map_body())))
        worker.start()
        assert started.wait(60)
        # while it computes: the page, the cursor's elevation and links still answer
        assert c.get("/api/elevation", params=SUMMIT).status_code == 200
        assert c.post("/api/link", json=link_body()).status_code == 200
        # and another map is refused at once rather than queued without end
        refused = c.post("/api/coverage", json=map_body())
        assert refused.status_code == 503 and "busy" in refused.json()["error"]
        release.set()
        worker.join(60)
    assert first["answer"].status_code == 200


# ---------------------------------------------------------------------------------------
# Pools: a bound for each kind of work, fair between clients
# ---------------------------------------------------------------------------------------

def test_a_pool_takes_its_clients_in_turn_and_bounds_each():
    async def scenario():
        release = threading.Event()
        order = []

        def job(terrain, name):
            order.append(name)
            assert release.wait(30)
            return name
        pool = web_work.Pool("model", 1, 8, "test", open_terrain=lambda path: path)
        first = asyncio.ensure_future(pool.run("flood", job, "flood 1"))
        await asyncio.sleep(0.05)  # computing: the pool's one thread is taken
        flood = [asyncio.ensure_future(pool.run("flood", job, f"flood {i}")) for i in (2, 3, 4)]
        await asyncio.sleep(0)
        # no client holds more than half of the queue
        with pytest.raises(web_work.Busy, match="most for one client"):
            await pool.run("flood", job, "flood 5")
        other = asyncio.ensure_future(pool.run("other", job, "other 1"))
        gone = asyncio.ensure_future(pool.run("gone", job, "gone 1"))
        await asyncio.sleep(0)
        gone.cancel()  # its client went away while it waited: it is never computed
        release.set()
        results = await asyncio.gather(first, *flood, other)
        pool.shutdown()
        return order, results, pool.pending
    order, results, pending = asyncio.run(scenario())
    # the other client's call comes right after the one computing, not after the flood's
    assert order == ["flood 1", "other 1", "flood 2", "flood 3", "flood 4"]
    assert results == ["flood 1", "flood 2", "flood 3", "flood 4", "other 1"]
    assert pending == 0


@needs_coverage
def test_a_map_whose_client_has_gone_is_cancelled(monkeypatch, caplog):
    started, release = threading.Event(), threading.Event()
    computed = []
    real = web_app._compute_map

    def slow(terrain, request, options, info, gone):
        computed.append(request.radius_km)
        if request.radius_km == 4:  # the first map holds the only map worker
            started.set()
            assert release.wait(60)
        return real(terrain, request, options, info, gone)
    monkeypatch.setattr(web_app, "_compute_map", slow)
    limits = Limits(map_workers=1, max_pending_maps=4)  # two for one client
    answers = {}

    def post(name, radius_km):
        answers[name] = httpx.post(base + "/api/coverage", json=map_body(radius_km=radius_km),
                                   timeout=60)
    with caplog.at_level(logging.INFO, logger="vtprop.web"), \
            serving(create_app(ZION, limits)) as (base, _):
        first = threading.Thread(target=post, args=("first", 4))
        first.start()
        try:
            assert started.wait(60)
            # a second map waits for the worker; its client gives up
            with pytest.raises(httpx.ReadTimeout):
                httpx.post(base + "/api/coverage", json=map_body(radius_km=3), timeout=0.5)
            deadline = time.monotonic() + 10
            while not any(": 499 " in r.getMessage() for r in caplog.records):
                assert time.monotonic() < deadline, "the map was not cancelled"
                time.sleep(0.05)
            # its place is free again: this client's next map waits instead of a 503
            third = threading.Thread(target=post, args=("third", 2))
            third.start()
            time.sleep(0.5)
        finally:
            release.set()
        first.join(60)
        third.join(60)
    assert answers["first"].status_code == 200 and answers["third"].status_code == 200
    assert computed == [4, 2]  # the abandoned map never started


@needs_coverage
def test_a_map_computing_when_its_client_goes_stops(monkeypatch, caplog):
    real, seen = vtprop.coverage_map, {}

    def watched(*args, cancel, **options):
        # the map waits, as a long one would compute, until the server sets its flag
        seen["started"] = time.monotonic()
        while not cancel.is_set() and time.monotonic() < seen["started"] + 30:
            time.sleep(0.01)
        seen["set"] = cancel.is_set()
        try:
            return real(*args, cancel=cancel, **options)
        except vtprop.CoverageError as error:
            seen["error"] = str(error)
            raise
    monkeypatch.setattr(vtprop, "coverage_map", watched)
    with caplog.at_level(logging.INFO, logger="vtprop.web"), \
            serving(create_app(ZION)) as (base, _):
        with pytest.raises(httpx.ReadTimeout):
            httpx.post(base + "/api/coverage", json=map_body(), timeout=1)
        deadline = time.monotonic() + 30
        while not any(": 499 " in r.getMessage() for r in caplog.records):
            assert time.monotonic() < deadline, "the map was not cancelled"
            time.sleep(0.05)
    assert seen["set"] and seen["error"] == "the map was cancelled"


def test_slow_clients_hold_nothing_for_long():
    """More connections than the bound, each trickling a request header a byte a second
    and opened again as soon as the server closes it, for 30 s: the page still loads, and
    no connection is held past the header timeout."""
    limits = Limits(max_connections=8)
    header = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + b"x" * 100
    with serving(create_app(ZION), limits) as (base, port):
        slow = {}  # socket: (when opened, bytes sent)

        def open_one():
            connection = socket.create_connection(("127.0.0.1", port), timeout=5)
            connection.setblocking(False)
            slow[connection] = [time.monotonic(), 0]
        for _ in range(limits.max_connections + 4):
            open_one()
        held, loads = [], []
        end = time.monotonic() + 30
        while time.monotonic() < end:
            for connection, state in list(slow.items()):
                try:
                    closed = connection.recv(1024) == b""
                except BlockingIOError:
                    closed = False
                except OSError:
                    closed = True
                if not closed and state[1] < len(header):
                    try:
                        connection.send(header[state[1]:state[1] + 1])
                        state[1] += 1
                    except OSError:
                        closed = True
                if closed:
                    held.append(time.monotonic() - state[0])
                    connection.close()
                    del slow[connection]
                    open_one()
            started = time.monotonic()
            page = httpx.get(base + "/", timeout=10)
            loads.append(time.monotonic() - started)
            assert page.status_code == 200
            time.sleep(1)
        for connection in slow:
            connection.close()
    assert max(loads) < 2, loads
    # each slow connection was closed: for a newer one or at the header timeout
    assert held and max(held) < limits.header_timeout_s + 2


# ---------------------------------------------------------------------------------------
# The command
# ---------------------------------------------------------------------------------------

def has_ipv6_loopback():
    try:
        free_port(socket.AF_INET6, "::1")
        return True
    except OSError:
        return False


@contextlib.contextmanager
def command(*arguments):
    """The planner's command running with ``arguments``; yields its process once it
    answers on 127.0.0.1 (or ::1 with --host ::1) and the port, then stops it."""
    ipv6 = "::1" in arguments
    # a port free on the address listened on, which may be every interface
    listened = arguments[arguments.index("--host") + 1] if "--host" in arguments else "127.0.0.1"
    port = free_port(socket.AF_INET6 if ipv6 else socket.AF_INET, listened)
    base = f"http://{'[::1]' if ipv6 else '127.0.0.1'}:{port}"
    server = subprocess.Popen([sys.executable, "-m", "vtprop.web", "--dem", str(ZION),
                               "--port", str(port), *arguments],
                              stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 60
        while True:
            assert server.poll() is None, server.stderr.read()
            try:
                httpx.get(base + "/", timeout=5)
                break
            except httpx.TransportError:
                assert time.monotonic() < deadline, "the server did not answer"
                time.sleep(0.1)
        yield server, base, port
    finally:
        server.terminate()
        server.wait(30)


@pytest.mark.parametrize("arguments, shown", [
    ((), "http://127.0.0.1:{port}/"),
    (("--host", "::1"), "http://[::1]:{port}/"),
    (("--host", "0.0.0.0", "--allow-host", "planner.example.org"),
     "http://planner.example.org:{port}/"),
], ids=["loopback", "IPv6 loopback", "every interface"])
def test_the_command_serves_the_page_on_its_address(arguments, shown):
    if "::1" in arguments and not has_ipv6_loopback():
        pytest.skip("this machine has no IPv6 loopback")
    with command(*arguments) as (server, base, port):
        page = httpx.get(base + "/", timeout=5)
        assert page.status_code == 200 and "/leaflet/leaflet.js" in page.text
        assert httpx.get(base + "/leaflet/leaflet.js").status_code == 200
        assert httpx.get(base + "/api/info").status_code == 200
        # a page of another site whose name was made to resolve to this machine
        renamed = httpx.get(base + "/api/info", headers={"Host": f"attacker.example:{port}"})
        assert renamed.status_code == 400
        if "--allow-host" in arguments:
            allowed = httpx.get(base + "/api/info",
                                headers={"Host": f"planner.example.org:{port}"})
            assert allowed.status_code == 200
        server.terminate()
        errors = server.communicate(timeout=30)[1]
    assert shown.format(port=port) in errors
    assert ("the planner has no accounts" in errors) == ("0.0.0.0" in arguments)
    # one line for the refused request
    assert len([line for line in errors.splitlines() if "refused GET /api/info" in line]) == 1


@pytest.mark.parametrize("arguments, status, message", [
    (["--dem", "no-such-model.tif"], 1, "no-such-model.tif"),
    (["--dem", str(ZION), "--leaflet-dir", "/nonexistent"], 1, "libjs-leaflet"),
    (["--dem", str(ZION), "--map-workers", "0"], 2, "--map-workers"),
    (["--dem", str(ZION), "--host", "0.0.0.0"], 2, "--allow-host"),
    (["--dem", str(ZION), "--host", "192.0.2.7"], 2, "--allow-host"),
    (["--dem", str(ZION), "--host", "::"], 2, "--allow-host"),
    (["--dem", str(ZION), "--allow-host", "planner.example.org:8000"], 2, "--allow-host"),
    (["--dem", str(ZION), "--allow-host", "*"], 2, "--allow-host"),
])
def test_the_command_refuses_what_it_cannot_serve(arguments, status, message):
    run = subprocess.run([sys.executable, "-m", "vtprop.web", *arguments], capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == status and message in run.stderr
    assert "Traceback" not in run.stderr


@needs_coverage
def test_a_projected_model_is_drawn_where_it_lies(tmp_path):
    """The Zion model reprojected to UTM zone 12 (metres): the base map covers its box in
    degrees, transparent outside the tilted raster, and a map's overlay is drawn around the
    transmitter's position."""
    utm = tmp_path / "zion-utm.tif"
    subprocess.run(["gdalwarp", "-q", "-t_srs", "EPSG:32612", "-tr", "90", "90", "-r",
                    "bilinear", str(ZION), str(utm)], check=True)
    with planner(create_app(utm)) as c:
        info = c.get("/api/info").json()
        assert not info["dem"]["geographic"]
        south, west, north, east = info["dem"]["bounds"]
        # the reprojected raster's box holds the original extent (data/README.md)
        assert south < 37.1322 and west < -113.2395 and north > 37.5128 and east > -112.8522
        relief = png(c.get("/api/relief.png").content)
        assert relief[relief.shape[0] // 2, relief.shape[1] // 2, 3] == 1
        assert (relief[..., 3] == 0).any()  # the corners of the box are off the raster
        answer = c.post("/api/coverage", json=map_body(radius_km=3))
        assert answer.status_code == 200, answer.text
        result = answer.json()
        overlay = png(c.get(result["overlay"]).content)
        s, w, n, e = result["bounds"]
        # the pixel under the transmitter is drawn, and so is most of the circle
        row = int((n - SUMMIT["lat_deg"]) / (n - s) * overlay.shape[0])
        column = int((SUMMIT["lon_deg"] - w) / (e - w) * overlay.shape[1])
        assert overlay[row - 2:row + 3, column - 2:column + 3, 3].max() == 1
        assert 0.6 < overlay[..., 3].mean() < 0.85  # a circle fills pi / 4 of its box


def test_the_cursor_elevation_answers_during_a_flood_of_links_and_maps():
    """100 links asked again as soon as they are answered and 4 maps, from clients of their
    own: every elevation probe of the cursor is answered, none waits a second. The timed
    figures are bench/web_flood.py's (docs/web.md); this prints them for the record."""
    module_spec = importlib.util.spec_from_file_location(
        "web_flood", pathlib.Path(__file__).parents[2] / "bench" / "web_flood.py")
    web_flood = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(web_flood)
    unloaded, loaded, answered = web_flood.measure(links=100, maps=4, probes=100)
    print("unloaded: median %.1f ms, worst %.1f ms" % web_flood.figures(unloaded))
    print("flooded: median %.1f ms, worst %.1f ms" % web_flood.figures(loaded))
    assert max(loaded) < 1.0
    # the flood was served too, each link and map computed or refused for its share
    assert answered.get("link 200", 0) > 0 and answered.get("map 200", 0) > 0
    assert set(answered) <= {"link 200", "link 503", "map 200", "map 503"}
