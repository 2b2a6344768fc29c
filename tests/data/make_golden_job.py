#!/usr/bin/env python3
"""Writes golden_tasks.job: three task records laid out byte by byte from the record's documented
offsets, independently of the C++ codec. Run from this folder to regenerate."""
import struct

SIZE = 6716


def text(buf, off, size, value):
    raw = value.encode('gbk')
    assert len(raw) < size
    buf[off:off + len(raw)] = raw


def short_text(buf, off, chars, value):
    raw = value.encode('gbk')
    assert len(raw) <= chars
    buf[off] = len(raw)
    buf[off + 1:off + 1 + len(raw)] = raw


def record(urls, threads, referer, comment, filename, status, size, received, avg,
           created, filedate, seconds, user, password, blocks, seed):
    b = bytearray(SIZE)
    for i, url in enumerate(urls):
        text(b, i * 513, 513, url)
    struct.pack_into('<i', b, 2568, threads)
    text(b, 2572, 513, referer)
    text(b, 3085, 1025, comment)
    text(b, 4110, 261, filename)
    b[4376] = status
    struct.pack_into('<iii', b, 4380, size, received, avg)
    struct.pack_into('<dd', b, 4392, created, filedate)
    struct.pack_into('<i', b, 4408, seconds)
    # Reserved bytes that readers ignore but a save must keep.
    for i in range(132):
        b[4412 + i] = (seed * 7 + i) & 0xFF
    struct.pack_into('<i', b, 4544, 80)
    short_text(b, 4548, 32, user)
    short_text(b, 4581, 64, password)
    for i, (active, start, end) in enumerate(blocks):
        struct.pack_into('<B3xii', b, 4648 + 12 * i, active, start, end)
    # Run-time words as an earlier process left them: pointer values, meaningless here.
    struct.pack_into('<II', b, 6188, 0x00C81234 + seed, 0x00C85678 + seed)
    for i in range(512):
        b[6204 + i] = (seed + i * 3) & 0xFF
    return bytes(b)


r1 = record(['http://example.com/a.zip', 'http://mirror.example.com/a.zip'], 3,
            'http://example.com/', '中文备注\r\n第二行', 'a.zip', 4, 10240, 4096, 100,
            45000.5, 44000.25, 40, 'user', 'pass',
            [(1, 1000, 3412), (1, 4413, 6825), (0, 6826, 10239)], 1)
r2 = record(['ftp://example.com/b.bin'], 1, '', '', '/data/下载/b.bin', 1, -1, 0, 0,
            45001.0, 45001.0, 0, '', '', [], 2)
r3 = record(['http://example.com/C.zip'], 2, '/', 'done', '/data/C.zip', 2, 512, 512, 512,
            45002.75, 45002.0, 1, 'anonymous', 'secret', [(0, 256, 255), (0, 512, 511)], 3)

with open('golden_tasks.job', 'wb') as f:
    f.write(r1 + r2 + r3)
