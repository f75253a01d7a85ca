#!/usr/bin/python3
"""Modbus TCP clients for the gateway's peer tests (pymodbus).

    gateway_client.py converse <port> <unit> <hr> <ir> <coil> <write hr> <write coil>
        reads 10 holding and 4 input registers and 9 coils, writes 4321 into
        one register and ON into one coil; prints one line of JSON.
    gateway_client.py load <port> <unit> <clients> <requests> <first hr>
        <clients> concurrent clients, <requests> reads each of registers
        <first hr> + 10 * client + (i % 10), 1 + i % 4 of them, where
        register r holds r - <first hr> + 1000; prints one line of JSON with
        the counts, the requests per second and the longest wait.
    gateway_client.py units <port> <reg> <value> <unit>...
        for each unit in turn: writes <value> + unit into <reg>, then reads
        it back; prints one line of JSON: per unit the write's outcome and
        the value read (or the exception).
Register numbers are as the console counts them (the wire carries r - 1).
"""
import json
import sys
import threading
import time

from pymodbus.client import ModbusTcpClient
from pymodbus.pdu import ExceptionResponse


def client(port):
    # No retries: every request goes out once and is answered once.
    c = ModbusTcpClient("127.0.0.1", port=port, timeout=8, retries=0, retry_on_empty=False)
    if not c.connect():
        raise SystemExit("cannot connect")
    return c


def converse(port, unit, hr, ir, coil, whr, wcoil):
    c = client(port)
    out = {}
    r = c.read_holding_registers(hr - 1, 10, slave=unit)
    out["hr"] = r.registers if not r.isError() else str(r)
    r = c.read_input_registers(ir - 1, 4, slave=unit)
    out["ir"] = r.registers if not r.isError() else str(r)
    r = c.read_coils(coil - 1, 9, slave=unit)
    out["coils"] = [int(b) for b in r.bits[:9]] if not r.isError() else str(r)
    r = c.write_register(whr - 1, 4321, slave=unit)
    out["write_hr"] = "ok" if not r.isError() else str(r)
    r = c.write_coil(wcoil - 1, True, slave=unit)
    out["write_coil"] = "ok" if not r.isError() else str(r)
    r = c.read_holding_registers(whr - 1, 1, slave=unit)
    out["reread"] = r.registers if not r.isError() else str(r)
    c.close()
    print(json.dumps(out), flush=True)


def load(port, unit, clients, requests, first):
    lock = threading.Lock()
    totals = {"ok": 0, "wrong": 0, "none": 0, "exceptions": {}, "longest_ms": 0.0}

    def run(n):
        c = client(port)
        for i in range(requests):
            reg = first + 10 * n + (i % 10)
            count = 1 + i % 4
            t0 = time.monotonic()
            try:
                r = c.read_holding_registers(reg - 1, count, slave=unit)
            except Exception:  # noqa: BLE001 - a lost reply is counted, not raised
                r = None
            waited = (time.monotonic() - t0) * 1000.0
            with lock:
                totals["longest_ms"] = max(totals["longest_ms"], waited)
                if r is None:
                    totals["none"] += 1
                elif isinstance(r, ExceptionResponse) or r.isError():
                    code = str(getattr(r, "exception_code", "?"))
                    totals["exceptions"][code] = totals["exceptions"].get(code, 0) + 1
                elif r.registers == [reg + k - first + 1000 for k in range(count)]:
                    totals["ok"] += 1
                else:
                    totals["wrong"] += 1
        c.close()

    t0 = time.monotonic()
    threads = [threading.Thread(target=run, args=(n,)) for n in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - t0
    totals["seconds"] = elapsed
    totals["per_second"] = clients * requests / elapsed if elapsed > 0 else 0
    print(json.dumps(totals), flush=True)


def units(port, reg, value, *unit_ids):
    c = client(port)
    out = {}
    for unit in unit_ids:
        w = c.write_register(reg - 1, value + unit, slave=unit)
        r = c.read_holding_registers(reg - 1, 1, slave=unit)
        out[str(unit)] = {
            "write": "ok" if not w.isError() else "exception %s" % getattr(w, "exception_code", "?"),
            "read": r.registers[0] if not r.isError() else "exception %s" % getattr(r, "exception_code", "?"),
        }
    c.close()
    print(json.dumps(out), flush=True)


def main():
    mode, args = sys.argv[1], [int(a) for a in sys.argv[2:]]
    if mode == "converse":
        converse(*args)
    elif mode == "load":
        load(*args)
    elif mode == "units":
        units(*args)
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()
