#!/usr/bin/python3
"""What canmatrix decodes from a candump log with a DBC, for the chart's test.

chart_canmatrix.py DBC LOG   prints INDEX<TAB>MESSAGE.SIGNAL<TAB>VALUE per signal a frame carries
                             (the log read by python-can, frames numbered from 0)
Exit 77 when canmatrix or python-can is not installed."""
import contextlib
import sys

try:
    import can
    import canmatrix
    import canmatrix.formats
except ImportError:
    sys.exit(77)


def main(dbc_path, log_path):
    with contextlib.redirect_stdout(sys.stderr):
        db = canmatrix.formats.loadp_flat(dbc_path, dbcImportEncoding="utf-8")
    for index, msg in enumerate(can.CanutilsLogReader(log_path)):
        frame = db.frame_by_id(canmatrix.ArbitrationId(msg.arbitration_id, extended=msg.is_extended_id))
        if frame is None:
            continue
        for name, value in frame.decode(bytes(msg.data)).items():
            print("%d\t%s.%s\t%.17g" % (index, frame.name, name, float(value.phys_value)))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
