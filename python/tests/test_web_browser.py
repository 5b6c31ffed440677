"""The planner's page in headless Chromium, driven by Selenium, on a server started here on
the Zion model: a click on a summit, the form, the overlay and its legend, a click on a
receiver and the link's numbers, each checked against the package. Screenshots are left in
the test output folder for a person to look at."""

import http.server
import json
import logging
import os
import pathlib
import re
import threading

import numpy as np
import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

from conftest import serving

import vtprop
from vtprop.web import app as web_app
from vtprop.web import create_app

ZION = pathlib.Path(__file__).parents[2] / "data" / "zion-srtm3.tif"
SUMMIT = (37.4175, -113.0667)          # 2703 m (docs/coverage.md)
RECEIVER = (37.3839, -113.0330)        # Lava Point, about 5 km south-east


@pytest.fixture(scope="module")
def server():
    with serving(create_app(ZION)) as (base, _):
        yield base


@pytest.fixture(scope="module")
def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = os.environ.get("VTPROP_CHROMIUM") or "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                     "--disable-gpu", "--window-size=1600,1150"):
        options.add_argument(argument)
    driver = webdriver.Chrome(
        service=Service(os.environ.get("VTPROP_CHROMEDRIVER") or "/usr/bin/chromedriver"),
        options=options)
    driver.set_page_load_timeout(60)
    yield driver
    driver.quit()


def wait(browser, condition, seconds=120):
    return WebDriverWait(browser, seconds).until(condition)


def click_at(browser, lat_deg, lon_deg):
    """Clicks the map at a position; returns the position Leaflet reports for the click."""
    element = browser.find_element(By.ID, "map")
    x, y = browser.execute_script(
        "const p = planner.map.latLngToContainerPoint([arguments[0], arguments[1]]);"
        "return [p.x, p.y];", lat_deg, lon_deg)
    size = element.size
    ActionChains(browser).move_to_element_with_offset(
        element, int(round(x - size["width"] / 2)), int(round(y - size["height"] / 2))).click().perform()


def marker(browser, name):
    return browser.execute_script(
        f"const p = planner.{name}.getLatLng(); return [p.lat, p.lng];")


def fill(browser, name, value):
    field = browser.find_element(By.NAME, name)
    field.clear()
    field.send_keys(str(value))


