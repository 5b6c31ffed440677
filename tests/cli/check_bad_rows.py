"""Runs `vtprop link` on a table mixing good and bad rows, from the table's directory, and
checks that a bad row stops nothing:
- the exit status is 1 and standard error holds exactly the expected diagnostics;
- there is one output row per input row, in input order, with the input's id (empty when
  the diagnostic is about the id itself);
- a bad row's output has status "error" and its diagnostic's text as error;
- a good row's output is the same as when its row is run alone.

usage: check_bad_rows.py VTPROP INPUT EXPECTED_STDERR [vtprop link options...]
"""
import csv
import io
import json
import os
import subprocess
import sys


def output_rows(text, fmt):
    if fmt == 'csv':
        return list(csv.DictReader(io.StringIO(text)))
    return [json.loads(line) for line in text.splitlines()]


def main():
    vtprop, table, expected_err = sys.argv[1:4]
    vtprop = os.path.abspath(vtprop)
    options = sys.argv[4:]
    directory, name = os.path.split(os.path.abspath(table))
    fmt = 'csv' if name.endswith('.csv') else 'jsonl'
    run = subprocess.run([vtprop, 'link', name, '--quiet'] + options, cwd=directory,
                         capture_output=True)
    failures = []
    if run.returncode != 1:
        failures.append('exit status %d, expected 1' % run.returncode)
    with open(expected_err) as f:
        expected = f.read()
    if run.stderr.decode() != expected:
        failures.append('standard error:\n%s\nexpected:\n%s' % (run.stderr.decode(), expected))

    with open(table) as f:
        lines = f.read().splitlines()
    header = lines[0] if fmt == 'csv' else None
    records = [line for line in (lines[1:] if header else lines) if line.strip()]
    rows = output_rows(run.stdout.decode(), fmt)
    if len(rows) != len(records):
        sys.exit('%d output rows for %d input rows' % (len(rows), len(records)))
    diagnostics = {}
    prefix = 'vtprop link: %s: ' % name
    for line in expected.splitlines():
        text = line.removeprefix(prefix)
        diagnostics[int(text.split()[1])] = text
    for number, (record, row) in enumerate(zip(records, rows), start=1):
        if fmt == 'csv':
            given_id = next(csv.DictReader(io.StringIO(header + '\n' + record))).get('id') or ''
        else:
            try:
                given_id = json.loads(record).get('id', '')
            except json.JSONDecodeError:
                given_id = ''
            if not isinstance(given_id, str):
                given_id = ''
        if number in diagnostics and 'column id:' in diagnostics[number]:
            given_id = ''  # the id itself could not be read
        if (row['id'] or '') != given_id:
            failures.append('row %d: id %r, expected %r' % (number, row['id'], given_id))
        if number in diagnostics:
            if row['status'] != 'error' or row['error'] != diagnostics[number]:
                failures.append('row %d: status %s, error %r' % (number, row['status'], row['error']))
            continue
        if row['status'] != 'ok':
            failures.append('row %d: status %s (%s)' % (number, row['status'], row['error']))
            continue
        alone_input = (header + '\n' + record + '\n') if header else record + '\n'
        alone = subprocess.run([vtprop, 'link', '-', '--format', fmt, '--quiet'] + options,
                               cwd=directory, input=alone_input.encode(), capture_output=True)
        if output_rows(alone.stdout.decode(), fmt) != [row]:
            failures.append('row %d differs from its run alone' % number)
    if failures:
        sys.exit('\n'.join(failures))
    print('%d rows, %d bad, checked' % (len(rows), len(diagnostics)))


main()
