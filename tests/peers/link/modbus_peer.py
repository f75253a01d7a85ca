#!/usr/bin/python3
"""An independent Modbus slave for the link's peer tests (pymodbus).

    modbus_peer.py rtu <serial path> <unit>
    modbus_peer.py tcp <port> <unit>

Holding registers, input registers and coils are preset from wire address
33551 on (register 33552 as the console counts). Prints READY once serving.
Reads commands on standard input, one per line:
    dump hr|ir|co <wire address> <count>   -> one line of JSON values
    set hr|ir|co <wire address> <value>... -> ok
and ends at the end of its input.
"""
import asyncio
import json
import logging
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartAsyncSerialServer, StartAsyncTcpServer
from pymodbus.transaction import ModbusRtuFramer, ModbusSocketFramer

BASE = 33551
HOLDING = [2645, 20, 2530, 1955, 20, 2070, 2760, 60000, 2760, 1840, 60000, 1840]
INPUT = [2301, 2299, 5002, 1234]
COILS = [1, 0, 1, 1, 0, 0, 0, 1, 1]


def block(preset):
    values = [0] * 65536
    values[BASE:BASE + len(preset)] = preset
    return ModbusSequentialDataBlock(0, values)


async def commands(context, unit):
    loop = asyncio.get_running_loop()
    store = {"hr": 3, "ir": 4, "co": 1}
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            break
        parts = line.split()
        if len(parts) == 4 and parts[0] == "dump" and parts[1] in store:
            values = context[unit].getValues(store[parts[1]], int(parts[2]), int(parts[3]))
            print(json.dumps([int(v) for v in values]), flush=True)
        elif len(parts) >= 4 and parts[0] == "set" and parts[1] in store:
            context[unit].setValues(store[parts[1]], int(parts[2]), [int(v, 0) for v in parts[3:]])
            print("ok", flush=True)
        else:
            print("error", flush=True)
    sys.exit(0)


async def main():
    logging.basicConfig(level=logging.ERROR)
    kind, where, unit = sys.argv[1], sys.argv[2], int(sys.argv[3])
    slave = ModbusSlaveContext(hr=block(HOLDING), ir=block(INPUT), co=block(COILS),
                               di=block([]), zero_mode=True)
    context = ModbusServerContext(slaves={unit: slave}, single=False)
    if kind == "rtu":
        server = await StartAsyncSerialServer(context=context, framer=ModbusRtuFramer, port=where,
                                              baudrate=9600, defer_start=True)
        await server.start()
    else:
        server = await StartAsyncTcpServer(context=context, framer=ModbusSocketFramer,
                                           address=("127.0.0.1", int(where)), defer_start=True)
    asyncio.get_running_loop().create_task(server.serve_forever())
    await asyncio.sleep(0.3)
    print("READY", flush=True)
    await commands(context, unit)


if __name__ == "__main__":
    asyncio.run(main())
