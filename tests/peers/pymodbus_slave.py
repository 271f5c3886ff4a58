#!/usr/bin/python3
"""A Modbus RTU slave built on pymodbus 3 (Debian's python3-pymodbus), a peer
the tool's tests did not write: station 1 at 9600 baud 8N1 on the serial
device named first, holding registers from 0x0309 with the values given.

    pymodbus_slave.py DEVICE [--registers N] [HHHH ...]

The same command line and output as the libmodbus slave: "ready" once it
listens; on SIGTERM or SIGINT "registers" and the values it then holds.
Exits 77 when pymodbus cannot be imported, so the tests can skip.
"""
import argparse
import asyncio
import logging
import signal
import sys

try:
    from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                    ModbusSlaveContext)
    from pymodbus.server import StartAsyncSerialServer
    from pymodbus.transaction import ModbusRtuFramer
except ImportError as error:
    print(f"pymodbus_slave.py: pymodbus 3 is not installed ({error})", file=sys.stderr)
    sys.exit(77)

STATION = 1
FIRST_REGISTER = 0x0309
BLOCK_REGISTERS = 12


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("device")
    parser.add_argument("--registers", type=int, default=BLOCK_REGISTERS,
                        choices=range(1, BLOCK_REGISTERS + 1))
    parser.add_argument("values", nargs="*", type=lambda text: int(text, 16))
    args = parser.parse_intermixed_args()
    if len(args.values) > args.registers or any(not 0 <= v <= 0xFFFF for v in args.values):
        parser.error("one value 0000..FFFF for each mapped register at most")
    return args


async def serve(args):
    values = args.values + [0] * (args.registers - len(args.values))
    registers = ModbusSequentialDataBlock(FIRST_REGISTER, values)
    # zero_mode: register 0x0309 on the wire is 0x0309 in the block (pymodbus
    # otherwise adds one, the 1-based numbering of its documentation).
    slave = ModbusSlaveContext(hr=registers, zero_mode=True)
    context = ModbusServerContext(slaves={STATION: slave}, single=False)
    server = await StartAsyncSerialServer(
        context=context, framer=ModbusRtuFramer, port=args.device, baudrate=9600,
        bytesize=8, parity="N", stopbits=1, ignore_missing_slaves=True, defer_start=True)
    await server.start()
    if server.transport is None:
        print(f"pymodbus_slave.py: cannot open {args.device}", file=sys.stderr)
        return 1

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for number in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(number, stop.set)
    print("ready", flush=True)
    await stop.wait()
    # Its handler logs its own cancelling at shutdown as an error: not news.
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    await server.shutdown()
    held = registers.getValues(FIRST_REGISTER, args.registers)
    print("registers " + " ".join(f"{value:04X}" for value in held), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(serve(arguments())))
