#!/usr/bin/python3
"""What canmatrix makes of a DBC file, for the round-trip test.

dump FILE ENCODING   prints the messages and signals as JSON
convert IN OUT       reads IN and writes it again as OUT with canmatrix's own writer
decode DBC LOG       decodes each frame of a candump log: a JSON list, per line of the log the
                     signals as {"MESSAGE.SIGNAL": "VALUE"} (exact decimals), or null for a frame
                     canmatrix does not decode (an unknown message, a length other than the message's)
check                exits 0
Exit 77 when canmatrix is not installed."""
import contextlib
import json
import sys

try:
    import canmatrix.formats
except ImportError:
    sys.exit(77)


def dump(path, encoding):
    with contextlib.redirect_stdout(sys.stderr):  # its complaints about lines
        db = canmatrix.formats.loadp_flat(path, dbcImportEncoding=encoding)
    out = []
    for f in db.frames:
        if f.name == "VECTOR__INDEPENDENT_SIG_MSG":
            continue
        out.append({
            "id": f.arbitration_id.id,
            "extended": bool(f.arbitration_id.extended),
            "name": f.name,
            "length": f.size,
            "cycle_time": f.cycle_time or None,
            "signals": [{
                "name": s.name,
                "start": s.get_startbit(bit_numbering=1),  # as its DBC writer writes it
                "length": s.size,
                "byte_order": "intel" if s.is_little_endian else "motorola",
                "signed": bool(s.is_signed),
                "factor": float(s.factor),
                "offset": float(s.offset),
                "unit": s.unit,
                "values": {str(k): v for k, v in sorted(s.values.items())},
                "comment": s.comment or "",
                "multiplex": s.multiplex if s.multiplex is not None else None,
            } for s in f.signals],
        })
    json.dump(out, sys.stdout, ensure_ascii=False)


def convert(src, dst):
    db = canmatrix.formats.loadp_flat(src, dbcImportEncoding="utf-8")
    canmatrix.formats.dumpp({"": db}, dst, dbcExportEncoding="utf-8")


def decode(dbc, log):
    with contextlib.redirect_stdout(sys.stderr):
        db = canmatrix.formats.loadp_flat(dbc, dbcImportEncoding="utf-8")
    out = []
    with open(log) as lines:
        for line in lines:
            _, _, frame = line.split()
            ident, data = frame.split("#")
            frame = db.frame_by_id(canmatrix.ArbitrationId(int(ident, 16), extended=len(ident) == 8))
            payload = bytes.fromhex(data)
            if frame is None or len(payload) != frame.size:
                out.append(None)
                continue
            values = {}
            for name, signal in frame.decode(payload).items():
                text = format(signal.phys_value.normalize(), "f")
                values[frame.name + "." + name] = "0" if text == "-0" else text
            out.append(values)
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    if sys.argv[1] == "check":
        sys.exit(0)
    if sys.argv[1] == "dump":
        dump(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "decode":
        decode(sys.argv[2], sys.argv[3])
    else:
        convert(sys.argv[2], sys.argv[3])
