"""Stack traces through the module: records restore the trace lines, ordinary log lines around
them stay where they were, and what the plugins add is a summary line of their own."""

import json
import subprocess
import sys
import textwrap

import pytest

import vantrel

JAVA = (
    'Exception in thread "main" java.lang.IllegalStateException: Failed to start order service\n'
    "\tat com.acme.orders.OrderService.start(OrderService.java:88)\n"
    "\tat com.acme.orders.Main.main(Main.java:21)\n"
    "Caused by: java.sql.SQLTransientConnectionException: pool-1 - Connection is not available\n"
    "\tat com.zaxxer.hikari.pool.HikariPool.createTimeoutException(HikariPool.java:696)\n"
    "\tat com.zaxxer.hikari.pool.HikariPool.getConnection(HikariPool.java:181)\n"
    "\tat com.acme.orders.OrderRepository.open(OrderRepository.java:37)\n"
    "\t... 1 more\n"
)

NODE = (
    "TypeError: Cannot read properties of undefined (reading 'email')\n"
    "    at buildReceipt (/srv/shop/src/orders/receipt.js:42:27)\n"
    "    at Object.<anonymous> (/srv/shop/src/orders/routes.js:118:19)\n"
    "    at next (/srv/shop/node_modules/express/lib/router/route.js:149:13)\n"
    "    at Route.dispatch (/srv/shop/node_modules/express/lib/router/route.js:119:3)\n"
)


@pytest.fixture
def python_traceback(tmp_path):
    """A chained traceback as this interpreter prints it, from a small package on disk."""
    pkg = tmp_path / "inventory"
    pkg.mkdir()
    (pkg / "__init__.py").write_text("")
    (pkg / "store.py").write_text(textwrap.dedent("""\
        class StockError(Exception):
            pass


        def reserve(path, sku):
            try:
                with open(path) as f:
                    return f.read()
            except FileNotFoundError as e:
                raise StockError(f"no stock file for {sku}") from e
        """))
    (tmp_path / "app.py").write_text(textwrap.dedent("""\
        from inventory.store import reserve


        def handle(order):
            try:
                return reserve("/srv/data/stock.json", order["sku"])
            except Exception:
                return {}["fallback"]


        handle({"sku": "A-100"})
        """))
    run = subprocess.run([sys.executable, "app.py"], cwd=tmp_path, capture_output=True, text=True)
    assert run.returncode == 1
    assert run.stderr.count("Traceback (most recent call last):") == 3
    return run.stderr


def log_around(trace):
    return ("2024-05-02 10:00:01 INFO starting worker 1\n"
            "2024-05-02 10:00:02 INFO connected to queue\n"
            + trace +
            "2024-05-02 10:00:03 INFO worker stopped\n")


def test_short_traces_come_back_as_they_came(python_traceback):
    # The records (and the summary line the plugin adds) cost the reader more tokens than these
    # traces, which therefore stay as they came. (The records themselves: the C++ plugin tests.)
    for trace in (JAVA, python_traceback, NODE):
        text = log_around(trace)
        doc = json.loads(vantrel.compress(text))
        assert "".join(t.get("Text", "") for t in doc["tokens"]) == text
        assert vantrel.decompress(json.dumps(doc)) == text


def test_mixed_log_keeps_ordinary_lines_in_place(python_traceback):
    parts = []
    for i in range(40):
        parts.append(f"2024-05-02 10:{i:02d}:01 INFO request {i} handled in {i * 3 + 7} ms by worker-{i % 4}\n")
        if i == 10:
            parts.append(JAVA)
        if i == 20:
            parts.append(python_traceback)
        if i == 30:
            parts.append(NODE)
    text = "".join(parts)
    assert len(text) >= 2048
    back = vantrel.decompress(vantrel.compress(text))
    kept = [line for line in back.split("\n") if not line.startswith("[SUMMARY] ")]
    assert "\n".join(kept) == text


def test_repeated_java_traces_fold():
    trace = ('Exception in thread "pool-1-thread-3" java.lang.NullPointerException: order is null\n'
             "\tat com.acme.orders.OrderMapper.map(OrderMapper.java:19)\n"
             "\tat com.acme.orders.OrderService.handle(OrderService.java:64)\n")
    text = "retry 1\n" + trace + "\nretry 2\n" + trace + "\nretry 3\n" + trace + "\ngiving up\n"
    assert vantrel.decompress(vantrel.compress(text)) == (
        "retry 1\n" + trace +
        "retry 2\n"
        "[DUPLICATE] Same exception occurred 3 times (first shown)\n"
        "retry 3\n"
        "giving up\n"
        "[SUMMARY] 1 exceptions: 1 NullPointerException\n")
