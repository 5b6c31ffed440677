"""Second, independent implementation of the propagation model in float32.

The whole model state (the three shared records and every routine's kept
values) lives in one `Model` object.  `Model(variant)` takes 'standard' (the
library of linkpred32 and areapred) or 'linkpred'.  Every quantity is an `F`
(an exact float32 value) and every operation rounds to float32, so the results
can be compared with the executables to the last printed digit.
"""

from f32 import (F, C, CF, INF, NAN, sqrtf, expf, logf, powf, sinf, cosf,
                 fmax, fmin, square, cube, fourth, sixth, trunc, itof, cabsf,
                 csqrtf, cdiv)

ZERO = C(0)
ONE = C(1)
HALF = C(0.5)

THIRD_STANDARD = C(1.0 / 3.0)      # 0.333333343
THIRD_LINKPRED = C(0.3333333)      # 0.333333313


class Model(object):

    def __init__(self, variant='standard'):
        if variant not in ('standard', 'linkpred'):
            raise ValueError(variant)
        self.variant = variant
        self.lp = (variant == 'linkpred')
        self.third = THIRD_LINKPRED if self.lp else THIRD_STANDARD
        self.hits = None
        # PropagationPath
        self.error_code = 0
        self.reference_attenuation = ZERO
        self.mode = 0
        self.distance = ZERO
        self.antenna_height = [ZERO, ZERO]
        self.wave_number = ZERO
        self.terrain_irregularity = ZERO
        self.surface_refractivity = ZERO
        self.effective_curvature = ZERO
        self.ground_impedance = CF(ZERO, ZERO)
        self.effective_height = [ZERO, ZERO]
        self.horizon_distance = [ZERO, ZERO]
        self.horizon_elevation = [ZERO, ZERO]
        # RegionCoefficients
        self.smooth_horizon_sum = ZERO
        self.scatter_distance = ZERO
        self.los_intercept = ZERO
        self.los_slope1 = ZERO
        self.los_slope2 = ZERO
        self.diffraction_intercept = ZERO
        self.diffraction_slope = ZERO
        self.scatter_intercept = ZERO
        self.scatter_slope = ZERO
        self.smooth_horizon_distance = [ZERO, ZERO]
        self.total_horizon_distance = ZERO
        self.total_bending_angle = ZERO
        # VariabilityControl
        self.change_level = 0
        self.confidence_sigma = ZERO
        self.variability_mode = 0
        self.climate = 0
        # VTPROP kept values
        self.los_ready = False
        self.scatter_ready = False
        self.minimum_distance = ZERO
        self.diffraction_scale = ZERO
        # ALOS kept value
        self.two_ray_weight = ZERO
        # ADIFF kept values
        self.inverse_impedance = ZERO
        self.height_weight = ZERO
        self.weight_distance = ZERO
        self.roughness_term = ZERO
        self.height_gain_total = ZERO
        self.horizon_x_total = ZERO
        # ASCAT kept values
        self.horizon_difference = ZERO
        self.height_ratio = ZERO
        self.refractivity_factor = ZERO
        self.previous_frequency_gain = ZERO
        # AVAR kept values
        self.climate_parameters = None
        self.statistics_mode = 0
        self.location_variability_off = False
        self.situation_base_off = False
        self.frequency_factor_neg = ZERO
        self.frequency_factor_pos = ZERO
        self.distance_scale = ZERO
        self.effective_distance = ZERO
        self.median_adjustment = ZERO
        self.sigma_time_neg = ZERO
        self.sigma_time_pos = ZERO
        self.sigma_time_tail = ZERO
        self.tail_coefficient = ZERO
        self.sigma_location = ZERO
        self.situation_variance_base = ZERO

    # ------------------------------------------------------------ helpers

    def _h(self, tag):
        # branch tally for the cross-check harness (None: not collected)
        if self.hits is not None:
            self.hits[tag] = self.hits.get(tag, 0) + 1

    def raise_error(self, level):
        if level >= 4:
            self.error_code = 4
        elif level > self.error_code:
            self.error_code = level

    # ------------------------------------------------------------ QVTPS

    def QVTPS(self, frequency, system_elevation, sea_level_refractivity,
              polarization, permittivity, conductivity):
        self.wave_number = frequency / C(47.7)
        ns = sea_level_refractivity
        if system_elevation != 0.0:
            ns = sea_level_refractivity * expf(-system_elevation / C(9460))
        self.surface_refractivity = ns
        self.effective_curvature = C(157e-9) * (ONE - C(0.04665) * expf(ns / C(179.3)))
        zq = CF(permittivity, C(376.62) * conductivity / self.wave_number)
        z = csqrtf(CF(zq.re - ONE, zq.im))
        if polarization != 0:
            z = cdiv(z, zq)
        self.ground_impedance = z

    # ------------------------------------------------------------ VTPROP

    def VTPROP(self, distance_arg):
        if self.mode != 0:
            self._vtprop_setup()
        if self.mode >= 0:
            self.mode = 0
            self.distance = distance_arg
        d = self.distance
        # distance checks
        if d > 0.0 or (self.lp and self.mode < 0):
            if d > C(1000000):
                self.raise_error(1)
            if d < self.minimum_distance:
                self.raise_error(3)
            if d < C(1000) or d > C(2000000):
                self.raise_error(4)
        if d < self.smooth_horizon_sum:
            self._h('vtprop.range.los')
            if not self.los_ready:
                self._fit_line_of_sight()
            if d > 0.0:
                self.reference_attenuation = (self.los_intercept + self.los_slope1 * d
                                              + self.los_slope2 * logf(d))
        if d >= self.smooth_horizon_sum or d <= 0.0:
            if not self.scatter_ready:
                self._fit_scatter()
            if d > self.scatter_distance:
                self._h('vtprop.range.scatter')
                self.reference_attenuation = self.scatter_intercept + self.scatter_slope * d
            else:
                self.reference_attenuation = (self.diffraction_intercept
                                              + self.diffraction_slope * d)
        self.reference_attenuation = fmax(self.reference_attenuation, ZERO)

    def _vtprop_setup(self):
        gme = self.effective_curvature
        he = self.effective_height
        for j in (0, 1):
            self.smooth_horizon_distance[j] = sqrtf(C(2) * he[j] / gme)
        self.smooth_horizon_sum = self.smooth_horizon_distance[0] + self.smooth_horizon_distance[1]
        self.total_horizon_distance = self.horizon_distance[0] + self.horizon_distance[1]
        self.total_bending_angle = fmax(self.horizon_elevation[0] + self.horizon_elevation[1],
                                        -self.total_horizon_distance * gme)
        self.los_ready = False
        self.scatter_ready = False
        k = self.wave_number
        if k < C(0.838) or k > C(210):
            self.raise_error(1)
        for j in (0, 1):
            hg = self.antenna_height[j]
            if hg < C(1) or hg > C(1000):
                self.raise_error(1)
        for j in (0, 1):
            dl = self.horizon_distance[j]
            dls = self.smooth_horizon_distance[j]
            if (dl > C(3) * dls or dl < C(0.1) * dls
                    or abs(self.horizon_elevation[j]) > C(0.2)):
                self.raise_error(3)
        z = self.ground_impedance
        ns = self.surface_refractivity
        if (k > C(420) or k < C(0.419) or not (z.re > abs(z.im))
                or gme > C(250e-9) or gme < C(75e-9) or ns > C(400) or ns < C(250)):
            self.raise_error(4)
        for j in (0, 1):
            hg = self.antenna_height[j]
            if hg > C(3000) or hg < C(0.5):
                self.raise_error(4)
        self.minimum_distance = abs(he[0] - he[1]) / C(0.2)
        self.ADIFF(ZERO)
        self.diffraction_scale = powf(k * gme * gme, -self.third)
        ds = self.diffraction_scale
        d3 = fmax(self.smooth_horizon_sum, C(1.3787) * ds + self.total_horizon_distance)
        d4 = d3 + C(2.7574) * ds
        a3 = self.ADIFF(d3)
        a4 = self.ADIFF(d4)
        self.diffraction_slope = (a4 - a3) / (d4 - d3)
        self.diffraction_intercept = a3 - self.diffraction_slope * d3

    def _fit_line_of_sight(self):
        self.ALOS(ZERO)
        aed = self.diffraction_intercept
        aes = self.diffraction_slope
        thd = self.total_horizon_distance
        he = self.effective_height
        d2 = self.smooth_horizon_sum
        a2 = aed + aes * d2
        d0 = C(1.908) * self.wave_number * he[0] * he[1]
        if aed == 0.0:
            self._h('los.aed_exactly_0')
        if aed >= 0.0:
            self._h('los.aed_nonneg')
            d0 = fmin(d0, HALF * thd)
            d1 = d0 + C(0.25) * (thd - d0)
        else:
            self._h('los.aed_neg')
            d1 = fmax(-aed / aes, C(0.25) * thd)
        a1 = self.ALOS(d1)
        log_fit = False
        if d1 > d2:
            self._h('los.d1_beyond_d2')
        if d0 > d2:
            self._h('los.d0_beyond_d2')
        if d0 < d1:
            self._h('los.d0_below_d1')
            a0 = self.ALOS(d0)
            q = logf(d2 / d0)
            self.los_slope2 = fmax(ZERO, ((d2 - d0) * (a1 - a0) - (d1 - d0) * (a2 - a0))
                                   / ((d2 - d0) * logf(d1 / d0) - (d1 - d0) * q))
            if self.lp:
                log_fit = aed >= 0.0 or self.los_slope2 > 0.0
            else:
                log_fit = aed > 0.0 or self.los_slope2 > 0.0
            if log_fit:
                self._h('los.logfit')
                self.los_slope1 = (a2 - a0 - self.los_slope2 * q) / (d2 - d0)
                if self.los_slope1 < 0.0:
                    self._h('los.logfit.slope1_negative')
                    self.los_slope1 = ZERO
                    self.los_slope2 = fmax(a2 - a0, ZERO) / q
                    if self.los_slope2 == 0.0:
                        self._h('los.logfit.slope2_zero')
                    if self.los_slope2 < 0.0:
                        self._h('los.logfit.slope2_negative')
                    if self.lp:
                        if self.los_slope2 <= 0.0:
                            self.los_slope1 = aes
                    else:
                        if self.los_slope2 == 0.0:
                            self.los_slope1 = aes
        if not log_fit:
            self._h('los.linear')
            if a2 - a1 < 0.0:
                self._h('los.linear.a2_below_a1')
            if a2 - a1 == 0.0:
                self._h('los.linear.a2_equals_a1')
            if d2 - d1 < 0.0:
                self._h('los.linear.d1_beyond_d2')
            if self.lp:
                self.los_slope1 = (a2 - a1) / (d2 - d1)
                self.los_slope2 = ZERO
                if self.los_slope1 <= 0.0:
                    self.los_slope1 = aes
            else:
                self.los_slope1 = fmax(a2 - a1, ZERO) / (d2 - d1)
                self.los_slope2 = ZERO
                if self.los_slope1 == 0.0:
                    self.los_slope1 = aes
        self.los_intercept = a2 - self.los_slope1 * d2 - self.los_slope2 * logf(d2)
        self.los_ready = True

    def _fit_scatter(self):
        self.ASCAT(ZERO)
        thd = self.total_horizon_distance
        d5 = thd + C(200000)
        d6 = d5 + C(200000)
        a6 = self.ASCAT(d6)
        a5 = self.ASCAT(d5)
        aed = self.diffraction_intercept
        aes = self.diffraction_slope
        if a5 < C(1000):
            es = (a6 - a5) / C(200000)
            self.scatter_slope = es
            self.scatter_distance = fmax(
                self.smooth_horizon_sum,
                thd + C(0.3) * self.diffraction_scale * logf(C(47.7) * self.wave_number),
                (a5 - aed - es * d5) / (aes - es))
            self.scatter_intercept = (aes - es) * self.scatter_distance + aed
        else:
            self._h('scatter.unusable')
            self.scatter_slope = aes
            self.scatter_intercept = aed
            self.scatter_distance = C(10000000)
        self.scatter_ready = True

    # ------------------------------------------------------------ ADIFF

    def ADIFF(self, d):
        k = self.wave_number
        dh = self.terrain_irregularity
        gme = self.effective_curvature
        if d == 0.0:
            hg = self.antenna_height
            he = self.effective_height
            p = hg[0] * hg[1]
            q = he[0] * he[1] - p
            if self.mode < 0:
                p = p + C(10)
            self.height_weight = sqrtf(ONE + q / p)
            self.weight_distance = self.total_horizon_distance + self.total_bending_angle / gme
            r = (ONE - C(0.8) * expf(-self.smooth_horizon_sum / C(50000))) * dh
            r = C(0.78) * r * expf(-powf(r / C(16), C(0.25)))
            self.roughness_term = fmin(C(15), C(2.171) * logf(
                ONE + C(4.77e-4) * hg[0] * hg[1] * k * r))
            self.inverse_impedance = ONE / cabsf(self.ground_impedance)
            self.height_gain_total = C(20)
            self.horizon_x_total = ZERO
            for j in (0, 1):
                dl = self.horizon_distance[j]
                a = HALF * square(dl) / he[j]
                w = powf(a * k, self.third)
                kk = self.inverse_impedance / w
                x = (C(1.607) - kk) * C(151) * w * dl / a
                self.horizon_x_total = self.horizon_x_total + x
                self.height_gain_total = self.height_gain_total + self.FHT(x, kk)
            return ZERO
        dl = self.horizon_distance
        th = self.total_bending_angle + d * gme
        s = d - self.total_horizon_distance
        v = C(0.0795775) * k * s * square(th)
        knife = (self.AKNFE(v * dl[0] / (s + dl[0]))
                 + self.AKNFE(v * dl[1] / (s + dl[1])))
        a = s / th
        w = powf(a * k, self.third)
        kk = self.inverse_impedance / w
        x = (C(1.607) - kk) * C(151) * w * th + self.horizon_x_total
        rounded = C(0.05751) * x - C(4.343) * logf(x) - self.height_gain_total
        g = (self.height_weight + self.weight_distance / d) * fmin(
            C(6283.2), (ONE - C(0.8) * expf(-d / C(50000))) * dh * k)
        wt = C(25.1) / (C(25.1) + sqrtf(g))
        return wt * rounded + (ONE - wt) * knife + self.roughness_term

    def AKNFE(self, v):
        self._h('aknfe.sqrt' if v < C(5.76) else 'aknfe.log')
        if v == C(5.76):
            self._h('aknfe.exactly_5.76')
        if v < C(5.76) or (self.lp and v == C(5.76)):
            return C(6.02) + C(9.11) * sqrtf(v) - C(1.27) * v
        return C(12.953) + C(4.343) * logf(v)

    def FHT(self, x, k):
        if x < C(200):
            w = -logf(k)
            self._h('fht.low')
            if k < C(1e-5):
                self._h('fht.k_small')
            if k == C(1e-5):
                self._h('fht.k_exactly_1e-5')
            if x * cube(w) > C(5495):
                self._h('fht.xw3_large')
            if k < C(1e-5) or (self.lp and k == C(1e-5)) or x * cube(w) > C(5495):
                result = C(-117)
                if x > ONE:
                    result = C(-117) + C(17.372) * logf(x)
                return result
            return C(2.5e-5) * square(x) / k - C(8.686) * w - C(15)
        f = C(0.05751) * x - C(4.343) * logf(x)
        self._h('fht.high.blend' if x < C(2000) else 'fht.high.pure')
        if x < C(2000):
            w = C(0.0134) * x * expf(C(-0.005) * x)
            return (ONE - w) * f + w * (C(17.372) * logf(x) - C(117))
        return f

    # ------------------------------------------------------------ ALOS

    def ALOS(self, d):
        k = self.wave_number
        dh = self.terrain_irregularity
        if d == 0.0 or (self.lp and d <= 0.0):
            self.two_ray_weight = C(0.021) / (C(0.021) + k * dh / fmax(
                C(10000), self.smooth_horizon_sum))
            return ZERO
        he = self.effective_height
        z = self.ground_impedance
        q = (ONE - C(0.8) * expf(-d / C(50000))) * dh
        s = C(0.78) * q * expf(-powf(q / C(16), C(0.25)))
        h = he[0] + he[1]
        sps = h / sqrtf(d * d + h * h)
        r = cdiv(CF(sps - z.re, ZERO - z.im), CF(sps + z.re, z.im))
        factor = expf(-fmin(C(10), k * s * sps))
        r = CF(r.re * factor, r.im * factor)
        a = r.re * r.re + r.im * r.im
        if a < sps or a < C(0.25):
            self._h('alos.reflection_rescaled')
            factor = sqrtf(sps / a)
            r = CF(r.re * factor, r.im * factor)
        e = self.diffraction_slope * d + self.diffraction_intercept
        p = C(2) * k * he[0] * he[1] / d
        if p > C(1.57):
            self._h('alos.phase_replaced')
            p = C(3.14) - C(2.4649) / p
        tre = cosf(p) + r.re
        tim = -sinf(p) + r.im
        b = tre * tre + tim * tim
        return e + self.two_ray_weight * (C(-4.343) * logf(b) - e)

    # ------------------------------------------------------------ ASCAT

    H0F_A = [None, C(25), C(80), C(177), C(395), C(705)]
    H0F_B = [None, C(24), C(45), C(68), C(80), C(105)]
    AHD_A = [None, C(133.4), C(104.6), C(71.8)]
    AHD_B = [None, C(0.000332), C(0.000212), C(0.000157)]
    AHD_C = [None, C(-4.343), C(-1.086), C(2.171)]

    def ASCAT(self, d):
        if d == 0.0:
            dd = self.horizon_distance[0] - self.horizon_distance[1]
            hr = self.effective_height[1] / self.effective_height[0]
            if dd < 0.0:
                dd = -dd
                hr = ONE / hr
            self.horizon_difference = dd
            self.height_ratio = hr
            ns = self.surface_refractivity
            self.refractivity_factor = (C(5.67e-6) * ns - C(2.32e-3)) * ns + C(0.031)
            self.previous_frequency_gain = C(-15)
            return ZERO
        k = self.wave_number
        he = self.effective_height
        gme = self.effective_curvature
        if self.previous_frequency_gain > C(15):
            self._h('ascat.gain_kept_above_15')
            h = self.previous_frequency_gain
        else:
            th1 = self.horizon_elevation[0] + self.horizon_elevation[1] + d * gme
            r1 = C(2) * k * th1 * he[0]
            r2 = C(2) * k * th1 * he[1]
            if r1 < C(0.2) and r2 < C(0.2):
                self._h('ascat.1001')
            if (r1 == C(0.2) and r2 <= C(0.2)) or (r2 == C(0.2) and r1 <= C(0.2)):
                self._h('ascat.r_exactly_0.2')
            if self.lp:
                if r1 <= C(0.2) and r2 <= C(0.2):
                    return C(1001)
            else:
                if r1 < C(0.2) and r2 < C(0.2):
                    return C(1001)
            hd = self.horizon_difference
            s = (d - hd) / (d + hd)
            q = self.height_ratio / s
            s = fmax(C(0.1), s)
            q = fmin(C(10), fmax(C(0.1), q))
            z = (d - hd) * (d + hd) * th1 * C(0.25) / d
            e = (self.refractivity_factor * expf(-sixth(fmin(C(1.7), z / C(8000)))) + ONE
                 ) * z / C(1755.6)
            em = fmax(e, ONE)
            h = (self.H0F(r1, em) + self.H0F(r2, em)) * HALF
            h = h + fmin(h, (C(1.38) - logf(em)) * logf(s) * logf(q) * C(0.49))
            h = fmax(h, ZERO)
            if e < ONE:
                self._h('ascat.e_below_1')
                h = e * h + (ONE - e) * C(4.343) * logf(
                    square((ONE + C(1.4142) / r1) * (ONE + C(1.4142) / r2)) * (r1 + r2)
                    / (r1 + r2 + C(2.8284)))
            if h > C(15) and self.previous_frequency_gain >= 0.0:
                self._h('ascat.gain_reused')
                h = self.previous_frequency_gain
        self.previous_frequency_gain = h
        th = self.total_bending_angle + d * gme
        return (self.AHD(th * d) + C(4.343) * logf(C(47.7) * k * fourth(th))
                - C(0.1) * (self.surface_refractivity - C(301)) * expf(-th * d / C(40000))
                + h)

    def H0F(self, r, e):
        n = trunc(e)
        if n <= 0:
            n = 1
            f = ZERO
        elif n >= 5:
            n = 5
            f = ZERO
        else:
            f = e - n
        x = square(ONE / r)
        h = C(4.343) * logf((self.H0F_A[n] * x + self.H0F_B[n]) * x + ONE)
        self._h('h0f.n%d%s' % (n, '.interp' if f != 0.0 else ''))
        if f != 0.0:
            h = (ONE - f) * h + f * C(4.343) * logf(
                (self.H0F_A[n + 1] * x + self.H0F_B[n + 1]) * x + ONE)
        return h

    def AHD(self, td):
        if td == C(10000) or td == C(70000):
            self._h('ahd.exactly_at_limit')
        if td <= C(10000):
            i = 1
        elif td <= C(70000):
            i = 2
        else:
            i = 3
        return self.AHD_A[i] + self.AHD_B[i] * td + self.AHD_C[i] * logf(td)

    # ------------------------------------------------------------ AVAR

    # rows: median c1 c2 x1 x2 x3, neg c1 c2 x1 x2 x3, pos c1 c2 x1 x2 x3,
    # tail_ratio, tail_deviate, neg_f1 f2 f3, pos_f1 f2 f3
    CLIMATE_TABLE = [
        [-9.67, -0.62, 1.26, -9.21, -0.62, -0.39, 3.15],
        [12.7, 9.19, 15.5, 9.05, 9.19, 2.86, 857.9],
        [144900, 228900, 262600, 84100, 228900, 141700, 2222000],
        [190300, 205200, 185200, 101100, 205200, 315900, 164800],
        [133800, 143600, 99800, 98600, 143600, 167400, 116300],
        [2.13, 2.66, 6.11, 1.98, 2.68, 6.86, 8.51],
        [159.5, 7.67, 6.65, 13.11, 7.16, 10.38, 169.8],
        [762200, 100400, 138200, 139100, 93700, 187800, 609800],
        [123600, 172500, 242200, 132700, 186800, 169600, 119900],
        [94500, 136400, 178600, 193500, 133500, 108900, 106600],
        [2.11, 6.87, 10.08, 3.68, 4.75, 8.58, 8.43],
        [102.3, 15.53, 9.6, 159.3, 8.12, 13.97, 8.19],
        [636900, 138700, 165300, 464400, 93200, 216000, 136200],
        [134800, 143700, 225700, 93100, 135900, 152000, 188500],
        [95600, 98600, 129700, 94200, 113400, 122700, 122900],
        [1.224, 0.801, 1.38, 1, 1.224, 1.518, 1.518],
        [1.282, 2.161, 1.282, 20, 1.282, 1.282, 1.282],
        [1, 1, 1, 1, 0.92, 1, 1],
        [0, 0, 0, 0, 0.25, 0, 0],
        [0, 0, 0, 0, 1.77, 0, 0],
        [1, 0.93, 1, 0.93, 0.93, 1, 1],
        [0, 0.31, 0, 0.19, 0.31, 0, 0],
        [0, 2, 0, 1.79, 2, 0, 0],
    ]
    CLIMATE_F = [[C(v) for v in row] for row in CLIMATE_TABLE]

    def _curve(self, c1, c2, x1, x2, x3):
        dd = self.effective_distance
        q = square(dd / x1)
        return (c1 + c2 / (ONE + square((dd - x2) / x3))) * q / (ONE + q)

    def AVAR(self, zt, zl, zc):
        lvl = self.change_level
        if lvl > 0:
            if lvl >= 5:
                lvl = 5
            if lvl >= 5:
                if self.climate <= 0 or self.climate > 7:
                    self.climate = 5
                    self.raise_error(2)
                col = self.climate - 1
                self.climate_parameters = [row[col] for row in self.CLIMATE_F]
            if lvl >= 4:
                m = self.variability_mode
                self.situation_base_off = m >= 20
                if self.situation_base_off:
                    m = m - 20
                self.location_variability_off = m >= 10
                if self.location_variability_off:
                    m = m - 10
                if m < 0 or m > 3:
                    m = 0
                    self.raise_error(2)
                self.statistics_mode = m
            cp = self.climate_parameters
            k = self.wave_number
            if lvl >= 3:
                q = logf(C(0.133) * k)
                self.frequency_factor_neg = cp[17] + cp[18] / (square(cp[19] * q) + ONE)
                self.frequency_factor_pos = cp[20] + cp[21] / (square(cp[22] * q) + ONE)
            if lvl >= 2:
                he = self.effective_height
                self.distance_scale = (sqrtf(C(18e6) * he[0]) + sqrtf(C(18e6) * he[1])
                                       + powf(C(575.7e12) / k, self.third))
            dist = self.distance
            if dist < self.distance_scale:
                self.effective_distance = C(130000) * dist / self.distance_scale
            else:
                self.effective_distance = C(130000) + dist - self.distance_scale
            self.median_adjustment = self._curve(*cp[0:5])
            self.sigma_time_neg = self._curve(*cp[5:10]) * self.frequency_factor_neg
            self.sigma_time_pos = self._curve(*cp[10:15]) * self.frequency_factor_pos
            self.sigma_time_tail = self.sigma_time_pos * cp[15]
            self.tail_coefficient = (self.sigma_time_pos - self.sigma_time_tail) * cp[16]
            if self.location_variability_off:
                self.sigma_location = ZERO
            else:
                q = (ONE - C(0.8) * expf(-dist / C(50000))) * self.terrain_irregularity * k
                self.sigma_location = C(10) * q / (q + C(13))
            if self.situation_base_off:
                self.situation_variance_base = ZERO
            else:
                self.situation_variance_base = square(
                    C(5) + C(3) * expf(-self.effective_distance / C(100000)))
            self.change_level = 0
        mode = self.statistics_mode
        if mode == 0:
            zt = zc
            zl = zc
        elif mode == 1:
            zl = zc
        elif mode == 2:
            zl = zt
        if abs(zt) > C(3.1) or abs(zl) > C(3.1) or abs(zc) > C(3.1):
            self.raise_error(1)
        td = self.climate_parameters[16]
        self._h('avar.zt_' + ('neg' if zt < 0.0 else 'pos' if zt <= td else 'tail'))
        if zt < 0.0:
            st = self.sigma_time_neg
        elif zt <= td:
            st = self.sigma_time_pos
        else:
            st = self.sigma_time_tail + self.tail_coefficient / zt
        sl = self.sigma_location
        zc2 = square(zc)
        v = (self.situation_variance_base + square(st * zt) / (C(7.8) + zc2)
             + square(sl * zl) / (C(24) + zc2))
        if mode == 0:
            y = ZERO
            cs = sqrtf(square(st) + square(sl) + v)
        elif mode == 1:
            y = st * zt
            cs = sqrtf(square(sl) + v)
        elif mode == 2:
            y = sqrtf(square(st) + square(sl)) * zt
            cs = sqrtf(v)
        else:
            y = st * zt + sl * zl
            cs = sqrtf(v)
        self.confidence_sigma = cs
        a = self.reference_attenuation - self.median_adjustment - y - cs * zc
        if a < 0.0:
            self._h('avar.compressed')
            a = a * (C(29) - a) / (C(29) - C(10) * a)
        return a

    # ------------------------------------------------------------ terrain profile

    def HZNS(self, pfl):
        np_ = trunc(pfl[0])
        xi = pfl[1]
        z = pfl  # z(i) is pfl[i + 2]
        za = z[2] + self.antenna_height[0]
        zb = z[np_ + 2] + self.antenna_height[1]
        qc = HALF * self.effective_curvature
        dist = self.distance
        q = qc * dist
        the1 = (zb - za) / dist
        the0 = the1 - q
        the1 = -q - the1
        self.horizon_elevation = [the0, the1]
        self.horizon_distance = [dist, dist]
        if np_ < 2:
            return
        xa = ZERO
        xb = dist
        found = False
        for i in range(1, np_):
            zi = z[i + 2]
            xa = xa + xi
            xb = xb - xi
            q = zi - (qc * xa + self.horizon_elevation[0]) * xa - za
            if q > 0.0:
                self.horizon_elevation[0] = self.horizon_elevation[0] + q / xa
                self.horizon_distance[0] = xa
                found = True
            if found:
                q = zi - (qc * xb + self.horizon_elevation[1]) * xb - zb
                if q > 0.0:
                    self.horizon_elevation[1] = self.horizon_elevation[1] + q / xb
                    self.horizon_distance[1] = xb

    @staticmethod
    def ZLSQ1(z, x1, x2):
        xn = z[0]
        xi = z[1]
        xa = itof(trunc(fmax(x1 / xi, ZERO)))
        xb = xn - itof(trunc(fmax(xn - x2 / xi, ZERO)))
        if not (xb > xa):
            self._h('zlsq1.widened')
            xa = fmax(xa - ONE, ZERO)
            xb = xn - fmax(xn - (xb + ONE), ZERO)
        ja = trunc(xa)
        jb = trunc(xb)
        n = jb - ja
        span = xb - xa
        x = C(-0.5) * span
        mid = xb + x
        a = HALF * (z[ja + 2] + z[jb + 2])
        b = HALF * (z[ja + 2] - z[jb + 2]) * x
        for _ in range(n - 1):
            ja += 1
            x = x + ONE
            a = a + z[ja + 2]
            b = b + z[ja + 2] * x
        a = a / span
        b = b * C(12) / ((span * span + C(2)) * span)
        z0 = a - b * mid
        zn = a + b * (xn - mid)
        return z0, zn

    def DLTHX(self, pfl, x1, x2):
        np_ = trunc(pfl[0])
        xi = pfl[1]
        xa = x1 / xi
        xb = x2 / xi
        if xb - xa < C(2):
            self._h('dlthx.short')
            return ZERO
        ka = trunc(C(0.1) * (xb - xa + C(8)))
        ka = min(max(ka, 4), 25)
        n = 10 * ka - 5
        kb = n - ka + 1
        sn = itof(n - 1)
        s = [sn, ONE] + [ZERO] * n
        step = (xb - xa) / sn
        k = trunc(xa + ONE)
        xa = xa - k
        for j in range(1, n + 1):
            while xa > 0.0 and k < np_:
                xa = xa - ONE
                k += 1
            zk = pfl[k + 2]
            s[j + 1] = zk + (zk - pfl[k + 1]) * xa
            xa = xa + step
        fa, fb = self.ZLSQ1(s, ZERO, sn)
        slope = (fb - fa) / sn
        for j in range(1, n + 1):
            s[j + 1] = s[j + 1] - fa
            fa = fa + slope
        samples = s[2:]
        result = self.QTILE(n, samples, ka) - self.QTILE(n, samples, kb)
        return result / (ONE - C(0.8) * expf(-(x2 - x1) / C(50000)))

    @staticmethod
    def QTILE(n, a, ir):
        """ir-th largest of a[0:n] (positions counted from 1), reordering a."""
        m = 1
        top = n
        k = min(max(ir, 1), n)
        while True:
            q = a[k - 1]
            i0 = m
            j1 = top
            while True:
                i = top
                for p in range(i0, top + 1):
                    if a[p - 1] < q:
                        i = p
                        break
                j = m
                for p in range(j1, m - 1, -1):
                    if a[p - 1] > q:
                        j = p
                        break
                if i < j:
                    a[i - 1], a[j - 1] = a[j - 1], a[i - 1]
                    i0 = i + 1
                    j1 = j - 1
                    continue
                break
            if i < k:
                a[k - 1] = a[i - 1]
                a[i - 1] = q
                m = i + 1
                continue
            if j > k:
                a[k - 1] = a[j - 1]
                a[j - 1] = q
                top = j - 1
                continue
            return q

    # ------------------------------------------------------------ QVTPFL

    def QVTPFL(self, pfl, requested_climate, requested_variability_mode):
        np_ = trunc(pfl[0])
        self.distance = pfl[0] * pfl[1]
        dist = self.distance
        self.HZNS(pfl)
        hg = self.antenna_height
        gme = self.effective_curvature
        dl = self.horizon_distance
        xl = [fmin(C(15) * hg[j], C(0.1) * dl[j]) for j in (0, 1)]
        xl[1] = dist - xl[1]
        dh = self.DLTHX(pfl, xl[0], xl[1])
        self.terrain_irregularity = dh
        test = dl[0] + dl[1]
        lim = C(1.5) * dist
        if test == lim:
            self._h('qvtpfl.exactly_1.5')
        self._h('qvtpfl.los' if test > lim else 'qvtpfl.trans')
        if test > lim or (self.lp and test == lim):
            za, zb = self.ZLSQ1(pfl, xl[0], xl[1])
            he = [hg[0] + fmax(pfl[2] - za, ZERO),
                  hg[1] + fmax(pfl[np_ + 2] - zb, ZERO)]
            sh = [ZERO, ZERO]
            dln = [ZERO, ZERO]

            def horizons():
                for j in (0, 1):
                    sh[j] = sqrtf(C(2) * he[j] / gme)
                    dln[j] = sh[j] * expf(C(-0.07) * sqrtf(dh / fmax(he[j], C(5))))
            horizons()
            q = dln[0] + dln[1]
            if not (q > dist):
                self._h('qvtpfl.heights_lifted')
                q = square(dist / q)
                for j in (0, 1):
                    he[j] = he[j] * q
                horizons()
            the = [(C(0.65) * dh * (sh[j] / dln[j] - ONE) - C(2) * he[j]) / sh[j]
                   for j in (0, 1)]
            self.effective_height = he
            self.horizon_distance = dln
            self.horizon_elevation = the
        else:
            za, _ = self.ZLSQ1(pfl, xl[0], C(0.9) * dl[0])
            _, zb = self.ZLSQ1(pfl, dist - C(0.9) * dl[1], xl[1])
            self.effective_height = [hg[0] + fmax(pfl[2] - za, ZERO),
                                     hg[1] + fmax(pfl[np_ + 2] - zb, ZERO)]
        self.mode = -1
        self.change_level = max(self.change_level, 3)
        if requested_variability_mode >= 0:
            self.variability_mode = requested_variability_mode
            self.change_level = max(self.change_level, 4)
        if requested_climate > 0:
            self.climate = requested_climate
            self.change_level = 5
        self.VTPROP(ZERO)

    # ------------------------------------------------------------ QVTA

    def QVTA(self, siting, requested_climate, requested_variability_mode):
        dh = self.terrain_irregularity
        gme = self.effective_curvature
        for j in (0, 1):
            h = self.antenna_height[j]
            if siting[j] <= 0:
                he = h
            else:
                q = C(4.0) if siting[j] == 1 else C(9.0)
                if h < C(5.0):
                    q = q * sinf(C(0.3141593) * h)
                he = h + (ONE + q) * expf(-fmin(C(20), C(2) * h / fmax(C(0.001), dh)))
            self.effective_height[j] = he
            sh = sqrtf(C(2) * he / gme)
            dl = sh * expf(C(-0.07) * sqrtf(dh / fmax(he, C(5.0))))
            self.horizon_distance[j] = dl
            self.horizon_elevation[j] = (C(0.65) * dh * (sh / dl - ONE) - C(2) * he) / sh
        self.mode = 1
        self.change_level = max(self.change_level, 3)
        if requested_variability_mode >= 0:
            self.variability_mode = requested_variability_mode
            self.change_level = max(self.change_level, 4)
        if requested_climate > 0:
            self.climate = requested_climate
            self.change_level = 5


# ---------------------------------------------------------------- normal helpers

_B = [C(0.31938153), C(-0.356563782), C(1.781477937), C(-1.821256), C(1.330274429)]
_RP = C(4.317008)
_RRT2PI = C(0.3989423)
_C0, _C1, _C2 = C(2.515516698), C(0.802853), C(0.010328)
_D1, _D2, _D3 = C(1.432788), C(0.189269), C(0.001308)


def QERF(z):
    x = z
    t = abs(x)
    if t >= C(10):
        result = ZERO
    else:
        t = _RP / (t + _RP)
        result = (expf(C(-0.5) * x * x) * _RRT2PI * t
                  * (_B[0] + t * (_B[1] + t * (_B[2] + t * (_B[3] + t * _B[4])))))
    if x < 0.0:
        result = ONE - result
    return result


def QERFI(q):
    x = HALF - q
    t = fmax(HALF - abs(x), C(0.000001))
    t = sqrtf(C(-2) * logf(t))
    v = t - (_C0 + t * (_C1 + t * _C2)) / (ONE + t * (_D1 + t * (_D2 + t * _D3)))
    if x < 0.0:
        v = -v
    return v
