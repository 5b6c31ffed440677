// The coverage planner's page: the elevation model as the base map, the transmitter and
// receiver placed by clicks, the coverage overlay and the link's profile from the server.
"use strict";

const planner = { map: null, info: null, tx: null, rx: null, overlay: null, busy: false,
                  beam: null, antennaFile: null };
window.planner = planner;

const $ = (id) => document.getElementById(id);
const form = $("radio-form");

function fmt(value, digits) {
  return value === null || value === undefined ? "n/a" : Number(value).toFixed(digits);
}

function showError(text) { $("errors").textContent = text || ""; }

async function call(url, body) {
  const options = body === undefined ? {} : {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) };
  const answer = await fetch(url, options);
  const data = await answer.json().catch(() => ({ error: answer.statusText }));
  if (!answer.ok) throw new Error(data.error || answer.statusText);
  return data;
}

// ---- the form, checked against the model's ranges before anything is sent ----

function levels(name, errors) {
  const [low, high] = planner.info.ranges.percent;
  const most = planner.info.ranges.levels;
  const input = form.elements[name];
  const parts = input.value.split(/[\s,;]+/).filter((p) => p !== "");
  const values = parts.map(Number);
  const bad = values.length === 0 || values.length > most ||
    values.some((v) => !Number.isFinite(v) || v < low || v > high);
  input.classList.toggle("invalid", bad);
  if (bad) errors.push(`${input.parentElement.firstChild.textContent.trim()}: 1 to ${most} ` +
                       `levels, each ${low} to ${high} %`);
  return values;
}

function number(name, range, errors, optional = false, integer = false) {
  const input = form.elements[name];
  const text = input.value.trim();
  if (optional && text === "") { input.classList.remove("invalid"); return null; }
  const value = Number(text);
  const bad = text === "" || !Number.isFinite(value) || value < range[0] || value > range[1] ||
    (integer && !Number.isInteger(value));
  input.classList.toggle("invalid", bad);
  if (bad) {
    const unit = input.parentElement.querySelector(".unit");
    errors.push(`${input.parentElement.firstChild.textContent.trim()}: ${integer ? "a whole number, " : ""}` +
                `${range[0]} to ${range[1]}${unit ? " " + unit.textContent : ""}`);
  }
  return value;
}

// The transmitting antenna's fields: a sector's description, or the text of the pattern
// file read in the page; nothing for an omnidirectional antenna.
function antennaFields(errors) {
  const kind = form.elements.antenna_kind.value;
  if (kind === "sector") {
    const names = ["gain_dbi", "h_beamwidth_deg", "v_beamwidth_deg", "front_to_back_db",
                   "side_lobe_level_db", "electrical_tilt_deg"];
    const ranges = { gain_dbi: [-30, 60], h_beamwidth_deg: [0.1, 360], v_beamwidth_deg: [0.1, 180],
                     front_to_back_db: [0, 100], side_lobe_level_db: [0, 100],
                     electrical_tilt_deg: [-90, 90] };
    const parts = names.map((name) => `${name}=${number(name, ranges[name], errors)}`);
    return { tx_antenna: "sector:" + parts.join(",") };
  }
  if (kind === "file") {
    if (planner.antennaFile === null) errors.push("Pattern file: choose a file");
    return { tx_antenna_file: planner.antennaFile };
  }
  return {};
}

// The fields a link and a map share, or null (with the reasons shown) when one is wrong.
function radioFields(errors) {
  const r = planner.info.ranges;
  const unit = form.elements.power_unit.value;
  return Object.assign({
    tx_height_agl_m: number("tx_height_agl_m", r.height_agl_m, errors),
    rx_height_agl_m: number("rx_height_agl_m", r.height_agl_m, errors),
    frequency_mhz: number("frequency_mhz", r.frequency_mhz, errors),
    polarization: form.elements.polarization.value,
    time_percent: levels("time_percent", errors),
    location_percent: levels("location_percent", errors),
    confidence_percent: levels("confidence_percent", errors),
    power_value: number("power_value", r.power[unit], errors),
    power_unit: unit,
    power_reference: form.elements.power_reference.value,
    rx_gain_dbi: number("rx_gain_dbi", r.rx_gain_dbi, errors),
    rx_sensitivity_dbm: number("rx_sensitivity_dbm", r.sensitivity_dbm, errors, true),
    tx_azimuth_deg: number("tx_azimuth_deg", r.azimuth_deg, errors),
    tx_mech_tilt_deg: number("tx_mech_tilt_deg", r.mech_tilt_deg, errors),
  }, antennaFields(errors));
}

