#!/usr/bin/python3
"""Writes the firmware test images and what loading each must give.

Usage: make_images.py OUTDIR

The HEX files come from intelhex and srec_cat, the expected rows from the
image memory as intelhex reads it back, the CRCs from crcmod's Modbus CRC.
OUTDIR/cases.json lists every case; valid ones also get NAME.rows, one line
per image row: number (or "-" for an erased row), address, data bytes.
"""
import json
import os
import random
import struct
import subprocess
import sys

import crcmod.predefined
from intelhex import IntelHex

START_MARKER = b"PVCMETA"
END_MARKER = b"ATEMCVP"
modbus_crc = crcmod.predefined.mkCrcFun("modbus")

BANNER = "||----------------------------------Load Hex File-------------------------------||"


def meta_block(start, stop, erase=0, prog=0, fill=0xFF, baud=57600, delay=150,
               ver=(1, 5), pid=0x12345678, proc=0x23, hw=(2, 30), sw=(3, 123), checksum=0xBEEF):
    fields = struct.pack("<BBIBBBBBHIIBBBBH", ver[1], ver[0], pid, proc, hw[1], hw[0], sw[1], sw[0],
                         baud, start, stop, erase, prog, delay, fill, checksum)
    assert len(fields) == 27
    return START_MARKER + fields + END_MARKER, dict(
        ver=ver, pid=pid, proc=proc, hw=hw, sw=sw, baud=baud, start=start, stop=stop,
        erase=erase, prog=prog, delay=delay, fill=fill, checksum=checksum)


def labels(m):
    def version(v):
        return "%d.%02d" % v
    pid = m["pid"] - (1 << 32) if m["pid"] >= 1 << 31 else m["pid"]
    return {
        "L_METAVERSION": version(m["ver"]), "L_PRODUCTID": str(pid), "L_PROCESSOR": str(m["proc"]),
        "L_HVERSION": version(m["hw"]), "L_SVERSION": version(m["sw"]), "L_BAUDRATE": str(m["baud"]),
        "L_STARTADDR": "0x%08X" % m["start"], "L_STOPADDR": "0x%08X" % m["stop"],
        "L_ERASESIZE": str(m["erase"]), "L_PROGRAMSIZE": str(m["prog"]), "Combo_Delay": str(m["delay"]),
        "L_FILLVALUE": "0x%02X" % m["fill"], "L_CHECKSUM": "0x%04X" % m["checksum"],
    }


def meta_log(m):
    t = labels(m)
    names = [("MetaBlock Version: ", "L_METAVERSION"), ("Product ID: ", "L_PRODUCTID"),
             ("Processor: ", "L_PROCESSOR"), ("Hardware Version: ", "L_HVERSION"),
             ("Software Version: ", "L_SVERSION"), ("Start Address: ", "L_STARTADDR"),
             ("Stop Address: ", "L_STOPADDR"), ("Erase Size: ", "L_ERASESIZE"),
             ("Fill Value: ", "L_FILLVALUE"), ("Checksum: ", "L_CHECKSUM"), ("Baud Rate: ", "L_BAUDRATE"),
             ("Program Size: ", "L_PROGRAMSIZE"), ("Delay: ", "Combo_Delay")]
    return [BANNER] + [caption + t[key] for caption, key in names]


def firmware(size, seed):
    """Code-like bytes: no 0xFF, so erased rows appear only where a case puts them."""
    rnd = random.Random(seed)
    return bytearray(rnd.randrange(0, 0xFF) for _ in range(size))


def place(data, offset, block):
    data[offset:offset + len(block)] = block
    return data


def write_hex(path, ih, byte_count=16, crlf=False):
    with open(path, "w", newline="") as f:
        ih.write_hex_file(f, write_start_addr=False, eolstyle="CRLF" if crlf else "native",
                          byte_count=byte_count)


def srec(args):
    subprocess.run(["srec_cat"] + args, check=True, stdout=subprocess.DEVNULL)


def read_lines(path):
    with open(path, "rb") as f:
        return f.read().split(b"\n")


def record(count_addr_type_data):
    body = bytes(count_addr_type_data)
    return ":" + (body + bytes([(-sum(body)) & 0xFF])).hex().upper()


