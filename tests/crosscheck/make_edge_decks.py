#!/usr/bin/env python3
"""Writes the hand-made decks of decks/: input-layer rules, print-field edge cases,
threshold paths and non-finite values that random decks rarely reach."""

import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, 'decks')


def ctrl(d, vals=()):
    s = d.ljust(10)
    for v in vals:
        s += (v if isinstance(v, str) else ('%s' % v)).rjust(10) if v is not None else ' ' * 10
    return s


def elev(vals, last=True, count=None):
    recs = []
    for i in range(0, len(vals), 15):
        chunk = vals[i:i + 15]
        is_last = last and i + 15 >= len(vals)
        c = len(chunk) if count is None else count
        recs.append(('1' if is_last else ' ') + ('%d' % c).rjust(2) + '  '
                    + ''.join(('%s' % e).rjust(5) for e in chunk))
    return recs


HILLY = [120, 135, 180, 260, 410, 520, 480, 300, 220, 190, 210, 260, 240, 200, 170,
         160, 150, 145, 140, 138, 130]

DECKS = {}

# the deck of the example: title, parameters, profile, lists, a run, a change, a run
DECKS['example'] = [ctrl(' 1'), 'EXAMPLE PATH', ctrl(' 715', [100, 10, 10, 301, None, 15, 0.005]),
                    ctrl(' 2', [20, 1])] + elev(HILLY) + [
    ctrl(' 3', [50, 90, 99]), ctrl('14', [50, 90]), ctrl(' 71', [200]), ctrl(' 8'), '']

# real-field syntax: bare-sign exponent, D exponent, inner blanks, leading point
DECKS['field_forms'] = [ctrl(' 715', ['1.5+2', ' 1 0', '1.0d1', '3.01E2', None, '+15.', '.005']),
                        ctrl(' 2', ['2.0E1', '1.']) ] + elev(HILLY) + [ctrl('18'), ctrl(' 0')]

# blank column 3 switches to horizontal; value 6 without value 7 zeroes the conductivity
DECKS['pol_and_sgm'] = [ctrl(' 2', [20, 1])] + elev(HILLY) + [
    ctrl('17', [None, None, None, None, None, 15]), ctrl(' 7 3', [None, 40, 60, 280]),
    ctrl(' 8'), ctrl(' 792', [3000]), ctrl(' 8'), '']

# error form before any profile, then a one-interval profile, then too many elevations
DECKS['invalid_profiles'] = [ctrl(' 8'), ctrl(' 2', [10, 1])] + elev([100, 200]) + [ctrl(' 8'),
    ctrl(' 2', [10, 1])] + elev([100] * 13) + [ctrl(' 8'),
    ctrl(' 2', [None, None])] + elev([100] * 5) + [ctrl(' 8'),
    ctrl(' 2', [700, None])] + elev([50] * 640) + [ctrl(' 8'), ctrl(' 2', [5, None])] + [
    ' 0     100  200', ctrl(' 8'), '']

# second title, then RESET keeps the second title but discards the profile
DECKS['second_title_reset'] = [ctrl(' 1'), 'FIRST TITLE', ctrl(' 21', [30, None]),
                               'SECOND TITLE TEXT                                 END'] + \
    elev([0] * 31) + [ctrl(' 8'), ctrl('19'), ctrl(' 2', [30, None])] + elev([0] * 31) + [
    ctrl(' 8'), '']

# lists with skipped and extreme values, a deviate beyond 3.1, values of 100 and more
DECKS['lists'] = [ctrl(' 2', [50, None])] + elev(HILLY) + [
    ctrl(' 3', [10, 50, 90, 0, 0, 0, 95]), ctrl(' 4', [0.05, 99.95, 100, 150, -3, 0.0001, 50]),
    ctrl(' 8'), ctrl('13'), ctrl('14', [None, None, 50.0001]), '']

# every climate and both polarizations over one trans-horizon path
_cl = []
for c in range(1, 10):
    _cl.append(ctrl(' 7%d%d' % (c % 2, c), [300 * c, 20, 30]))
    _cl.append(ctrl(' 8'))
DECKS['climates'] = [ctrl(' 2', [180, 6])] + elev([0] * 5 + [400] * 5 + [0] * 21) + _cl + ['']

# ground of permittivity 1 and conductivity 0: a zero impedance, non-finite values
DECKS['zero_impedance'] = [ctrl(' 7 5', [100, 10, 10, None, 301, 1, 0])] + [
    ctrl(' 2', [20, 1])] + elev(HILLY) + [ctrl(' 8'), ctrl(' 715', [100, 10, 10, None, 301, 1, 0]),
    ctrl(' 8'), '']

