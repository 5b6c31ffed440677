#!/usr/bin/env python3
"""Cross-check the point-to-point executables against the Python second model.

    compare.py [--build DIR] [--count N] [--seed S] [--program linkpred|linkpred32|both]
               [--show K] [--save DIR] [--deck FILE ...]

Generates N seeded random decks (several runs each, profiles of 1 to 600
intervals of many shapes, frequencies, heights, polarizations, climates,
refractivities and quantile lists, a few values outside the model's range and
a few invalid profiles), runs DIR/linkpred/linkpred and DIR/linkpred/linkpred32
on each, runs linkreport.py in the matching variant, and compares the reports
line by line together with the exit status.

Prints "N passed, M failed"; for each failing deck (up to --show of them) the
deck and the first differing lines.  With --save, failing decks are written to
that directory.  With --deck, the given deck files are checked instead of
generated ones.  Exit status 1 on any difference.
"""

import argparse
import math
import os
import random
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import linkreport  # noqa: E402

REPO = os.path.dirname(os.path.dirname(HERE))


# ---------------------------------------------------------------- deck writing

def num10(x, rng=None):
    """A value written into a 10-column real field, in one of several forms."""
    if x is None:
        return ' ' * 10
    if isinstance(x, str):
        return x.rjust(10)[:10]
    forms = []
    if float(x) == int(x) and abs(x) < 1e9:
        forms.append('%d' % int(x))
        forms.append('%d.' % int(x))
    for p in (1, 2, 3, 4, 5):
        s = '%.*f' % (p, x)
        if len(s) <= 10:
            forms.append(s)
    s = '%.4E' % x
    if len(s) <= 10:
        forms.append(s)
    if not forms:
        forms = ['%.3E' % x]
    if rng is not None and rng.random() < 0.1:
        s = rng.choice(forms)
        if 'E' in s and rng.random() < 0.5:
            s = s.replace('E', 'D')
        return s.rjust(10)[:10] if rng.random() < 0.7 else s.ljust(10)[:10]
    # the most precise form that fits
    best = forms[-1] if 'E' not in forms[-1] else forms[-2] if len(forms) > 1 else forms[-1]
    return best.rjust(10)[:10]


def num5(x):
    """An elevation in a 5-column real field."""
    if float(x) == int(x):
        s = '%d' % int(x)
    else:
        s = '%.1f' % x
        if len(s) > 5:
            s = '%d' % int(round(x))
    if len(s) > 5:
        s = '99999' if x > 0 else '-9999'
    return s.rjust(5)


def control(d1, code, d3=0, d4=0, values=(), rng=None):
    s = ('%d' % d1 if d1 else ' ') + '%d' % code
    s += ('%d' % d3 if d3 else ' ') + ('%d' % d4 if d4 else ' ')
    s = s.ljust(10)
    for v in values:
        s += num10(v, rng)
    return s.rstrip()


def elevation_records(elevs, rng, trailing_count_zero=False):
    lines = []
    i = 0
    n = len(elevs)
    while i < n:
        k = min(15, n - i)
        if rng.random() < 0.15 and n - i > 3:
            k = rng.randint(1, min(15, n - i))
        chunk = elevs[i:i + k]
        i += k
        last = 1 if (i >= n and not trailing_count_zero) else 0
        count = k
        if rng.random() < 0.03 and k == 15:
            count = rng.choice([16, 20, 99])   # above 15 counts as 15
        s = ('%d' % last if last else ' ') + ('%d' % count).rjust(2) + '  '
        s += ''.join(num5(e) for e in chunk)
        lines.append(s.rstrip())
    if trailing_count_zero or n == 0:
        lines.append(' ' + rng.choice([' 0', '-1', '  ']) + '  ' + '  100' * rng.randint(0, 3))
    return lines


# ---------------------------------------------------------------- profile shapes

def log_uniform(rng, lo, hi):
    return math.exp(rng.uniform(math.log(lo), math.log(hi)))