function mapFields(errors) {
  const r = planner.info.ranges;
  const limits = planner.info.limits;
  return Object.assign(radioFields(errors), {
    quantity: form.elements.quantity.value,
    threshold: number("threshold", r.threshold, errors, true),
    radius_km: number("radius_km", [Math.max(0.1, planner.info.dem.pixel_m / 1000),
                                    limits.max_radius_m / 1000], errors),
    resolution: number("resolution", r.resolution, errors, false, true),
  });
}

function checked(fields, errors) {
  $("form-errors").textContent = errors.join("\n");
  return errors.length ? null : fields;
}

function position(latlng) {
  return { lat_deg: latlng.lat, lon_deg: latlng.lng };
}

// ---- the map ----

function placeMarker(current, latlng, colour, label) {
  if (current) current.remove();
  return L.circleMarker(latlng, { radius: 8, color: "#fff", weight: 2, fillColor: colour,
                                  fillOpacity: 1 }).bindTooltip(label).addTo(planner.map);
}

// The beam's direction: a line from the transmitter along the antenna's azimuth, as long
// as the map's radius (the geodesic's start, drawn straight on the map).
function drawBeam() {
  if (planner.beam) { planner.beam.remove(); planner.beam = null; }
  if (!planner.tx || form.elements.antenna_kind.value === "omni") return;
  const azimuth = Number(form.elements.tx_azimuth_deg.value);
  const radius = Number(form.elements.radius_km.value);
  if (!Number.isFinite(azimuth) || !Number.isFinite(radius)) return;
  const start = planner.tx.getLatLng();
  const a = azimuth * Math.PI / 180;
  const north = radius / 111.32 * Math.cos(a);
  const east = radius / (111.32 * Math.cos(start.lat * Math.PI / 180)) * Math.sin(a);
  planner.beam = L.polyline([start, [start.lat + north, start.lng + east]],
                            { color: "#d00", weight: 3, dashArray: "8 6", className: "beam" })
    .bindTooltip(`boresight ${azimuth}\u00b0`).addTo(planner.map);
}

function describePoint(latlng) {
  return `${latlng.lat.toFixed(5)}, ${latlng.lng.toFixed(5)}`;
}

function onClick(event) {
  const mode = form.ownerDocument.querySelector("input[name=mode]:checked").value;
  if (mode === "tx" || !planner.tx) {
    planner.tx = placeMarker(planner.tx, event.latlng, "#d00", "transmitter");
    $("tx-position").textContent = "Transmitter: " + describePoint(event.latlng);
    document.querySelector("input[name=mode][value=rx]").checked = true;
    if (planner.rx) { planner.rx.remove(); planner.rx = null; $("rx-position").textContent = ""; }
    drawBeam();
  } else {
    planner.rx = placeMarker(planner.rx, event.latlng, "#06c", "receiver");
    $("rx-position").textContent = "Receiver: " + describePoint(event.latlng);
    computeLink();
  }
}

// The cursor's position and the model's elevation under it, at most one question at a time.
function coordinatesControl() {
  const control = L.control({ position: "bottomleft" });
  let pending = false, next = null;
  control.onAdd = () => {
    const box = L.DomUtil.create("div", "coords");
    box.id = "cursor";
    box.textContent = "move the cursor over the map";
    return box;
  };
  async function ask(latlng) {
    pending = true;
    try {
      const answer = await call(`/api/elevation?lat_deg=${latlng.lat}&lon_deg=${latlng.lng}`);
      const height = answer.elevation_m === null ? "no elevation" : `${answer.elevation_m.toFixed(0)} m`;
      $("cursor").textContent = `${describePoint(latlng)}  ${height}`;
    } catch (error) {
      $("cursor").textContent = describePoint(latlng);
    }
    pending = false;
    if (next) { const latest = next; next = null; ask(latest); }
  }
  planner.map.on("mousemove", (event) => {
    if (pending) next = event.latlng; else ask(event.latlng);
  });
  return control;
}

function reliefLegend(info) {
  const control = L.control({ position: "bottomright" });
  control.onAdd = () => {
    const box = L.DomUtil.create("div", "relief-legend");
    const [low, high] = info.elevation_range_m;
    box.innerHTML = `<div>Elevation (m)</div><div class="ramp" style="background: linear-gradient(to right, ${info.relief_colours.join(", ")})"></div>` +
      `<div>${low.toFixed(0)} &ndash; ${high.toFixed(0)}</div>`;
    return box;
  };
  return control;
}

// The view over what was computed: the map's box and both antennas.
function showWork() {
  const bounds = planner.overlay ? L.latLngBounds(planner.overlay.getBounds()) :
    L.latLngBounds([planner.tx.getLatLng()]);
  bounds.extend(planner.tx.getLatLng());
  if (planner.rx) bounds.extend(planner.rx.getLatLng());
  planner.map.fitBounds(bounds.pad(0.05), { animate: false });
}

