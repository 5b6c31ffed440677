"""Predicted against measured basic transmission loss on the links of a measurement bank.

    /usr/bin/python3 -m vtprop.validate [--data DIR] [--output DIR] [options]

The bank is a folder with `paths.csv` (one row per link: frequency, antenna heights,
surface refractivity and the measured loss not exceeded for P % of the time in columns
`loss_db_pP`) and `profiles.csv.gz` (the measured terrain profile of every link), as in
the project's `data/trans-horizon-bank/`. Every link's profile is resampled to an even
spacing and the loss is predicted at every time percentage measured on that link. The
output folder receives:

- `links.csv`: one row per link and measured percentage (measured, predicted, error =
  predicted - measured, warning level);
- `summary.csv`: count, mean, standard deviation and rms error of every group, at full
  precision;
- `report.md`: the summary tables, the links with an error beyond 30 dB and the settings;
- `scatter.png` and `histogram.png`: predicted against measured loss, and the errors.

Where the bank gives no value the documented defaults below stand in; each can be changed
by one option, so that a rerun shows what an assumption is worth.
"""

from __future__ import annotations

import argparse
import csv
import dataclasses
import gzip
import math
import re
import sys
from collections import defaultdict
from pathlib import Path
from typing import Callable, Iterable, Sequence

import numpy as np

import vtprop

# Resampling spacing: the bank's profiles are sampled every 50 m.
DEFAULT_SPACING_M = 50.0

CLIMATE_NAMES = {
    1: "equatorial",
    2: "continental subtropical",
    3: "maritime subtropical",
    4: "desert",
    5: "continental temperate",
    6: "maritime temperate over land",
    7: "maritime temperate over sea",
}

# Bands as (label, lower bound included, upper bound excluded).
FREQUENCY_BANDS_MHZ = (
    ("below 300 MHz", 0.0, 300.0),
    ("300 MHz to 1 GHz", 300.0, 1000.0),
    ("1 to 3 GHz", 1000.0, 3000.0),
    ("above 3 GHz", 3000.0, math.inf),
)
DISTANCE_BANDS_KM = (
    ("below 100 km", 0.0, 100.0),
    ("100 to 300 km", 100.0, 300.0),
    ("300 to 600 km", 300.0, 600.0),
    ("600 km and more", 600.0, math.inf),
)

WARNING_NAMES = {
    0: "none",
    1: "some parameters nearly out of range",
    2: "defaults substituted for impossible parameters",
    3: "a combination of parameters out of range",
    4: "some parameters out of range",
}

# An error beyond this magnitude puts the link in the report's list.
LARGE_ERROR_DB = 30.0

LOSS_COLUMN = re.compile(r"^loss_db_p(.+)$")


@dataclasses.dataclass(frozen=True)
class Settings:
    """What the bank does not say, and how the prediction is made."""

    antenna_height_default_m: float = 10.0  # above ground, where the bank gives none
    refractivity_default_n_units: float = 301.0  # at sea level, where the bank gives none
    permittivity: float = 15.0
    conductivity_s_per_m: float = 0.005
    climate: int = 5
    vertical_polarization: bool = True
    variant: str = "standard"  # or "linkpred"
    confidence_percent: float = 50.0
    spacing_m: float = DEFAULT_SPACING_M
    ground_heights: str = "profile"  # station ground heights: "profile" end points or "bank"


@dataclasses.dataclass
class Link:
    """One row of the bank with its profile; None marks a value the bank does not give."""

    path_id: str
    tx_name: str
    rx_name: str
    frequency_mhz: float | None
    tx_height_agl_m: float | None
    rx_height_agl_m: float | None
    tx_ground_asl_m: float | None
    rx_ground_asl_m: float | None
    n0_n_units: float | None
    # Measured loss by time percentage, only for the percentages measured; keys are the
    # percentages as the bank writes them ("0.001", "50").
    measured_db: dict[str, float]
    profile_distance_km: list[float] = dataclasses.field(default_factory=list)
    profile_height_m: list[float] = dataclasses.field(default_factory=list)

    @property
    def distance_km(self) -> float:
        """The profile's length."""
        return self.profile_distance_km[-1] - self.profile_distance_km[0]


@dataclasses.dataclass(frozen=True)
class LinkCase:
    """Everything one prediction takes: a resampled path, the system and the levels."""

    elevation_m: np.ndarray  # float32, evenly spaced, transmitter first
    spacing_m: float
    tx_height_agl_m: float
    rx_height_agl_m: float
    frequency_mhz: float
    refractivity_n_units: float  # at sea level
    permittivity: float
    conductivity_s_per_m: float
    climate: int
    vertical_polarization: bool
    variant: str
    time_percent: tuple[float, ...]
    confidence_percent: float


