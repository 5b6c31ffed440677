#!/usr/bin/env python3
"""Second implementation of the point-to-point program: deck on stdin, report on stdout.

    linkreport.py [--variant linkpred|standard] < deck

--variant linkpred   behaves as the linkpred deliverable (closing line at the end)
--variant standard   behaves as linkpred32 (the default)

A field that is not a number, or the end of input before an END record: one
diagnostic line on stderr, nothing more on stdout, exit status 1.
"""

import math
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from f32 import F, C, trunc, itof, parse_decimal_f32, fmax   # noqa: E402
from vtmodel import Model, QERFI                              # noqa: E402

BANNER = "LINK PREDICTIONS FROM THE VOSKAR-TELIN MODEL, VERSION 1.2.2   "
WARNINGS = {
    1: ("**WARNING- SOME PARAMETERS ARE NEARLY OUT OF RANGE.",
        "  RESULTS SHOULD BE USED WITH CAUTION."),
    2: ("**NOTE- DEFAULT PARAMETERS HAVE BEEN SUBSTITUTED",
        "  FOR IMPOSSIBLE ONES."),
    3: ("**WARNING- A COMBINATION OF PARAMETERS IS OUT OF RANGE.",
        "  RESULTS ARE PROBABLY INVALID."),
    4: ("**WARNING- SOME PARAMETERS ARE OUT OF RANGE.",
        "  RESULTS ARE PROBABLY INVALID."),
}


# ---------------------------------------------------------------- output fields

def fixed(x, w, d):
    """The Fw.d field of a float32 value."""
    x = float(x)
    if x != x:
        s = "NaN"
    elif math.isinf(x):
        if x > 0:
            s = "Infinity" if w >= 8 else "Inf"
        else:
            s = "-Infinity" if w >= 9 else "-Inf"
    else:
        s = '%.*f' % (d, x)
        if d == 0:
            s += '.'
        if x < 0 and not s.startswith('-'):
            s = '-' + s
        if len(s) > w:
            if s.startswith('0.'):
                s = s[1:]
            elif s.startswith('-0.'):
                s = '-' + s[2:]
    if len(s) > w:
        return '*' * w
    return s.rjust(w)


def integer(i, w):
    s = '%d' % i
    if len(s) > w:
        return '*' * w
    return s.rjust(w)


class Printer(object):
    def __init__(self, out):
        self.out = out

    def record(self, control, text=''):
        if control == '1':
            self.out.append('\f' + text + '\n')
        elif control == '0':
            self.out.append('\n' + text + '\n')
        else:
            self.out.append(text + '\n')

    def line(self, text=''):
        self.record(' ', text)


# ---------------------------------------------------------------- input fields

class DeckError(Exception):
    pass


_REAL = re.compile(r'^[+-]?(\d+\.?\d*|\.\d+)([EeDd][+-]?\d+|[+-]\d+)?$')
_INT = re.compile(r'^[+-]?\d+$')


def split_lines(data):
    """Lines end at \\n, \\r\\n or a lone \\r; a last line without an end counts."""
    lines = []
    i = 0
    n = len(data)
    start = 0
    while i < n:
        c = data[i]
        if c == '\n':
            lines.append(data[start:i])
            i += 1
            start = i
        elif c == '\r':
            lines.append(data[start:i])
            i += 1
            if i < n and data[i] == '\n':
                i += 1
            start = i
        else:
            i += 1
    if start < n:
        lines.append(data[start:])
    return lines