// ---- the coverage ----

// The map's colour steps, over the map's top right corner.
function legendControl() {
  const control = L.control({ position: "topright" });
  control.onAdd = () => {
    const box = L.DomUtil.create("div", "coverage-legend");
    box.id = "legend";
    box.hidden = true;
    return box;
  };
  return control;
}

function showLegend(scale) {
  const rows = [];
  for (let i = scale.colours.length - 1; i >= 0; i--) {
    const low = i === 0 ? "below " + scale.bounds[1] : scale.bounds[i];
    const text = i === 0 ? low : i === scale.colours.length - 1 ? `${scale.bounds[i]} and above`
                                                                : `${scale.bounds[i]} to ${scale.bounds[i + 1]}`;
    rows.push(`<div class="step"><span class="swatch" style="background:${scale.colours[i]}"></span>${text}</div>`);
  }
  $("legend").innerHTML = `<b>${scale.title}<br>(${scale.unit})</b>` + rows.join("");
  $("legend").hidden = false;
}

function downloads(element, links) {
  element.innerHTML = "Download: " + Object.entries(links)
    .map(([name, url]) => `<a href="${url}" download="${name}">${name}</a>`).join("");
}

async function computeCoverage(event) {
  event.preventDefault();
  showError("");
  const errors = [];
  const fields = checked(mapFields(errors), errors);
  if (!fields) return;
  if (!planner.tx) { $("form-errors").textContent = "Click the map to place the transmitter first."; return; }
  fields.tx = position(planner.tx.getLatLng());
  $("coverage-result").hidden = false;
  $("progress").hidden = false;
  $("coverage-summary").textContent = "";
  $("compute").disabled = true;
  const started = performance.now();
  const timer = setInterval(() => {
    $("elapsed").textContent = ((performance.now() - started) / 1000).toFixed(1);
  }, 100);
  try {
    const result = await call("/api/coverage", fields);
    if (planner.overlay) planner.overlay.remove();
    const [south, west, north, east] = result.bounds;
    planner.overlay = L.imageOverlay(result.overlay, [[south, west], [north, east]],
                                     { opacity: 0.6, className: "coverage-overlay" }).addTo(planner.map);
    planner.tx.bringToFront();
    // the relief in grey beneath the map, so that its colours are the map's alone
    planner.map.getContainer().classList.add("has-coverage");
    showWork();
    const s = result.summary;
    const area = s.covered_area_km2 === null ? "" :
      `<div>Covered area: <b id="covered-area">${fmt(s.covered_area_km2, 2)}</b> km&sup2; ` +
      `(${s.covered_cells} cells where ${result.quantity} ${result.quantity === "loss" ? "&le;" : "&ge;"} ${result.threshold} ${result.unit})</div>`;
    $("coverage-summary").innerHTML = area +
      `<div>Cells computed: ${s.cells_computed} (${s.cells_nodata} without a prediction)</div>` +
      `<div>Computation time: <span id="map-seconds">${fmt(result.seconds, 2)}</span> s on ${s.threads} threads</div>`;
    showLegend(result.scale);
    downloads($("coverage-downloads"), result.downloads);
    planner.lastCoverage = result;
  } catch (error) {
    showError("Coverage: " + error.message);
  } finally {
    clearInterval(timer);
    $("progress").hidden = true;
    $("compute").disabled = false;
  }
}

// ---- the link ----

function linkTable(result) {
  const head = `<tr><th>time %</th><th>locations %</th>` +
    result.confidence_percent.map((c) => `<th>${c} % conf.</th>`).join("") + "</tr>";
  const rows = [];
  result.time_percent.forEach((t, i) => result.location_percent.forEach((l, j) => {
    rows.push(`<tr><td>${t}</td><td>${l}</td>` +
      result.loss_db[i][j].map((v) => `<td>${fmt(v, 1)}</td>`).join("") + "</tr>");
  }));
  return `<table class="numbers" id="loss-table"><caption>Basic transmission loss (dB)</caption>${head}${rows.join("")}</table>`;
}