@dataclasses.dataclass(frozen=True)
class Prediction:
    loss_db: tuple[float, ...]  # one value per time percentage of the case
    warning_level: int  # 0 none .. 4 out of range


Predictor = Callable[[LinkCase], Prediction]


@dataclasses.dataclass(frozen=True)
class Row:
    """One line of links.csv."""

    path_id: str
    frequency_mhz: float
    distance_km: float
    time_percent: str
    measured_db: float
    predicted_db: float
    error_db: float
    warning_level: int


@dataclasses.dataclass(frozen=True)
class Stats:
    count: int
    mean_db: float
    std_db: float  # population standard deviation: rms^2 = mean^2 + std^2
    rms_db: float


# ---------------------------------------------------------------------------------------
# Reading the bank
# ---------------------------------------------------------------------------------------


def optional_float(text: str | None, what: str) -> float | None:
    """A number, or None for an empty field (never 0); anything else is an error."""
    if text is None or text.strip() == "":
        return None
    try:
        value = float(text)
    except ValueError:
        raise ValueError(f"{what}: {text!r} is not a number") from None
    if not math.isfinite(value):
        raise ValueError(f"{what}: {text!r} is not a finite number")
    return value


def read_paths(path: Path) -> list[Link]:
    with open(path, newline="", encoding="utf-8") as f:
        reader = csv.DictReader(f)
        required = {"path_id", "frequency_mhz", "tx_height_agl_m", "rx_height_agl_m"}
        missing = required - set(reader.fieldnames or ())
        if missing:
            raise ValueError(f"{path}: missing columns {', '.join(sorted(missing))}")
        loss_columns = [(c, m.group(1)) for c in reader.fieldnames if (m := LOSS_COLUMN.match(c))]
        links = []
        for line, row in enumerate(reader, start=2):
            def value(column: str) -> float | None:
                return optional_float(row.get(column), f"{path} line {line} {column}")

            measured = {}
            for column, percent in loss_columns:
                loss = value(column)
                if loss is not None:
                    measured[percent] = loss
            links.append(Link(
                path_id=row["path_id"].strip(),
                tx_name=(row.get("tx_name") or "").strip(),
                rx_name=(row.get("rx_name") or "").strip(),
                frequency_mhz=value("frequency_mhz"),
                tx_height_agl_m=value("tx_height_agl_m"),
                rx_height_agl_m=value("rx_height_agl_m"),
                tx_ground_asl_m=value("tx_ground_asl_m"),
                rx_ground_asl_m=value("rx_ground_asl_m"),
                n0_n_units=value("n0_n_units"),
                measured_db=measured,
            ))
    return links


def read_profiles(path: Path, links: Iterable[Link]) -> None:
    """Fills every link's profile; a point without a distance or a height is left out."""
    by_id = {link.path_id: link for link in links}
    with gzip.open(path, "rt", newline="", encoding="utf-8") as f:
        reader = csv.DictReader(f)
        for line, row in enumerate(reader, start=2):
            link = by_id.get(row["path_id"].strip())
            if link is None:
                continue
            distance = optional_float(row["distance_km"], f"{path} line {line} distance_km")
            height = optional_float(row["height_m"], f"{path} line {line} height_m")
            if distance is None or height is None:
                continue
            link.profile_distance_km.append(distance)
            link.profile_height_m.append(height)


def read_bank(folder: Path) -> list[Link]:
    links = read_paths(folder / "paths.csv")
    read_profiles(folder / "profiles.csv.gz", links)
    return links


# ---------------------------------------------------------------------------------------
# Resampling and the prediction
# ---------------------------------------------------------------------------------------


