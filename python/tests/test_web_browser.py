"""The planner's page in headless Chromium, driven by Selenium, on a server started here on
the Zion model: a click on a summit adds a site, the form, the overlay and its legend, a
click on a receiver and the link's numbers, a site's antenna and the link budget, a site
file opened, each checked against the package. Screenshots are left in
the test output folder for a person to look at."""

import csv
import http.server
import io
import json
import logging
import os
import pathlib
import re
import subprocess
import threading

import httpx
import numpy as np
import pytest
from matplotlib.image import imread
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import Select, WebDriverWait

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

    browser.find_element(By.CSS_SELECTOR, "input[name=mode][value=rx]").click()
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


def select(browser, name, value):
    Select(browser.find_element(By.NAME, name)).select_by_value(value)


def test_sites_their_antennas_and_the_link_budget(server, browser, output_dir, tmp_path):
    """A site file of three sites opened in the page: the table, the markers and the beams;
    a sector edited on the chosen site and the link from it with its budget, as the
    package computes it."""
    dem = vtprop.TerrainSource(ZION)
    browser.get(server + "/")
    wait(browser, lambda b: b.find_element(By.TAG_NAME, "body").get_attribute("data-ready"))
    site_file = tmp_path / "zion.csv"
    site_file.write_text(
        "site_id,lat_deg,lon_deg,frequency_mhz,power,channel,enabled,tx_antenna,tx_azimuth_deg\n"
        f"Summit,{SUMMIT[0]},{SUMMIT[1]},450,50W,A,true,"
        '"sector:gain_dbi=15,h_beamwidth_deg=65,v_beamwidth_deg=7",150\n'
        f"Lava Point,{RECEIVER[0]},{RECEIVER[1]},450,20W,A,false,omni:gain_dbi=2,\n"
        "Canyon,37.2000,-112.9867,450,1kW,B,true,panel.txt,\n")
    browser.find_element(By.ID, "sites-upload").send_keys(str(site_file))
    wait(browser, lambda b: len(b.find_elements(By.CSS_SELECTOR, "#site-table tr[data-index]")) == 3)
    rows = browser.find_elements(By.CSS_SELECTOR, "#site-table tr[data-index]")
    assert [r.find_element(By.CLASS_NAME, "name").text for r in rows] == ["Summit", "Lava Point", "Canyon"]
    assert [r.find_element(By.CLASS_NAME, "enabled").is_selected() for r in rows] == [True, False, True]
    assert "panel.txt (not read)" in rows[2].text
    # the chosen site is the first, its sector drawn as its boresight and two edges
    assert browser.find_element(By.NAME, "site_id").get_attribute("value") == "Summit"
    assert browser.find_element(By.NAME, "antenna_kind").get_attribute("value") == "sector"
    beam = browser.execute_script(
        "const lines = planner.sites[0].beam.getLayers().map(l => l.getLatLngs());"
        "return lines.map(l => [l[0].lat, l[0].lng, l[1].lat, l[1].lng]);")
    assert len(beam) == 3
    north, east = beam[0][2] - beam[0][0], (beam[0][3] - beam[0][1]) * np.cos(np.radians(SUMMIT[0]))
    assert np.degrees(np.arctan2(east, north)) % 360 == pytest.approx(150, abs=0.5)
    assert browser.execute_script("return planner.sites[1].beam") is None  # omni

    # the pattern file of the third site, read in the page
    rows[2].find_element(By.CLASS_NAME, "name").click()
    browser.find_element(By.ID, "pattern-file").send_keys(
        str(pathlib.Path(__file__).parent / "data" / "panel.txt"))
    wait(browser, lambda b: "(read)" in b.find_element(By.ID, "pattern-name").text)

    # the summit's sector tilted, and the link to Lava Point with its budget
    browser.find_elements(By.CSS_SELECTOR, "#site-table td.name")[0].click()
    fill(browser, "tx_mech_tilt_deg", 3)
    fill(browser, "rx_height_agl_m", 10)
    fill(browser, "rx_sensitivity_dbm", -105)
    browser.find_element(By.NAME, "site_id").click()  # the tilt's change is taken
    browser.find_element(By.CSS_SELECTOR, "input[name=mode][value=rx]").click()
    click_at(browser, 37.37, -113.02)  # beside Lava Point's marker, which a click would choose
    rx = marker(browser, "rx")
    margin = wait(browser, expected_conditions.visibility_of_element_located((By.ID, "margin")))
    expected = vtprop.predict_link_between(
        dem, SUMMIT[0], SUMMIT[1], rx[0], rx[1], 30, 10,
        system=vtprop.SystemParameters(frequency_mhz=450),
        variability=vtprop.Variability(mode="broadcast"), time_percent=[50, 90, 99],
        location_percent=[50], confidence_percent=[50],
        budget=vtprop.LinkBudget(
            tx_antenna="sector:gain_dbi=15,h_beamwidth_deg=65,v_beamwidth_deg=7",
            tx_azimuth_deg=150, tx_mech_tilt_deg=3, rx_antenna="omni:gain_dbi=0",
            power="50 W", power_reference="erp", rx_sensitivity_dbm=-105,
            fresnel=True)).link.budget
    assert float(margin.text) == pytest.approx(float(expected.margin_db[0, 0, 0]), abs=0.05)
    assert float(browser.find_element(By.ID, "rx-power").text) == pytest.approx(
        float(expected.rx_power_dbm[0, 0, 0]), abs=0.05)
    assert f"{expected.fresnel_clearance_ratio:.2f}" in browser.find_element(By.ID, "fresnel").text
    assert browser.find_elements(By.CSS_SELECTOR, "#availability td")
    browser.save_screenshot(str(output_dir / "web-sites-budget.png"))


