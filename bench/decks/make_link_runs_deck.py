#!/usr/bin/python3
"""Writes link_runs_600.deck: four 600-interval profiles, each followed by runs that change
the frequency and the antenna heights (and come back to earlier heights), as a planning
session does. Run it from this directory to write the deck again; the deck is committed."""
import math

FREQUENCIES = ["100.", "300.", "900.", "2000.", "4500."]
HEIGHTS = [("30.", "10."), ("50.", "10."), ("30.", "25.")]


def field(text):
    return f"{text:>10}"


def profile_records(shape):
    lines = [f"{' 2':<10}{field('60.')}{field('0.1')}"]
    written = 0
    while written <= 600:
        count = min(15, 601 - written)
        last = written + count > 600
        record = f"{1 if last else 0}{count:2d}  "
        for k in range(written, written + count):
            x = k / 600.0
            ridge = 180.0 * math.exp(-(((x - shape["ridge"]) / 0.05) ** 2))
            z = (shape["base"] + 40.0 * math.sin(shape["wave"] * x)
                 + 15.0 * math.sin(61.0 * x + shape["phase"]) + ridge)
            record += f"{z:5.0f}"
        lines.append(record)
        written += count
    return lines


def main():
    shapes = [
        {"base": 120.0, "wave": 17.0, "phase": 0.0, "ridge": 0.66},
        {"base": 300.0, "wave": 11.0, "phase": 1.0, "ridge": 0.30},
        {"base": 60.0, "wave": 23.0, "phase": 2.0, "ridge": 0.50},
        {"base": 500.0, "wave": 7.0, "phase": 0.5, "ridge": 0.85},
    ]
    lines = [" 1", "LINK RUNS, 600-INTERVAL PROFILES, FREQUENCY AND HEIGHTS"]
    # Vertical polarization, climate 5, sea-level refractivity 301, average ground.
    lines.append(f"{' 715':<10}{field('100.')}{field('30.')}{field('10.')}{field('301.')}"
                 f"{field('')}{field('15.')}{field('0.005')}")
    lines.append(f"{' 3':<10}{field('50.')}{field('90.')}{field('99.')}")
    lines.append(f"{' 4':<10}{field('50.')}{field('90.')}{field('10.')}")
    for shape in shapes:
        lines += profile_records(shape)
        for h, (h1, h2) in enumerate(HEIGHTS * 2):
            for f in FREQUENCIES:
                # Column 1 runs the case, column 3 keeps the vertical polarization.
                lines.append(f"{'171':<10}{field(f)}{field(h1)}{field(h2)}")
    lines.append("")
    with open("link_runs_600.deck", "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
