"""Independent NumPy model of the image conversion kernels.

Written from the kernels' formulas, not from the C++ code: whole-image array arithmetic instead of
pixel loops, so the two implementations share no structure. Every function returns the exact bytes the
C++ kernel must produce.
"""
import numpy as np

# Site codes.
R, GR, GB, B = 0, 1, 2, 3  # red, green on a red row, green on a blue row, blue

# Colour at (x even, y even), (x odd, y even), (x even, y odd), (x odd, y odd) per phase.
_SITES = {
    0: (B, GB, GR, R),  # BG
    1: (R, GR, GB, B),  # RG
    2: (GB, B, R, GR),  # GB
    3: (GR, R, B, GB),  # GR
}

KG = np.array([[0, 0, -1, 0, 0], [0, 0, 2, 0, 0], [-1, 2, 4, 2, -1], [0, 0, 2, 0, 0], [0, 0, -1, 0, 0]])
KD = np.array([[0, 0, -3, 0, 0], [0, 4, 0, 4, 0], [-3, 0, 12, 0, -3], [0, 4, 0, 4, 0], [0, 0, -3, 0, 0]])
KH = np.array([[0, 0, 1, 0, 0], [0, -2, 0, -2, 0], [-2, 8, 10, 8, -2], [0, -2, 0, -2, 0], [0, 0, 1, 0, 0]])
KV = np.array([[0, 0, -2, 0, 0], [0, -2, 8, -2, 0], [1, 0, 10, 0, 1], [0, -2, 8, -2, 0], [0, 0, -2, 0, 0]])


def sites(phase, w, h):
    table = np.array(_SITES[phase]).reshape(2, 2)  # [y parity][x parity]
    ys, xs = np.mgrid[0:h, 0:w]
    return table[ys % 2, xs % 2]


def shifted(a, dx, dy):
    """a[y + dy, x + dx], zero outside the image."""
    h, w = a.shape
    p = np.zeros((h + 4, w + 4), dtype=np.int64)
    p[2:2 + h, 2:2 + w] = a
    return p[2 + dy:2 + dy + h, 2 + dx:2 + dx + w]


