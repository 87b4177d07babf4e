#!/usr/bin/env python3
"""Messages of a few system programs sent through logger(1) to a syslog daemon's socket.

Usage: syslog_load.py SOCKET MESSAGES
"""
import random
import subprocess
import sys


def main():
    sock, n = sys.argv[1], int(sys.argv[2])
    rng = random.Random(2)
    users = ["deploy", "alice", "backup", "root", "git"]
    batch = []
    for i in range(n):
        r = rng.random()
        if r < 0.3:
            pid, user = rng.randint(2000, 9000), rng.choice(users)
            port = rng.randint(40000, 65000)
            ip = "192.168.%d.%d" % (rng.randint(0, 3), rng.randint(2, 250))
            if rng.random() < 0.7:
                msg = ("sshd", pid, "auth.info", "Accepted publickey for %s from %s port %d ssh2: ED25519 SHA256:Qm9vYmFyYmF6cXV4%04d" % (user, ip, port, rng.randint(0, 9999)))
            else:
                msg = ("sshd", pid, "auth.notice", "Failed password for invalid user %s from %s port %d ssh2" % (rng.choice(["admin", "test", "oracle", "ubuntu"]), ip, port))
        elif r < 0.5:
            pid = rng.randint(2000, 9000)
            msg = ("CRON", pid, "cron.info", "(%s) CMD (/usr/local/bin/rotate --keep %d /var/log/app)" % (rng.choice(users), rng.randint(3, 9)))
        elif r < 0.7:
            msg = ("backup", 0, "local0.info", "snapshot %d of volume data%d done: %d files, %d MiB" % (i, rng.randint(1, 3), rng.randint(100, 9000), rng.randint(1, 4000)))
        elif r < 0.85:
            msg = ("dhclient", 611, "daemon.info", "DHCPREQUEST for 10.0.2.15 on eth0 to 10.0.2.2 port 67")
        elif r < 0.95:
            msg = ("kernel", 0, "kern.warning", "[%d.%06d] EXT4-fs (sda1): warning: mounting fs with errors, running e2fsck is recommended" % (rng.randint(1000, 99999), rng.randint(0, 999999)))
        else:
            msg = ("app", rng.randint(3000, 3100), "user.err", "ERROR could not connect to database at 127.0.0.1:5432: connection refused")
        batch.append(msg)
    for tag, pid, prio, text in batch:
        args = ["logger", "-u", sock, "-t", tag, "-p", prio]
        if pid:
            args.append("--id=%d" % pid)
        subprocess.run(args + [text], check=True)


main()
