#!/usr/bin/python3
"""A data logger stand-in written with pymodbus, for the scan dialog's tests.

    logger_server.py <loopback address> <port> <serial number>

Unit 1 holds the serial number in the seven holding registers from wire
address 0xEDBE (two characters a register, high byte first). Prints READY
once serving and ends at the end of its standard input.
"""
import asyncio
import logging
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartAsyncTcpServer
from pymodbus.transaction import ModbusSocketFramer

SERIAL_ADDRESS = 0xEDBE


async def main():
    logging.basicConfig(level=logging.ERROR)
    address, port, serial = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode().ljust(14, b"\0")[:14]
    values = [0] * 65536
    for i in range(7):
        values[SERIAL_ADDRESS + i] = serial[2 * i] << 8 | serial[2 * i + 1]
    slave = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, values), zero_mode=True)
    context = ModbusServerContext(slaves={1: slave}, single=False)
    server = await StartAsyncTcpServer(context=context, framer=ModbusSocketFramer,
                                       address=(address, port), defer_start=True)
    asyncio.get_running_loop().create_task(server.serve_forever())
    await asyncio.sleep(0.3)
    print("READY", flush=True)
    loop = asyncio.get_running_loop()
    while await loop.run_in_executor(None, sys.stdin.readline):
        pass


if __name__ == "__main__":
    asyncio.run(main())