def normalised(a, k, maxv):
    """max(0, S) // W over the taps inside the image, limited to maxv."""
    h, w = a.shape
    inside = np.ones((h, w), dtype=np.int64)
    s = np.zeros((h, w), dtype=np.int64)
    wsum = np.zeros((h, w), dtype=np.int64)
    for ky in range(5):
        for kx in range(5):
            if k[ky, kx]:
                s += k[ky, kx] * shifted(a, kx - 2, ky - 2)
                wsum += k[ky, kx] * shifted(inside, kx - 2, ky - 2)
    return np.minimum(np.maximum(s, 0) // wsum, maxv)


def band_mask(w, h, top):
    ys, xs = np.mgrid[0:h, 0:w]
    return (ys < top) | (ys >= h - 4) | (xs < 16) | (xs >= w - 4)


def assemble(site, own, green_rb, other_rb, beside_g, above_g):
    """Per-pixel R, G, B planes from the values computed for each kind of site."""
    r = np.select([site == R, site == B, site == GR, site == GB], [own, other_rb, beside_g, above_g])
    g = np.select([site == R, site == B], [green_rb, green_rb], own)
    b = np.select([site == B, site == R, site == GB, site == GR], [own, other_rb, beside_g, above_g])
    return r, g, b


def border_planes(a, phase, maxv):
    h, w = a.shape
    st = sites(phase, w, h)
    return assemble(st, a, normalised(a, KG, maxv), normalised(a, KD, maxv), normalised(a, KH, maxv),
                    normalised(a, KV, maxv))


def neighbours(a):
    n = {}
    for name, (dx, dy) in dict(N=(0, -1), S=(0, 1), E=(1, 0), W=(-1, 0), N2=(0, -2), S2=(0, 2), E2=(2, 0),
                               W2=(-2, 0), NE=(1, -1), NW=(-1, -1), SE=(1, 1), SW=(-1, 1)).items():
        n[name] = shifted(a, dx, dy)
    n['diag'] = n['NE'] + n['NW'] + n['SE'] + n['SW']
    return n


def pack8(r, g, b, alpha, red_first):
    first, third = (r, b) if red_first else (b, r)
    planes = [first, g, third] + ([np.full_like(r, 255)] if alpha else [])
    return np.stack(planes, axis=-1).astype(np.uint8).tobytes()


def pack16(r, g, b, red_first):
    first, third = (r, b) if red_first else (b, r)
    return np.stack([first, g, third], axis=-1).astype('<u2').tobytes()


def demosaic(a, phase, kind):
    """R, G, B planes of one demosaic kernel. a: int64 h x w samples."""
    h, w = a.shape
    eight = kind in ('bilinear8', 'hq8')
    maxv = 255 if eight else 4095
    top = 3 if eight else 2
    st = sites(phase, w, h)
    n = neighbours(a)
    c = a
    if kind in ('bilinear8', 'bilinear16'):
        cross = n['N'] + n['S'] + n['E'] + n['W']
        planes = assemble(st, c, cross >> 2, n['diag'] >> 2, (n['E'] + n['W']) >> 1, (n['N'] + n['S']) >> 1)
        if kind == 'bilinear16':
            planes = tuple(np.minimum(p, 4095) for p in planes)
    elif kind == 'hq8':
        axis2 = n['N2'] + n['S2'] + n['E2'] + n['W2']

        def lim(v, d):
            return np.minimum(np.maximum(v, 0) // d, 255)

        green = lim(4 * c + 2 * (n['N'] + n['S'] + n['E'] + n['W']) - axis2, 8)
        other = lim(6 * c + 2 * n['diag'] - (3 * axis2) // 2, 8)
        beside = lim(10 * c + 8 * (n['E'] + n['W']) + (n['N2'] + n['S2']) - 2 * (n['E2'] + n['W2'])
                     - 2 * n['diag'], 16)
        above = lim(10 * c + 8 * (n['N'] + n['S']) + (n['E2'] + n['W2']) - 2 * (n['N2'] + n['S2'])
                    - 2 * n['diag'], 16)
        planes = assemble(st, c, green, other, beside, above)
    elif kind == 'hq16':
        def tdiv(v, d):
            return np.where(v >= 0, v // d, -((-v) // d))

        def lim(v):
            return np.clip(v, 0, 4095)

        axis2 = n['N2'] + n['S2'] + n['E2'] + n['W2']
        green = lim(tdiv(4 * c + 2 * (n['N'] + n['S'] + n['E'] + n['W']) - axis2, 8))
        aa = tdiv(3 * (4 * c - axis2), 2)
        other = lim(tdiv(aa + 2 * n['diag'], 8))
        bh = tdiv(2 * (5 * c - n['diag'] - (n['E2'] + n['W2'])) + (n['N2'] + n['S2']), 2)
        bv = tdiv(2 * (5 * c - n['diag'] - (n['N2'] + n['S2'])) + (n['E2'] + n['W2']), 2)
        beside = lim(tdiv(bh + 4 * (n['E'] + n['W']), 8))
        above = lim(tdiv(bv + 4 * (n['N'] + n['S']), 8))
        planes = assemble(st, lim(c), green, other, beside, above)
    else:
        raise ValueError(kind)
    band = band_mask(w, h, top)
    bp = border_planes(a, phase, maxv)
    return tuple(np.where(band, bb, ii) for bb, ii in zip(bp, planes))


def debayer8(data, w, h, phase, kind, alpha, red_first):
    a = np.frombuffer(data, dtype=np.uint8, count=w * h).reshape(h, w).astype(np.int64)
    return pack8(*demosaic(a, phase, kind), alpha, red_first)


def debayer16(data, w, h, phase, kind, red_first):
    a = np.frombuffer(data, dtype='<u2', count=w * h).reshape(h, w).astype(np.int64)
    return pack16(*demosaic(a, phase, kind), red_first)


def unpack12p(data, count):
    """The 12-bit samples of a packed stream; bytes missing at the end read as 0."""
    b = np.zeros(3 * ((count + 1) // 2), dtype=np.int64)
    avail = np.frombuffer(data, dtype=np.uint8)[:len(b)]
    b[:len(avail)] = avail
    b0, b1, b2 = b[0::3], b[1::3], b[2::3]
    s = np.empty(2 * len(b0), dtype=np.int64)
    s[0::2] = b0 | ((b1 & 0x0F) << 8)
    s[1::2] = (b1 >> 4) | (b2 << 4)
    return s[:count]


def scaled12to8(data, w, h, phase, red_first):
    s = np.frombuffer(data, dtype='<u2', count=w * h).astype(np.float64)
    plane = ((s * 0.06227106227106227).astype(np.int64) & 0xFF).astype(np.uint8)
    return debayer8(plane.tobytes(), w, h, phase, 'hq8', False, red_first)


def nv12(data, w, h, alpha):
    y = np.frombuffer(data, dtype=np.uint8, count=w * h).reshape(h, w).astype(np.int64)
    uv = np.frombuffer(data, dtype=np.uint8)[w * h:].astype(np.int64)
    ys, xs = np.mgrid[0:h, 0:w]
    if len(uv) == 0:
        u = np.full((h, w), 128, dtype=np.int64)
        v = u.copy()
    else:
        o = (ys // 2) * w + 2 * (xs // 2)
        short = o + 1 >= len(uv)
        back = np.minimum((o + 2 - len(uv) + w - 1) // w, o // w)
        o = np.where(short, o - back * w, o)
        last = len(uv) - 1
        u = uv[np.minimum(o, last)]
        v = uv[np.minimum(o + 1, last)]
    up, vp = u - 128, v - 128
    grouped = (xs < 32 * (w // 32)) & (ys < 2 * (h // 2))
    rg = y + ((90 * vp) >> 6)
    gg = y - ((91 * vp + 44 * up) >> 7)
    bg = y + ((113 * up) >> 6)
    yf = y.astype(np.float64)
    upf, vpf = up.astype(np.float64), vp.astype(np.float64)
    re = (yf + 1.370705 * vpf).astype(np.int64)
    ge = (yf - 0.698001 * vpf - 0.337633 * upf).astype(np.int64)
    be = (yf + 1.732446 * upf).astype(np.int64)
    planes = [np.clip(np.where(grouped, g_, e_), 0, 255) for g_, e_ in ((rg, re), (gg, ge), (bg, be))]
    if alpha:
        planes.append(np.full_like(y, 255))
    return np.stack(planes, axis=-1).astype(np.uint8).tobytes()