// Received power, margin and availability by level, and the Fresnel clearance.
function budgetText(result) {
  const b = result.budget;
  const first = (table) => table === null ? null : table[0][0][0];
  let text = `<div>Transmitting antenna toward the receiver: <b id="tx-gain-toward">${fmt(b.tx_gain_toward_rx_dbi, 2)}</b> dBi ` +
    `(azimuth ${fmt(b.tx_azimuth_to_rx_deg, 1)}&deg;, elevation ${fmt(b.tx_elevation_to_rx_deg, 2)}&deg;)</div>` +
    `<div>Received power: <b id="rx-power">${fmt(first(b.rx_power_dbm), 1)}</b> dBm` +
    (b.margin_db === null ? "" : `, margin <b id="link-margin">${fmt(first(b.margin_db), 1)}</b> dB`) +
    ` <span class="hint">(first levels)</span></div>`;
  if (b.availability_percent !== null) {
    const cells = [];
    result.location_percent.forEach((l, j) => result.confidence_percent.forEach((c, k) => {
      const limit = b.availability_limit[j][k];
      const value = limit === "below" ? "under 0.01" : limit === "above" ? "over 99.99" :
        fmt(b.availability_percent[j][k], 2);
      cells.push(`${value} % (${l} % locations, ${c} % conf.)`);
    }));
    text += `<div>Available: <b id="availability">${cells.join("; ")}</b> of the time ` +
      `<span class="hint">(time variability only: no rain, no multipath)</span></div>`;
  }
  text += `<div>Fresnel clearance: <b id="fresnel-ratio">${fmt(b.fresnel_clearance_ratio, 2)}</b> of the first zone ` +
    `at ${fmt(b.fresnel_worst_km, 2)} km <span class="hint">(0.6 or more is clear; negative: blocked)</span></div>`;
  return text;
}

async function computeLink() {
  showError("");
  const errors = [];
  const fields = checked(radioFields(errors), errors);
  if (!fields) return;
  fields.tx = position(planner.tx.getLatLng());
  fields.rx = position(planner.rx.getLatLng());
  if ($("link-result").hidden) {
    $("link-result").hidden = false;
    planner.map.invalidateSize({ pan: false });  // the map is shorter by the link's pane
    showWork();
  }
  $("link-progress").hidden = false;
  try {
    const r = await call("/api/link", fields);
    $("profile").src = r.downloads["profile.png"];
    $("profile").style.display = "block";
    $("link-numbers").innerHTML =
      `<div>Distance: <b id="link-distance">${fmt(r.distance_km, 3)}</b> km, ` +
      `free space loss ${fmt(r.free_space_loss_db, 1)} dB</div>` +
      `<div>Path: <b id="path-type">${r.path_type}</b>, dominant mode <b id="dominant-mode">${r.dominant_mode}</b></div>` +
      `<div>Warning: <b id="link-warning">${r.warning}</b> <span class="hint">${r.warning_text}</span></div>` +
      budgetText(r) + linkTable(r);
    downloads($("link-downloads"), r.downloads);
    planner.lastLink = r;
  } catch (error) {
    showError("Link: " + error.message);
  } finally {
    $("link-progress").hidden = true;
  }
}

// ---- start ----

async function start() {
  const info = await call("/api/info");
  planner.info = info;
  const [south, west, north, east] = info.dem.bounds;
  $("dem-name").textContent = info.dem.name;
  const bounds = [[south, west], [north, east]];
  planner.map = L.map("map", { zoomSnap: 0.25, maxBounds: L.latLngBounds(bounds).pad(0.5) });
  planner.map.fitBounds(bounds);
  L.imageOverlay("/api/relief.png", bounds, { className: "relief" }).addTo(planner.map);
  L.control.scale({ imperial: false, maxWidth: 160 }).addTo(planner.map);
  coordinatesControl().addTo(planner.map);
  reliefLegend(info).addTo(planner.map);
  legendControl().addTo(planner.map);
  planner.map.on("click", onClick);
  form.addEventListener("submit", computeCoverage);
  form.elements.antenna_kind.addEventListener("change", () => {
    const kind = form.elements.antenna_kind.value;
    $("sector-fields").hidden = kind !== "sector";
    $("file-field").hidden = kind !== "file";
    drawBeam();
  });
  form.elements.antenna_file.addEventListener("change", () => {
    const file = form.elements.antenna_file.files[0];
    planner.antennaFile = null;
    $("antenna-file-name").textContent = "";
    if (!file) return;
    const reader = new FileReader();
    reader.onload = () => { planner.antennaFile = reader.result; $("antenna-file-name").textContent = file.name; };
    reader.readAsText(file);
  });
  for (const name of ["tx_azimuth_deg", "radius_km"]) form.elements[name].addEventListener("input", drawBeam);
  form.elements.quantity.addEventListener("change", () => {
    $("threshold-unit").textContent = form.elements.quantity.selectedOptions[0].dataset.unit;
  });
  if (!info.coverage) $("compute").disabled = true;
  document.body.dataset.ready = "true";
}

start().catch((error) => showError("The planner could not start: " + error.message));
