"""python-can writes a TRC, a CSV and a candump log of the same messages, reads each back with its
own reader and lists, beside each file (FILE.frames), the frames a classic CAN adapter carries:
"MICROSECONDS_SINCE_THE_FIRST ID_HEX EXTENDED DATA_HEX CHANNEL" a line. Python's own csv module
writes a SavvyCAN CSV the same way first. Exit 77 without python-can.
"""
import csv
import os
import sys

folder = sys.argv[1]

# SavvyCAN's CSV through the standard csv module, every text field quoted as a spreadsheet may save
# it: time in microseconds, the identifier in 8 hex digits, the bus, then the bytes.
savvy = [
    (7100, 0x13A, False, 0, [0x3F, 0x00, 0x31, 0, 0, 0, 0, 0x8C]),
    (17100, 0x18DAF110, True, 1, [0x02, 0x10]),
    (27250, 0x7FF, False, 0, []),
]
path = os.path.join(folder, "savvycan.csv")
with open(path, "w", newline="") as out:
    writer = csv.writer(out, quoting=csv.QUOTE_NONNUMERIC)
    writer.writerow(["Time Stamp", "ID", "Extended", "Dir", "Bus", "LEN"] + ["D%d" % i for i in range(1, 9)])
    for time, ident, extended, bus, data in savvy:
        writer.writerow([time, "%08X" % ident, "true" if extended else "false", "Rx", bus, len(data)]
                        + ["%02X" % b for b in data] + [""] * (8 - len(data)))
with open(path + ".frames", "w") as out:
    for time, ident, extended, bus, data in savvy:
        out.write("%d %x %d %s can%d\n" % (time - savvy[0][0], ident, 1 if extended else 0, bytes(data).hex(), bus))

try:
    import can
except ImportError:
    sys.exit(77)

messages = [
    can.Message(timestamp=1700000000.5, arbitration_id=0x123, data=[1, 2, 3], is_extended_id=False, channel=0),
    can.Message(timestamp=1700000000.75, arbitration_id=0x1ABCDEF0, data=[], is_extended_id=True, channel=1),
    can.Message(timestamp=1700000001.0, arbitration_id=0x123, is_remote_frame=True, dlc=2,
                is_extended_id=False, channel=0),
    can.Message(timestamp=1700000001.25, arbitration_id=0x321, is_fd=True, data=bytes(range(12)),
                is_extended_id=False, channel=0),
    can.Message(timestamp=1700000001.5, arbitration_id=0x322, is_fd=True, data=bytes(range(4)),
                is_extended_id=False, channel=1),
    can.Message(timestamp=1700000001.75, arbitration_id=0, is_error_frame=True, channel=0),
    can.Message(timestamp=1700000002.000123, arbitration_id=0x7FF, data=[0xAB] * 8, is_extended_id=False,
                channel=1),
    can.Message(timestamp=1700000002.5, arbitration_id=0x18DAF110, data=[0, 0x11], is_extended_id=True,
                channel=0),
]
files = [
    ("python-can.trc", can.TRCWriter, can.TRCReader),
    ("python-can.csv", can.CSVWriter, can.CSVReader),
    ("python-can.log", can.CanutilsLogWriter, can.CanutilsLogReader),
]
for name, writer_type, reader_type in files:
    path = os.path.join(folder, name)
    writer = writer_type(path)
    for m in messages:
        writer.on_message_received(m)
    writer.stop()
    lines = []
    first = None
    for m in reader_type(path):
        if m.is_remote_frame or m.is_error_frame or len(m.data) > 8:
            continue
        if first is None:
            first = m.timestamp
        if name.endswith(".csv"):
            channel = "can0"  # python-can's CSV has no channel
        elif name.endswith(".trc"):
            channel = "can%d" % (int(m.channel) - 1)  # buses count from 1
        else:
            channel = m.channel
        lines.append("%d %x %d %s %s" % (round((m.timestamp - first) * 1e6), m.arbitration_id,
                                        1 if m.is_extended_id else 0, m.data.hex(), channel))
    with open(path + ".frames", "w") as out:
        out.write("".join(line + "\n" for line in lines))
