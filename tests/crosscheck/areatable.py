"""Second implementation of the area tabulation (the table written to the output file).

`AreaParameters` holds the 23 values with their defaults, `edit()` applies a
typed table row as the table editor stores it, and `tabulate()` normalises the
set, runs the model in area mode and returns the records written to the output
file (each record as it stands, first character included) and to the console.
The model is the 'standard' variant, the one the area program links.
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from f32 import F, C, trunc, itof, logf, parse_decimal_f32, fmax   # noqa: E402,F401
from vtmodel import Model, QERFI                                    # noqa: E402
from linkreport import fixed                                        # noqa: E402

GROUP_FIELDS = [
    ['h1', 'h2', 'f', 'pol', 'sit1', 'sit2'],
    ['dh', 'ns', 'clim', 'eps', 'sgm'],
    ['var', 'qt', 'ql', 'qc0', 'qc1', 'qc2', 'qc3'],
    ['d0', 'd1', 'ds1', 'd2', 'ds2'],
]
GROUP_KINDS = ['111AAA', '00A03', 'A111111', '00000']
LETTER_FIELDS = {'pol', 'sit1', 'sit2', 'clim', 'var'}

DEFAULTS = {
    'h1': 3.0, 'h2': 3.0, 'f': 100.0, 'pol': 'V', 'sit1': 'R', 'sit2': 'R',
    'dh': 90, 'ns': 301, 'clim': 'C', 'eps': 15, 'sgm': 0.005,
    'var': 'B', 'qt': 50, 'ql': 50, 'qc0': 50, 'qc1': 90, 'qc2': 10, 'qc3': 0,
    'd0': 10, 'd1': 150, 'ds1': 10, 'd2': 500, 'ds2': 50,
}

SERVICE = {0: 'Single-message service'}
WARN = {
    1: ('!Warning! Some parameters are nearly out of range...',
        '   Results should be used with caution'),
    2: ('!Note- Default parameters have been substituted',
        '   for impossible ones.'),
    3: ('!Warning! A combination of parameters is out of range.',
        '   Results are probably invalid.'),
    4: ('!Warning! Some parameters are out of range...',
        '   Results are probably invalid.'),
}


def decode(letter_code, alphabet, fold):
    ch = chr(letter_code) if 0 <= letter_code < 256 else ''
    k = alphabet.find(ch) if ch else -1
    if k < 0:
        k = 0
    return fold(k)


class AreaParameters(object):
    def __init__(self):
        self.v = {}
        for name, value in DEFAULTS.items():
            if name in LETTER_FIELDS:
                self.v[name] = ord(value)
            else:
                self.v[name] = C(value)
        self.title = ' ' * 72

    def edit(self, group, text):
        """Stores a typed row of group 0..3 as the table editor does (fields of 10)."""
        names = GROUP_FIELDS[group]
        text = text[:10 * len(names)].ljust(10 * len(names))
        for i, name in enumerate(names):
            field = text[10 * i:10 * i + 10]
            if field.strip(' ') == '':
                continue
            if name in LETTER_FIELDS:
                c = ord(field.strip(' ')[0])
                if c >= 96:
                    c -= 32
                self.v[name] = c
            else:
                text_value = field.strip(' ').replace('D', 'E').replace('d', 'e')
                self.v[name] = F(parse_decimal_f32(text_value))

    def set_title(self, text):
        self.title = '   ' + text[:69].ljust(69)


def tabulate(p, model):
    """One table: returns (file records, console records)."""
    v = p.v
    out = []
    con = []
    # normalisation of the percentages
    if not (v['qt'] > 0.0):
        v['qt'] = C(50)
    if not (v['ql'] > 0.0):
        v['ql'] = C(50)
    if not (v['qc0'] > 0.0):
        v['qc0'] = C(50)
        v['qc1'] = C(0)
    qc = [v['qc0'], v['qc1'], v['qc2'], v['qc3']]
    count = 0
    for q in qc:
        if q > 0.0:
            count += 1
        else:
            break
    time_dev = QERFI(v['qt'] / C(100))
    loc_dev = QERFI(v['ql'] / C(100))
    conf_dev = [QERFI(qc[i] / C(100)) for i in range(count)]
    # normalisation of the distances
    if not (v['d0'] > 0.0):
        v['d0'] = v['ds1']
        if not (v['d0'] > 0.0):
            v['d0'] = C(2.0)
    d0, d1, ds1, d2, ds2 = v['d0'], v['d1'], v['ds1'], v['d2'], v['ds2']
    if d1 > d0 and ds1 > 0.0:
        n = trunc((d1 - d0) / ds1 + C(1.75))
        d1 = itof(n - 1) * ds1 + d0
    else:
        n = 1
        d1 = d0
    v['d1'] = d1
    if d2 > d1 and ds2 > 0.0:
        first_range = n
        mm = trunc((d2 - d1) / ds2 + C(0.75))
        d2 = itof(mm) * ds2 + d1
        v['d2'] = d2
        n = n + mm
    else:
        first_range = 0
    distance_count = n
    pol = decode(v['pol'], 'HV01', lambda k: k - 2 if k > 1 else k)
    sit = [decode(v[s], 'RCV012', lambda k: k - 3 if k > 2 else k) for s in ('sit1', 'sit2')]
    clim = decode(v['clim'], 'CMS1234567', lambda k: k + 5 - 7 if k + 5 > 7 else k + 5)
    stat = decode(v['var'], 'SAMB0123', lambda k: k - 4 if k > 3 else k)
    m = model
    m.climate = clim
    # heading
    out.append(p.title)
    out.append(' ')
    con.extend([' '] * 4)
    con.append(' ' + '*' * 31)
    con.append(' ')
    con.append(p.title)
    con.append(' ')
    m.error_code = 0
    m.antenna_height = [v['h1'], v['h2']]
    m.terrain_irregularity = v['dh']
    m.QVTPS(v['f'], C(0.0), v['ns'], pol, v['eps'], v['sgm'])
    m.QVTA(sit, m.climate, stat)
    echo = [
        ' ' * 12 + 'Frequency' + fixed(v['f'], 12, 0) + ' MHz',
        ' ' * 6 + 'Antenna heights' + fixed(m.antenna_height[0], 8, 1)
        + fixed(m.antenna_height[1], 8, 1) + ' m',
        ' ' * 4 + 'Effective heights' + fixed(m.effective_height[0], 8, 1)
        + fixed(m.effective_height[1], 8, 1) + ' m (siting=%d,%d)' % (sit[0], sit[1]),
        ' ' * 5 + 'Terrain, Delta H' + fixed(m.terrain_irregularity, 12, 0) + ' m',
    ]
    out.extend(echo)
    con.extend(echo)
    k_factor = C(1.57e-7) / m.effective_curvature
    three = [
        '   Pol=%d, eps=' % pol + fixed(v['eps'], 3, 0) + ', sgm=' + fixed(v['sgm'], 6, 3) + ' S/m',
        '   Clim=%d, Ns=' % m.climate + fixed(m.surface_refractivity, 5, 0) + 'N-units, K='
        + fixed(k_factor, 6, 3),
        ' ',
    ]
    out.extend(three)
    con.extend(three)
    if stat == 0:
        service = 'Single-message service'
    elif stat == 1:
        service = 'Accidental service:  ' + fixed(v['qt'], 5, 1) + '% time availability'
    elif stat == 2:
        service = 'Mobile service: required reliability-' + fixed(v['qt'], 5, 1) + '%'
    else:
        service = ('Broadcast service: required reliability-' + fixed(v['qt'], 5, 1)
                   + '% time,' + fixed(v['ql'], 5, 1) + '% locations')
    out.append('   ' + service)
    con.append('   ' + service)
    six = [' ', '   Estimated quantiles of basic transmission loss (dB)', ' ',
           ' ' * 7 + 'Dist' + ' ' * 4 + 'Free' + ' ' * 6 + 'with confidence',
           ' ' * 8 + 'km' + ' ' * 5 + 'space ' + ''.join(fixed(qc[i], 8, 1) for i in range(count)),
           ' ']
    out.extend(six)
    con.extend(six)
    dist_km = d0
    step = ds1
    finite = True
    for j in range(1, distance_count + 1):
        m.change_level = max(m.change_level, 1)
        m.VTPROP(dist_km * C(1000))
        fsl = C(8.685890) * logf(C(2) * m.wave_number * m.distance)
        loss = [m.AVAR(time_dev, loc_dev, conf_dev[i]) + fsl for i in range(count)]
        finite = finite and all(math.isfinite(x) for x in [fsl] + loss)
        row = ('  ' + fixed(dist_km, 9, 1) + fixed(fsl, 9, 1) + fixed(loss[0], 9, 1)
               + ''.join(fixed(x, 8, 1) for x in loss[1:]))
        out.append(row)
        if j == 1:
            con.append(row)
        if j == first_range:
            step = ds2
        dist_km = dist_km + step
    out.append(' ')
    con.append(' ')
    # Any row with a loss that is not finite gives the table the out-of-range warning,
    # whatever the model's own range checks raised.
    level = m.error_code if finite else 4
    if level != 0:
        w1, w2 = WARN.get(level, WARN[4])
        out.append('   ' + w1)
        out.append('   ' + w2)
        con.append('   ' + w1)
        con.append('   ' + w2)
    out.append(' ')
    con.append(' ')
    return out, con