def hex_rows(memory, start, last, unit, fill, prog, erase):
    """Rows of a HEX image: memory maps buffer offsets (bytes from the start
    address) to bytes, last is the last address (address units) in use."""
    row = prog if prog >= 64 else 32
    step = row // unit
    count = (last - start) // step + 1
    buf = bytes(memory.get(i, fill) for i in range(count * row))
    need = max(max(erase, 128) - 1, row)
    rows = []
    for r in range(count):
        off = r * row
        span = buf[off:off + need]
        erased = len(span) == need and all(b == 0xFF for b in span)
        rows.append((not erased, start + r * step, buf[off:off + row]))
    return rows


def expect_rows(rows):
    numbered = [d for n, _, d in rows if n]
    whole = b"".join(d for _, _, d in rows)
    length10 = len(whole)
    length20 = sum(len(d) for d in numbered)
    crc10 = modbus_crc(whole)
    crc20 = modbus_crc(b"".join(numbered))
    return dict(length10=length10, crc10=crc10, length20=length20, crc20=crc20)


def rows_text(rows):
    out = []
    for i, (numbered, address, data) in enumerate(rows, 1):
        out.append("%s %08X %s" % (str(i) if numbered else "-", address, data.hex().upper()))
    return "\n".join(out) + "\n"


class Cases:
    def __init__(self, outdir):
        self.outdir = outdir
        self.cases = []

    def path(self, name):
        return os.path.join(self.outdir, name)

    def valid(self, name, kind, rows, meta, extra_log=(), event_tail=None):
        with open(self.path(name + ".rows"), "w") as f:
            f.write(rows_text(rows))
        e = expect_rows(rows)
        if kind == "hex":
            log = list(extra_log) + [
                "Hex Length: %d(0x10) / %d(0x20)" % (e["length10"], e["length20"]),
                "Hex SUM CRC: 0x%04X(0x10) / 0x%04X(0x20)" % (e["crc10"], e["crc20"])]
        else:
            log = ["Hex Length: %d(0x20)" % e["length20"], "Hex SUM CRC: 0x%04X(0x20)" % e["crc20"]]
        case = dict(name=name, file=name + "." + kind, kind=kind, result=0, rows=name + ".rows",
                    labels=labels(meta), upgrade_log=log, messages=[], meta_log=meta_log(meta), **e)
        if event_tail is not None:
            case["event_tail"] = event_tail
        self.cases.append(case)

    def refused(self, name, kind, messages=(), upgrade_log=(), red=None):
        self.cases.append(dict(name=name, file=name + "." + kind, kind=kind, result=1,
                               messages=list(messages), upgrade_log=list(upgrade_log),
                               red=list(red) if red is not None else []))

    def save(self):
        with open(self.path("cases.json"), "w") as f:
            json.dump(self.cases, f, indent=1)


def memory_of(path, start):
    ih = IntelHex(path)
    return {a - start: ih[a] for a in ih.addresses() if a >= start}


def line_of(path, prefix):
    for i, line in enumerate(read_lines(path), 1):
        if line.startswith(prefix):
            return i
    raise LookupError(prefix)


