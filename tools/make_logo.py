#!/usr/bin/env python3
"""Draws assets/branding/tavvel_logo.png: a green rounded square with a white paper plane
over two arcs (the local network). Pure Python so it needs nothing installed."""
import math, struct, zlib, sys

N = 512
SS = 3  # supersampling per axis for smooth edges
GREEN = (0x07, 0xC1, 0x60)
WHITE = (255, 255, 255)

def inside_round_rect(x, y, r=0.22):
    cx = min(max(x, r), 1 - r); cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and 0 <= x <= 1 and 0 <= y <= 1

def inside_tri(p, a, b, c):
    def s(p1, p2, p3):
        return (p1[0] - p3[0]) * (p2[1] - p3[1]) - (p2[0] - p3[0]) * (p1[1] - p3[1])
    d1, d2, d3 = s(p, a, b), s(p, b, c), s(p, c, a)
    neg = d1 < 0 or d2 < 0 or d3 < 0; pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)

# paper plane: a dart pointing up-right, with a notch
TIP, LEFT, TAIL, NOTCH = (0.78, 0.22), (0.20, 0.47), (0.50, 0.80), (0.47, 0.53)

def plane(x, y):
    return inside_tri((x, y), TIP, LEFT, NOTCH) or inside_tri((x, y), TIP, NOTCH, TAIL)

def arcs(x, y):
    # two quarter arcs at the lower left, like a signal
    d = math.hypot(x - 0.20, y - 0.80)
    ang = math.atan2(0.80 - y, x - 0.20)
    if not (0.15 < ang < math.pi / 2 - 0.15):
        return False
    return 0.13 < d < 0.17 and not plane(x, y)

rows = []
for j in range(N):
    row = bytearray([0])
    for i in range(N):
        acc = [0, 0, 0, 0]
        for sj in range(SS):
            for si in range(SS):
                x = (i + (si + 0.5) / SS) / N; y = (j + (sj + 0.5) / SS) / N
                if not inside_round_rect(x, y):
                    continue
                col = WHITE if (plane(x, y) or arcs(x, y)) else GREEN
                acc[0] += col[0]; acc[1] += col[1]; acc[2] += col[2]; acc[3] += 255
        n = SS * SS
        a = acc[3] // n
        if a:
            k = acc[3] // 255
            row += bytes([acc[0] // k, acc[1] // k, acc[2] // k, a])
        else:
            row += bytes([0, 0, 0, 0])
    rows.append(bytes(row))

def chunk(tag, data):
    c = struct.pack('>I', len(data)) + tag + data
    return c + struct.pack('>I', zlib.crc32(tag + data) & 0xffffffff)

png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', N, N, 8, 6, 0, 0, 0))
png += chunk(b'IDAT', zlib.compress(b''.join(rows), 9)) + chunk(b'IEND', b'')
out = sys.argv[1] if len(sys.argv) > 1 else 'assets/branding/tavvel_logo.png'
open(out, 'wb').write(png)
