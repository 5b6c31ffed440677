"""Rows of an area table computed with the independent float32 model.

Prints the distance, free-space loss and loss columns of each row exactly as the
area program lays them out, so that an expected transcript can be checked against
a second implementation:

    python3 tests/areapred/crosscheck_table.py [name=value ...]

Names: h1 h2 f pol sit1 sit2 dh ns clim eps sgm var qt ql qc1..qc4 d0 d1 ds1 d2 ds2,
with the codes already decoded (pol 0/1, sit 0..2, clim 1..7, var 0..3).
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', 'crosscheck'))

from f32 import C, F, logf, trunc  # noqa: E402
import vtmodel  # noqa: E402

DEFAULTS = dict(h1=3, h2=3, f=100, pol=1, sit1=0, sit2=0, dh=90, ns=301, clim=5,
                eps=15, sgm=0.005, var=3, qt=50, ql=50, qc1=50, qc2=90, qc3=10, qc4=0,
                d0=10, d1=150, ds1=10, d2=500, ds2=50)


def fixed(value, width, decimals):
    if value != value:
        return 'NaN'.rjust(width) if width >= 3 else '*' * width
    text = '%.*f' % (decimals, float(value))
    if decimals == 0:
        text += '.'
    return text.rjust(width) if len(text) <= width else '*' * width


def main(argv):
    p = dict(DEFAULTS)
    for arg in argv:
        name, value = arg.split('=')
        p[name] = float(value)
    c = {k: C(v) for k, v in p.items()}
    qc = [c['qc1'], c['qc2'], c['qc3'], c['qc4']]
    count = 1
    while count < 4 and qc[count] > 0.0:
        count += 1

    d0, d1, ds1, d2, ds2 = c['d0'], c['d1'], c['ds1'], c['d2'], c['ds2']
    n = C(1)
    if d1 > d0 and ds1 > 0.0:
        n = trunc((d1 - d0) / ds1 + C(1.75))
        d1 = (n - C(1)) * ds1 + d0
    else:
        d1 = d0
    first = 0
    if d2 > d1 and ds2 > 0.0:
        first = int(n)
        m = trunc((d2 - d1) / ds2 + C(0.75))
        n = n + m
    total = int(n)

    model = vtmodel.Model('standard')
    model.error_code = 0
    model.antenna_height = [c['h1'], c['h2']]
    model.terrain_irregularity = c['dh']
    model.QVTPS(c['f'], C(0), c['ns'], int(p['pol']), c['eps'], c['sgm'])
    model.QVTA([int(p['sit1']), int(p['sit2'])], int(p['clim']), int(p['var']))
    zt = vtmodel.QERFI(c['qt'] / C(100))
    zl = vtmodel.QERFI(c['ql'] / C(100))
    zc = [vtmodel.QERFI(q / C(100)) for q in qc[:count]]
    print('effective heights', fixed(model.effective_height[0], 8, 1),
          fixed(model.effective_height[1], 8, 1),
          'K', fixed(C(1.57e-7) / model.effective_curvature, 6, 3))

    distance, step = d0, ds1
    for j in range(1, total + 1):
        model.change_level = max(model.change_level, 1)
        model.VTPROP(distance * C(1000))
        fsl = C(8.685890) * logf(C(2) * model.wave_number * model.distance)
        row = '  ' + fixed(distance, 9, 1) + fixed(fsl, 9, 1)
        for i in range(count):
            loss = model.AVAR(zt, zl, zc[i]) + fsl
            row += fixed(loss, 9 if i == 0 else 8, 1)
        print(row)
        if j == first:
            step = ds2
        distance = distance + step
    print('error_code', model.error_code)


if __name__ == '__main__':
    main(sys.argv[1:])
