"""What a user would otherwise write: a hardcopy read with pyvisa-py from
the gateway's instrument on this machine (or the VISA resource given),
found through the portmapper.

    python3 bench/pyvisa_copy.py FILE [RESOURCE]

With PYVISA_COPY_SECONDS=PATH it writes to PATH the seconds the copy took
from opening the resource to the file closed: the interpreter's start-up
and pyvisa's import left out.
"""
import os
import sys
import time

import pyvisa

manager = pyvisa.ResourceManager("@py")
start = time.perf_counter()
instrument = manager.open_resource(
    sys.argv[2] if len(sys.argv) > 2 else "TCPIP0::127.0.0.1::gpib0,1::INSTR")
instrument.timeout = 120000
instrument.write_termination = "\r\n"
instrument.read_termination = None
instrument.write("hardcopy start")
with open(sys.argv[1], "wb") as out:
    out.write(instrument.read_raw())
if os.environ.get("PYVISA_COPY_SECONDS"):
    with open(os.environ["PYVISA_COPY_SECONDS"], "w") as seconds:
        seconds.write("%.4f\n" % (time.perf_counter() - start))
