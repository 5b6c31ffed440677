"""IEEE single-precision arithmetic for an independent second model.

Every value is an `F`: a Python float that always holds an exact float32 value.
Each arithmetic operation on `F` values is evaluated in double precision and
rounded once to float32 (round to nearest, ties to even).  For + - * / and
sqrt that single rounding gives exactly the float32 result, because double
carries more than twice the float32 significand plus two bits.  The
elementary functions (exp, log, pow, sin, cos) are evaluated in double and
rounded, which gives the correctly rounded float32 value.

Mixing an `F` with a plain Python float is refused (TypeError): every constant
must be written as `C(...)`, the float32 value nearest to its decimal text, so
that no double-precision constant slips into a single-precision formula.
Python ints are accepted and converted as C++ converts an int to float.
"""

import math
import struct

_S = struct.Struct('<f')
_U = struct.Struct('<I')
_pack = _S.pack
_unpack = _S.unpack

INF = math.inf
NAN = math.nan


def r32(x):
    """Round a double to the nearest float32 (as a plain float)."""
    try:
        return _unpack(_pack(x))[0]
    except OverflowError:
        return math.copysign(INF, x)


def _other(o):
    t = type(o)
    if t is F:
        return o
    if t is int or t is bool:
        return r32(float(o))
    raise TypeError('float32 arithmetic mixed with %r (%s)' % (o, t.__name__))


class F(float):
    """A float32 value; arithmetic rounds every result to float32."""
    __slots__ = ()

    def __new__(cls, x=0.0):
        return float.__new__(cls, r32(x))

    def __add__(self, o):
        return F(float.__add__(self, _other(o)))

    def __radd__(self, o):
        return F(float.__add__(_other(o), self))

    def __sub__(self, o):
        return F(float.__sub__(self, _other(o)))

    def __rsub__(self, o):
        return F(float.__sub__(_other(o), self))

    def __mul__(self, o):
        return F(float.__mul__(self, _other(o)))

    def __rmul__(self, o):
        return F(float.__mul__(_other(o), self))

    def __truediv__(self, o):
        return F(_div(float(self), float(_other(o))))

    def __rtruediv__(self, o):
        return F(_div(float(_other(o)), float(self)))

    def __neg__(self):
        return F(-float(self))

    def __pos__(self):
        return self

    def __abs__(self):
        return F(abs(float(self)))

    def __pow__(self, o):
        raise TypeError('integer powers are written as repeated products')

    __rpow__ = __pow__
    __floordiv__ = __pow__
    __mod__ = __pow__

    def __repr__(self):
        return 'F(%r)' % float(self)


def _div(a, b):
    try:
        return a / b
    except ZeroDivisionError:
        if a != a or a == 0.0:
            return NAN
        sign = math.copysign(1.0, a) * math.copysign(1.0, b)
        return math.copysign(INF, sign)


def C(x):
    """A float32 constant: the single-precision value nearest to the decimal.

    Written as a string when the double nearest to the decimal could round to
    a different float32 than the decimal itself would (double rounding)."""
    if isinstance(x, int):
        return F(float(x))
    if not isinstance(x, str):
        x = repr(float(x))   # the shortest repr is the decimal as written
    return F(parse_decimal_f32(x))


def parse_decimal_f32(text):
    """Correctly rounded decimal string -> float32 value (no double rounding)."""
    from fractions import Fraction
    d = float(text)
    if math.isinf(d) or math.isnan(d) or d == 0.0:
        return r32(d)
    exact = Fraction(text)
    f = r32(d)
    if math.isinf(f):
        return f
    # compare the float32 candidate with its neighbours against the exact value
    best = f
    best_err = abs(Fraction(f) - exact)
    for g in (next_f32(f, INF), next_f32(f, -INF)):
        if math.isinf(g):
            continue
        err = abs(Fraction(g) - exact)
        if err < best_err or (err == best_err and _even(g) and not _even(best)):
            best, best_err = g, err
    return best


def _even(x):
    return (_U.unpack(_pack(x))[0] & 1) == 0


def next_f32(x, toward):
    """The float32 neighbour of float32 value x in the direction of `toward`."""
    if x != x or toward != toward:
        return NAN
    if x == toward:
        return x
    if x == 0.0:
        tiny = _unpack(_U.pack(1))[0]
        return tiny if toward > 0 else -tiny
    bits = _U.unpack(_pack(x))[0]
    if (toward > x) == (x > 0):
        bits += 1
    else:
        bits -= 1
    return _unpack(_U.pack(bits))[0]


# ---------------------------------------------------------------- functions

