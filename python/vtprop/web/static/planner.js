// The planner's page: the elevation model as the base map, sites added by clicks and edited
// in the form, the chosen site's coverage overlay, and the link from the chosen site to a
// receiver placed by a click, with its budget and profile, from the server.
"use strict";

const planner = { map: null, info: null, sites: [], chosen: -1, rx: null, overlay: null,
                  networkLayers: {}, area: [] };
// the chosen site's marker: the transmitter of the map and the link
Object.defineProperty(planner, "tx", {
  get: () => (planner.chosen >= 0 ? planner.sites[planner.chosen].marker : null) });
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

// The fields a link and a map share, or null (with the reasons shown) when one is wrong.
function radioFields(errors) {
  const r = planner.info.ranges;
  return {
    tx_height_agl_m: number("tx_height_agl_m", r.height_agl_m, errors),
    rx_height_agl_m: number("rx_height_agl_m", r.height_agl_m, errors),
    frequency_mhz: number("frequency_mhz", r.frequency_mhz, errors),
    polarization: form.elements.polarization.value,
    time_percent: levels("time_percent", errors),
    location_percent: levels("location_percent", errors),
    confidence_percent: levels("confidence_percent", errors),
  };
}

// The chosen site's antenna as the API takes it.
function antennaFields(errors) {
  const a = planner.info.ranges.antenna;
  const kind = form.elements.antenna_kind.value;
  if (kind === "omni") return { kind, gain_dbi: number("omni_gain_dbi", a.gain_dbi, errors) };
  if (kind === "sector") {
    return { kind, gain_dbi: number("sector_gain_dbi", a.gain_dbi, errors),
             h_beamwidth_deg: number("h_beamwidth_deg", a.h_beamwidth_deg, errors),
             v_beamwidth_deg: number("v_beamwidth_deg", a.v_beamwidth_deg, errors),
             front_to_back_db: number("front_to_back_db", a.front_to_back_db, errors),
             side_lobe_level_db: number("side_lobe_level_db", a.side_lobe_level_db, errors),
             electrical_tilt_deg: number("electrical_tilt_deg", a.electrical_tilt_deg, errors) };
  }
  const site = planner.sites[planner.chosen];
  const file = site && site.data.tx_antenna.kind === "file" ? site.data.tx_antenna : null;
  if (!file || !file.text) errors.push("Pattern file: choose the antenna's pattern file");
  return file ? { kind, name: file.name, text: file.text } : { kind, name: "", text: null };
}

// The chosen site's fields (a site of the API, without its position).
function siteFields(errors) {
  const r = planner.info.ranges;
  const unit = form.elements.power_unit.value;
  const channel = form.elements.channel.value.trim();
  return {
    site_id: form.elements.site_id.value.trim(),
    tx_height_agl_m: number("tx_height_agl_m", r.height_agl_m, errors),
    frequency_mhz: number("frequency_mhz", r.frequency_mhz, errors),
    polarization: form.elements.polarization.value,
    power_value: number("power_value", r.power[unit], errors),
    power_unit: unit,
    power_reference: form.elements.power_reference.value,
    tx_line_loss_db: number("tx_line_loss_db", r.line_loss_db, errors),
    channel: channel === "" ? null : channel,
    tx_antenna: antennaFields(errors),
    tx_azimuth_deg: number("tx_azimuth_deg", r.azimuth_deg, errors),
    tx_mech_tilt_deg: number("tx_mech_tilt_deg", r.tilt_deg, errors),
  };
}

function linkFields(errors) {
  const r = planner.info.ranges;
  const site = siteFields(errors);
  delete site.site_id; delete site.channel;
  return Object.assign(radioFields(errors), site, {
    rx_gain_dbi: number("rx_gain_dbi", r.rx_gain_dbi, errors),
    rx_line_loss_db: number("rx_line_loss_db", r.line_loss_db, errors),
    rx_sensitivity_dbm: number("rx_sensitivity_dbm", r.rx_sensitivity_dbm, errors, true),
  });
}