def make_profile(rng, nice=False):
    """(np, distance_km, elevations) for a random but plausible path."""
    kind = rng.choice(['flat', 'ramp', 'hill', 'rough', 'los', 'ridge2', 'valley', 'sea',
                       'rough', 'hill'])
    if kind == 'los':
        dist = log_uniform(rng, 1.0, 40.0)
    else:
        dist = rng.choice([log_uniform(rng, 0.5, 3000.0), log_uniform(rng, 5.0, 800.0)])
    if nice:
        dist = log_uniform(rng, 1.5, 900.0)
    np_ = rng.choice([rng.randint(1, 10), rng.randint(10, 150), rng.randint(100, 600)])
    if rng.random() < 0.02:
        np_ = 600
    base = rng.choice([0.0, rng.uniform(0, 300), rng.uniform(200, 2500)])
    if nice:
        base = rng.choice([0.0, rng.uniform(0, 300), rng.uniform(200, 1000)])
    e = []
    if kind == 'flat' or kind == 'sea':
        e = [base if kind == 'flat' else 0.0] * (np_ + 1)
    elif kind == 'ramp':
        top = base + rng.uniform(-500, 1500)
        e = [base + (top - base) * i / np_ for i in range(np_ + 1)]
    elif kind == 'hill':
        pos = rng.uniform(0.1, 0.9) * np_
        width = max(0.5, rng.uniform(0.01, 0.3) * np_)
        height = log_uniform(rng, 5, 3000)
        e = [base + height * math.exp(-((i - pos) / width) ** 2) for i in range(np_ + 1)]
    elif kind == 'ridge2':
        p1 = rng.uniform(0.05, 0.45) * np_
        p2 = rng.uniform(0.55, 0.95) * np_
        h1 = log_uniform(rng, 10, 2000)
        h2 = log_uniform(rng, 10, 2000)
        w = max(0.5, 0.05 * np_)
        e = [base + h1 * math.exp(-((i - p1) / w) ** 2) + h2 * math.exp(-((i - p2) / w) ** 2)
             for i in range(np_ + 1)]
    elif kind == 'valley':
        depth = rng.uniform(10, 800)
        e = [base + depth * (2.0 * i / np_ - 1.0) ** 2 for i in range(np_ + 1)]
    else:   # rough random walk plus noise
        step = log_uniform(rng, 1, 200)
        z = base
        for i in range(np_ + 1):
            e.append(z + rng.uniform(-step, step))
            z += rng.gauss(0, step)
    if kind == 'los':
        e = [min(x, base + 30) for x in e]
    if rng.random() < 0.3:
        e = [round(x) for x in e]
    else:
        e = [round(x, 1) for x in e]
    e = [max(-9999, min(99999, x)) for x in e]
    return np_, dist, e


# ---------------------------------------------------------------- deck generator

def pct_list(rng, nice=False):
    n = rng.randint(1, 7)
    choices = []
    for _ in range(n):
        r = rng.random()
        if nice:
            r = r * 0.85
        if r < 0.5:
            choices.append(rng.choice([1, 5, 10, 20, 50, 80, 90, 95, 99]))
        elif r < 0.85:
            choices.append(round(rng.uniform(0.01, 99.99), rng.choice([0, 1, 2])) or 0.5)
        elif r < 0.92:
            choices.append(rng.choice([0.0001, 0.001, 99.999, 99.9999, 100, 150]))
        else:
            choices.append(rng.choice([0, -10]))     # skipped entries
    return choices + [None] * (7 - n)


def gen_parameters(rng, first=False, nice=False):
    r = rng.random()
    if nice:
        r = 0.0
    if nice:
        freq = log_uniform(rng, 40, 10000)
    elif r < 0.85:
        freq = log_uniform(rng, 20, 20000)
    else:
        freq = rng.choice([5, 10, 15, 25000, 40000, log_uniform(rng, 1, 100000)])
    def height():
        r = rng.random()
        if nice:
            return log_uniform(rng, 1, 1000)
        if r < 0.85:
            return log_uniform(rng, 0.5, 3000)
        return rng.choice([0.3, 0.4, 0.8, 1500, 3500, 6000])
    pol = rng.choice([0, 1, 1, 0, 2, 9])
    clim = rng.choice([1, 2, 3, 4, 5, 6, 7, 0, 8, 9]) if rng.random() < 0.9 else 0
    vals = [freq, height(), height(), None, None, None, None]
    r = rng.random()
    if nice:
        r = r * 0.9
    if r < 0.45:
        vals[3] = rng.uniform(250, 400) if rng.random() < 0.9 else rng.choice([200, 450, 301])
        if nice:
            vals[3] = rng.uniform(290, 400)
    elif r < 0.9:
        vals[4] = rng.uniform(250, 400) if rng.random() < 0.9 else rng.choice([200, 240, 450])
        if nice:
            vals[4] = rng.uniform(250, 400)
    else:
        vals[3] = rng.uniform(250, 400)
        vals[4] = rng.uniform(250, 400)
    if rng.random() < 0.8:
        vals[5] = rng.choice([4, 5, 10, 15, 25, 80, 81, rng.uniform(1, 99), 150, 1.0])
        vals[6] = rng.choice([0.001, 0.005, 0.01, 0.03, 5, 4.5, 0, None,
                              log_uniform(rng, 1e-4, 10)])
    if not first:
        # a later record often changes only a few values
        for i in range(7):
            if rng.random() < 0.5:
                vals[i] = None
        if vals[5] is None:
            vals[6] = None
    rounded = []
    for v in vals:
        if v is None:
            rounded.append(None)
        elif abs(v) >= 100:
            rounded.append(round(v, 1))
        else:
            rounded.append(round(v, 4))
    return pol, clim, rounded


