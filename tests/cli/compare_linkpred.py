"""Runs the point-to-point program on a deck and `vtprop link` on the same cases given as a
table, and checks that every number the reports print is the tool's value printed the same
way: the free-space loss, the distance, delta h and every loss quantile, to the printed digit.

usage: compare_linkpred.py LINKPRED VTPROP DECK INPUT [vtprop link options...]

Reports that cannot be computed (no profile) print no numbers and are skipped; the other
reports match the table's rows in order.
"""
import csv
import io
import re
import struct
import subprocess
import sys


def printed(value_text, decimals):
    """The float32 value of `value_text` as the report's fixed-point field prints it: the
    exact binary value rounded to the decimals."""
    exact = struct.unpack('f', struct.pack('f', float(value_text)))[0]
    return '%.*f' % (decimals, exact)


def reports(text):
    """Each computed report as (numbers by name, rows of (reliability, [losses]))."""
    found = []
    for page in text.split('\f'):
        if 'ESTIMATED QUANTILES' not in page:
            continue
        numbers = {
            'distance_km': re.search(r'DISTANCE\s+(\S+) KM', page).group(1),
            'terrain_irregularity_m': re.search(r'DELTA H\s+(\S+) M', page).group(1),
            'free_space_loss_db': re.search(r'FREE SPACE VALUE-\s*(\S+) DB', page).group(1),
        }
        table = page.split('BILITY', 1)[1].splitlines()
        confidences = table[0].split()
        rows = []
        for line in table[1:]:
            fields = line.split()
            if len(fields) == len(confidences) + 1 and re.fullmatch(r'-?\d+\.\d', fields[0]):
                rows.append((fields[0], fields[1:]))
            elif rows:
                break
        found.append((numbers, confidences, rows))
    return found


def main():
    linkpred, vtprop, deck, table = sys.argv[1:5]
    options = sys.argv[5:]
    with open(deck, 'rb') as f:
        report_text = subprocess.run([linkpred], stdin=f, capture_output=True, check=True).stdout.decode()
    run = subprocess.run([vtprop, 'link', table, '--output-format', 'csv', '--quiet'] + options,
                         capture_output=True)
    if run.returncode != 0:
        sys.exit('vtprop link failed (%d): %s' % (run.returncode, run.stderr.decode()))
    rows = list(csv.DictReader(io.StringIO(run.stdout.decode())))
    expected = reports(report_text)
    if len(rows) != len(expected):
        sys.exit('%d table rows, %d computed reports' % (len(rows), len(expected)))
    failures = []
    checked = 0
    for row, (numbers, confidences, table_rows) in zip(rows, expected):
        decimals = {'distance_km': 1, 'terrain_irregularity_m': 0, 'free_space_loss_db': 1}
        for name, text in numbers.items():
            got = printed(row[name], decimals[name])
            # The report prints delta h with a point and no decimals ("19.").
            if got != text.rstrip('.'):
                failures.append('%s %s: report %s, vtprop %s (%s)' % (row['id'], name, text, got, row[name]))
            checked += 1
        for reliability, losses in table_rows:
            for confidence, loss in zip(confidences, losses):
                column = 'loss_db_t%s_l50_c%s' % (reliability.removesuffix('.0'), confidence.removesuffix('.0'))
                if column not in row:
                    failures.append('%s: no column %s' % (row['id'], column))
                    continue
                got = printed(row[column], 1)
                if got != loss:
                    failures.append('%s %s: report %s, vtprop %s (%s)' % (row['id'], column, loss, got, row[column]))
                checked += 1
    if failures:
        sys.exit('\n'.join(failures))
    print('%d printed numbers equal in %d reports' % (checked, len(rows)))


main()
