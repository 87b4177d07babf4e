#!/usr/bin/env python3
"""An order service's log through Python's logging, in the format named on the command line.

Usage: pylog.py basic|asctime|verbose|django LINES > file
"""
import logging
import random
import sys
import time

FORMATS = {
    # logging.basicConfig's own default
    "basic": None,
    "asctime": "%(asctime)s %(levelname)s %(name)s: %(message)s",
    "verbose": "%(asctime)s - %(name)s - %(levelname)s - [%(filename)s:%(lineno)d] %(process)d %(threadName)s - %(message)s",
    "django": "[%(asctime)s] %(levelname)s [%(name)s:%(lineno)s] %(message)s",
}


def main():
    kind, lines = sys.argv[1], int(sys.argv[2])
    fmt = FORMATS[kind]
    kwargs = {"level": logging.DEBUG, "stream": sys.stdout}
    if fmt:
        kwargs["format"] = fmt
    if kind == "django":
        kwargs["datefmt"] = "%d/%b/%Y %H:%M:%S"
    logging.basicConfig(**kwargs)
    rng = random.Random(7)
    api = logging.getLogger("orders.api")
    db = logging.getLogger("orders.db")
    cache = logging.getLogger("orders.cache")
    worker = logging.getLogger("orders.worker")
    written = 0
    order = 41000
    while written < lines:
        order += 1
        user = rng.randint(1000, 9999)
        api.info("POST /api/v1/orders user=%d items=%d", user, rng.randint(1, 9))
        db.debug("BEGIN; INSERT INTO orders (user_id, total) VALUES (%d, %.2f)", user, rng.uniform(5, 500))
        written += 2
        if rng.random() < 0.4:
            cache.debug("cache miss key=user:%d:cart", user)
            written += 1
        if rng.random() < 0.08:
            for attempt in range(1, rng.randint(2, 4)):
                worker.warning("payment gateway timeout, retrying (attempt %d of 3)", attempt)
                written += 1
        if rng.random() < 0.02:
            try:
                {"sku": "A-1"}["price"]
            except KeyError:
                api.exception("order %d failed while pricing", order)
                written += 8
        db.debug("COMMIT order_id=%d", order)
        api.info("order %d created in %d ms", order, rng.randint(3, 250))
        written += 2
        time.sleep(rng.random() * 0.004)


main()
