#!/usr/bin/env python3
"""Cross-check the area program's tables against the Python second model.

    compare_area.py [--build DIR] [--count N] [--seed S] [--show K] [--save DIR]

Each of the N seeded sessions types one to three parameter sets into
DIR/areapred/areapred (all four groups, a title, a new output file for the
first table and a blank answer, i.e. the same file, for the next ones), then
compares the output file line by line with the records areatable.py computes,
and checks that the console shows the same echo, header and first row.
Prints "N passed, M failed" and the script and first differing lines of each
failing session.  Exit status 1 on any difference.
"""

import argparse
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import areatable                    # noqa: E402
from vtmodel import Model           # noqa: E402
from compare import first_differences, log_uniform   # noqa: E402

REPO = os.path.dirname(os.path.dirname(HERE))


def numtext(rng, x):
    forms = []
    if x == int(x) and abs(x) < 1e8:
        forms += ['%d' % int(x), '%d.' % int(x)]
    for p in (1, 2, 3, 4):
        forms.append('%.*f' % (p, x))
    forms.append('%.3E' % x)
    forms = [f for f in forms if len(f) <= 9]
    s = rng.choice(forms) if rng.random() < 0.3 else forms[-2] if len(forms) > 1 else forms[0]
    if rng.random() < 0.05 and not s.startswith('-'):
        s = '+' + s
    return s[:9]


def field(rng, text):
    """Places text somewhere in a 10-column field."""
    pad = rng.randint(0, 10 - len(text))
    return (' ' * pad + text).ljust(10)


def gen_params(rng):
    nice = rng.random() < 0.6
    p = {}
    def height():
        if nice or rng.random() < 0.85:
            return log_uniform(rng, 0.5 if not nice else 1, 3000 if not nice else 1000)
        return rng.choice([0.3, 0.0, 4000, 1e-3])
    p['h1'] = round(height(), 2)
    p['h2'] = round(height(), 2)
    p['f'] = round(log_uniform(rng, 40, 10000) if nice else
                   rng.choice([log_uniform(rng, 20, 20000), 10, 30000]), 2)
    p['pol'] = rng.choice('HVhv01X')
    p['sit1'] = rng.choice('RCVrcv012X')
    p['sit2'] = rng.choice('RCVrcv012X')
    p['dh'] = rng.choice([0, 10, 30, 90, 200, 500, round(rng.uniform(0, 800), 1)])
    p['ns'] = round(rng.uniform(250, 400), 1) if nice else rng.choice([200, 301, 450, 350.5])
    p['clim'] = rng.choice('CMS1234567cms9X')
    p['eps'] = rng.choice([4, 15, 25, 80, 1.5, 99])
    p['sgm'] = rng.choice([0.001, 0.005, 0.01, 0.03, 5, 0.0])
    p['var'] = rng.choice('SAMB0123samb5X')
    def pct():
        return rng.choice([50, 90, 10, 1, 99, 0.1, 99.9, round(rng.uniform(0.5, 99.5), 1)])
    p['qt'] = pct() if rng.random() < 0.95 else rng.choice([0, -5])
    p['ql'] = pct() if rng.random() < 0.95 else rng.choice([0, -5])
    nq = rng.randint(0, 4)
    qcs = [pct() for _ in range(nq)] + [0] * (4 - nq)
    if rng.random() < 0.1:
        qcs[rng.randint(0, 3)] = 0
    p['qc0'], p['qc1'], p['qc2'], p['qc3'] = qcs
    d0 = rng.choice([0, 1, 2, 5, 10, round(rng.uniform(0.5, 100), 1)])
    ds1 = rng.choice([0, 1, 5, 10, 25, round(rng.uniform(0.5, 50), 2)])
    d1 = round(d0 + ds1 * rng.uniform(0, 30), 1) if rng.random() < 0.9 else round(d0 * 0.5, 1)
    ds2 = rng.choice([0, 10, 50, 100, round(rng.uniform(5, 200), 1)])
    d2 = round(d1 + ds2 * rng.uniform(0, 25), 1) if rng.random() < 0.85 else 0
    if not nice and rng.random() < 0.3:
        d2 = round(d2 * 4 + 1000, 1)
        ds2 = max(ds2, 100)
    p['d0'], p['d1'], p['ds1'], p['d2'], p['ds2'] = d0, d1, ds1, d2, ds2
    return p