def make_case(link: Link, settings: Settings) -> LinkCase:
    if link.frequency_mhz is None:
        raise ValueError("no frequency")
    if not link.measured_db:
        raise ValueError("no measured loss")
    # The library's resampling: linear interpolation at np + 1 evenly spaced points,
    # np = ceil(L / s); a spacing finer than the data's median interval is refused.
    elevation, spacing = vtprop.resample_profile(
        link.profile_distance_km, link.profile_height_m, spacing_m=settings.spacing_m)
    if settings.ground_heights == "bank":
        # The stations' own ground heights, where the bank gives them, replace the
        # profile's end points.
        for index, given in ((0, link.tx_ground_asl_m), (-1, link.rx_ground_asl_m)):
            if given is not None:
                elevation[index] = given

    def height(given: float | None) -> float:
        return settings.antenna_height_default_m if given is None else given

    return LinkCase(
        elevation_m=elevation,
        spacing_m=spacing,
        tx_height_agl_m=height(link.tx_height_agl_m),
        rx_height_agl_m=height(link.rx_height_agl_m),
        frequency_mhz=link.frequency_mhz,
        refractivity_n_units=(settings.refractivity_default_n_units
                              if link.n0_n_units is None else link.n0_n_units),
        permittivity=settings.permittivity,
        conductivity_s_per_m=settings.conductivity_s_per_m,
        climate=settings.climate,
        vertical_polarization=settings.vertical_polarization,
        variant=settings.variant,
        time_percent=tuple(float(p) for p in link.measured_db),
        confidence_percent=settings.confidence_percent,
    )


def predict_with_package(case: LinkCase) -> Prediction:
    """The point-to-point prediction of the vtprop package for one case."""
    system = vtprop.SystemParameters(
        frequency_mhz=case.frequency_mhz,
        polarization=(vtprop.Polarization.vertical if case.vertical_polarization
                      else vtprop.Polarization.horizontal),
        relative_permittivity=case.permittivity,
        conductivity_s_per_m=case.conductivity_s_per_m,
        refractivity_n_units=case.refractivity_n_units,  # at sea level
        climate=vtprop.Climate(case.climate),
        variant=getattr(vtprop.Variant, case.variant),
    )
    result = vtprop.predict_link(case.elevation_m, case.spacing_m, case.tx_height_agl_m,
                                 case.rx_height_agl_m, system=system,
                                 variability=vtprop.LINKPRED_VARIABILITY,
                                 time_percent=list(case.time_percent), location_percent=50.0,
                                 confidence_percent=case.confidence_percent)
    return Prediction(tuple(float(v) for v in result.loss_db[:, 0, 0]), int(result.warning))


# ---------------------------------------------------------------------------------------
# The run
# ---------------------------------------------------------------------------------------


@dataclasses.dataclass
class Run:
    settings: Settings
    links: list[Link]
    rows: list[Row]
    skipped: list[tuple[Link, str]]  # links without a prediction, and why


def run(links: list[Link], settings: Settings, predict: Predictor) -> Run:
    rows: list[Row] = []
    skipped: list[tuple[Link, str]] = []
    for link in links:
        try:
            case = make_case(link, settings)
            prediction = predict(case)
        except ValueError as error:
            skipped.append((link, str(error)))
            continue
        for (percent, measured), predicted in zip(link.measured_db.items(), prediction.loss_db):
            rows.append(Row(
                path_id=link.path_id,
                frequency_mhz=link.frequency_mhz,
                distance_km=link.distance_km,
                time_percent=percent,
                measured_db=measured,
                predicted_db=predicted,
                # Rounded as links.csv writes it, so the file and the summary agree.
                error_db=round(predicted - measured, 4),
                warning_level=prediction.warning_level,
            ))
    return Run(settings, links, rows, skipped)


def statistics(errors: Sequence[float]) -> Stats:
    n = len(errors)
    if n == 0:
        return Stats(0, math.nan, math.nan, math.nan)
    mean = math.fsum(errors) / n
    std = math.sqrt(math.fsum((e - mean) ** 2 for e in errors) / n)
    rms = math.sqrt(math.fsum(e * e for e in errors) / n)
    return Stats(n, mean, std, rms)


def band_of(value: float, bands) -> str:
    for label, low, high in bands:
        if low <= value < high:
            return label
    raise ValueError(f"{value} lies in no band")


def summary(rows: Sequence[Row]) -> dict[str, list[tuple[str, Stats]]]:
    """Statistics of the errors: all rows, then by time percentage, frequency and distance."""
    def grouped(key, labels):
        groups = defaultdict(list)
        for row in rows:
            groups[key(row)].append(row.error_db)
        return [(label, statistics(groups.get(label, []))) for label in labels]

    percents = sorted({row.time_percent for row in rows}, key=float)
    return {
        "all": [("all", statistics([row.error_db for row in rows]))],
        "time percentage": grouped(lambda r: r.time_percent, percents),
        "frequency band": grouped(lambda r: band_of(r.frequency_mhz, FREQUENCY_BANDS_MHZ),
                                  [b[0] for b in FREQUENCY_BANDS_MHZ]),
        "distance band": grouped(lambda r: band_of(r.distance_km, DISTANCE_BANDS_KM),
                                 [b[0] for b in DISTANCE_BANDS_KM]),
    }


