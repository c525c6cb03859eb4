#!/usr/bin/env python3
"""Sends one control command to a running zvcamsim and prints the answer.

    simctl.py ADDRESS:PORT <camera|all> <command> [args...]
e.g. inside the bench:  simctl.py 169.254.10.1:5000 0 fault loss 0.01
"""
import socket
import sys


def main() -> int:
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    host, port = sys.argv[1].rsplit(":", 1)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(2.0)
        s.sendto(" ".join(sys.argv[2:]).encode(), (host, int(port)))
        try:
            reply = s.recv(65536).decode(errors="replace")
        except socket.timeout:
            print("simctl: no answer", file=sys.stderr)
            return 1
    print(reply.rstrip())
    return 0 if not reply.startswith("error") else 1


if __name__ == "__main__":
    sys.exit(main())
