"""What a user would otherwise write: a hardcopy read with pyvisa-py from
the gateway's instrument on this machine, found through the portmapper.

    python3 bench/pyvisa_copy.py FILE
"""
import sys

import pyvisa

manager = pyvisa.ResourceManager("@py")
instrument = manager.open_resource("TCPIP0::127.0.0.1::gpib0,1::INSTR")
instrument.timeout = 120000
instrument.write_termination = "\r\n"
instrument.read_termination = None
instrument.write("hardcopy start")
with open(sys.argv[1], "wb") as out:
    out.write(instrument.read_raw())
