"""A pymodbus client that runs a list of requests against a Modbus slave and
prints one JSON line per request, for the simulator's peer tests.

usage: modbus_peer.py (--serial PATH --baud N | --tcp PORT | --rtutcp PORT) --slave ID OP...
(--rtutcp: RTU frames on a plain TCP stream, as the Bluetooth bridge takes them)
OP is NAME:REGISTER[:ARG] with the register 1-based as the console counts:
  coils:REG:N  holding:REG:N  input:REG:N  discrete:REG:N
  writecoil:REG:0|1  writereg:REG:VALUE
Each line is {"op": OP, "values": [...]} or {"op": OP, "exception": CODE}
or {"op": OP, "error": TEXT}.
"""

import argparse
import json
import sys

from pymodbus.client import ModbusSerialClient, ModbusTcpClient
from pymodbus.pdu import ExceptionResponse
from pymodbus.transaction import ModbusRtuFramer


def run(client, slave, op):
    name, reg, arg = (op.split(":") + ["1"])[:3]
    address, arg = int(reg) - 1, int(arg)
    calls = {
        "coils": lambda: client.read_coils(address, arg, slave=slave),
        "discrete": lambda: client.read_discrete_inputs(address, arg, slave=slave),
        "holding": lambda: client.read_holding_registers(address, arg, slave=slave),
        "input": lambda: client.read_input_registers(address, arg, slave=slave),
        "writecoil": lambda: client.write_coil(address, bool(arg), slave=slave),
        "writereg": lambda: client.write_register(address, arg, slave=slave),
    }
    reply = calls[name]()
    if isinstance(reply, ExceptionResponse):
        return {"op": op, "exception": reply.exception_code}
    if reply.isError():
        return {"op": op, "error": str(reply)}
    if name in ("coils", "discrete"):
        return {"op": op, "values": [int(b) for b in reply.bits[:arg]]}
    if name in ("holding", "input"):
        return {"op": op, "values": list(reply.registers)}
    if name == "writecoil":
        return {"op": op, "values": [int(reply.value)], "address": reply.address + 1}
    return {"op": op, "values": [reply.value], "address": reply.address + 1}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--serial")
    p.add_argument("--baud", type=int, default=9600)
    p.add_argument("--tcp", type=int)
    p.add_argument("--rtutcp", type=int)
    p.add_argument("--slave", type=int, default=1)
    p.add_argument("ops", nargs="+")
    a = p.parse_args()
    if a.serial:
        client = ModbusSerialClient(port=a.serial, baudrate=a.baud, parity="N", stopbits=1, bytesize=8, timeout=1)
    elif a.rtutcp:
        client = ModbusTcpClient("127.0.0.1", port=a.rtutcp, framer=ModbusRtuFramer, timeout=1)
    else:
        client = ModbusTcpClient("127.0.0.1", port=a.tcp, timeout=1)
    if not client.connect():
        print(json.dumps({"error": "cannot connect"}))
        return 1
    try:
        for op in a.ops:
            print(json.dumps(run(client, a.slave, op)), flush=True)
    finally:
        client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
