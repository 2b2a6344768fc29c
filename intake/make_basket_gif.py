#!/usr/bin/env python3
"""Draws the drop basket's animation and writes it as a GIF (no libraries needed).

Five 32 x 32 frames on black: the empty basket at rest, then a green arrow falls into it and the
rim lights up when it lands. The basket plays them once and returns to the first.
Usage: make_basket_gif.py OUTPUT.gif
"""
import struct
import sys

SIZE = 32
# Palette index: colour.
PALETTE = [
    (0, 0, 0),        # 0 background
    (107, 58, 18),    # 1 basket, dark weave
    (192, 122, 44),   # 2 basket, light weave and rim
    (0, 255, 0),      # 3 arrow (the strip's lime)
    (0, 150, 0),      # 4 arrow edge
    (255, 215, 0),    # 5 spark
    (255, 240, 170),  # 6 rim lit
    (60, 60, 60),     # 7 shadow
]


def blank():
    return [[0] * SIZE for _ in range(SIZE)]


def put(img, x, y, c):
    if 0 <= x < SIZE and 0 <= y < SIZE:
        img[y][x] = c


def arrow(img, top):
    """A down arrow 9 wide and 11 high whose top row is `top`."""
    for y in range(top, top + 6):  # shaft
        for x in range(14, 18):
            put(img, x, y, 3)
        put(img, 13, y, 4)
        put(img, 18, y, 4)
    for row in range(5):  # head
        y = top + 6 + row
        half = 4 - row
        for x in range(16 - half - 1, 16 + half + 1):
            put(img, x, y, 3)
        put(img, 16 - half - 2, y, 4)
        put(img, 16 + half + 1, y, 4)


def basket(img, lit):
    top, bottom = 17, 28
    for y in range(top, bottom + 1):
        inset = (y - top) * 3 // (bottom - top)
        left, right = 4 + inset, 27 - inset
        for x in range(left, right + 1):
            if y <= top + 1:
                c = 6 if lit else 2
            elif y == bottom:
                c = 1
            else:
                c = 2 if ((x // 3) + (y // 2)) % 2 == 0 else 1
            put(img, x, y, c)
    for x in range(8, 24):  # shadow under it
        put(img, x, 30, 7)


def sparks(img):
    for x, y in [(3, 13), (28, 13), (7, 10), (24, 10), (16, 11)]:
        put(img, x, y, 5)
        put(img, x - 1, y, 5)
        put(img, x + 1, y, 5)
        put(img, x, y - 1, 5)
        put(img, x, y + 1, 5)


def frames():
    result = []
    for step in range(5):
        img = blank()
        if step == 1:
            arrow(img, 0)
        elif step == 2:
            arrow(img, 5)
        elif step == 3:
            arrow(img, 10)
        elif step == 4:
            arrow(img, 14)
        basket(img, lit=step == 4)
        if step == 4:
            sparks(img)
        result.append(img)
    return result


def lzw(indices, min_size):
    """GIF LZW: variable code width from min_size + 1 up to 12 bits, packed LSB first."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    out = bytearray()
    bits = nbits = 0

    def emit(code, width):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    def reset():
        return {(i,): i for i in range(clear)}, end + 1, min_size + 1

    table, next_code, width = reset()
    emit(clear, width)
    word = ()
    for k in indices:
        grown = word + (k,)
        if grown in table:
            word = grown
            continue
        emit(table[word], width)
        if next_code < 4096:
            table[grown] = next_code
            next_code += 1
            # The decoder adds each entry one code later, so the width grows one code late.
            if next_code > (1 << width) and width < 12:
                width += 1
        else:
            emit(clear, width)
            table, next_code, width = reset()
        word = (k,)
    if word:
        emit(table[word], width)
    emit(end, width)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def gif(images, delay_cs):
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", SIZE, SIZE, 0xF0 | 2, 0, 0)  # global table of 8 colours
    for r, g, b in PALETTE:
        data += bytes((r, g, b))
    for img in images:
        # Graphic control: no disposal needed (every frame is whole), the frame's delay.
        data += b"\x21\xF9\x04" + struct.pack("<BHBB", 0x04, delay_cs, 0, 0)
        data += b"\x2C" + struct.pack("<HHHHB", 0, 0, SIZE, SIZE, 0)
        min_size = 3
        data.append(min_size)
        packed = lzw([c for row in img for c in row], min_size)
        for i in range(0, len(packed), 255):
            chunk = packed[i:i + 255]
            data.append(len(chunk))
            data += chunk
        data.append(0)
    data.append(0x3B)
    return bytes(data)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "wb") as f:
        f.write(gif(frames(), 10))


if __name__ == "__main__":
    main()
