"""python -m zvcam list [--json] [--timeout MS]: the cameras, as `zvcam list` prints them."""
from __future__ import annotations

import argparse
import json
import sys

from . import ZvError, devices


def _list(args: argparse.Namespace) -> int:
    cameras = [c.as_dict() for c in devices(timeout_ms=args.timeout)]
    if args.json:
        print(json.dumps(cameras, indent=2))
        return 0
    print(f"{'#':<3} {'TRANSPORT':<9} {'MODEL':<20} {'SERIAL':<16} {'IP':<15} {'ADAPTER':<24} ACCESS")
    for c in cameras:
        adapter = f"{c['adapter']} {c['adapterIp']}"
        print(f"{c['index']:<3} {c['transport']:<9} {c['model']:<20} {c['serial']:<16} {c['ip']:<15} {adapter:<24} "
              f"{c['access']}")
    if not cameras:
        print("no camera found")
    return 0


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m zvcam", description="Cameras through libZvCamApi.")
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("list", help="list the cameras with model, serial, IP, adapter and access status")
    p.add_argument("--json", action="store_true", help="print a JSON array")
    p.add_argument("--timeout", type=int, default=500, metavar="MS", help="discovery time per adapter (500)")
    args = parser.parse_args(argv)
    try:
        return _list(args)
    except ZvError as e:
        print(f"zvcam {args.command}: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
