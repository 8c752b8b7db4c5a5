"""What the desktop tests' scripts share: a check that notes a failure and
goes on, and a wait that polls until something is there."""
import sys
import time

failures = []


def check(condition, message):
    """Notes a failed check on standard error; the script says at its end how many failed."""
    if not condition:
        failures.append(message)
        print("FAIL:", message, file=sys.stderr)


def wait_for(what, find, limit=60.0, seen=None, not_yet=(), ready=bool):
    """Polls `find` until what it gives is `ready` (by default: anything but
    None, False or empty); the limit only bounds a failure, which names what
    was waited for and, from `seen`, what there was instead. An exception of
    `not_yet` means nothing yet (the accessibility bus answers while the
    application is still coming up)."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            found = find()
        except not_yet:
            found = None
        if ready(found):
            return found
        time.sleep(0.05)
    sys.exit(f"gave up waiting for {what}" + (f"; {seen()}" if seen else ""))
