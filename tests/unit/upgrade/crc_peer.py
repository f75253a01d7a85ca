#!/usr/bin/python3
"""Appends the CRC-16/MODBUS that crcmod computes to each hex line read on
standard input (low byte first) and prints the whole frame in hex."""
import sys

import crcmod.predefined

crc = crcmod.predefined.mkCrcFun("modbus")
for line in sys.stdin:
    body = bytes.fromhex(line.strip())
    value = crc(body)
    print((body + bytes([value & 0xFF, value >> 8])).hex().upper())
