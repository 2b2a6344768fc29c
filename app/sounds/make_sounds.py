#!/usr/bin/env python3
"""Writes the program's sounds (16-bit mono WAV): the add chime, the finish tune, the click."""
import math
import struct
import wave


def tone(notes, name, rate=22050, volume=0.35):
    frames = []
    for frequency, ms in notes:
        count = int(rate * ms / 1000)
        for i in range(count):
            envelope = min(1.0, i / (rate * 0.004), (count - i) / (rate * 0.012))
            value = volume * envelope * math.sin(2 * math.pi * frequency * i / rate) if frequency else 0.0
            frames.append(struct.pack('<h', int(value * 32767)))
    with wave.open(name, 'wb') as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(b''.join(frames))


tone([(660, 70), (990, 110)], 'Add.wav')
tone([(880, 120), (0, 30), (660, 120), (0, 30), (523, 220)], 'Stop.wav')
tone([(1800, 8)], 'Click.wav', volume=0.25)
