"""A throw-away FTP server for the upload tests and the benchmark.

usage: /usr/bin/python3 ftp_server.py ROOT LOGFILE USER PASSWORD [IDLE_SECONDS [RATE [PASSIVE_ONLY]]]

Listens on 127.0.0.1 on a free port, prints that port on the first line of stdout, and
serves ROOT writable to an anonymous account and to USER/PASSWORD. Every login attempt
is appended to LOGFILE as "LOGIN <user> <password>" or "FAILED <user>", so a test can
tell which credentials reached the server. With IDLE_SECONDS the server closes a control
connection that has been idle that long, as servers do. With RATE (bytes per second) uploads
are received no faster than that, as over a slow line. Every data connection asked for is
noted in LOGFILE.data as "DATA active" or "DATA passive"; with PASSIVE_ONLY=1 active mode is refused, as by a
server behind a firewall. Exits with status 3 when pyftpdlib is missing.
"""

import logging
import sys
import warnings

try:
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
    from pyftpdlib.servers import FTPServer
except ImportError:
    print("no-pyftpdlib", flush=True)
    sys.exit(3)

WRITABLE = "elradfmwMT"


def main():
    root, log_path, user, password = sys.argv[1:5]
    idle = float(sys.argv[5]) if len(sys.argv) > 5 else 0
    rate = int(sys.argv[6]) if len(sys.argv) > 6 else 0
    passive_only = len(sys.argv) > 7 and sys.argv[7] == "1"

    def record(line, path=log_path):
        with open(path, "a", encoding="utf-8") as log:
            log.write(line + "\n")

    # Records each attempt before the server replies, so a client that has its answer
    # finds the line already written.
    class RecordingAuthorizer(DummyAuthorizer):
        def validate_authentication(self, username, supplied, handler):
            try:
                super().validate_authentication(username, supplied, handler)
            except Exception:
                record("FAILED %s" % username)
                raise
            record("LOGIN %s %s" % (username, supplied))

    class Handler(FTPHandler):
        # Answer a wrong password at once instead of after the usual pause.
        auth_failed_timeout = 0.05
        if idle > 0:
            timeout = idle

        def active(self, line, command):
            record("DATA active", log_path + ".data")
            if passive_only:
                self.respond("502 Active mode is not allowed here.")
                return
            command(self, line)

        def passive(self, line, command):
            record("DATA passive", log_path + ".data")
            command(self, line)

        def ftp_PORT(self, line):
            self.active(line, FTPHandler.ftp_PORT)

        def ftp_EPRT(self, line):
            self.active(line, FTPHandler.ftp_EPRT)

        def ftp_PASV(self, line):
            self.passive(line, FTPHandler.ftp_PASV)

        def ftp_EPSV(self, line):
            self.passive(line, FTPHandler.ftp_EPSV)

    if rate > 0:
        class SlowLine(ThrottledDTPHandler):
            read_limit = rate

        Handler.dtp_handler = SlowLine

    # The anonymous account is writable on purpose: the tests upload through it.
    warnings.simplefilter("ignore", RuntimeWarning)
    authorizer = RecordingAuthorizer()
    authorizer.add_anonymous(root, perm=WRITABLE)
    authorizer.add_user(user, password, root, perm=WRITABLE)
    Handler.authorizer = authorizer

    logging.getLogger("pyftpdlib").addHandler(logging.NullHandler())
    logging.getLogger("pyftpdlib").propagate = False
    server = FTPServer(("127.0.0.1", 0), Handler)
    print(server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
