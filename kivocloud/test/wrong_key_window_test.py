#!/usr/bin/python3
# The built program under Xvfb pointed at the loopback service with a server key that is not
# the service's (KIVOTERM_CLOUD_KEY of another key): signing in meets a service that cannot
# prove that key, and the program says so, once as a notice and on the account's status (what
# the Account page shows beside it), instead of only staying offline.
# Usage: wrong_key_window_test.py KIVOTERM TESTSERVER (under xvfb-run).
import base64
import os
import sys
import tempfile

from cloud_homes import Home, Service, check, stop_all
from ctl_wire import finish, wait_for

KIVOTERM, TESTSERVER = sys.argv[1], sys.argv[2]
TITLE = "Can't reach the cloud service securely"


def main():
    root = tempfile.mkdtemp(prefix="kivo-wrong-key-")
    service = ann = None
    try:
        service = Service(TESTSERVER)
        other = base64.b64encode(bytes(range(1, 33))).decode()
        check(other != service.env["KIVOTERM_CLOUD_KEY"], "another key")
        ann = Home(KIVOTERM, root, "ann", service, key_env=other)
        ann.ask("account email ann@example.org")
        trouble = ann.until("account", "trouble", "The cloud service did not prove the key "
                            "KivoTerm expects, so it is not trusted and nothing is sent. Update "
                            "KivoTerm.")
        if trouble:
            check(ann.field("account", "online") == "false", "not online")
            check(ann.field("account", "note") == "Update_Required",
                  "the sign-in's note: %s" % ann.field("account", "note"))
            told = wait_for(lambda: ann.ask("notices").count(TITLE), 30)
            check(told == 1, "the notice, once: %r" % ann.ask("notices"))
            # Asking again fails at once with the same word; the notice is not given again.
            ann.ask("account email ann@example.org")
            check(wait_for(lambda: ann.field("account", "note") == "Update_Required", 30),
                  "asked again")
            check(ann.ask("notices").count(TITLE) == 1, "one notice only")
    finally:
        stop_all(root, service, ann)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
