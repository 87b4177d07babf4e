#!/usr/bin/env python3
"""Text-protocol traffic to memcached on 127.0.0.1: sets, gets (hits and misses), deletes, counters.

Usage: memcache_load.py PORT COMMANDS
"""
import random
import socket
import sys


def main():
    port, n = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(4)
    sock = socket.create_connection(("127.0.0.1", port))
    f = sock.makefile("rwb")

    def ask(line, payload=None, end=(b"END\r\n", b"STORED\r\n", b"DELETED\r\n", b"NOT_FOUND\r\n")):
        f.write(line.encode() + b"\r\n")
        if payload is not None:
            f.write(payload + b"\r\n")
        f.flush()
        while True:
            got = f.readline()
            if not got or got in end or got[:1].isdigit() or got.startswith((b"ERROR", b"CLIENT_ERROR")):
                return

    for i in range(n):
        key = "user:%d:profile" % rng.randint(1, 120)
        r = rng.random()
        if r < 0.45:
            ask("get " + key)
        elif r < 0.8:
            data = b"x" * rng.randint(10, 300)
            ask("set %s 0 %d %d" % (key, rng.choice([0, 60, 3600]), len(data)), data)
        elif r < 0.9:
            ask("delete " + key)
        else:
            ask("incr counter:%d %d" % (rng.randint(1, 5), rng.randint(1, 9)))
        if i % 200 == 199:
            sock.close()
            sock = socket.create_connection(("127.0.0.1", port))
            f = sock.makefile("rwb")
    sock.close()


main()