# finite inputs whose whole loss table is NaN: a permittivity of 8e6 with vertical
# polarization, a conductivity of 1e30, an elevation of 3e38 under terminal 1
DECKS['non_finite_losses'] = [ctrl(' 2', [20, 1])] + elev(HILLY) + [
    ctrl(' 71', [None, None, None, None, None, '8E6', 0.005]), ctrl(' 8'),
    ctrl(' 71', [None, None, None, None, None, 15, '1E30']), ctrl(' 8'),
    ctrl(' 71', [None, None, None, None, None, 15, 0.005]), ctrl(' 2', [20, 1])] + \
    elev(['3E38'] + HILLY[1:]) + [ctrl(' 8'), '']

# permittivity 100 and more: asterisks in the EPS field; tiny and wide values
DECKS['wide_fields'] = [ctrl(' 2', [99999, None])] + elev([0, 5000, 0]) + [
    ctrl(' 7 4', [99999, 0.5, 2999, None, 301, 150, 0.0004]), ctrl(' 8'),
    ctrl(' 7 4', [19999, 0.04, 3500, None, 399, 1.4, 12.3456]), ctrl(' 8'), '']

# flat earth: short line-of-sight, a horizon from the bulge, a long smooth path
DECKS['flat'] = [ctrl(' 7 5', [300, 10, 10, 301]), ctrl(' 2', [10, None])] + elev([0] * 101) + [
    ctrl(' 8'), ctrl(' 2', [60, None])] + elev([0] * 121) + [ctrl(' 8'),
    ctrl(' 2', [1500, None])] + elev([0] * 301) + [ctrl(' 8'),
    ctrl(' 2', [0.8, None])] + elev([0] * 9) + [ctrl(' 8'), '']

# old Mac and Windows line ends, a last line without an end
DECKS['line_ends'] = None   # written below as bytes

# end of input before an END record: error after the first report
DECKS['eof_without_end'] = [ctrl(' 2', [20, 1])] + elev(HILLY) + [ctrl(' 8')]

# fields that are not numbers
DECKS['bad_real'] = [ctrl(' 2', [20, 1])] + elev(HILLY) + [ctrl(' 8'), ctrl(' 7', [None, '1.2.3']), '']
DECKS['bad_sign'] = [ctrl(' 2', [20, 1])] + elev(HILLY) + [ctrl(' 8'), ctrl(' 7', ['-']), '']
DECKS['bad_ignored_value'] = [ctrl(' 2', [20, 1, None, None, None, 'x'])] + elev(HILLY) + ['']
DECKS['bad_elevation_field'] = [ctrl(' 2', [20, 1])] + [' 15  ' + '  100' * 8 + ' 1e99' + '  100' * 6,
                                                      '1 6  ' + '  100' * 6, ctrl(' 8'), '']
DECKS['bad_unused_elevation'] = [ctrl(' 2', [20, 1])] + [' 15  ' + '  100' * 15,
                                                       '1 6  ' + '  100' * 6 + '    a', ctrl(' 8'), '']
DECKS['bad_count'] = [ctrl(' 2', [20, 1])] + ['1 .  ' + '  100' * 15, ctrl(' 8'), '']
DECKS['bad_digit'] = [ctrl(' 2', [20, 1])] + elev(HILLY) + [' 8   -', '']
DECKS['tab'] = [ctrl(' 2', [20, 1])] + elev(HILLY) + [ctrl(' 7', ['\t100']), '']
DECKS['too_large'] = [ctrl(' 2', [20, 1])] + elev(HILLY) + [ctrl(' 7', ['4E38']), '']

# END with its run digit set gives one last report; code 5 and 6 only run
DECKS['end_with_run'] = [ctrl(' 2', [20, 1])] + elev(HILLY) + [ctrl('15'), ctrl('16'), ctrl('10')]

# counts above 15 and counts of 0 and less
DECKS['counts'] = [ctrl(' 2', [20, None])] + [' 99  ' + ''.join('%5d' % (100 + i) for i in range(15)),
                                            ' 15  ' + '  300' * 15, ' -1    500', ctrl(' 8'),
                                            ctrl(' 2', [20, None]), ' 20  ' + '  100' * 15,
                                            '1 0 ' + '  100' * 15, ctrl(' 8'), '']

# the elevation scale factor
DECKS['scale'] = [ctrl(' 2', [20, 1, 0.3048])] + elev([h * 3 for h in HILLY]) + [ctrl(' 8'),
    ctrl(' 2', [20, 1, -2])] + elev(HILLY) + [ctrl(' 8'), '']

