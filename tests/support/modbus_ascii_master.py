"""A Modbus/ASCII master made of pymodbus, for the protocol tests.

Usage: modbus_ascii_master.py SERIAL_URL SLAVE

SERIAL_URL is a pyserial URL (the tests give socket://127.0.0.1:PORT, a TCP
connection that the test joins to a serial line). The master reads 125
holding registers, 19 coils from 19, writes two registers and reads 2
registers the slave answers with an exception, and prints one line per
request: the request's name, then "ok" and the values read, or "exception"
and the exception code, or "error" and the reason. Exit status 0 when every
request got an answer.
"""
import sys

from pymodbus.client import ModbusSerialClient
from pymodbus.pdu import ExceptionResponse
from pymodbus.transaction import ModbusAsciiFramer


def report(name, response):
    if isinstance(response, ExceptionResponse):
        print(name, "exception", response.exception_code)
        return True
    if response is None or getattr(response, "isError", lambda: True)():
        print(name, "error", response)
        return False
    values = getattr(response, "registers", None)
    if values is None:
        values = [int(b) for b in getattr(response, "bits", [])]
    print(name, "ok", " ".join(str(v) for v in values))
    return True


def main():
    url, slave = sys.argv[1], int(sys.argv[2])
    client = ModbusSerialClient(port=url, framer=ModbusAsciiFramer, timeout=3, retries=0,
                                bytesize=7, parity="E", stopbits=1)
    if not client.connect():
        print("connect error")
        return 1
    good = True
    good &= report("registers", client.read_holding_registers(0, 125, slave=slave))
    good &= report("coils", client.read_coils(19, 19, slave=slave))
    good &= report("write", client.write_registers(10, [7, 8], slave=slave))
    good &= report("inputs", client.read_input_registers(3, 2, slave=slave))
    client.close()
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