def test_a_planner_session(server, browser, output_dir):
    dem = vtprop.TerrainSource(ZION)
    browser.get(server + "/")
    wait(browser, lambda b: b.find_element(By.TAG_NAME, "body").get_attribute("data-ready"))
    assert browser.find_element(By.CLASS_NAME, "leaflet-control-scale-line").text.endswith(("m", "km"))

    # the cursor's position and the elevation under it
    ActionChains(browser).move_to_element(browser.find_element(By.ID, "map")).perform()
    wait(browser, lambda b: re.search(r" \d+ m$", b.find_element(By.ID, "cursor").text))

    # a value outside the model's range is refused on the page, before anything is sent
    fill(browser, "frequency_mhz", 5)
    browser.find_element(By.ID, "compute").click()
    assert "Frequency: 20 to 20000 MHz" in browser.find_element(By.ID, "form-errors").text
    fill(browser, "resolution", 2.5)  # cells are whole pixels
    browser.find_element(By.ID, "compute").click()
    assert "Cells: a whole number, 1 to 16" in browser.find_element(By.ID, "form-errors").text
    fill(browser, "frequency_mhz", 600)
    fill(browser, "resolution", 1)

    click_at(browser, *SUMMIT)
    tx = marker(browser, "tx")
    assert abs(tx[0] - SUMMIT[0]) < 0.002 and abs(tx[1] - SUMMIT[1]) < 0.002
    fill(browser, "radius_km", 8)
    browser.find_element(By.ID, "compute").click()
    covered = wait(browser, expected_conditions.visibility_of_element_located((By.ID, "covered-area")))
    expected_map = vtprop.coverage_map(
        dem, tx[0], tx[1], tx_height_agl_m=30, rx_height_agl_m=10,
        system=vtprop.SystemParameters(frequency_mhz=600), quantity="field", power="1kW",
        threshold=60, radius_m=8000, time_percent=50, location_percent=50,
        confidence_percent=50, variability=vtprop.Variability(mode="broadcast"))
    assert float(covered.text) == pytest.approx(expected_map.summary["covered_area_km2"], abs=0.005)
    legend = browser.find_element(By.ID, "legend")
    assert "dBuV/m" in legend.text and len(legend.find_elements(By.CLASS_NAME, "step")) >= 3
    overlay = browser.find_element(By.CSS_SELECTOR, "img.coverage-overlay")
    wait(browser, lambda b: b.execute_script("return arguments[0].complete && arguments[0].naturalWidth", overlay))
    assert browser.find_element(By.ID, "progress").get_attribute("hidden")
    browser.save_screenshot(str(output_dir / "web-coverage.png"))

    click_at(browser, *RECEIVER)
    rx = marker(browser, "rx")
    distance = wait(browser, expected_conditions.visibility_of_element_located((By.ID, "link-distance")))
    wait(browser, lambda b: b.execute_script(
        "const i = document.getElementById('profile'); return i.complete && i.naturalWidth"))
    expected = vtprop.predict_link_between(
        dem, tx[0], tx[1], rx[0], rx[1], 30, 10, system=vtprop.SystemParameters(frequency_mhz=600),
        variability=vtprop.Variability(mode="broadcast"), time_percent=[50, 90, 99],
        location_percent=[50], confidence_percent=[50]).link
    assert float(distance.text) == pytest.approx(float(expected.distance_km), abs=0.0005)
    assert browser.find_element(By.ID, "path-type").text == expected.path_type.name.replace("_", " ")
    assert browser.find_element(By.ID, "link-warning").text == expected.warning.name.replace("_", " ")
    cells = browser.find_elements(By.CSS_SELECTOR, "#loss-table td")
    shown = [float(c.text) for c in cells[2::3]]  # each row: time, locations, the loss
    assert shown == pytest.approx(np.round(expected.loss_db.ravel().astype(float), 1), abs=0.05)
    downloads = {a.text for a in browser.find_elements(By.CSS_SELECTOR, ".downloads a")}
    assert {"coverage.tif", "coverage.kml", "coverage.kmz", "coverage.png", "profile.png",
            "profile.csv"} <= downloads
    # every field was right, and none is marked otherwise
    assert browser.find_elements(By.CSS_SELECTOR, "#radio-form .invalid") == []
    browser.save_screenshot(str(output_dir / "web-link.png"))


ANOTHER_PAGE = """<!DOCTYPE html><title>another page</title><script>
const body = JSON.stringify(%(map)s);
const asked = [
  // no preflight: a body without Content-Type, or text/plain, in no-cors mode
  fetch("%(planner)s/api/coverage", {method: "POST", mode: "no-cors", body}),
  fetch("%(planner)s/api/coverage", {method: "POST", mode: "no-cors",
                                     headers: {"Content-Type": "text/plain"}, body}),
  // JSON: the browser asks first (OPTIONS), and the server answers no
  fetch("%(planner)s/api/coverage", {method: "POST",
                                     headers: {"Content-Type": "application/json"}, body}),
];
Promise.allSettled(asked).then(() => { document.title = "asked"; });
</script>"""


def test_a_page_on_another_port_cannot_start_a_map(browser, monkeypatch, caplog):
    """A page served from another port of this machine (same site, another origin) posts a
    map to the planner in every way a page can without the planner's consent: none is
    computed, each is refused before any work."""
    computed = []
    monkeypatch.setattr(web_app, "_compute_map", lambda *args: computed.append(args))
    with caplog.at_level(logging.INFO, logger="vtprop.web"), \
            serving(create_app(ZION)) as (planner_url, _):
        page = (ANOTHER_PAGE % {"planner": planner_url, "map": json.dumps(
            {"tx": {"lat_deg": SUMMIT[0], "lon_deg": SUMMIT[1]}, "radius_km": 2})}).encode()

        class Another(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass
        another = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Another)
        threading.Thread(target=another.serve_forever, daemon=True).start()
        try:
            browser.get(f"http://127.0.0.1:{another.server_address[1]}/")
            wait(browser, lambda b: b.title == "asked", 60)
        finally:
            another.shutdown()
    refused = [r.getMessage() for r in caplog.records
               if r.name == "vtprop.web" and "/api/coverage" in r.getMessage()]
    assert computed == []
    assert len(refused) == 3, refused
    assert all(": 403 a page of another site (http://127.0.0.1:" in line for line in refused)
    assert sum(line.startswith("refused POST") for line in refused) == 2
    assert sum(line.startswith("refused OPTIONS") for line in refused) == 1
