#!/usr/bin/python3
"""python-can's log readers and writers, for the tests that check our logs against them.

read FORMAT FILE    prints what python-can reads, a line per message:
                    KIND TIME_US CHANNEL ID EXTENDED LENGTH DATA
                    (KIND F a data frame, R remote, E error; CHANNEL as python-can gives it, - for none)
write FORMAT FILE   writes the frames of stdin (lines TIME_US CHANNEL ID EXTENDED LENGTH DATA) with
                    python-can's writer of the format
check               exits 0
FORMAT is one of log, trc, asc, blf, csv. Exit 77 when python-can is not installed."""
import os
import sys

# The folder of a checkout holds a can/ of its own that must not stand for python-can.
sys.path = [p for p in sys.path if p and os.path.abspath(p) != os.getcwd()]
try:
    import can
    from can.io.asc import ASCReader, ASCWriter
    from can.io.blf import BLFReader, BLFWriter
    from can.io.canutils import CanutilsLogReader, CanutilsLogWriter
    from can.io.csv import CSVReader, CSVWriter
    from can.io.trc import TRCReader, TRCWriter
except ImportError:
    sys.exit(77)


def reader(fmt, path):
    if fmt == "asc":
        return ASCReader(path, relative_timestamp=False)
    return {"log": CanutilsLogReader, "trc": TRCReader, "blf": BLFReader, "csv": CSVReader}[fmt](path)


def writer(fmt, path):
    return {"log": CanutilsLogWriter, "trc": TRCWriter, "asc": ASCWriter, "blf": BLFWriter,
            "csv": CSVWriter}[fmt](path)


def read(fmt, path):
    for m in reader(fmt, path):
        kind = "E" if m.is_error_frame else "R" if m.is_remote_frame else "F"
        channel = "-" if m.channel is None else str(m.channel)
        data = bytes(m.data or b"").hex().upper() or "-"
        length = len(m.data or b"") if kind == "F" else m.dlc
        print(kind, round(m.timestamp * 1e6), channel, "%X" % m.arbitration_id, int(m.is_extended_id),
              length, data)


def write(fmt, path):
    out = writer(fmt, path)
    for line in sys.stdin:
        if not line.strip():
            continue
        time_us, channel, ident, extended, length, data = line.split()
        data = b"" if data == "-" else bytes.fromhex(data)
        out.on_message_received(can.Message(
            timestamp=int(time_us) / 1e6, channel=int(channel) if channel.isdigit() else channel,
            arbitration_id=int(ident, 16), is_extended_id=extended == "1", dlc=int(length), data=data))
    out.stop()


if __name__ == "__main__":
    if sys.argv[1] == "check":
        sys.exit(0)
    {"read": read, "write": write}[sys.argv[1]](sys.argv[2], sys.argv[3])