class Deck(object):
    def __init__(self, data):
        self.lines = split_lines(data)
        self.pos = 0

    def next(self):
        if self.pos >= len(self.lines):
            raise DeckError('input ended before an END record (line %d)' % (self.pos + 1))
        line = self.lines[self.pos]
        self.pos += 1
        line = line[:80].ljust(80)
        return line, self.pos

    def real(self, line, lineno, a, b):
        raw = line[a - 1:b]
        s = raw.replace(' ', '')
        if s == '':
            return C(0)
        if not _REAL.match(s):
            raise DeckError('line %d, columns %d-%d: not a number' % (lineno, a, b))
        m = re.match(r'^([+-]?(?:\d+\.?\d*|\.\d+))(?:[EeDd]([+-]?\d+)|([+-]\d+))?$', s)
        mant = m.group(1)
        exp = m.group(2) if m.group(2) is not None else m.group(3)
        text = mant + ('e' + exp if exp is not None else '')
        v = parse_decimal_f32(text)
        if math.isinf(v):
            raise DeckError('line %d, columns %d-%d: beyond single precision' % (lineno, a, b))
        return F(v)

    def integer(self, line, lineno, a, b):
        s = line[a - 1:b].replace(' ', '')
        if s == '':
            return 0
        if not _INT.match(s):
            raise DeckError('line %d, columns %d-%d: not an integer' % (lineno, a, b))
        return int(s)


# ---------------------------------------------------------------- the case

D_DEFAULT = [C(0), C(-1.28155), C(1.28155)]
P_DEFAULT = [C(50), C(90), C(10)]


class LinkCase(object):
    def __init__(self):
        self.has_second_title = False
        self.second_title = ' ' * 60
        self.title = ' ' * 60
        self.profile = [F(0.0)] * 603
        self.reset()

    def reset(self):
        self.frequency = C(100.0)
        self.sea_level_refractivity = C(310.0)
        self.given_surface_refractivity = C(0)
        self.permittivity = C(15.0)
        self.conductivity = C(0.005)
        self.polarization = 1
        self.reliability_percent = list(P_DEFAULT)
        self.reliability_deviate = list(D_DEFAULT)
        self.confidence_percent = list(P_DEFAULT)
        self.confidence_deviate = list(D_DEFAULT)
        self.has_title = False
        self.last_point_index = -1
        self.path_distance_km = C(0)
        self.interval_km = C(0)
        self.profile_valid = False