# a profile whose horizons sum to exactly 1.5 distances is hard to build; a symmetric
# single obstacle at the middle gives horizons at exactly half the distance
DECKS['middle_obstacle'] = [ctrl(' 7 5', [1000, 30, 30, 301]), ctrl(' 2', [40, None])] + \
    elev([0] * 10 + [900] + [0] * 10) + [ctrl(' 8'), ctrl(' 3', [1, 99]), ctrl('14', [1, 99]), '']

# a negative conductivity is taken with the permittivity; too wide for F6.3 at -10.5
DECKS['negative_sgm'] = [ctrl(' 2', [20, 1])] + elev(HILLY) + [
    ctrl(' 7 5', [100, 10, 10, 301, None, 15, -0.005]), ctrl(' 8'),
    ctrl(' 7 5', [100, 10, 10, 301, None, 15, -10.5]), ctrl(' 8'),
    ctrl(' 7 5', [100, 10, 10, 301, None, 15, 123.4567]), ctrl(' 8'), '']

# negative zero and small negative values in the error form (distance F12.1)
DECKS['negative_zero'] = [ctrl(' 2', ['-0', '-0.04'])] + [' 0'] + [ctrl(' 8'),
    ctrl(' 2', ['-0.04', '-0'])] + [' 0'] + [ctrl(' 8'), ctrl(' 2', ['-12345678', '1234.5'])] + [
    ' 0'] + [ctrl(' 8'), ctrl(' 2', [None, '0.0005'])] + ['1 1    100'] + [ctrl(' 8'), '']

# columns past 80 are ignored
DECKS['long_lines'] = [ctrl(' 2', [20, 1])] + [r + '   77777xyz' for r in elev(HILLY)] + [
    ctrl(' 4', [10, 20, 30, 40, 50, 60, 70]) + '9999 junk', ctrl('13', [5]) + ' ' * 60 + 'abc', '']

# the largest profile (600 intervals), then one elevation too many
DECKS['profile_600'] = [ctrl(' 2', [600, 1])] + elev([(i * 37) % 500 for i in range(601)]) + [
    ctrl(' 8'), ctrl(' 2', [601, 1])] + elev([(i * 37) % 500 for i in range(602)]) + [ctrl(' 8'), '']

# seven confidences: rows of 71 columns
DECKS['seven_confidences'] = [ctrl(' 2', [80, 2])] + elev([(i * 53) % 700 for i in range(41)]) + [
    ctrl(' 4', [1, 10, 30, 50, 70, 90, 99]), ctrl(' 3', [0.5, 99.5]), ctrl(' 8'), '']

# malformed exponents and lone points are not numbers
DECKS['bad_exponent'] = [ctrl(' 7', ['1.5E'])] + ['']
DECKS['bad_point'] = [ctrl(' 7', ['.'])] + ['']
DECKS['bad_e_only'] = [ctrl(' 7', ['E5'])] + ['']
DECKS['bad_int_point'] = [ctrl(' 2', [20, 1]), '11.  ' + '  100' * 2, '']
DECKS['good_exponents'] = [ctrl(' 7 5', ['1.5e2', '1.E1', '2.5-1', '3+2', None, '1.5D+1', '5.0d-3']),
                           ctrl(' 2', ['2 0', ' 1 '])] + elev(HILLY) + [ctrl(' 8'), '']

# elevations with decimals, negative values and an empty input
DECKS['decimal_elevations'] = [ctrl(' 2', [12, 0.5])] + elev(
    ['%.1f' % (-45.5 + 13.3 * i) for i in range(25)]) + [ctrl(' 8'), '']
DECKS['empty_input'] = None


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, lines in DECKS.items():
        if lines is None:
            continue
        with open(os.path.join(OUT, name + '.deck'), 'wb') as fh:
            fh.write(('\n'.join(l.rstrip(' ') if not l.strip() == '' else l for l in lines)
                      + '\n').encode('latin-1'))
    body = [ctrl(' 2', [20, 1])] + elev(HILLY) + [ctrl(' 8'), ctrl(' 7', [400]), ctrl(' 8')]
    data = '\r'.join(body[:3]) + '\r\n' + '\r\n'.join(body[3:]) + '\r\n' + ctrl(' 0')
    with open(os.path.join(OUT, 'line_ends.deck'), 'wb') as fh:
        fh.write(data.encode('latin-1'))
    open(os.path.join(OUT, 'empty_input.deck'), 'wb').close()


if __name__ == '__main__':
    main()
