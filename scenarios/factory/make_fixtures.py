#!/usr/bin/env python3
"""Makes the fixtures of scenarios/factory.toml (run it from anywhere; it writes beside itself).

chirp.wav      what the codec records: 2 s of a rising tone (200 Hz to 3 kHz), 8000 Hz mono
               16-bit, the codec's own format, so that its samples reach the board unchanged.
ramp-lcd.png   what the LCD shows for the camera's `ramp` pattern at 320x240: dot (x, y) is
               frame byte (x + 8, y) reduced to the LCD's four grey levels (bytes 0-31 level 3,
               32-63 level 2, 64-127 level 1, 128-255 level 0), written level 0 white (255),
               1 as 170, 2 as 85, 3 black (0).
"""
import math
import os
import struct
import wave
import zlib

here = os.path.dirname(os.path.abspath(__file__))


def chirp(path, rate=8000, seconds=2.0, f0=200.0, f1=3000.0, amplitude=10000):
    n = int(rate * seconds)
    k = (f1 - f0) / seconds
    frames = bytearray()
    for i in range(n):
        t = i / rate
        v = int(round(amplitude * math.sin(2 * math.pi * (f0 * t + k * t * t / 2))))
        frames += struct.pack('<h', v)
    with wave.open(path, 'wb') as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def level(byte):
    return 3 if byte < 32 else 2 if byte < 64 else 1 if byte < 128 else 0


def ramp_lcd(path, width=320, height=240):
    rows = []
    for y in range(128):
        row = bytearray([0])  # PNG filter: none
        for x in range(128):
            byte = (x + 8) * 255 // (width - 1) if y < height else 255
            row.append(255 - 85 * level(byte))
        rows.append(bytes(row))

    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data +
                struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff))

    png = b'\x89PNG\r\n\x1a\n'
    png += chunk(b'IHDR', struct.pack('>IIBBBBB', 128, 128, 8, 0, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(b''.join(rows), 9))
    png += chunk(b'IEND', b'')
    with open(path, 'wb') as f:
        f.write(png)


chirp(os.path.join(here, 'chirp.wav'))
ramp_lcd(os.path.join(here, 'ramp-lcd.png'))
