#!/usr/bin/env python3
"""Checks a screenshot of the whole screen against the game's 640 x 480
picture for one scaling: scaled_picture.py MODE SHOT.png GAME.png
   integer  exact k x k blocks of the game's pixels, centred, black around
   sharp    every output pixel that lies wholly inside one game pixel has its
            colour; the others (the seams, at most one pixel wide) blend
            the game pixels they touch
   nearest  every pixel the game pixel under its centre
Needs ImageMagick's convert. Exit 0 when it holds, 1 with the reason."""
import subprocess
import sys


def rgb(png):
    size = subprocess.run(['identify', '-format', '%w %h', png], capture_output=True, text=True, check=True).stdout
    w, h = map(int, size.split())
    raw = subprocess.run(['convert', png, '-depth', '8', 'rgb:-'], capture_output=True, check=True).stdout
    return w, h, raw


def main():
    mode, shot_file, game_file = sys.argv[1:4]
    W, H, shot = rgb(shot_file)
    gw, gh, game = rgb(game_file)
    assert (gw, gh) == (640, 480), 'the game picture is not 640 x 480'
    px = lambda img, w, x, y: img[3 * (y * w + x):3 * (y * w + x) + 3]
    if mode == 'integer':
        k = min(W // 640, H // 480)
        x0, y0 = (W - 640 * k) // 2, (H - 480 * k) // 2
    else:
        if H * 4 < W * 3:
            vh, vw = H, H * 4 // 3
        else:
            vw, vh = W, W * 3 // 4
        x0, y0 = (W - vw) // 2, (H - vh) // 2
    vw = 640 * k if mode == 'integer' else vw
    vh = 480 * k if mode == 'integer' else vh
    sx, sy = vw / 640, vh / 480
    bad = []
    seams = 0
    # The status panel and its text (game rows 400 to 460), full of edges, and
    # every 37th row across the whole screen, borders included.
    rows = sorted(set(range(y0 + int(400 * sy), y0 + int(460 * sy))) | set(range(0, H, 37)))
    for Y in rows:
        for X in range(W):
            c = px(shot, W, X, Y)
            inside = x0 <= X < x0 + vw and y0 <= Y < y0 + vh
            if not inside:
                if c != b'\0\0\0':
                    bad.append((X, Y, 'border not black'))
                continue
            # The output pixel covers [X, X + 1) x [Y, Y + 1): game pixels from..to.
            gx0, gx1 = int((X - x0) / sx), int((X - x0 + 1 - 1e-9) / sx)
            gy0, gy1 = int((Y - y0) / sy), int((Y - y0 + 1 - 1e-9) / sy)
            if mode == 'nearest':
                # A centre on a boundary (to rounding) may take either side.
                def near(at, last):
                    whole = int(at)
                    return {min(max(g, 0), last) for g in
                            (whole, whole - (at - whole < 0.01), whole + (at - whole > 0.99))}
                u, v = (X - x0 + 0.5) / sx, (Y - y0 + 0.5) / sy
                if all(c != px(game, 640, gx, gy) for gx in near(u, 639) for gy in near(v, 479)):
                    bad.append((X, Y, 'not the pixel under its centre'))
                continue
            if gx0 == gx1 and gy0 == gy1:
                if c != px(game, 640, gx0, gy0):
                    bad.append((X, Y, 'inner pixel changed'))
                continue
            if mode == 'integer':
                bad.append((X, Y, 'a block edge inside a pixel'))
                continue
            seams += 1
            touched = [px(game, 640, min(gx, 639), min(gy, 479)) for gx in (gx0, gx1) for gy in (gy0, gy1)]
            for ch in range(3):
                low, high = min(t[ch] for t in touched), max(t[ch] for t in touched)
                if not low - 2 <= c[ch] <= high + 2:
                    bad.append((X, Y, 'a seam outside its neighbours'))
                    break
    if bad:
        print(f'{mode}: {len(bad)} pixels wrong, the first {bad[:5]}')
        return 1
    print(f'{mode}: holds ({len(bad)} off, {seams} seam pixels)')
    return 0


sys.exit(main())