def rows_for(rng, p, previous):
    """The four typed rows; a field equal to the previous set is sometimes left blank."""
    rows = []
    for names in areatable.GROUP_FIELDS:
        text = ''
        for name in names:
            value = p[name]
            if previous is not None and previous.get(name) == value and rng.random() < 0.5:
                text += ' ' * 10
                continue
            if name in areatable.LETTER_FIELDS:
                text += field(rng, value)
            else:
                text += field(rng, numtext(rng, float(value)))
        rows.append(text.rstrip() if rng.random() < 0.5 else text)
    return rows


def run_session(exe, script):
    tmp = tempfile.mkdtemp(prefix='vtarea')
    try:
        pr = subprocess.run([exe], input=script.encode('latin-1'), cwd=tmp,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        path = os.path.join(tmp, 'OUT.DAT')
        data = open(path, 'rb').read().decode('latin-1') if os.path.exists(path) else None
        return pr.stdout.decode('latin-1'), data, pr.returncode
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def session(rng):
    """(script, expected file text, expected console blocks)."""
    ntab = rng.choice([1, 1, 2, 3])
    params = areatable.AreaParameters()
    model = Model('standard')
    script = []
    file_recs = [' ']
    blocks = []
    prev = None
    for t in range(ntab):
        p = gen_params(rng)
        rows = rows_for(rng, p, prev)
        prev = p
        for g, row in enumerate(rows):
            params.edit(g, row)
        script.extend(rows)
        script.append('N')
        title = 'TABLE %d %s' % (t + 1, ''.join(rng.choice('ABCXYZ 0123-') for _ in range(
            rng.randint(0, 70))))
        script.append(title)
        params.set_title(title)
        script.append('OUT.DAT' if t == 0 else '')
        out, con = areatable.tabulate(params, model)
        file_recs.extend(out)
        blocks.append(''.join(r[1:] + '\n' for r in con))
        script.append('N' if t < ntab - 1 else 'Y')
        # the normalised values are what the next edit starts from
        for name in ('qt', 'ql', 'qc0', 'qc1', 'd0', 'd1', 'd2'):
            v = params.v[name]
            prev[name] = float(v)
    expected = ''.join(r + '\n' for r in file_recs)
    return '\n'.join(script) + '\n', expected, blocks


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--build', default=os.path.join(REPO, 'build'))
    ap.add_argument('--count', type=int, default=100)
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--show', type=int, default=5)
    ap.add_argument('--save', help='directory for the scripts of failing sessions')
    args = ap.parse_args()
    exe = os.path.abspath(os.path.join(args.build, 'areapred', 'areapred'))
    if not os.access(exe, os.X_OK):
        sys.stderr.write('no executable %s\n' % exe)
        return 2
    if args.save:
        os.makedirs(args.save, exist_ok=True)
    passed = failed = shown = 0
    for i in range(args.count):
        rng = random.Random('area %d/%d' % (args.seed, i))
        script, expected, blocks = session(rng)
        stdout, data, rc = run_session(exe, script)
        problems = []
        if rc != 0:
            problems.append('exit status %d' % rc)
        if data is None:
            problems.append('no output file')
        elif data != expected:
            for no, x, y in first_differences(data, expected):
                problems.append('file line %d' % no)
                problems.append('  areapred %r' % x)
                problems.append('  expected %r' % y)
        for k, b in enumerate(blocks):
            if b not in stdout:
                problems.append('console does not show the echo and first row of table %d' % (k + 1))
        if not problems:
            passed += 1
            continue
        failed += 1
        if args.save:
            with open(os.path.join(args.save, 'session_%d_%d.txt' % (args.seed, i)), 'w') as fh:
                fh.write(script)
        print('=== session %d/%d differs' % (args.seed, i))
        if shown < args.show:
            shown += 1
            print('--- answers')
            sys.stdout.write(script)
            print('---')
            for pmsg in problems:
                print(pmsg)
    print('%d passed, %d failed' % (passed, failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
