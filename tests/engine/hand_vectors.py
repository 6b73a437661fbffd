#!/usr/bin/env python3
"""Derives the hand-worked vectors of the engine tests and writes hand_vectors.inc.

Each vector is a frame or two set up so that one rounding point or one order of addition decides the last
bits. The expected bits come from a separate model here, in Python doubles with single precision by
struct packing; every vector also names the faults it exists to catch, and this script refuses to write
the table unless each named fault, put into this model, really changes the vector's result.

Run: python3 hand_vectors.py [--check]   (--check: fail if hand_vectors.inc is not what it would write)
"""
import math
import os
import random
import struct
import sys

# ---------------------------------------------------------------------------------------------- numbers


def f32(x):
    """x rounded to single precision, to nearest even; overflow gives an infinity."""
    try:
        return struct.unpack('<f', struct.pack('<f', x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def fbits(x):
    return struct.unpack('<I', struct.pack('<f', f32(x)))[0]


def ffrom(bits):
    return struct.unpack('<f', struct.pack('<I', bits))[0]


def dfrom(bits):
    return struct.unpack('<d', struct.pack('<Q', bits))[0]


BIAS = ffrom(0x0DA24260)           # 1e-30 in single precision; as a double it is the same value
CEILING = ffrom(0x3F7FFFEF)
SCALE16 = dfrom(0x3EFFFFFFFDCD0CD0)
SCALE_PAIR = dfrom(0x3EEFFFFFFDCD0CD0)
NAN_BITS = 0x7FC00000
assert BIAS == dfrom(0x39B4484C00000000)


def trunc32(v):
    if not (v > -2147483649.0 and v < 2147483648.0):
        return -2147483648
    return int(v)  # toward zero


def fadd(a, b):   # single-precision addition
    return f32(a + b)


def fmul(a, b):
    return f32(a * b)

# ------------------------------------------------------------------------------------------------ model


class Faults:
    """Faults that can be put into the model, to prove that a vector notices them."""
    NAMES = (
        'section1_order_swapped',     # the other order of the x[n] and x[n-1] products in section 1
        'b2_product_unrounded',       # sections 2-4 add (Bk2/Bk0)*x[n-2] without rounding it to single
        'bias_last_in_sections',      # the bias added at the end of each section's sum, not second
        'detection_rounded_then_halved',  # d = single(y4) * 0.5 instead of single(0.5 * y4)
        'no_rectifier_bias',
        'no_listen_bias',
        'allpass_bias_in_double',     # v = single(x - s*M + bias) instead of single(x - s*M) + bias
        'allpass_uses_unrounded_v',   # a = (x - s*M)*s + M with the difference unrounded
        'recombined_halved_first',    # o = single(0.5 * ((x+a) + g(x-a)))
        'index_from_stored_envelope', # the table index from single(e) instead of e
        'index_rounded',              # index rounded to nearest instead of truncated
        'ties_take_rising',           # r == E or g_t == m selects the rising coefficient
        'gain_tie_takes_first',       # g = m'1 when neither is smaller
        'peak_meter_strict',          # the output meter takes |o| only when |o| > meter
        'min_gain_not_strict',        # minGain takes single(g) unless single(g) >= minGain
        'input16_unrounded',          # the scaled 16-bit sample used without rounding it to single
        'pair_sum_in_double',         # the two-channel float sum and halving done in double
        'smoother_rearranged',        # m' = m + (g_t - m)(1 - w) instead of g_t + (m - g_t) w
        'section1_x_unfolded',        # G (B10 x) instead of (G B10) x
        'bias_double_nearest',        # the double nearest to 1e-30 instead of the single bias widened
    )

    def __init__(self, *names):
        for n in names:
            assert n in self.NAMES, n
        self.on = set(names)

    def __getattr__(self, name):
        if name in Faults.NAMES:
            return name in self.on
        raise AttributeError(name)


PATHS = {
    # name: (entry, two channels, format)
    'mono1_i16': ('mono', False, 3), 'mono1_f32': ('mono', False, 1),
    'mono2_i16': ('mono', True, 3), 'mono2_f32': ('mono', True, 1),
    'st1_i16': ('stereo', False, 3), 'st1_f32': ('stereo', False, 1),
    'st2_i16': ('stereo', True, 3), 'st2_f32': ('stereo', True, 1),
}


def sample_first(entry, two, fmt):
    """True where section 1 adds the x[n] product before the x[n-1] product."""
    if entry == 'mono':
        return not two
    return fmt == 3


class Params:
    """Thirty words: sections as (b2, b0, b1, a2, a1) at half value, then the rest by name."""

    def __init__(self):
        self.sections = [[0.0, 0.5, 0.0, 0.0, 0.0] for _ in range(4)]  # pass-through
        self.env_fall = 0.0
        self.env_rise = 0.0
        self.scale = 1024
        self.offset = 0
        self.s1_fall = self.s1_rise = self.s2_fall = self.s2_rise = 0.0
        self.split = 0.0
        self.listen = 0

    def words(self):
        w = []
        for s in self.sections:
            w += [fbits(v) for v in s]
        w += [fbits(self.env_fall), fbits(self.env_rise), self.scale & 0xFFFFFFFF, self.offset & 0xFFFFFFFF,
              fbits(self.s1_fall), fbits(self.s1_rise), fbits(self.s2_fall), fbits(self.s2_rise), fbits(self.split),
              self.listen & 0xFFFFFFFF]
        return w


def run(path, params, state, table, inputs, bias, faults):
    """One call; state is 23 floats (changed in place), table maps gain index to gain, inputs per channel."""
    entry, two, fmt = PATHS[path]
    sec = [[2.0 * v for v in s] for s in params.sections]   # B2, B0, B1, A2, A1 doubled
    # The first product of two stored values is exact, so any order of the fold rounds once, alike.
    fold = ((sec[1][1] * 2.0) * sec[2][1]) * sec[3][1]
    c1 = (fold * sec[0][1], fold * sec[0][2], fold * sec[0][0])   # x[n], x[n-1], x[n-2]
    BIAS_D = 1e-30 if faults.bias_double_nearest else BIAS
    q1 = [sec[k][2] / sec[k][1] for k in (1, 2, 3)]
    q2 = [sec[k][0] / sec[k][1] for k in (1, 2, 3)]
    x_first = sample_first(entry, two, fmt) != faults.section1_order_swapped
    w = state
    outputs = [[], []]

    def detect(x):
        y = c1[2] * w[0]
        if bias and not faults.bias_last_in_sections:
            y += BIAS_D
        terms = [(fold * (sec[0][1] * x)) if faults.section1_x_unfolded else c1[0] * x, c1[1] * w[1]]
        if not x_first:
            terms.reverse()
        y += terms[0]
        y += terms[1]
        y -= sec[0][3] * w[2]
        y -= sec[0][4] * w[3]
        if bias and faults.bias_last_in_sections:
            y += BIAS_D
        ys = [y]
        for k in (1, 2, 3):
            t = q1[k - 1] * w[2 * k + 1]
            if bias and not faults.bias_last_in_sections:
                t += BIAS_D
            p = q2[k - 1] * w[2 * k]
            t += p if faults.b2_product_unrounded else f32(p)
            t += ys[-1]
            t -= sec[k][3] * w[2 * k + 2]
            t -= sec[k][4] * w[2 * k + 3]
            if bias and faults.bias_last_in_sections:
                t += BIAS_D
            ys.append(t)
        w[0] = w[1]
        w[1] = f32(x)
        for k in range(4):
            w[2 * k + 2] = w[2 * k + 3]
            w[2 * k + 3] = f32(ys[k])
        d = fmul(f32(ys[3]), 0.5) if faults.detection_rounded_then_halved else f32(0.5 * ys[3])
        r = abs(d) + (BIAS_D if bias and not faults.no_rectifier_bias else 0.0)
        E = w[10]
        rising = r > E or (faults.ties_take_rising and r == E)
        e = r + (E - r) * (params.env_rise if rising else params.env_fall)
        w[10] = f32(e)
        if not (w[11] > w[10]):
            w[11] = w[10]
        level = w[10] if faults.index_from_stored_envelope else e
        v = abs(level) * float(params.scale) + 0.5
        if faults.index_rounded and v == v and abs(v) < 2.0 ** 31:
            i = round(v)
        else:
            i = trunc32(v)
        if i > 1022:
            i = 1023
        if i < 0:
            i = 0
        gt = table(i)
        new = []
        for k, (fall, rise) in ((12, (params.s1_fall, params.s1_rise)), (13, (params.s2_fall, params.s2_rise))):
            m = w[k]
            up = gt > m or (faults.ties_take_rising and gt == m)
            coefficient = rise if up else fall
            if faults.smoother_rearranged:
                new.append(m + (gt - m) * (1.0 - coefficient))
            else:
                new.append(gt + (m - gt) * coefficient)
        w[12], w[13] = f32(new[0]), f32(new[1])
        n1, n2 = new
        if faults.gain_tie_takes_first:
            g = n2 if n2 < n1 else n1
        else:
            g = n1 if n1 < n2 else n2
        gs = f32(g)
        if faults.min_gain_not_strict:
            if not (gs >= w[14]):
                w[14] = gs
        elif gs < w[14]:
            w[14] = gs
        return d, g

    def split(x, g, k):
        M = w[k]
        diff = x - params.split * M
        if bias and faults.allpass_bias_in_double:
            v = f32(diff + BIAS)
        else:
            v = f32(diff)
            if bias:
                v = fadd(v, BIAS)
        w[k] = v
        a = (diff if faults.allpass_uses_unrounded_v else v) * params.split + M
        s = (x + a) + g * (x - a)
        return f32(0.5 * s) if faults.recombined_halved_first else fmul(f32(s), 0.5)

    def listen_value(d):
        return fadd(d, BIAS) if bias and not faults.no_listen_bias else d

    def store(o, k):
        m = abs(o)
        if faults.peak_meter_strict:
            if m > w[k]:
                w[k] = m
        elif not (w[k] > m):
            w[k] = m
        if o >= 1.0:
            o = CEILING
        elif -1.0 > o:
            o = -1.0
        if fmt == 1:
            return fbits(o)
        return trunc32(o * 32768.0) & 0xFFFF

    def read(c, i):
        v = inputs[c][i]
        if fmt == 3:
            return v * SCALE16 if faults.input16_unrounded else f32(v * SCALE16)
        return v

    for i in range(len(inputs[0])):
        if not two:
            x = read(0, i)
            d, g = detect(x)
            o = listen_value(d) if params.listen else split(x, g, 15)
            outputs[0].append(store(o, 18))
        elif entry == 'mono':
            if fmt == 3:
                s = (inputs[0][i] + inputs[1][i]) * SCALE_PAIR
                x = s if faults.input16_unrounded else f32(s)
            else:
                x = f32(0.5 * (inputs[0][i] + inputs[1][i])) if faults.pair_sum_in_double else \
                    fmul(fadd(inputs[0][i], inputs[1][i]), 0.5)
            d, g = detect(x)
            o = listen_value(d) if params.listen else split(x, g, 15)
            v = store(o, 18)
            outputs[0].append(v)
            outputs[1].append(v)
        else:
            xl, xr = read(0, i), read(1, i)
            x = f32(0.5 * (xl + xr)) if faults.pair_sum_in_double else fmul(fadd(xl, xr), 0.5)
            d, g = detect(x)
            if params.listen:
                ol = orr = listen_value(d)
            else:
                ol = split(xl, g, 15)
                orr = split(xr, g, 18)
            outputs[0].append(store(ol, 21))
            outputs[1].append(store(orr, 22))
    return outputs

# ---------------------------------------------------------------------------------------------- vectors


def base_state():
    s = [0.0] * 23
    s[12] = s[13] = 1.0   # smoothers
    s[14] = 1.0           # minGain
    return s


def constant(gain):
    return lambda i: gain


def ramp(i):
    """Gain index i maps to (i + 1)/1024, so the stored smoother shows which entry was read."""
    return (i + 1) / 1024.0


VECTORS = []


def vector(name, paths, params, state, inputs, table=constant(1.0), catches=(), table_kind=None):
    """inputs: per channel, in units of the path's format (int16 values or floats); one channel is used on
    one-channel paths, two on the others (the second defaults to a copy of the first)."""
    VECTORS.append(dict(name=name, paths=paths, params=params, state=state, inputs=inputs, table=table,
                        catches=catches, table_kind=table_kind or ('ramp' if table is ramp else 'constant')))


ALL = list(PATHS)
INT16 = [p for p in ALL if PATHS[p][2] == 3]


def sample_for(path, x):
    """The path's input sample for the value x: x itself as a float, or the nearest 16-bit sample."""
    if PATHS[path][2] == 3:
        return max(-32768, min(32767, int(round(x * 32768.0))))
    return x


def prepare_inputs(path, inputs):
    two = PATHS[path][1]
    chans = [list(inputs[0]), list(inputs[1] if len(inputs) > 1 else inputs[0])]
    chans = [[sample_for(path, x) if PATHS[path][2] == 3 and isinstance(x, float) else x for x in c] for c in chans]
    if PATHS[path][2] == 1:
        chans = [[f32(x) for x in c] for c in chans]
    return chans if two else [chans[0], []]


def word_of_input(path, v):
    return (v & 0xFFFF) if PATHS[path][2] == 3 else fbits(v)


def state_bits(state):
    return [fbits(v) if not (v != v) else struct.unpack('<I', struct.pack('<f', v))[0] for v in state]


def evaluate(vec, path, bias, faults):
    state = [ffrom(fbits(v)) if v == v else v for v in vec['state']]
    inputs = prepare_inputs(path, vec['inputs'])
    outs = run(path, vec['params'], state, vec['table'], inputs, bias, faults)
    return outs, state_bits(state)


# Section 1: (G*B12)*x[n-2] = 5 and (G*B11)*x[n-1] = -(4 - 2^-24) cancel to 1 + 2^-24, the midpoint between
# 1 and the next float. Added first, (G*B10)*x = 2^-52 is lost in the 5 (below half its ulp), the sum is the
# midpoint and rounds to even (1.0); added last, it lifts the sum above the midpoint (1 + 2^-23).
p = Params()
p.sections[0] = [1.25, 2.0 ** -39, -8193 / 16384, 0.0, 0.0]
p.listen = 1
s = base_state()
s[0], s[1] = 1.0, 8191 / 4096
vector('section 1 adds the x[n] and x[n-1] products in the order of the path', ALL, p, s, [[2.0 ** -15]],
       catches=('section1_order_swapped',))

# Sections 2-4: section 1 gives -(1 + 2^-22); section 2's (B22/B20)*x[n-2] = (1 + 2^-23)^2 = 1 + 2^-22 + 2^-46.
# Rounded to single it cancels section 1's output exactly; unrounded it leaves 2^-46.
p = Params()
p.sections[0] = [-(1 + 2.0 ** -22) / 4, 0.0, 0.0, 0.0, 0.0]
p.sections[1] = [0.5 + 2.0 ** -24, 0.5, 0.0, 0.0, 0.0]
p.listen = 1
s = base_state()
s[0] = 1.0
s[2] = 1 + 2.0 ** -23
vector('the x[n-2] product of sections 2 to 4 is rounded to single before it is added', ['mono1_f32', 'st1_i16', 'st2_f32'],
       p, s, [[0.0]], catches=('b2_product_unrounded',))

# The bias is the second term: 1 + bias - 1 cancels to 0 in section 1, where a bias added last would stay.
# Then three sections each add one bias: d = single(1.5 bias); listen adds one more in single precision,
# the rectifier one more in double.
p = Params()
p.sections[0] = [0.25, 0.5, 0.0, 0.0, 0.0]
p.listen = 1
s = base_state()
s[0] = 1.0
vector('the bias is the second term of each section and is added to the rectified and the listen value',
       ['mono1_f32', 'mono2_i16', 'st2_f32'], p, s, [[-0.5]],
       catches=('bias_last_in_sections', 'no_listen_bias', 'no_rectifier_bias'))

# 16-bit input is rounded to single: with x[n-1] = x[n] = 12345/32768 and B11 = -B10 the two products cancel
# exactly; the unrounded product of the sample and the scale is a hair smaller and would leave a residue.
p = Params()
p.sections[0] = [0.0, 0.5, -0.5, 0.0, 0.0]
p.listen = 1
s = base_state()
s[1] = 12345 / 32768
vector('16-bit input samples are rounded to single before they enter the filter', INT16, p, s, [[12345]],
       catches=('input16_unrounded',))

# The detection value is halved before it is rounded: y4 = 6e38 overflows single, y4/2 = 3e38 does not.
p = Params()
p.listen = 1
vector('the detection value is halved in double before it is rounded', ['mono1_f32', 'st1_f32'], p, base_state(),
       [[f32(3e38)]], catches=('detection_rounded_then_halved',))

# The float two-channel sum is a single-precision addition: 3e38 + 3e38 overflows to infinity before halving.
p = Params()
p.listen = 1
vector('two float channels are summed in single precision before halving', ['mono2_f32', 'st2_f32'], p, base_state(),
       [[f32(3e38)], [f32(3e38)]], catches=('pair_sum_in_double',))

# The all-pass difference x - s*M = (2^26 + 1) * 2^-150 rounds to 2^-124, exactly half an ulp of the bias:
# added in single precision the tie goes to the even bias; added before the rounding, it is above the tie.
# The gain of 0.5 makes the output depend on a, which uses the rounded memory.
p = Params()
p.sections[0] = [0.0, 0.0, 0.0, 0.0, 0.0]
p.split = -0.625
s = base_state()
s[12] = s[13] = s[14] = 0.5
s[15] = s[18] = 13421773 * 2.0 ** -147
vector('the all-pass memory is rounded to single before the bias is added in single precision',
       ['mono1_f32', 'mono2_f32', 'st1_i16', 'st2_f32'], p, s, [[0.0]], table=constant(0.5),
       catches=('allpass_bias_in_double', 'allpass_uses_unrounded_v'))

# The recombined bands are rounded before halving: x = M = 3e38 with s = 0 gives (x + a) = 6e38, infinite in
# single precision; halved first it would be 3e38. The clipped output is the same; the meter tells.
p = Params()
p.sections[0] = [0.0, 0.0, 0.0, 0.0, 0.0]
s = base_state()
s[15] = s[18] = f32(3e38)
vector('the recombined bands are rounded to single before they are halved', ['mono1_f32', 'st2_f32'], p, s,
       [[f32(3e38)]], catches=('recombined_halved_first',))

# The index comes from the unrounded envelope: e = 0.5 + 0.25 * w lies within a few ulps of a boundary
# of |e| * scale + 0.5 where single(e) lies across it.
def find_index_case():
    for w in (1 / 3, 0.3, 0.7, 0.1, 0.9, 0.45):
        wf = f32(w)
        e = 0.5 + (0.75 - 0.5) * wf
        es = f32(e)
        for scale in range(1, 1700):
            if trunc32(e * scale + 0.5) != trunc32(es * scale + 0.5):
                return wf, scale
    raise RuntimeError('no index case')


wf, scale = find_index_case()
p = Params()
p.listen = 1
p.env_fall = wf
p.scale = scale
s = base_state()
s[10] = 0.75
vector('the table index comes from the unrounded envelope', ['mono1_f32', 'st2_i16'], p, s, [[0.5]], table=ramp,
       catches=('index_from_stored_envelope',))

# Truncation, not rounding: |e| * 1 + 0.5 = 5.7 reads entry 5.
p = Params()
p.listen = 1
p.scale = 1
p.sections[0] = [0.0, 5.2, 0.0, 0.0, 0.0]
vector('the table index is truncated toward zero', ['mono1_i16', 'st1_f32'], p, base_state(), [[0.5]], table=ramp,
       catches=('index_rounded',))

# Ties select the falling coefficient. The level equals the stored envelope and the table gain equals both
# smoothers; each rising coefficient is a NaN, which would show wherever it were chosen.
p = Params()
p.listen = 1
p.env_rise = math.nan
p.env_fall = 0.25
p.s1_rise = p.s2_rise = math.nan
p.s1_fall = p.s2_fall = 0.5
s = base_state()
s[10] = 0.5
s[12] = s[13] = 0.75
vector('a tie between level and envelope or between table gain and smoother counts as falling', ['mono1_f32', 'st2_i16'],
       p, s, [[0.5]], table=constant(0.75), catches=('ties_take_rising',))

# The applied gain is the second smoother's result unless the first is smaller: with the first a NaN the
# comparison fails and g is the second, so the output stays finite. The output meter holding a NaN takes
# |o| (a NaN is never greater); the minimum-gain meter holding a NaN keeps it (nothing is smaller).
p = Params()
p.split = 0.25
s = base_state()
s[12] = ffrom(NAN_BITS)
s[13] = 0.5
s[14] = ffrom(NAN_BITS)
s[18] = s[21] = s[22] = ffrom(NAN_BITS)
vector('the gain is the second smoother unless the first is smaller; meters holding NaN', ['mono1_f32', 'mono2_i16', 'st2_f32'],
       p, s, [[0.25]], table=constant(0.5), catches=('gain_tie_takes_first', 'peak_meter_strict', 'min_gain_not_strict'))

# The bias in double is the single-precision bias widened, not the double nearest to 1e-30: the x[n] product
# -(bias - ulp) cancels it down to one ulp of the single bias, 2^-123, which the other double would miss by 3%.
p = Params()
p.sections[0] = [0.0, 0.25, 0.0, 0.0, 0.0]
p.listen = 1
vector('the bias added in double is the single-precision bias widened', ['mono1_f32', 'st2_f32'], p, base_state(),
       [[-ffrom(0x0DA24260 - 1)]], catches=('bias_double_nearest',))

# The smoothed gain is used unrounded and follows t + (v - t) w. With s = 0 the all-pass output is the memory
# M, and M is picked so that the recombination x (1 + g) + M (1 - g) nearly cancels: the last bits of the
# double g then decide the single-precision output.
def find_smoother_case():
    x = 0.25
    pick = random.Random(7)
    for _ in range(200000):
        gt, m, wf = f32(pick.uniform(0.3, 0.9)), f32(pick.uniform(0.0, 0.9)), f32(pick.uniform(0.0, 1.0))
        n1 = gt + (m - gt) * wf
        if n1 == m + (gt - m) * (1.0 - wf):
            continue
        centre = f32(-x * (1.0 + n1) / (1.0 - n1))
        for k in range(-64, 65):
            M = ffrom(fbits(centre) + k)
            p = Params()
            p.sections[0] = [0.0, 0.0, 0.0, 0.0, 0.0]
            p.s1_fall = p.s1_rise = wf
            p.s2_fall = p.s2_rise = 1.0
            s = base_state()
            s[12], s[13] = m, 0.95
            s[15] = s[18] = M
            vec = dict(params=p, state=s, inputs=[[x]], table=constant(gt))
            if all(evaluate(vec, path, bias, Faults()) != evaluate(vec, path, bias, Faults('smoother_rearranged'))
                   for path in ('mono1_f32', 'st2_f32') for bias in (0, 1)):
                return p, s, gt
    raise RuntimeError('no smoother case')


p, s, gt = find_smoother_case()
vector('the smoothers follow t + (v - t) w and the applied gain is their unrounded result', ['mono1_f32', 'st2_f32'],
       p, s, [[0.25]], table=constant(gt), catches=('smoother_rearranged',))

# Section 1 carries the fold G, multiplied into B10 once per call and then into x: the feedback term
# -A11 y1[n-1] = -single((G B10) x) cancels all but the last bits of the x[n] product, where G (B10 x) differs.
def find_fold_case():
    x = 0.75
    pick = random.Random(11)
    for _ in range(20000):
        b = [f32(pick.uniform(0.3, 1.0)) for _ in range(3)]
        b10 = f32(pick.uniform(0.2, 0.9))
        p = Params()
        p.listen = 1
        for k in range(3):
            p.sections[k + 1] = [0.0, b[k], 0.0, 0.0, 0.0]
        p.sections[0] = [0.0, b10, 0.0, 0.0, 0.5]  # A11 = 1
        fold = ((2 * b[0] * 2.0) * (2 * b[1])) * (2 * b[2])
        s = base_state()
        s[3] = f32((fold * (2 * b10)) * x)  # the feedback term cancels all but the last bits
        vec = dict(params=p, state=s, inputs=[[x]], table=constant(1.0))
        if all(evaluate(vec, path, 1, Faults()) != evaluate(vec, path, 1, Faults(f))
               for f in ('section1_x_unfolded',) for path in ('mono1_f32', 'st1_i16', 'mono2_f32')):
            return p, s
    raise RuntimeError('no fold case')


p, s = find_fold_case()
vector('the fold factor is multiplied into the section 1 coefficients before the samples',
       ['mono1_f32', 'st1_i16', 'mono2_f32'], p, s, [[0.75]], catches=('section1_x_unfolded',))

# Ordinary frames on every path, with designed coefficients and a warm state, as a broad cross-check.
def designed_params():
    p = Params()
    rate = 48000.0

    def bp(f, q):
        w0 = 2 * math.pi * f / rate
        al = math.sin(w0) / (2 * q)
        a0 = 1 + al
        return [-al / a0, al / a0, 0.0, (1 - al) / a0, -2 * math.cos(w0) / a0]   # b2, b0, b1, a2, a1

    def hp(f, q):
        w0 = 2 * math.pi * f / rate
        c, al = math.cos(w0), math.sin(w0) / (2 * q)
        a0 = 1 + al
        return [(1 + c) / 2 / a0, (1 + c) / 2 / a0, -(1 + c) / a0, (1 - al) / a0, -2 * c / a0]

    for k, sec in enumerate([bp(6000, 1.1), bp(7000, 1.4), hp(5000, 0.71), hp(5500, 0.9)]):
        p.sections[k] = [f32(v / 2) for v in sec]
    p.env_rise, p.env_fall = f32(0.93), f32(0.9995)
    p.scale = 3000
    p.s1_rise, p.s1_fall = f32(0.99), f32(0.9)
    p.s2_rise, p.s2_fall = f32(0.999), f32(0.95)
    p.split = f32(-0.62)
    return p


s = [f32(v) for v in (0.11, -0.23, 0.05, 0.31, -0.07, 0.02, 0.19, -0.4, 0.015, -0.021)] + \
    [f32(0.12), f32(0.3), f32(0.8), f32(0.7), f32(0.65), f32(0.05), 0.0, 0.0, f32(-0.02), 0.0, 0.0, f32(0.2), f32(0.25)]
gain_curve = lambda i: f32(1.0 if i < 200 else max(0.1, 1.0 - (i - 200) / 900.0))
vector('ordinary frames with a designed filter', ALL, designed_params(), s,
       [[0.5, -0.25, 0.75, 0.123], [-0.125, 0.375, 0.0625, -0.9]], table=gain_curve, table_kind='curve')
p = designed_params()
p.listen = -1
vector('ordinary frames with a designed filter, listening', ALL, p, s,
       [[0.5, -0.25, 0.75, 0.123], [-0.125, 0.375, 0.0625, -0.9]], table=gain_curve, table_kind='curve')

# --------------------------------------------------------------------------------------------- emitting


def cpp_row(vec, path):
    params = vec['params'].words()
    inputs = prepare_inputs(path, vec['inputs'])
    frames = len(inputs[0])
    expect = {}
    for bias in (1, 0):
        outs, st = evaluate(vec, path, bias, Faults())
        expect[bias] = (outs, st)
    ins = [[word_of_input(path, v) for v in c] + [0] * (4 - len(c)) for c in inputs]

    def arr(words, indent='        '):
        text = ['0x%08X' % w for w in words]
        return '{' + (',\n' + indent).join(', '.join(text[i:i + 8]) for i in range(0, len(text), 8)) + '}'

    def outarr(outs):
        return '{' + ', '.join(arr(c + [0] * (4 - len(c))) for c in outs) + '}'

    tk = vec['table_kind']
    table = {'constant': 'TableKind::Constant', 'ramp': 'TableKind::Ramp', 'curve': 'TableKind::Curve'}[tk]
    fill = fbits(vec['table'](0)) if tk == 'constant' else 0
    lines = ['{"%s", "%s", %s, %d,' % (vec['name'], path, table, frames),
             '    %s, 0x%08X,' % (arr(params), fill),
             '    %s,' % arr(state_bits([ffrom(fbits(v)) if v == v else v for v in vec['state']])),
             '    {%s, %s},' % (arr(ins[0]), arr(ins[1])),
             '    {%s, %s},' % (outarr(expect[1][0]), arr(expect[1][1])),
             '    {%s, %s}},' % (outarr(expect[0][0]), arr(expect[0][1]))]
    return '\n'.join(lines)


def verify_catches():
    """Each named fault must change at least one path's result of its vector, with the bias where it matters."""
    for vec in VECTORS:
        for fault in vec['catches']:
            caught = False
            for path in vec['paths']:
                for bias in (1, 0):
                    if evaluate(vec, path, bias, Faults()) != evaluate(vec, path, bias, Faults(fault)):
                        caught = True
            if not caught:
                raise SystemExit('vector "%s" does not catch %s' % (vec['name'], fault))
        # The section-1 vector must tell the two orders apart on every path.
        if 'section1_order_swapped' in vec['catches']:
            for path in vec['paths']:
                for bias in (1, 0):
                    assert evaluate(vec, path, bias, Faults()) != evaluate(vec, path, bias, Faults('section1_order_swapped')), path


def emit():
    verify_catches()
    rows = []
    for vec in VECTORS:
        for path in vec['paths']:
            rows.append(cpp_row(vec, path))
    words = ['0x%08X' % fbits(gain_curve(i)) for i in range(1024)]
    curve = '{' + ', \\\n    '.join(', '.join(words[i:i + 8]) for i in range(0, 1024, 8)) + '}'
    return ('// Generated by hand_vectors.py from its own model of the chain; edit that script, not this file.\n'
            '// Rows: name, path, table kind, frames, parameter words, constant table gain, state words, inputs,\n'
            '// then the expected outputs and state words with the bias and without it.\n'
            '#define HAND_VECTOR_CURVE %s\n' % curve + '\n'.join(rows) + '\n')


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = os.path.join(here, 'hand_vectors.inc')
    text = emit()
    if '--check' in sys.argv:
        with open(target) as f:
            if f.read() != text:
                raise SystemExit('hand_vectors.inc is out of date: run hand_vectors.py')
        return
    with open(target, 'w') as f:
        f.write(text)


if __name__ == '__main__':
    main()
