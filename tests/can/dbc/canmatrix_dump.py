#!/usr/bin/python3
"""What canmatrix makes of a DBC file, for the round-trip test.

dump FILE ENCODING   prints the messages and signals as JSON
convert IN OUT       reads IN and writes it again as OUT with canmatrix's own writer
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


if __name__ == "__main__":
    if sys.argv[1] == "check":
        sys.exit(0)
    if sys.argv[1] == "dump":
        dump(sys.argv[2], sys.argv[3])
    else:
        convert(sys.argv[2], sys.argv[3])