def gen_profile_records(rng, lines, invalid=False, nice=False):
    np_, dist, e = make_profile(rng, nice)
    d3 = 1 if rng.random() < 0.25 else 0
    interval = dist / np_
    form = rng.random()
    v1, v2 = dist, None
    if form < 0.4:
        v1, v2 = dist, interval
    elif form < 0.7:
        v1, v2 = dist, None
    else:
        v1, v2 = None, interval
    scale = None
    if rng.random() < 0.1:
        scale = rng.choice([0.3048, 2, 0.5, -1])
    if invalid:
        r = rng.random()
        if r < 0.3:
            v1, v2 = None, None
        elif r < 0.6:
            v1, v2 = dist, interval * rng.choice([1.6, 0.5])
        elif r < 0.8:
            e = e[:1]
        else:
            e = e + [e[-1]] * (rng.randint(602, 700) - len(e))
    v1 = round(v1, 3) if v1 is not None else None
    v2 = round(v2, 5) if v2 is not None else None
    if v1 is not None and v2 is not None and not invalid:
        n_int = len(e) - 1
        if n_int > 0 and abs(v1 - n_int * v2) >= 0.5 * v2:
            v2 = None
    lines.append(control(0, 2, d3, 0, [v1, v2, scale], rng))
    if d3:
        lines.append('PROFILE %d: %s' % (np_, ''.join(rng.choice('ABCXYZ -_.') for _ in range(40))))
    lines.extend(elevation_records(e, rng, trailing_count_zero=rng.random() < 0.1))


def gen_deck(rng):
    lines = []
    nice = rng.random() < 0.5
    runs = 0
    if rng.random() < 0.5:
        lines.append(control(0, 1))
        lines.append(('  TITLE ' + ''.join(rng.choice('ABCDEFGHIJ 0123456789') for _ in range(
            rng.randint(0, 60)))).ljust(rng.choice([0, 60, 70])))
    pol, clim, vals = gen_parameters(rng, first=True, nice=nice)
    lines.append(control(0, 7, pol, clim, vals, rng))
    gen_profile_records(rng, lines, invalid=rng.random() < 0.05, nice=nice)
    if rng.random() < 0.7:
        lines.append(control(0, 3, 0, 0, pct_list(rng, nice), rng))
    if rng.random() < 0.7:
        lines.append(control(0, 4, 0, 0, pct_list(rng, nice), rng))
    lines.append(control(0, 8))
    runs += 1
    nruns = rng.choice([1, 2, 3, 4, 5])
    for _ in range(nruns):
        r = rng.random()
        run_digit = 1 if rng.random() < 0.5 else 0
        if r < 0.45:
            pol, clim, vals = gen_parameters(rng, nice=nice)
            lines.append(control(run_digit, 7, pol, clim, vals, rng))
        elif r < 0.65:
            gen_profile_records(rng, lines, invalid=rng.random() < 0.1, nice=nice)
            if run_digit:
                lines.append(control(0, 8))
        elif r < 0.75:
            lines.append(control(run_digit, rng.choice([3, 4]), 0, 0, pct_list(rng, nice), rng))
        elif r < 0.8:
            lines.append(control(run_digit, 9))
            if rng.random() < 0.7:
                gen_profile_records(rng, lines, nice=nice)
        elif r < 0.85:
            lines.append(control(run_digit, rng.choice([5, 6])))
        elif r < 0.9:
            lines.append(control(0, 1))
            lines.append('NEW TITLE %d' % rng.randint(0, 999))
        else:
            lines.append(control(run_digit, 7, rng.choice([0, 1]), 0,
                                 [round(log_uniform(rng, 20, 20000), 2)], rng))
        if not run_digit:
            lines.append(control(0, 8))
    end = rng.random()
    if end < 0.6:
        lines.append('')
    elif end < 0.9:
        lines.append(control(0, 0))
    else:
        lines.append(control(1, 0))   # a last report, then stop
    return '\n'.join(lines) + '\n'