NETWORK_SITES = (
    "site_id,lat_deg,lon_deg,frequency_mhz,power,channel,enabled,tx_antenna,tx_azimuth_deg\n"
    f"Summit,{SUMMIT[0]},{SUMMIT[1]},450,50W,A,true,omni:gain_dbi=0,\n"
    "Lava Point,37.3839,-113.0330,450,20W,A,true,"
    '"sector:gain_dbi=15,h_beamwidth_deg=65,v_beamwidth_deg=7",200\n'
    "Canyon,37.2000,-112.9867,450,50W,B,true,omni:gain_dbi=0,\n")


def geotiff_bands(path):
    from osgeo import gdal
    raster = gdal.Open(str(path))
    bands = {}
    for k in range(1, raster.RasterCount + 1):
        band = raster.GetRasterBand(k)
        values = band.ReadAsArray().astype(float)
        values[values == band.GetNoDataValue()] = np.nan
        bands[band.GetDescription()] = values
    return bands


@pytest.mark.skipif(not hasattr(vtprop, "network_map"), reason="no networks in this build")
def test_a_three_site_network_is_vtprop_networks_cell_by_cell(server, browser, output_dir,
                                                             tmp_path):
    """Three sites opened from a site file, the network computed in the page: every band of
    its GeoTIFF equals that of vtprop network on the same file, each site's swatch is its
    best-server colour, and the layers switch."""
    tool = os.environ.get("VTPROP_CLI")
    if not tool:
        pytest.skip("the vtprop command-line tool is not built")
    site_file = tmp_path / "zion.csv"
    site_file.write_text(NETWORK_SITES)
    browser.get(server + "/")
    wait(browser, lambda b: b.find_element(By.TAG_NAME, "body").get_attribute("data-ready"))
    browser.find_element(By.ID, "sites-upload").send_keys(str(site_file))
    wait(browser, lambda b: len(b.find_elements(By.CSS_SELECTOR, "#site-table tr[data-index]")) == 3)
    # the swatches take their colours before any network
    wait(browser, lambda b: b.execute_script("return planner.sites.every(s => s.data.colour)"))
    before = browser.execute_script("return planner.sites.map(s => s.data.colour)")
    select(browser, "quantity", "field")
    fill(browser, "threshold", 40)
    fill(browser, "radius_km", 5)
    fill(browser, "noise_floor_dbm", -110)
    browser.find_element(By.ID, "compute-network").click()
    cells = wait(browser, expected_conditions.visibility_of_element_located((By.ID, "network-cells")))
    wait(browser, lambda b: b.execute_script(
        "const i = document.querySelector('img.network-overlay');"
        "return i && i.complete && i.naturalWidth"))
    browser.save_screenshot(str(output_dir / "web-network-best-server.png"))

    base = tmp_path / "zion"
    subprocess.run([tool, "network", str(site_file), "--dem", str(ZION), "--quantity", "field",
                    "--threshold", "40", "--radius-m", "5000", "--noise-floor-dbm", "-110",
                    "--rx-height-agl-m", "10", "--mode", "broadcast", "-q", "-o", str(base)],
                   check=True, capture_output=True)
    expected = geotiff_bands(f"{base}.tif")
    link = browser.find_element(By.CSS_SELECTOR, "#network-downloads a[download='network.tif']")
    page_tif = tmp_path / "page.tif"
    page_tif.write_bytes(httpx.get(link.get_attribute("href"), timeout=60).content)
    shown = geotiff_bands(page_tif)
    assert set(shown) == set(expected)
    for name, band in expected.items():
        assert np.array_equal(shown[name], band, equal_nan=True), name
    assert int(cells.text) == int(np.count_nonzero(expected["best_server"] > 0))

    # each site's swatch has its colour in the best-server layer: the cells it serves
    x0, y0, dx, dy, width, height = browser.execute_script("return planner.lastNetwork.grid")
    overlay = browser.execute_script("return planner.lastNetwork.layers.best_server.overlay")
    picture = imread(io.BytesIO(httpx.get(server + overlay, timeout=60).content), format="png")
    swatches = browser.execute_script("return planner.sites.map(s => s.data.colour)")
    assert swatches == before
    south, west, north, east = browser.execute_script("return planner.lastNetwork.bounds")
    y = lambda lat: np.log(np.tan(np.pi / 4 + np.radians(lat) / 2))  # noqa: E731
    for row in (1, 2, 3):
        served = np.argwhere(expected["best_server"] == row)
        r, c = served[len(served) // 2]
        lat, lon = y0 - (r + 0.5) * dy, x0 + (c + 0.5) * dx
        py = int((y(north) - y(lat)) / (y(north) - y(south)) * picture.shape[0])
        px = int((lon - west) / (east - west) * picture.shape[1])
        colour = "#%02x%02x%02x" % tuple(int(round(v * 255)) for v in picture[py, px, :3])
        assert colour == swatches[row - 1]
    shown_swatches = [e.value_of_css_property("background-color") for e in
                      browser.find_elements(By.CSS_SELECTOR, "#site-table .swatch")]
    assert len(set(shown_swatches)) == 3

    # each layer switched to shows with its own legend, the SINR's offered with a noise floor
    def shown_with_its_legend(layer):
        wait(browser, lambda b: b.find_elements(By.CSS_SELECTOR, f"img.network-{layer}"))
        legend = browser.execute_script(f"return planner.lastNetwork.layers.{layer}.legend")
        wait(browser, lambda b: b.execute_script(
            "const i = document.getElementById('network-legend');"
            "return i.getAttribute('src') === arguments[0] && i.complete && i.naturalWidth", legend))
        assert browser.find_element(By.ID, "legend").is_displayed()
        assert len(browser.find_elements(By.CSS_SELECTOR, "img.network-overlay")) == 1
    for layer in ("overlap", "c_over_i", "sinr"):
        browser.find_element(By.CSS_SELECTOR, f"input[name=layer][value={layer}]").click()
        shown_with_its_legend(layer)
        browser.save_screenshot(str(output_dir / f"web-network-{layer.replace('_', '-')}.png"))
    # without a noise floor the SINR is not offered, and the best server takes its place
    fill(browser, "noise_floor_dbm", "")
    browser.find_element(By.ID, "compute-network").click()
    wait(browser, lambda b: b.execute_script("return !planner.lastNetwork.layers.sinr"))
    shown_with_its_legend("best_server")
    assert not browser.find_element(By.CSS_SELECTOR, "input[name=layer][value=sinr]").is_displayed()
    assert browser.find_element(By.CSS_SELECTOR, "input[name=layer][value=best_server]").is_selected()
    rows = browser.find_elements(By.CSS_SELECTOR, "#network-table tbody tr")
    assert [r.find_elements(By.TAG_NAME, "td")[2].text for r in rows] == ["Summit", "Lava Point", "Canyon"]

    # a receiver: every site's value there, strongest first, as vtprop network --receiver
    browser.find_element(By.CSS_SELECTOR, "input[name=mode][value=rx]").click()
    click_at(browser, 37.40, -113.05)
    rx = marker(browser, "rx")
    table = wait(browser, expected_conditions.visibility_of_element_located((By.ID, "receiver-table")))
    run = subprocess.run([tool, "network", str(site_file), "--dem", str(ZION), "--quantity", "field",
                          "--threshold", "40", "--radius-m", "5000", "--rx-height-agl-m", "10",
                          "--mode", "broadcast", "--receiver", f"{rx[0]!r},{rx[1]!r}"],
                         check=True, capture_output=True, text=True)
    expected_rows = sorted(csv.DictReader(io.StringIO(run.stdout)), key=lambda r: int(r["rank"]))
    shown_rows = [[c.text for c in r.find_elements(By.TAG_NAME, "td")]
                  for r in table.find_elements(By.CSS_SELECTOR, "tr")[1:]]
    assert [r[2].replace(" (best server)", "") for r in shown_rows] == [r["site_id"] for r in expected_rows]
    assert [float(r[3]) for r in shown_rows] == pytest.approx(
        [float(r["value"]) for r in expected_rows], abs=0.05)
    assert "(best server)" in shown_rows[0][2]

    # the links between the sites, each way, coloured by margin, and their table
    fill(browser, "rx_sensitivity_dbm", -110)
    browser.find_element(By.ID, "compute-mesh").click()
    wait(browser, lambda b: len(b.find_elements(By.CSS_SELECTOR, "#mesh-table tbody tr")) == 6)
    assert len(browser.find_elements(By.CSS_SELECTOR, "path.mesh-link")) == 6
    browser.save_screenshot(str(output_dir / "web-network-receiver-mesh.png"))


@pytest.mark.skipif(not hasattr(vtprop, "network_map"), reason="no networks in this build")
def test_a_small_site_selection_is_vtprop_site_selects(server, browser, output_dir, tmp_path):
    """A site on the summit, a box drawn by two clicks, three new sites chosen among
    candidates 3 km apart at their highest points: the ranks, positions and covered shares
    the page shows are those of vtprop site-select with the summit as the existing site."""
    tool = os.environ.get("VTPROP_CLI")
    if not tool:
        pytest.skip("the vtprop command-line tool is not built")
    browser.get(server + "/")
    wait(browser, lambda b: b.find_element(By.TAG_NAME, "body").get_attribute("data-ready"))
    fill(browser, "frequency_mhz", 450)
    fill(browser, "power_value", 50)
    Select(browser.find_element(By.NAME, "power_unit")).select_by_visible_text("W")
    select(browser, "quantity", "field")
    fill(browser, "threshold", 40)
    fill(browser, "radius_km", 5)
    click_at(browser, *SUMMIT)
    browser.find_element(By.CSS_SELECTOR, "input[name=mode][value=area]").click()
    corners = browser.execute_script(
        "const b = planner.map.getBounds(); return [[b.getSouth(), b.getWest()], [b.getNorth(), b.getEast()]];")
    box = (-113.10, 37.25, -112.95, 37.40)
    planner_view = browser.execute_script(
        "planner.map.fitBounds([[37.24, -113.11], [37.41, -112.94]], {animate: false}); return true;")
    assert planner_view and corners
    click_at(browser, box[1], box[0])
    click_at(browser, box[3], box[2])
    drawn = browser.execute_script("return planner.area.map(p => [p.lat, p.lng]);")
    fill(browser, "step_km", 3)
    fill(browser, "k", 3)
    browser.find_element(By.ID, "select-sites").click()
    share = wait(browser, expected_conditions.visibility_of_element_located((By.ID, "selection-share")))
    wait(browser, lambda b: b.find_elements(By.CLASS_NAME, "rank-icon"))
    browser.save_screenshot(str(output_dir / "web-site-selection.png"))

    existing = browser.execute_script("return siteList();")
    (tmp_path / "existing.csv").write_text(
        httpx.post(server + "/api/sites/csv", json={"sites": existing}, timeout=30).text)
    (south, west), (north, east) = drawn
    base = tmp_path / "select"
    run = subprocess.run([tool, "site-select", "--dem", str(ZION), "--existing", str(tmp_path / "existing.csv"),
                    "--candidate-step-m", "3000",
                    f"--candidate-box={min(west, east)!r},{min(south, north)!r},{max(west, east)!r},{max(south, north)!r}",
                    "--highest-point", "--candidate-radius-m", "5000", "--radius-m", "5000",
                    "--erp", "50W", "--frequency-mhz", "450", "--quantity", "field",
                    "--threshold", "40", "--mode", "broadcast", "-k", "3", "-q", "-o", str(base)],
                   check=True, capture_output=True, text=True)
    ranking = list(csv.DictReader(open(f"{base}-ranking.csv")))
    rows = browser.find_elements(By.CSS_SELECTOR, "#selection-table tr")[1:]
    assert len(rows) == len(ranking) == 3
    for row, expected in zip(rows, ranking):
        rank, position, gain, covered = [c.text for c in row.find_elements(By.TAG_NAME, "td")]
        lat, lon = (float(v) for v in position.split(","))
        assert rank == expected["rank"]
        assert lat == pytest.approx(float(expected["lat_deg"]), abs=1e-5)
        assert lon == pytest.approx(float(expected["lon_deg"]), abs=1e-5)
        assert float(gain) == pytest.approx(float(expected["gain_area_km2"]), abs=0.006)
        assert float(covered) == pytest.approx(100 * float(expected["cumulative_share"]), abs=0.06)
    assert float(share.text) == pytest.approx(100 * float(ranking[-1]["cumulative_share"]), abs=0.06)
    # the plot: the summit alone at 0 new sites, then a point after each chosen site, each
    # at its share between the lines of 0 % and 100 %
    existing_share = float(re.search(r"covered share of the existing sites: ([0-9.]+)", run.stdout)[1])
    assert existing_share > 0
    plot = browser.find_element(By.ID, "share-plot")
    assert plot.get_attribute("aria-label") == "covered share against the number of new sites"
    points = plot.find_elements(By.TAG_NAME, "circle")
    assert len(points) == len(ranking) + 1
    grid = [float(l.get_attribute("y1")) for l in plot.find_elements(By.TAG_NAME, "line")]
    at_0, at_100 = grid[0], grid[-1]
    expected_shares = [existing_share] + [float(r["cumulative_share"]) for r in ranking]
    shown = [(float(p.get_attribute("cy")) - at_0) / (at_100 - at_0) for p in points]
    assert shown == pytest.approx(expected_shares, abs=1e-4)
    assert [t.text for t in plot.find_elements(By.TAG_NAME, "text") if t.text.isdigit()] == ["0", "1", "2", "3"]
    title = points[0].find_element(By.TAG_NAME, "title").get_attribute("textContent")
    assert float(re.fullmatch(r"0 new sites: ([0-9.]+) % covered", title)[1]) == \
        pytest.approx(100 * existing_share, abs=0.06)
    plot.screenshot(str(output_dir / "web-site-selection-share.png"))
    # the chosen sites join the network in one click
    browser.find_element(By.ID, "add-chosen").click()
    assert len(browser.find_elements(By.CSS_SELECTOR, "#site-table tr[data-index]")) == 4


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
