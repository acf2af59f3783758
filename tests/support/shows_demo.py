#!/usr/bin/env python3
"""Does a window's screenshot show the demo's picture?

usage: shows_demo.py EXPECTED.png SHOT.png ALLOWED_MISMATCH_PERCENT

EXPECTED is the headless runner's 640 x 480 frame. The window keeps the
picture's 4:3, centred, so its scale and offset follow from the shot's size.
The demo's white title text is static: each white pixel there must be white
at its place in the shot (the pointer and the key line below it change).
"""
import subprocess
import sys


def rgb(path):
    size = subprocess.run(['identify', '-format', '%wx%h', path], check=True,
                          capture_output=True, text=True).stdout
    w, h = map(int, size.split('x'))
    pixels = subprocess.run(['convert', path, '-depth', '8', 'rgb:-'], check=True,
                            capture_output=True).stdout
    assert len(pixels) == w * h * 3
    return w, h, pixels


_, _, expected = rgb(sys.argv[1])
w, h, shot = rgb(sys.argv[2])
allowed_percent = float(sys.argv[3])
assert len(expected) == 640 * 480 * 3
scale = min(w / 640, h / 480)
ox, oy = (w - 640 * scale) / 2, (h - 480 * scale) / 2
white = mismatched = 0
for y in range(0, 380):
    for x in range(640):
        i = 3 * (y * 640 + x)
        if expected[i:i + 3] == b'\xff\xff\xff':
            white += 1
            j = 3 * (int(oy + y * scale) * w + int(ox + x * scale))
            if shot[j:j + 3] != b'\xff\xff\xff':
                mismatched += 1
print(f"window {w}x{h} white text pixels {white} mismatched {mismatched}")
sys.exit(0 if white > 1000 and mismatched <= white * allowed_percent / 100 else 1)
