"""compress and decompress called from several Python threads at once."""
import hashlib
import re
import sys
import threading
from pathlib import Path

import pytest

import vantrel

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))
import generate  # noqa: E402  (bench/generate.py)

KIB = 1024
MIB = 1024 * KIB


def bench_text(kind, size):
    return generate.generate(kind, size).decode()


def same_run(document):
    """A digest of the document with the one field that changes from run to run set to 0 (a
    digest, not the text: a failed compare of two documents of megabytes is slow to print)."""
    text = re.sub(r'"processing_time_ms":\s*[0-9]+', '"processing_time_ms":0', document)
    return hashlib.sha256(text.encode("utf-8", "surrogatepass")).hexdigest()


def run_with_lock_watch(call, argument):
    """Whether another Python thread ran while `call(argument)` was running on a thread of its own.

    The interpreter is told to switch threads only after 100 s, so the calling thread gives up
    the lock only where it waits or where the module releases it. This thread wakes once the
    call is about to start; if the module holds the lock for the whole call, it gets the lock
    only after the call has ended.
    """
    started = threading.Event()
    state = {"done": False}

    def worker():
        started.set()
        state["result"] = call(argument)
        state["done"] = True

    interval = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    try:
        t = threading.Thread(target=worker)
        t.start()
        started.wait()
        ran_meanwhile = not state["done"]
        t.join()
    finally:
        sys.setswitchinterval(interval)
    return ran_meanwhile, state["result"]


LOCK_CASES = [
    ("compress", vantrel.compress, lambda text: text,
     lambda text, result: vantrel.decompress(result) == vantrel.decompress(vantrel.compress(text))),
    ("decompress", vantrel.decompress, vantrel.compress,
     lambda text, result: result == vantrel.decompress(vantrel.compress(text))),
]


@pytest.mark.parametrize("name, call, make_argument, check", LOCK_CASES, ids=[c[0] for c in LOCK_CASES])
@pytest.mark.parametrize("kind", ["build_log", "access_log"])
def test_other_threads_run_while_the_module_works(name, call, make_argument, check, kind):
    # Holding the lock, the module lets this thread run in no attempt at all. Releasing it, the
    # calling thread may still take the lock back before this one is scheduled, on a short call
    # and a busy machine: a few attempts are allowed.
    text = bench_text(kind, 1 * MIB)
    argument = make_argument(text)
    for _ in range(5):
        ran_meanwhile, result = run_with_lock_watch(call, argument)
        assert check(text, result)
        if ran_meanwhile:
            break
    assert ran_meanwhile, f"{name} held the interpreter's lock for the whole call"


# Inputs of the small, the sequential and the parallel road, and texts that are not ASCII (their
# bytes are the interpreter's, not read in place), on either road. A build log on the parallel
# road registers entries before its chunks and after them, on the calling thread, which
# compresses some of the chunks itself while it waits for the pool: how many it takes up
# depends on the timing, and most of all when other calls keep the pool busy. The numbers of
# those entries must not depend on it.
THREAD_INPUTS = [
    "short text with /usr/local/lib/python3.11/site-packages/vantrel in it\n",
    bench_text("build_log", 200 * KIB),
    bench_text("git_log", 300 * KIB),
    bench_text("access_log", 2 * MIB),
    bench_text("json_log", 2 * MIB),
    bench_text("build_log", 300 * KIB).replace("error", "erreur \u2014 \u0436"),
    bench_text("build_log", 3 * MIB // 2),
    bench_text("build_log", 3 * MIB // 2).replace("error", "erreur \u2014 \u0436"),
]
# Rounds of all threads over all inputs: which call's work a thread takes up while it waits
# differs from round to round.
THREAD_ROUNDS = 8


def test_threads_give_the_documents_of_one_thread():
    alone = [same_run(vantrel.compress(text)) for text in THREAD_INPUTS]
    restored = [same_run(vantrel.decompress(vantrel.compress(text))) for text in THREAD_INPUTS]
    results = {}
    errors = []

    def worker(r, w):
        try:
            # Each thread walks the inputs from a different start, so different inputs and the
            # same input run at the same time.
            for k in range(len(THREAD_INPUTS)):
                i = (w + k) % len(THREAD_INPUTS)
                doc = vantrel.compress(THREAD_INPUTS[i])
                results[(r, w, i)] = (same_run(doc), same_run(vantrel.decompress(doc)))
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    for r in range(THREAD_ROUNDS):
        threads = [threading.Thread(target=worker, args=(r, w)) for w in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert not errors
    for (r, w, i), (doc, text) in sorted(results.items()):
        assert doc == alone[i], f"round {r}, thread {w}, input {i}: another document"
        assert text == restored[i], f"round {r}, thread {w}, input {i}: another restore"


def test_errors_are_raised_on_the_calling_thread():
    cases = [
        (vantrel.decompress, "{not a document", ValueError),
        (vantrel.compress, "lone \udc80 surrogate", UnicodeEncodeError),
        (vantrel.decompress, '{"tokens": 5}', ValueError),
    ]
    outcomes = {}

    def worker(k, call, argument):
        try:
            call(argument)
            outcomes[k] = None
        except Exception as e:
            outcomes[k] = type(e)

    threads = [threading.Thread(target=worker, args=(k, call, arg)) for k, (call, arg, _) in enumerate(cases * 3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for k, (_, _, expected) in enumerate(cases * 3):
        assert outcomes[k] is not None and issubclass(outcomes[k], expected), (k, outcomes[k])