class LinkProgram(object):
    def __init__(self, variant):
        self.variant = variant
        self.model = Model(variant)
        self.case = LinkCase()
        self.out = []
        self.pr = Printer(self.out)
        self._reset_model_inputs()

    def _reset_model_inputs(self):
        m = self.model
        m.antenna_height = [C(3.0), C(3.0)]
        m.climate = 5
        m.change_level = 5

    def run(self, data):
        deck = Deck(data)
        report_pending = False
        end_requested = False
        while True:
            if report_pending:
                self.case_run()
            if end_requested:
                break
            line, no = deck.next()
            digits = [deck.integer(line, no, c, c) for c in range(1, 7)]
            values = [deck.real(line, no, 11 + 10 * i, 20 + 10 * i) for i in range(7)]
            report_pending = digits[0] != 0
            code = digits[1]
            cs = self.case
            m = self.model
            if code == 0:
                end_requested = True
            elif code == 1:
                t, _ = deck.next()
                cs.title = t[:60]
                cs.has_title = True
            elif code == 2:
                self.read_profile(deck, digits, values)
            elif code == 3 or code == 4:
                pct = []
                dev = []
                for v in values:
                    if v > 0.0:
                        pct.append(v)
                        dev.append(QERFI(v / C(100)))
                if not pct:
                    pct = [C(50)]
                    dev = [C(0)]
                if code == 3:
                    cs.reliability_percent, cs.reliability_deviate = pct, dev
                else:
                    cs.confidence_percent, cs.confidence_deviate = pct, dev
            elif code == 7:
                cs.polarization = 1 if digits[2] > 1 else digits[2]
                if digits[3] > 0:
                    m.climate = min(digits[3], 7)
                    m.change_level = 5
                if values[0] > 0.0:
                    cs.frequency = values[0]
                if values[1] > 0.0:
                    m.antenna_height[0] = values[1]
                if values[2] > 0.0:
                    m.antenna_height[1] = values[2]
                if values[4] > 0.0:
                    cs.given_surface_refractivity = values[4]
                if values[3] > 0.0:
                    cs.sea_level_refractivity = values[3]
                    cs.given_surface_refractivity = C(0)
                if values[5] > 0.0:
                    cs.permittivity = values[5]
                    cs.conductivity = values[6]
            elif code == 8:
                report_pending = True
            elif code == 9:
                cs.reset()
                self._reset_model_inputs()

    def read_profile(self, deck, digits, values):
        cs = self.case
        cs.has_second_title = digits[2] != 0
        if cs.has_second_title:
            t, _ = deck.next()
            cs.second_title = t[:60]
        scale = values[2] if values[2] > 0.0 else C(1.0)
        lpi = -1
        while True:
            line, no = deck.next()
            last = deck.integer(line, no, 1, 1)
            count = deck.integer(line, no, 2, 3)
            elev = [deck.real(line, no, 6 + 5 * i, 10 + 5 * i) for i in range(15)]
            count = min(count, 15)
            if count <= 0:
                break
            for i in range(count):
                lpi += 1
                if lpi <= 600:
                    cs.profile[2 + lpi] = elev[i] * scale
            if last != 0:
                break
        pfl = cs.profile
        cs.last_point_index = lpi
        pfl[0] = itof(lpi)
        cs.path_distance_km = values[0]
        cs.interval_km = values[1]
        cs.profile_valid = False
        if lpi > 0:
            if cs.path_distance_km <= 0.0:
                cs.path_distance_km = pfl[0] * cs.interval_km
            if cs.interval_km <= 0.0:
                cs.interval_km = cs.path_distance_km / pfl[0]
            pfl[1] = C(1000) * cs.path_distance_km / pfl[0]
            cs.profile_valid = (cs.path_distance_km > 0.0 and lpi <= 600
                                and abs(cs.path_distance_km - pfl[0] * cs.interval_km)
                                < C(0.5) * cs.interval_km)

    def case_run(self):
        cs = self.case
        m = self.model
        pr = self.pr
        pr.record('1', '')
        pr.record('0', '')
        pr.line('  ' + (cs.title if cs.has_title else BANNER))
        pr.line('')
        if cs.has_second_title:
            pr.line('  ' + cs.second_title)
            pr.line('')
        pr.line('')
        pr.line(' ' * 12 + 'DISTANCE' + fixed(cs.path_distance_km, 12, 1) + ' KM')
        pr.line(' ' * 11 + 'FREQUENCY' + fixed(cs.frequency, 12, 1) + ' MHZ')
        pr.line(' ' * 5 + 'ANTENNA HEIGHTS' + fixed(m.antenna_height[0], 8, 1)
                + fixed(m.antenna_height[1], 8, 1) + ' M')
        if not cs.profile_valid:
            pr.line('')
            pr.line('  PROFILE- NP=' + integer(cs.last_point_index, 4) + ', XI='
                    + fixed(cs.interval_km, 6, 3) + ' KM')
            pr.line('     ERRORS--ANALYSIS CANNOT CONTINUE')
            return
        m.error_code = 0
        pfl = cs.profile
        if cs.given_surface_refractivity > 0.0:
            elevation = C(0)
            refractivity = cs.given_surface_refractivity
        else:
            np_ = cs.last_point_index
            mm = trunc(C(0.1) * itof(np_) + C(3)) - 3
            total = C(0)
            for i in range(mm, np_ - mm + 1):
                total = total + pfl[2 + i]
            elevation = total / itof(np_ - 2 * mm + 1)
            refractivity = cs.sea_level_refractivity
        m.QVTPS(cs.frequency, elevation, refractivity, cs.polarization,
                cs.permittivity, cs.conductivity)
        m.QVTPFL(pfl, 0, 11)
        from f32 import logf
        free_space = C(8.6858902) * logf(C(2) * m.wave_number * m.distance)
        k_factor = C(1.57e-7) / m.effective_curvature
        table = []
        for zr in cs.reliability_deviate:
            row = []
            for zc in cs.confidence_deviate:
                row.append(m.AVAR(zr, C(0.0), zc) + free_space)
            table.append(row)
        pr.line('   EFFECTIVE HEIGHTS' + fixed(m.effective_height[0], 8, 1)
                + fixed(m.effective_height[1], 8, 1) + ' M')
        pr.line('    TERRAIN, DELTA H' + fixed(m.terrain_irregularity, 12, 0) + ' M')
        pr.line('')
        pr.line('  POL=' + integer(cs.polarization, 1) + ', EPS=' + fixed(cs.permittivity, 3, 0)
                + ', SGM=' + fixed(cs.conductivity, 6, 3) + ' S/M')
        pr.line('  CLIM=' + integer(m.climate, 1) + ', NS=' + fixed(m.surface_refractivity, 4, 0)
                + ', K=' + fixed(k_factor, 6, 3))
        pr.line('  PROFILE- NP=' + integer(cs.last_point_index, 4) + ', XI='
                + fixed(cs.interval_km, 6, 3) + ' KM')
        pr.line('')
        d = m.distance - m.total_horizon_distance
        h = pfl[1] / C(2)
        x = fmax(d - h, C(0)) - fmax(-d - h, C(0))
        los = False
        if x < 0.0:
            kind = 'A LINE-OF-SIGHT PATH'
            los = True
        elif x == 0.0:
            kind = 'A SINGLE HORIZON PATH'
        else:
            kind = 'A DOUBLE-HORIZON PATH'
        pr.line('     ' + kind.ljust(50))
        if not los:
            if m.distance > m.smooth_horizon_sum and m.distance > m.scatter_distance:
                mode = 'TROPOSPHERIC SCATTER IS THE DOMINANT MODE'
            else:
                mode = 'DIFFRACTION IS THE DOMINANT MODE'
            pr.line('     ' + mode.ljust(50))
        pr.line('')
        pr.line('  ' + 'ESTIMATED QUANTILES OF BASIC TRANSMISSION LOSS (DB)'.ljust(62))
        pr.line('     FREE SPACE VALUE-' + fixed(free_space, 7, 1) + ' DB')
        pr.line('')
        pr.line('        RELIA-    WITH CONFIDENCE')
        pr.line('        BILITY ' + ''.join(fixed(c, 8, 1) for c in cs.confidence_percent))
        pr.line('')
        for rel, row in zip(cs.reliability_percent, table):
            text = '   ' + fixed(rel, 10, 1) + fixed(row[0], 10, 1)
            text += ''.join(fixed(v, 8, 1) for v in row[1:])
            pr.line(text)
        # Any loss that is not finite gives the out-of-range warning, whatever the
        # model's own range checks raised.
        level = m.error_code
        if not all(math.isfinite(x) for x in [free_space] + [v for row in table for v in row]):
            level = 4
        if level != 0:
            w1, w2 = WARNINGS.get(level, WARNINGS[4])
            pr.line('')
            pr.line('  ' + w1.ljust(62))
            pr.line('  ' + w2.ljust(62))


def run_deck(data, variant):
    """Returns (stdout text, stderr text, exit status)."""
    prog = LinkProgram(variant)
    try:
        prog.run(data)
    except DeckError as e:
        return ''.join(prog.out), str(e) + '\n', 1
    out = ''.join(prog.out)
    if variant == 'linkpred':
        out += 'Stop - Program terminated.\n'
    return out, '', 0


def main(argv):
    variant = 'standard'
    args = argv[1:]
    while args:
        a = args.pop(0)
        if a == '--variant':
            variant = args.pop(0)
        elif a.startswith('--variant='):
            variant = a.split('=', 1)[1]
        else:
            sys.stderr.write(__doc__)
            return 2
    if variant not in ('linkpred', 'standard'):
        sys.stderr.write('variant must be linkpred or standard\n')
        return 2
    data = sys.stdin.buffer.read().decode('latin-1')
    out, err, rc = run_deck(data, variant)
    sys.stdout.buffer.write(out.encode('latin-1'))
    sys.stderr.write(err)
    return rc


if __name__ == '__main__':
    sys.exit(main(sys.argv))