def make_hex_cases(c):
    # 1,000 bytes in 16-byte records from address 0; the stop address lies
    # far above, so the rows end at the last record: 32 rows, the last 24
    # bytes fill.
    block, m = meta_block(start=0, stop=0x10000, fill=0xA5, prog=32)
    data = place(firmware(1000, 1), 0x100 - 3, block)
    ih = IntelHex()
    ih.frombytes(bytes(data), 0)
    for crlf in (False, True):
        name = "hex_small_crlf" if crlf else "hex_small_lf"
        write_hex(c.path(name + ".hex"), ih, 16, crlf)
        rows = hex_rows(memory_of(c.path(name + ".hex"), 0), 0, 999, 1, 0xA5, 32, 0)
        assert len(rows) == 32
        c.valid(name, "hex", rows, m)

    # 8 KiB at 0x2000 in 32-byte records with an erased stretch: rows in it
    # lose their number; the last rows, whose 127-byte span would reach past
    # the end, keep theirs although all 0xFF.
    block, m = meta_block(start=0x2000, stop=0x4000, erase=0)
    data = place(firmware(8192, 2), 0x40, block)
    data[0x400:0xA00] = b"\xFF" * 0x600
    data[0x1FA0:] = b"\xFF" * 0x60
    ih = IntelHex()
    ih.frombytes(bytes(data), 0x2000)
    write_hex(c.path("hex_erased.hex"), ih, 32)
    rows = hex_rows(memory_of(c.path("hex_erased.hex"), 0x2000), 0x2000, 0x3FFF, 1, 0xFF, 0, 0)
    assert rows[-1][0] is True and sum(1 for n, _, _ in rows if not n) == 45
    c.valid("hex_erased", "hex", rows, m)

    # 96 KiB at 0x08000000 with extended linear records (srec_cat), program
    # size 128: the stop address cuts the last 16 KiB away.
    base = 0x08000000
    block, m = meta_block(start=base, stop=base + 0x14000, prog=128, erase=200, proc=200)
    data = place(firmware(96 * 1024, 3), 0x1F0, block)
    data[0x8000:0x9000] = b"\xFF" * 0x1000
    with open(c.path("lin.bin"), "wb") as f:
        f.write(data)
    srec([c.path("lin.bin"), "-binary", "-offset", hex(base), "-o", c.path("hex_linear.hex"), "-intel",
          "-address-length=4", "-output_block_size=32"])
    os.remove(c.path("lin.bin"))
    mem = memory_of(c.path("hex_linear.hex"), base)
    mem = {k: v for k, v in mem.items() if k < 0x14000}
    rows = hex_rows(mem, base, base + 0x13FFF, 1, 0xFF, 128, 200)
    c.valid("hex_linear", "hex", rows, m)

    # Two regions with a gap, extended segment records (srec_cat), fill 0x00.
    block, m = meta_block(start=0x8000, stop=0x30000, fill=0x00)
    lo = place(firmware(0x3000, 4), 0x800, block)
    hi = firmware(0x2000, 5)
    with open(c.path("seg_lo.bin"), "wb") as f:
        f.write(lo)
    with open(c.path("seg_hi.bin"), "wb") as f:
        f.write(hi)
    srec([c.path("seg_lo.bin"), "-binary", "-offset", "0x8000", c.path("seg_hi.bin"), "-binary", "-offset",
          "0x1C000", "-o", c.path("hex_segment.hex"), "-intel", "-address-length=3", "-output_block_size=16"])
    os.remove(c.path("seg_lo.bin"))
    os.remove(c.path("seg_hi.bin"))
    assert any(l.startswith(b":02000002") for l in read_lines(c.path("hex_segment.hex")))
    rows = hex_rows(memory_of(c.path("hex_segment.hex"), 0x8000), 0x8000, 0x1DFFF, 1, 0x00, 0, 0)
    c.valid("hex_segment", "hex", rows, m)

    # Addresses counting 16-bit words: 16 bytes per 8 addresses, so 32-byte
    # rows step by 16. Written by hand, as no tool here makes this layout.
    block, m = meta_block(start=0x1000, stop=0x2000)
    data = place(firmware(0x800, 6), 0x90, block)
    lines = [record([2, 0, 0, 4, 0, 0])]
    for off in range(0, len(data), 16):
        a = 0x1000 + off // 2
        lines.append(record([16, a >> 8, a & 0xFF, 0] + list(data[off:off + 16])))
    lines.append(":00000001FF")
    with open(c.path("hex_words.hex"), "w") as f:
        f.write("\n".join(lines) + "\n")
    rows = hex_rows(dict(enumerate(data)), 0x1000, 0x1000 + 0x3FF, 2, 0xFF, 0, 0)
    assert rows[1][1] - rows[0][1] == 16
    c.valid("hex_words", "hex", rows, m)

    # A later record overwrites an earlier one; record types 03 and 05 are
    # ignored silently, an unknown type with a line; records after the
    # end-of-file record are not read (that one would not even pass).
    block, m = meta_block(start=0, stop=0x800)
    data = place(firmware(0x400, 7), 0x60, block)
    lines = [record([4, 0, 0, 3, 0, 0, 0x12, 0x34])]
    for off in range(0, len(data), 16):
        lines.append(record([16, off >> 8, off & 0xFF, 0] + list(data[off:off + 16])))
    patch = bytes(range(0x30, 0x40))
    lines.append(record([16, 0x02, 0x00, 0] + list(patch)))
    unknown_line = len(lines) + 1
    lines.append(record([2, 0, 0, 6, 0xAB, 0xCD]))
    lines.append(record([4, 0, 0, 5, 0, 0, 0x10, 0x00]))
    lines.append(":00000001FF")
    lines.append(":10000000000000000000000000000000000000FF")
    with open(c.path("hex_overwrite.hex"), "w") as f:
        f.write("\n".join(lines) + "\n")
    data[0x200:0x210] = patch
    rows = hex_rows(dict(enumerate(data)), 0, 0x3FF, 1, 0xFF, 0, 0)
    c.valid("hex_overwrite", "hex", rows, m, extra_log=["Record type 06 ignored (line %d)" % unknown_line])

    # ---- refused HEX images ----
    good = c.path("hex_small_lf.hex")
    good_lines = read_lines(good)

    def variant(name, lines):
        with open(c.path(name + ".hex"), "wb") as f:
            f.write(b"\n".join(lines))

    # Ends before its end-of-file record.
    cut = good_lines[:40]
    variant("hex_truncated", cut)
    c.refused("hex_truncated", "hex", red=[
        "Error - Load Hex File: the file ends before its end-of-file record (line 40)"])

    # A wrong record checksum on line 12.
    bad = list(good_lines)
    rec = bad[11].decode()
    bad[11] = (rec[:-2] + "%02X" % ((int(rec[-2:], 16) + 1) & 0xFF)).encode()
    variant("hex_badsum", bad)
    c.refused("hex_badsum", "hex", upgrade_log=["CheckSUM Error: %s (line 12)" % rec[3:7]])

    # A character that is not hexadecimal in the data of line 7.
    bad = list(good_lines)
    rec = bad[6].decode()
    bad[6] = (rec[:15] + "G" + rec[16:]).encode()
    variant("hex_nonhex", bad)
    c.refused("hex_nonhex", "hex", upgrade_log=["CheckSUM Error: %s (line 7)" % rec[3:7]])

    # 48-byte records with 32-byte rows; 255-byte records with 255-byte rows.
    block, m = meta_block(start=0, stop=0x10000)
    data = place(firmware(2000, 8), 0x200, block)
    ih = IntelHex()
    ih.frombytes(bytes(data), 0)
    write_hex(c.path("hex_longrow.hex"), ih, 48)
    c.refused("hex_longrow", "hex", red=["Error - Load Hex File: record of 48 bytes, more than 32 (line %d)"
                                         % line_of(c.path("hex_longrow.hex"), b":30")])
    block, m = meta_block(start=0, stop=0x10000, prog=255)
    data = place(firmware(2000, 9), 0x200, block)
    ih = IntelHex()
    ih.frombytes(bytes(data), 0)
    write_hex(c.path("hex_record255.hex"), ih, 255)
    c.refused("hex_record255", "hex", red=["Error - Load Hex File: record of 255 bytes, more than 128 (line %d)"
                                           % line_of(c.path("hex_record255.hex"), b":FF")])

    # No meta block at all; one that lies wholly inside one 64-byte record.
    ih = IntelHex()
    ih.frombytes(bytes(firmware(2000, 10)), 0)
    write_hex(c.path("hex_nometa.hex"), ih, 16)
    c.refused("hex_nometa", "hex", messages=["No Meta Block"])
    block, m = meta_block(start=0, stop=0x10000)
    data = place(firmware(2000, 11), 0x40 * 5 + 8, block)
    ih = IntelHex()
    ih.frombytes(bytes(data), 0)
    write_hex(c.path("hex_meta_in_one_record.hex"), ih, 64)
    c.refused("hex_meta_in_one_record", "hex", messages=["No Meta Block"])

    def meta_variant(name, message, **kw):
        block, m = meta_block(**kw)
        data = place(firmware(0x1000, 12), 0x300, block)
        ih = IntelHex()
        ih.frombytes(bytes(data), 0)
        if name == "hex_span":
            ih.frombytes(bytes(firmware(16, 13)), 0x1FFFFF0)
        write_hex(c.path(name + ".hex"), ih, 16)
        c.refused(name, "hex", messages=[message])

    meta_variant("hex_baud0", "Meta Block: Baud Rate 0", start=0, stop=0x10000, baud=0)
    meta_variant("hex_start_above_stop", "Meta Block: Start Address above Stop Address", start=0x20000, stop=0x10000)
    meta_variant("hex_progsize40", "Meta Block: Program Size 40 not supported (32 or less, or 64 and more)",
                 start=0, stop=0x10000, prog=40)
    meta_variant("hex_span", "Image larger than 16 MiB", start=0, stop=0x2000000)
    meta_variant("hex_norows", "Hex File: no data between Start Address and Stop Address",
                 start=0x100000, stop=0x200000)

    # Every 16-byte record stands 32 addresses after the last: no record
    # reaches the next one, so the address unit cannot be found.
    block, m = meta_block(start=0, stop=0x10000)
    data = place(firmware(0x400, 14), 0x100, block)
    lines = []
    for i, off in enumerate(range(0, len(data), 16)):
        a = i * 32
        lines.append(record([16, a >> 8, a & 0xFF, 0] + list(data[off:off + 16])))
    lines.append(":00000001FF")
    with open(c.path("hex_nounit.hex"), "w") as f:
        f.write("\n".join(lines) + "\n")
    c.refused("hex_nounit", "hex", messages=["Hex File: address unit not found"])