# ---------------------------------------------------------------- comparison

def run_program(path, deck):
    p = subprocess.run([path], input=deck.encode('latin-1'), stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=60)
    return p.stdout.decode('latin-1'), p.stderr.decode('latin-1'), p.returncode


def first_differences(a, b, limit=6):
    la = a.split('\n')
    lb = b.split('\n')
    diffs = []
    for i in range(max(len(la), len(lb))):
        x = la[i] if i < len(la) else '<missing>'
        y = lb[i] if i < len(lb) else '<missing>'
        if x != y:
            diffs.append((i + 1, x, y))
            if len(diffs) >= limit:
                break
    return diffs


def compare_deck(deck, programs):
    """List of (program name, message lines) for every program that differs."""
    failures = []
    for name, path, variant in programs:
        out, err, rc = run_program(path, deck)
        pout, perr, prc = linkreport.run_deck(deck, variant)
        if out == pout and rc == prc:
            continue
        msg = []
        if rc != prc:
            msg.append('exit status %d, expected %d; stderr: %s' % (rc, prc, err.strip()[:200]))
        for no, x, y in first_differences(out, pout):
            msg.append('line %d' % no)
            msg.append('  %-8s %r' % (name, x))
            msg.append('  %-8s %r' % ('expected', y))
        failures.append((name, msg))
    return failures


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--build', default=os.path.join(REPO, 'build'),
                    help='build directory holding linkpred/linkpred and linkpred/linkpred32')
    ap.add_argument('--count', type=int, default=200)
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--program', choices=['linkpred', 'linkpred32', 'both'], default='both')
    ap.add_argument('--show', type=int, default=5, help='failing decks to print in full')
    ap.add_argument('--save', help='directory for failing decks')
    ap.add_argument('--deck', nargs='*', help='check these deck files instead')
    args = ap.parse_args()

    programs = []
    if args.program in ('linkpred', 'both'):
        programs.append(('linkpred', os.path.abspath(os.path.join(args.build, 'linkpred', 'linkpred')), 'linkpred'))
    if args.program in ('linkpred32', 'both'):
        programs.append(('linkpred32', os.path.abspath(os.path.join(args.build, 'linkpred', 'linkpred32')),
                         'standard'))
    for _, path, _ in programs:
        if not os.access(path, os.X_OK):
            sys.stderr.write('no executable %s\n' % path)
            return 2

    if args.deck:
        decks = [(f, open(f, 'rb').read().decode('latin-1')) for f in args.deck]
    else:
        decks = []
        for i in range(args.count):
            rng = random.Random('%d/%d' % (args.seed, i))
            decks.append(('seed %d deck %d' % (args.seed, i), gen_deck(rng)))

    passed = failed = 0
    shown = 0
    if args.save:
        os.makedirs(args.save, exist_ok=True)
    for label, deck in decks:
        failures = compare_deck(deck, programs)
        if not failures:
            passed += 1
            continue
        failed += 1
        if args.save:
            name = label.replace(' ', '_').replace('/', '_') + '.deck'
            with open(os.path.join(args.save, name), 'wb') as fh:
                fh.write(deck.encode('latin-1'))
        if shown < args.show:
            shown += 1
            print('=== %s differs (%s)' % (label, ', '.join(n for n, _ in failures)))
            print('--- deck')
            sys.stdout.write(deck)
            for name, msg in failures:
                print('--- %s' % name)
                for m in msg:
                    print(m)
        else:
            print('=== %s differs (%s)' % (label, ', '.join(n for n, _ in failures)))
    print('%d passed, %d failed' % (passed, failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
