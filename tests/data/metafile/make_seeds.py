#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes small WMF and EMF fuzz seeds that use many record kinds, after the published layouts.
import struct


def wmf_record(function, *words):
    return struct.pack('<IH', 3 + len(words), function) + struct.pack('<%dh' % len(words), *words)


def wmf_raw(function, data):
    if len(data) % 2:
        data += b'\0'
    return struct.pack('<IH', 3 + len(data) // 2, function) + data


def placeable(records, objects=8):
    head = struct.pack('<IHhhhhHI', 0x9AC6CDD7, 0, 0, 0, 1000, 1000, 1000, 0)
    checksum = 0
    for i in range(0, 20, 2):
        checksum ^= struct.unpack('<H', head[i:i + 2])[0]
    body = b''.join(records) + struct.pack('<IH', 3, 0)
    header = struct.pack('<HHHIHIH', 1, 9, 0x300, 9 + len(body) // 2, objects, 0, 0)
    return head + struct.pack('<H', checksum) + header + body


dib = struct.pack('<IiiHHIIiiII', 40, 2, 2, 1, 24, 0, 16, 0, 0, 0, 0) + bytes(
    [255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 0])
font = struct.pack('<hhhhh8B', -200, 0, 0, 0, 700, 1, 1, 0, 0, 0, 0, 0, 0x22) + b'Arial\0'
wmf = [
    wmf_record(0x020B, 0, 0), wmf_record(0x020C, 1000, 1000), wmf_record(0x0103, 8),
    wmf_record(0x02FA, 1, 20, 0, 0x00FF, 0), wmf_record(0x02FC, 2, 0x0000, 0x00FF, 4),
    wmf_raw(0x02FB, font), wmf_record(0x012D, 0), wmf_record(0x012D, 1), wmf_record(0x012D, 2),
    wmf_record(0x001E), wmf_record(0x0416, 900, 900, 100, 100), wmf_record(0x041B, 800, 800, 50, 50),
    wmf_record(0x0817, 0, 500, 500, 1000, 1000, 1000, 0, 0), wmf_record(0x081A, 0, 500, 500, 1000, 600, 600, 0, 0),
    wmf_record(0x0538, 2, 3, 3, 0, 0, 100, 0, 0, 100, 500, 500, 600, 500, 500, 600),
    wmf_record(0x0127, -1), wmf_record(0x0102, 2), wmf_record(0x0201, 0x00FF, 0),
    wmf_raw(0x0A32, struct.pack('<hhhH4h', 300, 100, 2, 6, 100, 300, 400, 500) + b'Ab' + struct.pack('<2h', 80, 80)),
    wmf_raw(0x0521, struct.pack('<H', 3) + b'xyz\0' + struct.pack('<hh', 700, 100)),
    wmf_raw(0x06FF, struct.pack('<hhihhhhhhh', 0, 6, 0, 0, 1, 0, 0, 0, 500, 500) + struct.pack('<HhhhhH', 2, 0, 500, 0, 500, 2)),
    wmf_record(0x012C, 3), wmf_record(0x061C, 100, 100, 900, 900, 200, 200), wmf_record(0x012C, 40),
    wmf_raw(0x0F43, struct.pack('<IH8h', 0x00CC0020, 0, 2, 2, 0, 0, 300, 300, 600, 600) + dib),
    wmf_record(0x061D, 0x0021, 0x00F0, 100, 100, 0, 0),
]
open('seed-records.wmf', 'wb').write(placeable(wmf))


def emf_record(kind, *fields):
    return struct.pack('<II', kind, 8 + 4 * len(fields)) + struct.pack('<%dI' % len(fields), *[f & 0xFFFFFFFF for f in fields])


def emf_raw(kind, data):
    data += b'\0' * (-len(data) % 4)
    return struct.pack('<II', kind, 8 + len(data)) + data


def emf(records):
    body = b''.join(records) + struct.pack('<5I', 14, 20, 0, 16, 20)
    header = struct.pack('<II4i4iIIIIHHIIIiiii', 1, 88, 0, 0, 95, 95, 0, 0, 2540, 2540, 0x464D4520,
                         0x10000, 88 + len(body), len(records) + 2, 16, 0, 0, 0, 0, 960, 960, 254, 254)
    return header + body


logfont = struct.pack('<5i8B', -20, 0, 450, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0) + 'DejaVu Sans'.encode('utf-16-le') + b'\0' * 42
text = 'Hé'.encode('utf-16-le')
exttext = struct.pack('<4iIff', 0, 0, 0, 0, 1, 1, 1) + struct.pack('<iiIIIiiiiI', 10, 50, 2, 76, 6, 0, 40, 60, 70, 80) + text + struct.pack('<2i', 9, 9)
stretchdib = struct.pack('<4i', 0, 0, 0, 0) + struct.pack('<6i8I', 60, 60, 0, 0, 2, 2, 80, 40, 120, 16, 0, 0x00CC0020, 30, 30) + dib
records = [
    emf_record(17, 8), emf_record(9, 100, 100), emf_record(11, 96, 96),
    emf_record(38, 1, 1, 3, 0, 0xFF), emf_record(39, 2, 2, 0xFF00, 5), emf_raw(82, struct.pack('<I', 3) + logfont),
    emf_record(37, 1), emf_record(37, 2), emf_record(37, 3), emf_record(33),
    emf_raw(35, struct.pack('<6f', 0.9, 0.2, -0.2, 0.9, 5, 0)), emf_record(30, 5, 5, 90, 90),
    emf_record(59), emf_record(27, 10, 10), emf_raw(88, struct.pack('<4iI', 0, 0, 0, 0, 3) + struct.pack('<6h', 40, 0, 60, 90, 90, 20)),
    emf_record(61), emf_record(60), emf_record(63, 0, 0, 0, 0), emf_record(34, -1),
    emf_record(47, 10, 10, 60, 60, 60, 35, 35, 10), emf_record(46, 40, 40, 90, 90, 90, 65, 65, 40),
    emf_record(41, 50, 50, 20, 0, 0), emf_record(19, 2),
    emf_raw(91, struct.pack('<4iII2I', 0, 0, 0, 0, 2, 6, 3, 3) + struct.pack('<12h', 0, 0, 30, 0, 0, 30, 60, 60, 90, 60, 60, 90)),
    emf_record(18, 2), emf_record(25, 0xFFFF00), emf_raw(84, exttext),
    emf_record(75, 48, 5, 32, 1, 1, 16, 0, 0, 50, 50, 0, 0, 50, 50), emf_raw(81, stretchdib),
    emf_record(75, 0, 5), emf_record(95, 4, 0, 0, 0, 0, 0x12207, 4, 0, 0x808080, 0, 2, 3, 1),
    emf_record(37, 4), emf_record(54, 90, 10), emf_record(37, 0x80000005), emf_record(42, 70, 70, 95, 95),
]
open('seed-records.emf', 'wb').write(emf(records))
