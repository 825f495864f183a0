"""A strict Modbus/TCP client made of pymodbus, for the RTU simulation tests.

Usage: modbus_server_probe.py HOST PORT UNIT

First four reads go out together on one connection (pymodbus's asynchronous
client sends each without waiting for the answer before it and pairs the
answers by transaction id). Then one request at a time, each of which a
server must refuse or answer exactly. One line per request: its name, then
"ok" and what came back, "exception" and the exception code pymodbus read,
or "error" and the reason. Exit status 0 when every request got an answer.
"""
import asyncio
import struct
import sys

from pymodbus.bit_write_message import WriteSingleCoilRequest
from pymodbus.client import AsyncModbusTcpClient, ModbusTcpClient
from pymodbus.diag_message import ReturnQueryDataRequest
from pymodbus.mei_message import ReadDeviceInformationRequest
from pymodbus.pdu import ExceptionResponse
from pymodbus.register_write_message import MaskWriteRegisterRequest, WriteMultipleRegistersRequest


class BadCoilValue(WriteSingleCoilRequest):
    """Function 5 with a value that is neither 0x0000 nor 0xFF00."""

    def encode(self):
        return struct.pack(">HH", self.address, 0x1234)


class ShortByteCount(WriteMultipleRegistersRequest):
    """Function 16 for two registers with a byte count of 3."""

    def encode(self):
        return struct.pack(">HHB", self.address, 2, 3) + b"\x00\x01\x00"


def describe(response):
    if isinstance(response, ExceptionResponse):
        return "exception %d" % response.exception_code
    if response is None or getattr(response, "isError", lambda: True)():
        return "error %s" % response
    values = getattr(response, "registers", None)
    if values is not None:
        return "ok %d" % len(values)
    bits = getattr(response, "bits", None)
    if bits is not None:
        return "ok %d" % len(bits)
    if hasattr(response, "value"):
        return "ok %d %s" % (response.address, response.value)
    return "ok %d %d" % (getattr(response, "address", -1), getattr(response, "count", -1))


async def pipelined(host, port, unit):
    client = AsyncModbusTcpClient(host, port=port, timeout=3, retries=0)
    await client.connect()
    answers = await asyncio.gather(
        client.read_holding_registers(0, 2, slave=unit),
        client.read_holding_registers(10, 5, slave=unit),
        client.read_coils(3, 7, slave=unit),
        client.read_holding_registers(20, 125, slave=unit),
        return_exceptions=True)
    await client.close()
    return answers


def main():
    host, port, unit = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    good = True
    answers = asyncio.run(pipelined(host, port, unit))
    print("pipelined", " | ".join(describe(a) for a in answers))
    good &= all(not isinstance(a, Exception) for a in answers)

    client = ModbusTcpClient(host, port=port, timeout=3, retries=0)
    if not client.connect():
        print("connect error")
        return 1
    requests = [
        ("diagnostics", lambda: client.execute(ReturnQueryDataRequest(0x1234, unit=unit))),
        ("mask-write", lambda: client.execute(MaskWriteRegisterRequest(1, 0x00F2, 0x0025, unit=unit))),
        ("device-id", lambda: client.execute(ReadDeviceInformationRequest(1, 0, unit=unit))),
        ("read-past-end", lambda: client.read_holding_registers(0xFFFF, 2, slave=unit)),
        ("read-last", lambda: client.read_holding_registers(0xFFFF, 1, slave=unit)),
        ("write-past-end", lambda: client.write_registers(0xFFFE, [1, 2, 3], slave=unit)),
        ("coils-2001", lambda: client.read_coils(0, 2001, slave=unit)),
        ("registers-126", lambda: client.read_holding_registers(0, 126, slave=unit)),
        ("registers-0", lambda: client.read_holding_registers(0, 0, slave=unit)),
        ("coil-0x1234", lambda: client.execute(BadCoilValue(4, True, unit=unit))),
        ("byte-count-3", lambda: client.execute(ShortByteCount(10, [1, 2], unit=unit))),
        ("coil-on", lambda: client.write_coil(4, True, slave=unit)),
        ("coil-off", lambda: client.write_coil(5, False, slave=unit)),
    ]
    for name, call in requests:
        try:
            answer = describe(call())
        except Exception as error:  # pylint: disable=broad-except
            answer = "error %s" % error
        good &= not answer.startswith("error")
        print(name, answer)
    client.close()
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