def isnan(x):
    return x != x


def sqrtf(x):
    x = float(x)
    if x != x:
        return F(NAN)
    if x < 0.0:
        return F(NAN)
    return F(math.sqrt(x))


def expf(x):
    x = float(x)
    try:
        return F(math.exp(x))
    except OverflowError:
        return F(INF)


def logf(x):
    x = float(x)
    if x != x:
        return F(NAN)
    if x == 0.0:
        return F(-INF)
    if x < 0.0:
        return F(NAN)
    if math.isinf(x):
        return F(INF)
    return F(math.log(x))


def powf(x, y):
    x = float(x)
    y = float(y)
    if x != x or y != y:
        return F(1.0) if y == 0.0 else F(NAN)
    if x == 0.0:
        if y < 0.0:
            return F(INF)
        return F(0.0) if y > 0.0 else F(1.0)
    if x < 0.0 and y != int(y):
        return F(NAN)
    try:
        return F(math.pow(x, y))
    except OverflowError:
        return F(INF)
    except ValueError:
        return F(NAN)


def sinf(x):
    x = float(x)
    if x != x or math.isinf(x):
        return F(NAN)
    return F(math.sin(x))


def cosf(x):
    x = float(x)
    if x != x or math.isinf(x):
        return F(NAN)
    return F(math.cos(x))


def fmax(*args):
    """The larger of the operands; NaN when any operand is NaN."""
    for a in args:
        if a != a:
            return F(NAN)
    best = args[0]
    for a in args[1:]:
        if a > best:
            best = a
    return _asF(best)


def fmin(*args):
    """The smaller of the operands; NaN when any operand is NaN."""
    for a in args:
        if a != a:
            return F(NAN)
    best = args[0]
    for a in args[1:]:
        if a < best:
            best = a
    return _asF(best)


def _asF(x):
    return x if type(x) is F else F(float(x))


def square(x):
    return x * x


def cube(x):
    return x * x * x


def fourth(x):
    x2 = x * x
    return x2 * x2


def sixth(x):
    x3 = x * x * x
    return x3 * x3


def trunc(x):
    """Float to int32 by truncation towards zero (x86: out of range -> INT_MIN)."""
    x = float(x)
    if x != x or math.isinf(x) or not (-2147483648.0 <= x < 2147483648.0):
        return -2147483648
    return int(x)


def itof(i):
    """int -> float32 as C++ converts it."""
    return F(float(i))


# ---------------------------------------------------------------- complex

class CF(object):
    """A complex value held as two float32 parts."""
    __slots__ = ('re', 'im')

    def __init__(self, re, im):
        self.re = _asF(re)
        self.im = _asF(im)

    def __repr__(self):
        return 'CF(%r, %r)' % (float(self.re), float(self.im))


def hypotf(x, y):
    # the float hypot of the C library computes in double and rounds once
    x = float(x)
    y = float(y)
    if math.isinf(x) or math.isinf(y):
        return F(INF)
    if x != x or y != y:
        return F(NAN)
    return F(math.sqrt(x * x + y * y))


def cabsf(z):
    return hypotf(z.re, z.im)


def csqrtf(z):
    """Principal complex square root, float version of the C library's csqrt."""
    re, im = z.re, z.im
    fre, fim = float(re), float(im)
    if math.isinf(fre) or math.isinf(fim) or fre != fre or fim != fim:
        # special values are not met by the model's inputs
        import cmath
        c = cmath.sqrt(complex(fre, fim))
        return CF(F(c.real), F(c.imag))
    if fim == 0.0:
        if fre < 0.0:
            return CF(F(0.0), F(math.copysign(float(sqrtf(-re)), fim)))
        return CF(abs(sqrtf(re)), F(math.copysign(0.0, fim)))
    if fre == 0.0:
        half = C(0.5)
        r = sqrtf(half * abs(im))
        return CF(r, F(math.copysign(float(r), fim)))
    d = hypotf(re, im)
    half = C(0.5)
    if fre > 0.0:
        r = sqrtf(half * (d + re))
        s = half * (im / r)
    else:
        s = sqrtf(half * (d - re))
        r = abs(half * (im / s))
    return CF(r, F(math.copysign(float(s), fim)))


def cdiv(x, y):
    """(a + ib) / (c + id) by the scaled rule."""
    a, b, c, d = x.re, x.im, y.re, y.im
    if abs(c) < abs(d):
        r = c / d
        t = c * r + d
        return CF((a * r + b) / t, (b * r - a) / t)
    r = d / c
    t = d * r + c
    return CF((b * r + a) / t, (b - a * r) / t)
