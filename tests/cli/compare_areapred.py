"""Checks that `vtprop area` gives the area program's table: every distance, free-space
loss and loss quantile of a table file the area program wrote, printed the same way.

usage: compare_areapred.py VTPROP TABLE_FILE [vtprop area options...]
"""
import csv
import io
import re
import struct
import subprocess
import sys


def printed(value_text, decimals=1):
    exact = struct.unpack('f', struct.pack('f', float(value_text)))[0]
    return '%.*f' % (decimals, exact)


def main():
    vtprop, table_file = sys.argv[1:3]
    options = sys.argv[3:]
    with open(table_file) as f:
        lines = f.read().splitlines()
    header = next(i for i, line in enumerate(lines) if line.strip().startswith('km'))
    confidences = lines[header].split()[2:]
    expected = []
    for line in lines[header + 1:]:
        fields = line.split()
        if len(fields) == 2 + len(confidences) and all(re.fullmatch(r'-?\d+\.\d', f) for f in fields):
            expected.append(fields)
    run = subprocess.run([vtprop, 'area', '--format', 'csv'] + options, capture_output=True)
    if run.returncode != 0:
        sys.exit('vtprop area failed (%d): %s' % (run.returncode, run.stderr.decode()))
    rows = list(csv.DictReader(io.StringIO(run.stdout.decode())))
    if len(rows) != len(expected):
        sys.exit('%d rows, the table has %d' % (len(rows), len(expected)))
    loss_columns = [c for c in rows[0] if c.startswith('loss_db_')]
    if [c.rsplit('_c', 1)[1] for c in loss_columns] != [c.removesuffix('.0') for c in confidences]:
        sys.exit('confidence columns %s, the table has %s' % (loss_columns, confidences))
    failures = []
    for row, fields in zip(rows, expected):
        got = [printed(row['distance_km']), printed(row['free_space_loss_db'])]
        got += [printed(row[c]) for c in loss_columns]
        if got != fields:
            failures.append('table %s, vtprop %s' % (' '.join(fields), ' '.join(got)))
    if failures:
        sys.exit('\n'.join(failures))
    print('%d rows of %d numbers equal' % (len(rows), 2 + len(confidences)))


main()
