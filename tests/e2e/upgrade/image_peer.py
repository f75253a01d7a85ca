#!/usr/bin/python3
"""Firmware images for the upgrade tests, written and read back by intelhex.

  image_peer.py make PATH PID PROC HW_MAJOR HW_MINOR SW_MAJOR SW_MINOR BAUD [SIZE]
      writes an Intel HEX image of SIZE bytes (2 KiB unless told) at 0x1000
      with its meta block and an erased stretch of a quarter of it from 3/8
      on (rows the second program form skips)
  image_peer.py makebin PATH PID PROC HW_MAJOR HW_MINOR SW_MAJOR SW_MINOR BAUD SIZE
      writes a binary image of SIZE bytes with its meta block at 0x100
      (program size 128)
  image_peer.py dump PATH
      prints the lowest address and the bytes up to the highest, as hex
"""
import random
import struct
import sys

from intelhex import IntelHex


def make(path, pid, proc, hw, sw, baud, size=0x800):
    start = 0x1000
    rnd = random.Random(7)
    data = bytearray(rnd.randrange(0, 0xFF) for _ in range(size))
    fields = struct.pack("<BBIBBBBBHIIBBBBH", 5, 1, pid, proc, hw[1], hw[0], sw[1], sw[0],
                         baud, start, start + size - 1, 0, 32, 0, 0xFF, 0xBEEF)
    block = b"PVCMETA" + fields + b"ATEMCVP"
    data[0x40:0x40 + len(block)] = block
    data[size * 3 // 8:size * 5 // 8] = b"\xFF" * (size // 4)
    ih = IntelHex()
    ih.frombytes(bytes(data), start)
    with open(path, "w") as f:
        ih.write_hex_file(f, write_start_addr=False, byte_count=32)


def makebin(path, pid, proc, hw, sw, baud, size):
    rnd = random.Random(11)
    data = bytearray(rnd.randrange(0, 0xFF) for _ in range(size))
    fields = struct.pack("<BBIBBBBBHIIBBBBH", 5, 1, pid, proc, hw[1], hw[0], sw[1], sw[0],
                         baud, 0x80000000, 0x80000000 + size - 1, 0, 128, 0, 0xFF, 0xBEEF)
    block = b"PVCMETA" + fields + b"ATEMCVP"
    data[0x100:0x100 + len(block)] = block
    with open(path, "wb") as f:
        f.write(bytes(data))


def dump(path):
    ih = IntelHex(path)
    lo, hi = ih.minaddr(), ih.maxaddr()
    print("%08X" % lo)
    print(bytes(ih.tobinarray(start=lo, end=hi)).hex().upper())


if sys.argv[1] == "make":
    a = [int(x, 0) for x in sys.argv[3:11]]
    make(sys.argv[2], a[0], a[1], (a[2], a[3]), (a[4], a[5]), a[6], *a[7:])
elif sys.argv[1] == "makebin":
    a = [int(x, 0) for x in sys.argv[3:11]]
    makebin(sys.argv[2], a[0], a[1], (a[2], a[3]), (a[4], a[5]), a[6], a[7])
else:
    dump(sys.argv[2])