def make_bin_cases(c):
    def write(name, data):
        with open(c.path(name + ".bin"), "wb") as f:
            f.write(data)

    def bin_rows(data, start):
        padded = bytes(data) + b"\xFF" * (-len(data) % 128)
        return [(True, start + i, padded[i:i + 128]) for i in range(0, len(padded), 128)]

    def crc_lines(rows):
        out, run = [], b""
        for _, _, d in rows:
            run += d
            out.append("%04X" % modbus_crc(run))
        return out

    # 1,000 bytes: 8 rows, the last 24 bytes of row 8 are FF; the meta block
    # lies within row 3.
    block, m = meta_block(start=0x00010000, stop=0x0001FFFF, prog=128)
    data = place(firmware(1000, 20), 300, block)
    write("bin_1000", data)
    rows = bin_rows(data, 0x10000)
    assert len(rows) == 8 and rows[7][2][-24:] == b"\xFF" * 24
    fields_at = 300 + 7
    before = [("%02X" % data[i]) for i in range(fields_at + 26, fields_at - 2, -1)]
    c.valid("bin_1000", "bin", rows, m, event_tail=crc_lines(rows))
    c.cases[-1]["event_head"] = before

    # 64 KiB, a multiple of 128 (no padding row), meta block straddling rows.
    block, m = meta_block(start=0x4000, stop=0x13FFF, prog=128, proc=255)
    data = place(firmware(65536, 21), 128 * 5 - 20, block)
    write("bin_64k", data)
    rows = bin_rows(data, 0x4000)
    assert len(rows) == 512
    c.valid("bin_64k", "bin", rows, m, event_tail=crc_lines(rows)[-3:])

    # The same image as srec_cat writes it from a HEX file.
    ih = IntelHex()
    ih.frombytes(bytes(data), 0)
    write_hex(c.path("tmp.hex"), ih, 32)
    srec([c.path("tmp.hex"), "-intel", "-o", c.path("bin_srec.bin"), "-binary"])
    os.remove(c.path("tmp.hex"))
    c.valid("bin_srec", "bin", rows, m, event_tail=crc_lines(rows)[-3:])

    # Refused: empty, no meta block, meta block wholly within the first
    # row, baud rate 0, start above stop, program size 64, rows past the
    # top of the address space.
    write("bin_empty", b"")
    c.refused("bin_empty", "bin", messages=["No Meta Block"])
    write("bin_nometa", firmware(4000, 22))
    c.refused("bin_nometa", "bin", messages=["No Meta Block"])
    block, m = meta_block(start=0, stop=0xFFFF, prog=128)
    write("bin_meta_in_row1", place(firmware(4000, 23), 10, block))
    c.refused("bin_meta_in_row1", "bin", messages=["No Meta Block"])
    for name, message, kw in [
            ("bin_baud0", "Meta Block: Baud Rate 0", dict(start=0, stop=0xFFFF, prog=128, baud=0)),
            ("bin_start_above_stop", "Meta Block: Start Address above Stop Address",
             dict(start=0x10000, stop=0xFFFF, prog=128)),
            ("bin_progsize64", "Meta Block: Program Size 64 not supported (128 only)",
             dict(start=0, stop=0xFFFF, prog=64)),
            ("bin_wraps", "Image reaches past address 0xFFFFFFFF",
             dict(start=0xFFFFFC00, stop=0xFFFFFFFF, prog=128))]:
        block, m = meta_block(**kw)
        write(name, place(firmware(4000, 24), 500, block))
        c.refused(name, "bin", messages=[message])


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    c = Cases(outdir)
    make_hex_cases(c)
    make_bin_cases(c)
    c.save()


if __name__ == "__main__":
    main()
