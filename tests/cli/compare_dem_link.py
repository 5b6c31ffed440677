"""Checks `vtprop link --dem` against the same links taken the long way: the profile of
each link from `vtprop profile` (its own command), written as an inline profile and run
through `vtprop link` without the DEM. Every loss and result field must agree to the
printed digit (0.01 dB), and the path lengths to the metre. With --spacing-m S both
commands take that spacing, and each profile must have the intervals of the whole-number
rule: round(L / S) when L / S is within 1e-9 of it, else ceil(L / S).

usage: compare_dem_link.py VTPROP DEM LINKS_CSV [--spacing-m S]
"""
import csv
import io
import json
import math
import subprocess
import sys


def run(args, stdin=None):
    result = subprocess.run(args, input=stdin, capture_output=True)
    if result.returncode != 0:
        sys.exit('%s failed (%d): %s' % (' '.join(args), result.returncode, result.stderr.decode()))
    return result.stdout.decode()


def intervals(length_m, spacing_m):
    ratio = length_m / spacing_m
    whole = round(ratio)
    return whole if abs(ratio - whole) <= 1e-9 else math.ceil(ratio)


def main():
    vtprop, dem, links = sys.argv[1:4]
    spacing = sys.argv[4:6]
    by_dem = list(csv.DictReader(io.StringIO(run([vtprop, 'link', links, '--dem', dem, '-q'] +
                                                 spacing))))
    with open(links) as f:
        inputs = list(csv.DictReader(f))
    rows = []
    failures = []
    for given in inputs:
        profile = list(csv.DictReader(io.StringIO(run([
            vtprop, 'profile', '--dem', dem,
            '--from', given['tx_lat_deg'] + ',' + given['tx_lon_deg'],
            '--to', given['rx_lat_deg'] + ',' + given['rx_lon_deg']] + spacing))))
        if spacing:
            length_m = float(profile[-1]['distance_km']) * 1000.0
            expected = intervals(length_m, float(spacing[1]))
            if len(profile) - 1 != expected:
                failures.append('%s: %d intervals of %s m over %r m, expected %d' % (
                    given['id'], len(profile) - 1, spacing[1], length_m, expected))
        row = {k: given[k] for k in ('id', 'frequency_mhz', 'tx_height_agl_m', 'rx_height_agl_m')}
        row['distance_km'] = float(profile[-1]['distance_km'])
        row['profile'] = [float(p['elevation_m']) for p in profile]
        rows.append(json.dumps(row))
    by_profile = list(csv.DictReader(io.StringIO(
        run([vtprop, 'link', '-', '--format', 'jsonl', '--output-format', 'csv', '-q'],
            ('\n'.join(rows) + '\n').encode()))))
    checked = 0
    for a, b in zip(by_dem, by_profile):
        if a['status'] != 'ok' or b['status'] != 'ok':
            failures.append('%s: status %s / %s' % (a['id'], a['error'], b['error']))
            continue
        for name, value in a.items():
            if name in ('id', 'status', 'error', 'warning', 'warning_causes', 'path_type', 'dominant_mode'):
                if value != b[name]:
                    failures.append('%s %s: %s with --dem, %s from the profile' % (a['id'], name, value, b[name]))
                continue
            digits = 3 if name == 'distance_km' else 2
            if '%.*f' % (digits, float(value)) != '%.*f' % (digits, float(b[name])):
                failures.append('%s %s: %s with --dem, %s from the profile' % (a['id'], name, value, b[name]))
            checked += 1
    if len(by_dem) != len(inputs):
        failures.append('%d rows for %d links' % (len(by_dem), len(inputs)))
    if failures:
        sys.exit('\n'.join(failures))
    print('%d values of %d links agree' % (checked, len(inputs)))


main()