# ---------------------------------------------------------------------------------------
# Output
# ---------------------------------------------------------------------------------------

LINKS_COLUMNS = ("path_id", "frequency_mhz", "distance_km", "time_percent", "measured_db",
                 "predicted_db", "error_db", "warning_level")


def write_links_csv(rows: Sequence[Row], path: Path) -> None:
    with open(path, "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f, lineterminator="\n")
        writer.writerow(LINKS_COLUMNS)
        for row in rows:
            writer.writerow([
                row.path_id, f"{row.frequency_mhz:g}", f"{row.distance_km:.3f}",
                row.time_percent, f"{row.measured_db:g}",
                f"{row.predicted_db:.9g}",  # enough digits to give back the single-precision value
                f"{row.error_db:.4f}", row.warning_level,
            ])


def write_summary_csv(groups: dict[str, list[tuple[str, Stats]]], path: Path) -> None:
    with open(path, "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f, lineterminator="\n")
        writer.writerow(("grouping", "group", "count", "mean_error_db", "std_error_db",
                         "rms_error_db"))
        for grouping, entries in groups.items():
            for label, s in entries:
                writer.writerow((grouping, label, s.count, repr(s.mean_db), repr(s.std_db),
                                 repr(s.rms_db)))


def _dB(value: float) -> str:
    return "-" if math.isnan(value) else f"{value:.2f}"


def _stats_table(heading: str, entries: list[tuple[str, Stats]]) -> list[str]:
    lines = [f"| {heading} | count | mean error (dB) | std (dB) | rms error (dB) |",
             "|---|--:|--:|--:|--:|"]
    for label, s in entries:
        lines.append(f"| {label} | {s.count} | {_dB(s.mean_db)} | {_dB(s.std_db)} | {_dB(s.rms_db)} |")
    return lines


def settings_lines(settings: Settings) -> list[str]:
    default = Settings()
    changed = [f.name for f in dataclasses.fields(Settings)
               if getattr(settings, f.name) != getattr(default, f.name)]
    mark = {name: " **(changed)**" for name in changed}
    return [
        f"- antenna heights where the bank gives none: {settings.antenna_height_default_m:g} m "
        f"above ground{mark.get('antenna_height_default_m', '')}",
        f"- sea-level surface refractivity where the bank gives none: "
        f"{settings.refractivity_default_n_units:g} N-units"
        f"{mark.get('refractivity_default_n_units', '')}",
        ("- station ground heights: the profile's end points"
         if settings.ground_heights == "profile" else
         "- station ground heights: the bank's where it gives them, else the profile's end "
         "points") + mark.get("ground_heights", ""),
        f"- ground: relative permittivity {settings.permittivity:g}"
        f"{mark.get('permittivity', '')}, conductivity {settings.conductivity_s_per_m:g} S/m"
        f"{mark.get('conductivity_s_per_m', '')}",
        f"- climate {settings.climate} ({CLIMATE_NAMES[settings.climate]})"
        f"{mark.get('climate', '')}",
        f"- {'vertical' if settings.vertical_polarization else 'horizontal'} polarization",
        "- variability: accidental service without location variability (the point-to-point "
        f"program's mode), time percentage = reliability, confidence "
        f"{settings.confidence_percent:g} %",
        f"- model variant: {settings.variant}{mark.get('variant', '')}",
        f"- profiles resampled by linear interpolation at np + 1 evenly spaced points, "
        f"np = ceil(L / {settings.spacing_m:g} m){mark.get('spacing_m', '')}",
    ]


def write_report(result: Run, groups, path: Path) -> None:
    overall = groups["all"][0][1]
    predicted_links = len({row.path_id for row in result.rows})
    lines = [
        "# Predicted against measured basic transmission loss",
        "",
        f"{len(result.links)} links in the bank, {predicted_links} predicted, "
        f"{overall.count} measured values compared. Error = predicted - measured; "
        "std is the population standard deviation (rms² = mean² + std²).",
        "",
        f"**Overall: mean error {_dB(overall.mean_db)} dB, standard deviation "
        f"{_dB(overall.std_db)} dB, rms error {_dB(overall.rms_db)} dB "
        f"({overall.count} values).**",
        "",
        "## Settings",
        "",
        *settings_lines(result.settings),
        "",
        "![Predicted against measured loss](scatter.png)",
        "",
        "![Errors](histogram.png)",
        "",
    ]
    for grouping in ("time percentage", "frequency band", "distance band"):
        lines += [f"## By {grouping}", "", *_stats_table(grouping, groups[grouping]), ""]

    by_id = {link.path_id: link for link in result.links}
    large = defaultdict(list)  # by link, in bank order
    for row in result.rows:
        if abs(row.error_db) > LARGE_ERROR_DB:
            large[row.path_id].append(row)
    lines += [f"## Links with an error beyond {LARGE_ERROR_DB:g} dB", "",
              f"{len(large)} links, {sum(map(len, large.values()))} values; heights and "
              "refractivity as used (\"default\" where the bank gives none).", ""]
    if large:
        lines += ["| path | transmitter | receiver | MHz | km | tx m | rx m | N0 | warning "
                  "| time %: measured / predicted / error dB |",
                  "|---|---|---|--:|--:|--:|--:|--:|--:|---|"]

        def given(value, default):
            return f"{default:g} (default)" if value is None else f"{value:g}"

        for path_id, link_rows in large.items():
            link = by_id[path_id]
            errors = "; ".join(f"{r.time_percent}: {r.measured_db:g} / {r.predicted_db:.1f} / "
                               f"{r.error_db:+.1f}" for r in link_rows)
            lines.append(
                f"| {path_id} | {link.tx_name} | {link.rx_name} | {link.frequency_mhz:g} "
                f"| {link.distance_km:.1f} "
                f"| {given(link.tx_height_agl_m, result.settings.antenna_height_default_m)} "
                f"| {given(link.rx_height_agl_m, result.settings.antenna_height_default_m)} "
                f"| {given(link.n0_n_units, result.settings.refractivity_default_n_units)} "
                f"| {max(r.warning_level for r in link_rows)} | {errors} |")
    lines += ["", "## Warning levels", "", "| level | meaning | values |", "|--:|---|--:|"]
    levels = defaultdict(int)
    for row in result.rows:
        levels[row.warning_level] += 1
    lines += [f"| {level} | {WARNING_NAMES.get(level, '')} | {levels[level]} |"
              for level in sorted(levels)]
    if result.skipped:
        lines += ["", "## Links not predicted", ""]
        lines += [f"- {link.path_id} ({link.tx_name} to {link.rx_name}): {why}"
                  for link, why in result.skipped]
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")


def plot_scatter(rows: Sequence[Row], path: Path) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(6.4, 6.0), layout="constrained")
    for label, low, high in FREQUENCY_BANDS_MHZ:
        band = [r for r in rows if low <= r.frequency_mhz < high]
        if band:
            ax.scatter([r.measured_db for r in band], [r.predicted_db for r in band], s=10,
                       alpha=0.7, label=f"{label} ({len(band)})")
    values = [r.measured_db for r in rows] + [r.predicted_db for r in rows]
    if values:
        low, high = min(values) - 5.0, max(values) + 5.0
        ax.plot([low, high], [low, high], color="black", linewidth=1.0, label="1:1")
        ax.set_xlim(low, high)
        ax.set_ylim(low, high)
    ax.set_aspect("equal")
    ax.set_xlabel("measured basic transmission loss (dB)")
    ax.set_ylabel("predicted basic transmission loss (dB)")
    ax.set_title("Predicted against measured loss, one point per link and time percentage",
                 fontsize="medium")
    ax.grid(True, linewidth=0.3)
    ax.legend(loc="upper left", fontsize="small")
    fig.savefig(path, dpi=110)
    plt.close(fig)


def plot_histogram(rows: Sequence[Row], stats: Stats, path: Path) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    errors = [r.error_db for r in rows]
    fig, ax = plt.subplots(figsize=(6.4, 4.0), layout="constrained")
    if errors:
        low = 5.0 * math.floor(min(errors) / 5.0)
        high = 5.0 * math.ceil(max(errors) / 5.0)
        ax.hist(errors, bins=np.arange(low, high + 2.5, 2.5), color="tab:blue",
                edgecolor="white")
        ax.axvline(0.0, color="black", linewidth=1.0)
    ax.set_xlabel("error = predicted - measured (dB)")
    ax.set_ylabel("values")
    ax.set_title(f"{stats.count} values: mean {_dB(stats.mean_db)} dB, std "
                 f"{_dB(stats.std_db)} dB, rms {_dB(stats.rms_db)} dB", fontsize="medium")
    ax.grid(True, axis="y", linewidth=0.3)
    fig.savefig(path, dpi=110)
    plt.close(fig)


def write_outputs(result: Run, folder: Path) -> dict[str, list[tuple[str, Stats]]]:
    folder.mkdir(parents=True, exist_ok=True)
    groups = summary(result.rows)
    write_links_csv(result.rows, folder / "links.csv")
    write_summary_csv(groups, folder / "summary.csv")
    write_report(result, groups, folder / "report.md")
    plot_scatter(result.rows, folder / "scatter.png")
    plot_histogram(result.rows, groups["all"][0][1], folder / "histogram.png")
    return groups


# ---------------------------------------------------------------------------------------
# Command line
# ---------------------------------------------------------------------------------------


def _default_bank() -> Path | None:
    """data/trans-horizon-bank of the current folder, or of the source tree this module is in."""
    for root in (Path.cwd(), Path(__file__).resolve().parents[2]):
        folder = root / "data" / "trans-horizon-bank"
        if (folder / "paths.csv").is_file():
            return folder
    return None


def parser() -> argparse.ArgumentParser:
    d = Settings()
    p = argparse.ArgumentParser(
        prog="python3 -m vtprop.validate",
        description="Compare predicted with measured basic transmission loss on a bank of "
                    "measured links and write a report with tables and pictures.")
    p.add_argument("--data", type=Path, default=None,
                   help="folder with paths.csv and profiles.csv.gz (default: "
                        "data/trans-horizon-bank in the current folder or the source tree)")
    p.add_argument("--output", type=Path, default=Path("validation"),
                   help="folder for links.csv, summary.csv, report.md and the pictures "
                        "(default: %(default)s)")
    p.add_argument("--climate", type=int, choices=sorted(CLIMATE_NAMES), default=d.climate,
                   help="radio climate (default: %(default)s, continental temperate)")
    p.add_argument("--permittivity", type=float, default=d.permittivity,
                   help="relative permittivity of the ground (default: %(default)g)")
    p.add_argument("--conductivity", type=float, default=d.conductivity_s_per_m,
                   help="conductivity of the ground, S/m (default: %(default)g)")
    p.add_argument("--antenna-height-default", type=float, default=d.antenna_height_default_m,
                   metavar="M", help="antenna height above ground where the bank gives none "
                                     "(default: %(default)g m)")
    p.add_argument("--refractivity-default", type=float,
                   default=d.refractivity_default_n_units, metavar="N",
                   help="sea-level surface refractivity where the bank gives none "
                        "(default: %(default)g N-units)")
    p.add_argument("--variant", choices=("standard", "linkpred"), default=d.variant,
                   help="model variant (default: %(default)s)")
    p.add_argument("--ground-heights", choices=("profile", "bank"), default=d.ground_heights,
                   help="station ground heights from the profile's end points, or from the "
                        "bank where it gives them (default: %(default)s)")
    p.add_argument("--spacing", type=float, default=d.spacing_m, metavar="M",
                   help="resampling spacing s, no finer than the data's "
                        "(default: %(default)g m)")
    return p


def settings_from(args: argparse.Namespace) -> Settings:
    return Settings(
        antenna_height_default_m=args.antenna_height_default,
        refractivity_default_n_units=args.refractivity_default,
        permittivity=args.permittivity,
        conductivity_s_per_m=args.conductivity,
        climate=args.climate,
        variant=args.variant,
        spacing_m=args.spacing,
        ground_heights=args.ground_heights,
    )


def main(argv: Sequence[str] | None = None, predict: Predictor = predict_with_package) -> int:
    args = parser().parse_args(argv)
    folder = args.data or _default_bank()
    if folder is None:
        print("validate: no bank found; give its folder with --data", file=sys.stderr)
        return 2
    try:
        links = read_bank(folder)
    except (OSError, ValueError) as error:
        print(f"validate: {error}", file=sys.stderr)
        return 1
    result = run(links, settings_from(args), predict)
    groups = write_outputs(result, args.output)
    overall = groups["all"][0][1]
    predicted = len({r.path_id for r in result.rows})
    print(f"{overall.count} values on {predicted} link{'' if predicted == 1 else 's'}: "
          f"mean error {_dB(overall.mean_db)} dB, std {_dB(overall.std_db)} dB, "
          f"rms {_dB(overall.rms_db)} dB; report in {args.output / 'report.md'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