function mapFields(errors) {
  const r = planner.info.ranges;
  const limits = planner.info.limits;
  const unit = form.elements.power_unit.value;
  if (form.elements.power_reference.value === "conducted") {
    errors.push("Power: a map takes an ERP or an EIRP");
  }
  return Object.assign(radioFields(errors), {
    power_value: number("power_value", r.power[unit], errors),
    power_unit: unit,
    power_reference: form.elements.power_reference.value,
    rx_gain_dbi: number("rx_gain_dbi", r.rx_gain_dbi, errors),
    rx_sensitivity_dbm: number("rx_sensitivity_dbm", r.rx_sensitivity_dbm, errors, true),
    tx_antenna: antennaFields(errors),
    tx_azimuth_deg: number("tx_azimuth_deg", r.azimuth_deg, errors),
    tx_mech_tilt_deg: number("tx_mech_tilt_deg", r.tilt_deg, errors),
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

function describePoint(latlng) {
  return `${latlng.lat.toFixed(5)}, ${latlng.lng.toFixed(5)}`;
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

// ---- the sites ----

// A site's colour: the one the server gives it (that of its best-server cells), else grey.
function siteColour(site) { return site.data.colour || "#888"; }

function newSiteId() {
  const taken = new Set(planner.sites.map((s) => s.data.site_id));
  let n = planner.sites.length + 1;
  while (taken.has(`site ${n}`)) n += 1;
  return `site ${n}`;
}

// A new site at a position: the chosen site's settings (the form's) under a new name.
function addSite(latlng, data) {
  const errors = [];
  const fields = data || Object.assign(siteFields(errors), { site_id: newSiteId(), enabled: true });
  if (!data && fields.tx_antenna.kind === "file" && !fields.tx_antenna.text) {
    fields.tx_antenna = { kind: "omni", gain_dbi: 0 };
  }
  fields.lat_deg = latlng.lat;
  fields.lon_deg = latlng.lng;
  const site = { data: fields, marker: null, beam: null };
  planner.sites.push(site);
  drawSite(site);
  chooseSite(planner.sites.length - 1);
}

function drawSite(site) {
  const latlng = L.latLng(site.data.lat_deg, site.data.lon_deg);
  site.marker = placeMarker(site.marker, latlng, siteColour(site), site.data.site_id);
  site.marker.setStyle({ fillOpacity: site.data.enabled ? 1 : 0.25 });
  site.marker.on("click", (event) => {
    L.DomEvent.stopPropagation(event);
    chooseSite(planner.sites.indexOf(site));
  });
  drawBeam(site);
}

// The point `metres` from `latlng` toward `azimuth` degrees (a sphere: for drawing only).
function destination(latlng, azimuth, metres) {
  const R = 6371008.8, d = metres / R, b = azimuth * Math.PI / 180;
  const p1 = latlng.lat * Math.PI / 180, l1 = latlng.lng * Math.PI / 180;
  const p2 = Math.asin(Math.sin(p1) * Math.cos(d) + Math.cos(p1) * Math.sin(d) * Math.cos(b));
  const l2 = l1 + Math.atan2(Math.sin(b) * Math.sin(d) * Math.cos(p1),
                             Math.cos(d) - Math.sin(p1) * Math.sin(p2));
  return L.latLng(p2 * 180 / Math.PI, l2 * 180 / Math.PI);
}

// A directional antenna's boresight as a line from its site, a sector's half-power edges
// as thinner ones; a tenth of the map's height long whatever the zoom.
function drawBeam(site) {
  if (site.beam) { site.beam.remove(); site.beam = null; }
  const antenna = site.data.tx_antenna;
  if (!antenna || antenna.kind === "omni") return;
  const centre = L.latLng(site.data.lat_deg, site.data.lon_deg);
  const bounds = planner.map.getBounds();
  const length = 0.1 * bounds.getNorthWest().distanceTo(bounds.getSouthWest());
  const azimuth = site.data.tx_azimuth_deg;
  const colour = siteColour(site);
  const lines = [L.polyline([centre, destination(centre, azimuth, length)],
                            { color: colour, weight: 4, className: "beam" })];
  if (antenna.kind === "sector") {
    for (const side of [-0.5, 0.5]) {
      lines.push(L.polyline([centre, destination(centre, azimuth + side * antenna.h_beamwidth_deg,
                                                 0.7 * length)],
                            { color: colour, weight: 1.5, dashArray: "4 4" }));
    }
  }
  site.beam = L.layerGroup(lines).addTo(planner.map);
  site.marker.bringToFront();
}

const ANTENNA_FIELDS = {
  omni: { gain_dbi: "omni_gain_dbi" },
  sector: { gain_dbi: "sector_gain_dbi", h_beamwidth_deg: "h_beamwidth_deg",
            v_beamwidth_deg: "v_beamwidth_deg", front_to_back_db: "front_to_back_db",
            side_lobe_level_db: "side_lobe_level_db", electrical_tilt_deg: "electrical_tilt_deg" },
};

function showAntennaKind() {
  const kind = form.elements.antenna_kind.value;
  for (const k of ["omni", "sector", "file"]) $(`antenna-${k}`).hidden = k !== kind;
  $("antenna-pointing").hidden = kind === "omni";
}

// The chosen site's values into the form.
function chooseSite(index) {
  planner.chosen = index;
  const site = planner.sites[index];
  const d = site.data;
  for (const name of ["site_id", "tx_height_agl_m", "frequency_mhz", "polarization", "power_value",
                      "power_unit", "power_reference", "tx_line_loss_db", "tx_azimuth_deg",
                      "tx_mech_tilt_deg"]) {
    form.elements[name].value = d[name];
  }
  form.elements.channel.value = d.channel || "";
  const antenna = d.tx_antenna;
  form.elements.antenna_kind.value = antenna.kind;
  for (const [key, name] of Object.entries(ANTENNA_FIELDS[antenna.kind] || {})) {
    form.elements[name].value = antenna[key];
  }
  $("pattern-name").textContent = antenna.kind !== "file" ? "no file read" :
    antenna.text ? `${antenna.name} (read)` : `${antenna.name}: not read yet, choose the file`;
  showAntennaKind();
  $("tx-position").textContent = `${d.site_id}: ` + describePoint(L.latLng(d.lat_deg, d.lon_deg));
  showSites();
}

// The form's values into the chosen site, when they are right.
function editSite() {
  if (planner.chosen < 0) return;
  const site = planner.sites[planner.chosen];
  const errors = [];
  const fields = siteFields(errors);
  if (fields.tx_antenna.kind === "file" && !fields.tx_antenna.text) {
    fields.tx_antenna = site.data.tx_antenna.kind === "file" ? site.data.tx_antenna :
      { kind: "file", name: "", text: null };
    errors.splice(errors.indexOf("Pattern file: choose the antenna's pattern file"), 1);
  }
  const taken = planner.sites.some((s, i) => i !== planner.chosen && s.data.site_id === fields.site_id);
  if (fields.site_id === "" || taken) {
    errors.push(fields.site_id === "" ? "Name: every site needs one" : `Name: "${fields.site_id}" is taken`);
    form.elements.site_id.classList.add("invalid");
  } else {
    form.elements.site_id.classList.remove("invalid");
  }
  $("form-errors").textContent = errors.join("\n");
  if (errors.length) return;
  if (fields.site_id !== site.data.site_id) delete site.data.colour;
  Object.assign(site.data, fields);
  drawSite(site);
  $("tx-position").textContent = `${fields.site_id}: ` +
    describePoint(L.latLng(site.data.lat_deg, site.data.lon_deg));
  showSites();
}

function antennaName(antenna) {
  if (antenna.kind === "omni") return `omni ${antenna.gain_dbi} dBi`;
  if (antenna.kind === "sector") return `sector ${antenna.gain_dbi} dBi, ${antenna.h_beamwidth_deg}°`;
  return antenna.text ? antenna.name : `${antenna.name} (not read)`;
}

// Each site's colour in a network's pictures, from the server, whenever the sites change
// (the latest answer wins; a site file with a pattern not read yet waits for it).
async function updateColours() {
  if (!planner.info.network || !planner.sites.length) return;
  if (planner.sites.some((s) => s.data.tx_antenna.kind === "file" && !s.data.tx_antenna.text)) return;
  const asked = (planner.colourAsk = (planner.colourAsk || 0) + 1);
  try {
    const answer = await call("/api/sites/colours", { sites: siteList() });
    if (asked !== planner.colourAsk) return;
    planner.sites.forEach((site, i) => {
      if (site.data.colour !== answer.colours[i]) {
        site.data.colour = answer.colours[i];
        drawSite(site);
      }
    });
    renderSites();
  } catch (error) {
    // a site the server refuses keeps its colour; the network says why when computed
  }
}

function showSites() {
  renderSites();
  updateColours();
}

// The table of sites: colour, enabled, name, frequency, channel, antenna, remove.
function renderSites() {
  $("no-sites").hidden = planner.sites.length > 0;
  $("site-table").hidden = planner.sites.length === 0;
  const body = $("site-table").tBodies[0];
  body.innerHTML = planner.sites.map((s, i) =>
    `<tr data-index="${i}" class="${i === planner.chosen ? "chosen" : ""}">` +
    `<td><span class="swatch" style="background:${siteColour(s)}"></span></td>` +
    `<td><input type="checkbox" class="enabled" ${s.data.enabled ? "checked" : ""}></td>` +
    `<td class="name">${escapeHtml(s.data.site_id)}</td><td>${s.data.frequency_mhz}</td>` +
    `<td>${escapeHtml(s.data.channel || "")}</td><td>${escapeHtml(antennaName(s.data.tx_antenna))}</td>` +
    `<td><button type="button" class="remove" title="remove the site">&times;</button></td></tr>`).join("");
}

function onSiteTable(event) {
  const row = event.target.closest("tr[data-index]");
  if (!row) return;
  const index = Number(row.dataset.index);
  const site = planner.sites[index];
  if (event.target.classList.contains("enabled")) {
    site.data.enabled = event.target.checked;
    drawSite(site);
    updateColours();  // an enabled site may take another's colour
  } else if (event.target.classList.contains("remove")) {
    site.marker.remove();
    if (site.beam) site.beam.remove();
    planner.sites.splice(index, 1);
    planner.chosen = Math.min(planner.chosen, planner.sites.length - 1);
    if (planner.chosen >= 0) chooseSite(planner.chosen); else showSites();
  } else {
    chooseSite(index);
  }
}

// The sites the page holds, with their positions, as the API takes them.
function siteList() {
  return planner.sites.map((s) => {
    const d = Object.assign({}, s.data);
    delete d.colour;
    return d;
  });
}

async function downloadSites() {
  $("site-errors").textContent = "";
  if (!planner.sites.length) { $("site-errors").textContent = "No site yet: click the map to add one."; return; }
  try {
    const answer = await fetch("/api/sites/csv", { method: "POST",
      headers: { "Content-Type": "application/json" }, body: JSON.stringify({ sites: siteList() }) });
    if (!answer.ok) throw new Error((await answer.json()).error);
    const link = document.createElement("a");
    link.href = URL.createObjectURL(await answer.blob());
    link.download = "sites.csv";
    link.click();
    URL.revokeObjectURL(link.href);
  } catch (error) {
    $("site-errors").textContent = "Site file: " + error.message;
  }
}

// A site file read in the page and sent to the server, which reads it; its sites replace
// the page's. A site whose pattern file is named waits for that file to be chosen.
async function uploadSites(event) {
  const file = event.target.files[0];
  event.target.value = "";
  if (!file) return;
  $("site-errors").textContent = "";
  try {
    const answer = await call("/api/sites/read", { name: file.name, text: await file.text() });
    for (const site of planner.sites) { site.marker.remove(); if (site.beam) site.beam.remove(); }
    planner.sites = [];
    for (const data of answer.sites) {
      const site = { data, marker: null, beam: null };
      planner.sites.push(site);
      drawSite(site);
    }
    chooseSite(0);
    const bounds = L.latLngBounds(planner.sites.map((s) => s.marker.getLatLng()));
    planner.map.fitBounds(bounds.pad(0.3), { animate: false, maxZoom: 12 });
  } catch (error) {
    $("site-errors").textContent = "Site file: " + error.message;
  }
}

async function readPattern(event) {
  const file = event.target.files[0];
  event.target.value = "";
  if (!file || planner.chosen < 0) return;
  const site = planner.sites[planner.chosen];
  site.data.tx_antenna = { kind: "file", name: file.name, text: await file.text() };
  chooseSite(planner.chosen);
  drawSite(site);
}

function onClick(event) {
  const mode = form.ownerDocument.querySelector("input[name=mode]:checked").value;
  if (mode === "area") {
    addAreaPoint(event.latlng);
  } else if (mode === "site" || !planner.tx) {
    addSite(event.latlng);
  } else {
    planner.rx = placeMarker(planner.rx, event.latlng, "#06c", "receiver");
    if (planner.linkLine) planner.linkLine.remove();
    planner.linkLine = L.polyline([planner.tx.getLatLng(), event.latlng],
                                  { color: "#06c", weight: 2, dashArray: "6 4" }).addTo(planner.map);
    $("rx-position").textContent = "Receiver: " + describePoint(event.latlng);
    computeLink();
    if (planner.lastNetwork) computeReceiver(event.latlng);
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
  if (!planner.tx) { $("form-errors").textContent = "Click the map to add a site first."; return; }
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
    for (const layer of Object.values(planner.networkLayers)) layer.remove();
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

// The link budget: gains toward each other, received power and margin at the first level
// of each list, the first Fresnel zone's clearance and the time availability.
function budgetText(r) {
  const b = r.budget;
  if (!b) return "";
  const first = (table) => (table ? table[0][0][0] : null);
  const margin = first(b.margin_db);
  const availability = b.availability_percent === null ? "" :
    r.location_percent.map((l, i) => r.confidence_percent.map((c, j) => {
      const value = b.availability_percent[i][j];
      const limit = b.availability_limit[i][j];
      return `<td>${value === null ? (limit === "below" ? "below 0.01" : "above 99.99") : fmt(value, 2)}</td>`;
    }).join("")).map((cells, i) => `<tr><td>${r.location_percent[i]}</td>${cells}</tr>`).join("");
  const clearance = b.fresnel_clearance_ratio === null ? "n/a" :
    `${fmt(b.fresnel_clearance_ratio, 2)} of the first Fresnel zone's radius, at ${fmt(b.fresnel_worst_km, 2)} km` +
    (b.fresnel_clearance_ratio < 0.6 ? " (under 0.6)" : "");
  return `<div id="budget">` +
    `<div>Antennas: ${fmt(b.tx_gain_toward_rx_dbi, 2)} dBi toward the receiver (azimuth ${fmt(b.tx_azimuth_to_rx_deg, 1)}°, ` +
    `elevation ${fmt(b.tx_elevation_to_rx_deg, 2)}°), ${fmt(b.rx_gain_toward_tx_dbi, 2)} dBi back</div>` +
    `<div>Received power: <b id="rx-power">${fmt(first(b.rx_power_dbm), 1)}</b> dBm, field ${fmt(first(b.field_dbuv_m), 1)} dBuV/m` +
    ` (${r.time_percent[0]} % of the time)</div>` +
    (margin === null ? "" : `<div>Margin: <b id="margin" class="${margin < 0 ? "bad" : "good"}">${fmt(margin, 1)}</b> dB</div>`) +
    `<div>Fresnel clearance: <b id="fresnel">${clearance}</b></div>` +
    (availability ? `<table class="numbers" id="availability"><caption>Availability (% of the time the margin is met)</caption>` +
      `<tr><th>locations %</th>${r.confidence_percent.map((c) => `<th>${c} % conf.</th>`).join("")}</tr>${availability}</table>` : "") +
    `</div>`;
}

async function computeLink() {
  showError("");
  const errors = [];
  const fields = checked(linkFields(errors), errors);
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

// ---- the network ----

function networkFields(errors) {
  const r = planner.info.ranges;
  const map = mapFields(errors);
  const noise = $("network").querySelector("input[name=noise_floor_dbm]");
  const noiseText = noise.value.trim();
  const noiseValue = Number(noiseText);
  const badNoise = noiseText !== "" && (!Number.isFinite(noiseValue) ||
    noiseValue < r.rx_sensitivity_dbm[0] || noiseValue > r.rx_sensitivity_dbm[1]);
  noise.classList.toggle("invalid", badNoise);
  if (badNoise) errors.push(`Noise floor: ${r.rx_sensitivity_dbm[0]} to ${r.rx_sensitivity_dbm[1]} dBm`);
  if (!planner.sites.some((s) => s.data.enabled)) errors.push("Network: no site is enabled");
  for (const s of planner.sites) {
    if (s.data.tx_antenna.kind === "file" && !s.data.tx_antenna.text) {
      errors.push(`Site ${s.data.site_id}: choose its pattern file ${s.data.tx_antenna.name}`);
    }
  }
  return { sites: siteList(), rx_height_agl_m: map.rx_height_agl_m, rx_gain_dbi: map.rx_gain_dbi,
           time_percent: map.time_percent[0], location_percent: map.location_percent[0],
           confidence_percent: map.confidence_percent[0], quantity: map.quantity,
           threshold: map.threshold, radius_km: map.radius_km, resolution: map.resolution,
           noise_floor_dbm: noiseText === "" ? null : noiseValue };
}

// The layer chosen, its legend (the picture vtprop network draws) and the threshold's edge.
// A layer the network has not is disabled, or, when it only comes with a setting (the SINR
// with a noise floor), not offered; a chosen layer no longer offered gives way to the best
// server.
function showNetworkLayer() {
  const result = planner.lastNetwork;
  if (!result) return;
  for (const layer of Object.values(planner.networkLayers)) layer.remove();
  for (const input of document.querySelectorAll("input[name=layer]")) {
    const has = input.value === "none" || Boolean(result.layers[input.value]);
    input.disabled = !has;
    if (input.parentElement.hasAttribute("data-only-given")) {
      input.parentElement.hidden = !has;
      if (!has && input.checked) document.querySelector("input[name=layer][value=best_server]").checked = true;
    }
  }
  const chosen = document.querySelector("input[name=layer]:checked").value;
  const bounds = [[result.bounds[0], result.bounds[1]], [result.bounds[2], result.bounds[3]]];
  const legend = $("legend");
  legend.hidden = true;
  if (result.layers[chosen]) {
    planner.networkLayers[chosen] = L.imageOverlay(result.layers[chosen].overlay, bounds,
      { opacity: 0.65, className: `network-overlay network-${chosen}` }).addTo(planner.map);
    legend.innerHTML = `<img id="network-legend" alt="legend" src="${result.layers[chosen].legend}">`;
    legend.hidden = false;
  }
  if (result.edge && $("show-edge").checked) {
    planner.networkLayers.edge = L.imageOverlay(result.edge, bounds,
      { className: "network-edge" }).addTo(planner.map);
  }
  planner.map.getContainer().classList.toggle("has-coverage", Boolean(result.layers[chosen]));
  for (const site of planner.sites) site.marker.bringToFront();
}

function showNetworkTable(result) {
  const body = $("network-table").tBodies[0];
  body.innerHTML = result.sites.map((s) =>
    `<tr><td><span class="swatch" style="background:${s.colour}"></span></td><td>${s.row}</td>` +
    `<td>${escapeHtml(s.site_id)}</td><td>${s.enabled ? "yes" : "no"}</td>` +
    `<td>${fmt(s.covered_area_km2, 2)}</td><td>${fmt(s.best_server_area_km2, 2)}</td>` +
    `<td>${fmt(s.mean_c_over_i_db, 1)}</td><td>${fmt(s.c_over_i_p10_db, 1)}</td></tr>`).join("");
  $("network-result").hidden = false;
  planner.map.invalidateSize({ pan: false });
}

async function computeNetwork() {
  showError("");
  const errors = [];
  const fields = checked(networkFields(errors), errors);
  if (!fields) return;
  if (planner.overlay) { planner.overlay.remove(); planner.overlay = null; }
  $("network-progress").hidden = false;
  $("compute-network").disabled = true;
  const started = performance.now();
  const timer = setInterval(() => {
    $("network-elapsed").textContent = ((performance.now() - started) / 1000).toFixed(1);
  }, 100);
  try {
    const result = await call("/api/network", fields);
    planner.lastNetwork = result;
    // each site takes the colour of its best-server cells
    const colours = new Map(result.sites.map((s) => [s.site_id, s.colour]));
    for (const site of planner.sites) {
      site.data.colour = colours.get(site.data.site_id);
      drawSite(site);
    }
    renderSites();
    $("network-layers").hidden = false;
    showNetworkLayer();
    planner.map.fitBounds([[result.bounds[0], result.bounds[1]], [result.bounds[2], result.bounds[3]]],
                          { animate: false });
    showNetworkTable(result);
    const sinr = result.noise_floor_dbm === null ? "" :
      `, SINR median ${fmt(result.sinr_db.median, 1)} dB with a noise floor of ${result.noise_floor_dbm} dBm`;
    $("network-summary").innerHTML =
      `<div>Cells with a best server: <b id="network-cells">${result.cells_with_best_server}</b></div>` +
      `<div>C/I: ${result.c_over_i_db.cells} cells, median ${fmt(result.c_over_i_db.median, 1)} dB${sinr}</div>` +
      `<div>Computation time: ${fmt(result.seconds, 2)} s</div>`;
    downloads($("network-downloads"), result.downloads);
  } catch (error) {
    showError("Network: " + error.message);
  } finally {
    clearInterval(timer);
    $("network-progress").hidden = true;
    $("compute-network").disabled = false;
  }
}

// ---- the sites at the receiver ----

// Every enabled site's value at the receiver, strongest first, with the best server and
// each site's C/I there as if it served, with the network's settings.
async function computeReceiver(latlng) {
  const errors = [];
  const fields = networkFields(errors);
  if (errors.length) return;
  fields.rx = position(latlng);
  $("receiver-sites").innerHTML = "";
  try {
    const r = await call("/api/receiver", fields);
    const colours = new Map(planner.sites.map((s) => [s.data.site_id, siteColour(s)]));
    $("receiver-sites").innerHTML =
      `<table class="numbers" id="receiver-table"><caption>Every site at the receiver (${escapeHtml(r.unit || "")})</caption>` +
      `<tr><th></th><th>rank</th><th>site</th><th>value</th><th>C/I dB</th></tr>` +
      r.sites.map((s) => `<tr class="${s.best ? "chosen" : ""}"><td><span class="swatch" style="background:${colours.get(s.site_id) || "#888"}"></span></td>` +
        `<td>${s.rank ?? ""}</td><td>${escapeHtml(s.site_id)}${s.best ? " (best server)" : ""}</td>` +
        `<td>${s.value === null ? escapeHtml(s.failure) : fmt(s.value, 1)}</td><td>${fmt(s.c_over_i_db, 1)}</td></tr>`).join("") +
      "</table>";
  } catch (error) {
    showError("Receiver: " + error.message);
  }
}

// ---- the links between the sites ----

// Every ordered pair of enabled sites: a line each way, coloured by its margin (the two
// directions side by side), and their table below the map.
async function computeMesh() {
  showError("");
  const errors = [];
  const map = mapFields(errors);
  if (planner.sites.filter((s) => s.data.enabled).length < 2) errors.push("Links: enable two sites at least");
  if (!checked(map, errors)) return;
  $("compute-mesh").disabled = true;
  try {
    const result = await call("/api/mesh", {
      sites: siteList(), rx_sensitivity_dbm: map.rx_sensitivity_dbm,
      time_percent: map.time_percent[0], location_percent: map.location_percent[0],
      confidence_percent: map.confidence_percent[0] });
    if (planner.meshLayer) planner.meshLayer.remove();
    const where = new Map(planner.sites.map((s) => [s.data.site_id, L.latLng(s.data.lat_deg, s.data.lon_deg)]));
    const lines = result.links.map((link) => {
      const a = where.get(link.tx_site_id), b = where.get(link.rx_site_id);
      // this direction's line a little to its right, so both directions show
      const pa = planner.map.latLngToLayerPoint(a), pb = planner.map.latLngToLayerPoint(b);
      const d = pb.subtract(pa), n = Math.hypot(d.x, d.y) || 1, off = L.point(-d.y / n * 3, d.x / n * 3);
      return L.polyline([planner.map.layerPointToLatLng(pa.add(off)), planner.map.layerPointToLatLng(pb.add(off))],
        { color: link.colour, weight: 3, className: "mesh-link" })
        .bindTooltip(`${escapeHtml(link.tx_site_id)} → ${escapeHtml(link.rx_site_id)}: margin ${fmt(link.margin_db, 1)} dB`);
    });
    planner.meshLayer = L.layerGroup(lines).addTo(planner.map);
    for (const site of planner.sites) site.marker.bringToFront();
    $("mesh-table").tBodies[0].innerHTML = result.links.map((l) =>
      `<tr><td><span class="swatch" style="background:${l.colour}"></span></td>` +
      `<td>${escapeHtml(l.tx_site_id)}</td><td>${escapeHtml(l.rx_site_id)}</td><td>${fmt(l.distance_km, 2)}</td>` +
      `<td>${fmt(l.loss_db, 1)}</td><td>${fmt(l.rx_power_dbm, 1)}</td><td>${fmt(l.margin_db, 1)}</td>` +
      `<td>${fmt(l.availability_percent, 2)}</td><td>${fmt(l.fresnel_ratio, 2)}</td></tr>`).join("");
    $("mesh-result").hidden = false;
    planner.map.invalidateSize({ pan: false });
  } catch (error) {
    showError("Links: " + error.message);
  } finally {
    $("compute-mesh").disabled = false;
  }
}

// ---- site selection ----

function addAreaPoint(latlng) {
  planner.area.push(latlng);
  drawArea();
}

function drawArea() {
  if (planner.areaLayer) planner.areaLayer.remove();
  planner.areaLayer = null;
  const points = planner.area;
  if (points.length === 1) {
    planner.areaLayer = L.circleMarker(points[0], { radius: 4, color: "#333" });
  } else if (points.length === 2) {
    planner.areaLayer = L.rectangle(L.latLngBounds(points), { color: "#333", weight: 2, fill: false, dashArray: "6 4" });
  } else if (points.length > 2) {
    planner.areaLayer = L.polygon(points, { color: "#333", weight: 2, fill: false, dashArray: "6 4" });
  }
  if (planner.areaLayer) planner.areaLayer.addTo(planner.map);
  $("area-text").textContent = points.length === 0 ? "Area: none yet" :
    points.length === 1 ? "Area: one corner; click the other" :
    points.length === 2 ? "Area: a box" : `Area: a polygon of ${points.length} vertices`;
}

function clearSelection() {
  if (planner.selectionLayer) { planner.selectionLayer.remove(); planner.selectionLayer = null; }
  $("selection-result").innerHTML = "";
}

// The covered share against the number of new sites, as a small plot: 0 the existing sites
// alone, then one point after each chosen site.
function sharePlot(result) {
  const shares = [result.existing_share, ...result.steps.map((s) => s.cumulative_share)];
  const w = 300, h = 160, left = 36, bottom = 34, top = 8, right = 8;
  const x = (i) => left + (shares.length === 1 ? 0.5 : i / (shares.length - 1)) * (w - left - right);
  const y = (v) => top + (1 - v) * (h - top - bottom);
  const line = shares.map((v, i) => `${x(i).toFixed(1)},${y(v).toFixed(1)}`).join(" ");
  const ticks = [0, 0.25, 0.5, 0.75, 1].map((v) =>
    `<line x1="${left}" x2="${w - right}" y1="${y(v)}" y2="${y(v)}" stroke="#ddd"/>` +
    `<text x="${left - 4}" y="${y(v) + 4}" text-anchor="end" font-size="10">${v * 100}%</text>`).join("");
  const labels = shares.map((v, i) =>
    `<circle cx="${x(i)}" cy="${y(v)}" r="3" fill="#06c"><title>${i} new site${i === 1 ? "" : "s"}: ${fmt(100 * v, 1)} % covered</title></circle>` +
    `<text x="${x(i)}" y="${h - bottom + 14}" text-anchor="middle" font-size="10">${i}</text>`).join("");
  return `<svg id="share-plot" width="${w}" height="${h}" role="img" aria-label="covered share against the number of new sites">` +
    `${ticks}<polyline points="${line}" fill="none" stroke="#06c" stroke-width="2"/>${labels}` +
    `<text x="${(w + left) / 2}" y="${h - 4}" text-anchor="middle" font-size="10">new sites (0: the existing sites alone)</text></svg>`;
}

function showSelection(result) {
  clearSelection();
  const markers = result.candidates.map((c) => L.circleMarker(c, { radius: 3, color: "#555", weight: 1, fillOpacity: 0.6 }));
  for (const step of result.steps) {
    markers.push(L.marker([step.lat_deg, step.lon_deg], { icon: L.divIcon({
      className: "rank-icon", html: `<span>${step.rank}</span>`, iconSize: [22, 22] }) })
      .bindTooltip(`${step.rank}: ${step.site_id}, +${fmt(step.gain_area_km2, 2)} km²`));
  }
  planner.selectionLayer = L.layerGroup(markers).addTo(planner.map);
  const rows = result.steps.map((s) =>
    `<tr><td>${s.rank}</td><td>${fmt(s.lat_deg, 5)}, ${fmt(s.lon_deg, 5)}</td>` +
    `<td>${fmt(s.gain_area_km2, 2)}</td><td>${fmt(100 * s.cumulative_share, 1)}</td></tr>`).join("");
  $("selection-result").innerHTML =
    `<table class="numbers" id="selection-table"><tr><th>rank</th><th>position</th><th>new km&sup2;</th><th>covered %</th></tr>${rows}</table>` +
    sharePlot(result) +
    `<div>Covered share: <b id="selection-share">${fmt(100 * result.share, 1)}</b> % of the cells with a value ` +
    `(${result.candidates.length} candidates)</div>` +
    `<button type="button" id="add-chosen">Add the chosen sites</button>`;
  $("add-chosen").addEventListener("click", () => {
    const template = planner.lastTemplate;
    for (const step of result.steps) {
      addSite(L.latLng(step.lat_deg, step.lon_deg),
              Object.assign({}, template, { site_id: `new ${step.rank}`, enabled: true }));
    }
    clearSelection();
  });
}

async function selectSites() {
  showError("");
  const errors = [];
  const map = mapFields(errors);
  const template = siteFields(errors);
  const r = planner.info.ranges;
  const kInput = $("selection").querySelector("input[name=k]");
  const stepInput = $("selection").querySelector("input[name=step_km]");
  const k = Number(kInput.value), step = Number(stepInput.value);
  if (!Number.isInteger(k) || k < 1 || k > 20) errors.push("New sites: a whole number, 1 to 20");
  if (!Number.isFinite(step) || step < 0.05 || step > 50) errors.push("Candidate step: 0.05 to 50 km");
  if (planner.area.length < 2) errors.push("Area: click at least two corners on the map");
  if (map.threshold === null) errors.push("Threshold: a selection needs one");
  if (!checked(map, errors)) return;
  planner.lastTemplate = template;
  const body = {
    area: planner.area.map(position), step_km: step, k, highest_point: $("highest-point").checked,
    template: Object.assign({}, template, { site_id: "candidate", lat_deg: 0, lon_deg: 0 }),
    existing: siteList().filter((s) => s.enabled),
    rx_height_agl_m: map.rx_height_agl_m, rx_gain_dbi: map.rx_gain_dbi,
    time_percent: map.time_percent[0], location_percent: map.location_percent[0],
    confidence_percent: map.confidence_percent[0], quantity: map.quantity,
    threshold: map.threshold, radius_km: map.radius_km, resolution: map.resolution,
  };
  clearSelection();
  $("select-sites").disabled = true;
  $("cancel-selection").hidden = false;
  $("selection-progress").hidden = false;
  $("selection-bar").removeAttribute("value");
  $("selection-count").textContent = "waiting for a worker";
  try {
    const job = await call("/api/select", body);
    planner.selectionJob = job.id;
    for (;;) {
      const status = await call(job.status);
      if (status.total) {
        $("selection-bar").value = status.done / status.total;
        $("selection-count").textContent = `${status.done} of ${status.total} sites' cells`;
      }
      if (status.state === "done") {
        showSelection(status.result);
        break;
      }
      if (status.state === "failed") throw new Error(status.error);
      if (status.state === "cancelled") { $("selection-result").textContent = "Cancelled."; break; }
      await new Promise((resolve) => setTimeout(resolve, 400));
    }
  } catch (error) {
    showError("Site selection: " + error.message);
  } finally {
    planner.selectionJob = null;
    $("select-sites").disabled = false;
    $("cancel-selection").hidden = true;
    $("selection-progress").hidden = true;
  }
}

async function cancelSelection() {
  if (planner.selectionJob) await call("/api/select/cancel", { id: planner.selectionJob }).catch(() => {});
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
  planner.map.on("zoomend", () => planner.sites.forEach(drawBeam));
  form.addEventListener("submit", computeCoverage);
  $("site-editor").addEventListener("change", editSite);
  form.elements.antenna_kind.addEventListener("change", showAntennaKind);
  $("site-table").addEventListener("change", onSiteTable);
  $("site-table").addEventListener("click", (event) => {
    if (event.target.type !== "checkbox") onSiteTable(event);
  });
  $("sites-download").addEventListener("click", downloadSites);
  $("sites-upload").addEventListener("change", uploadSites);
  $("pattern-file").addEventListener("change", readPattern);
  showAntennaKind();
  showSites();
  if (info.network) {
    $("network").hidden = false;
    $("compute-network").addEventListener("click", computeNetwork);
    for (const input of document.querySelectorAll("input[name=layer]")) {
      input.addEventListener("change", showNetworkLayer);
    }
    $("show-edge").addEventListener("change", showNetworkLayer);
    $("compute-mesh").addEventListener("click", computeMesh);
    $("selection").hidden = false;
    $("area-mode").hidden = false;
    $("select-sites").addEventListener("click", selectSites);
    $("cancel-selection").addEventListener("click", cancelSelection);
    $("clear-area").addEventListener("click", () => { planner.area = []; drawArea(); clearSelection(); });
  }
  form.elements.quantity.addEventListener("change", () => {
    $("threshold-unit").textContent = form.elements.quantity.selectedOptions[0].dataset.unit;
  });
  if (!info.coverage) $("compute").disabled = true;
  document.body.dataset.ready = "true";
}

start().catch((error) => showError("The planner could not start: " + error.message));
