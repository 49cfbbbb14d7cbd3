"""A real SMTP server for the tests: aiosmtpd on 127.0.0.1, a free port.

Usage: smtp_server.py [--banner=TEXT] MAILDIR USER PASSWORD [PORT [CERT KEY]]
Prints the port (PORT, or a free one) on its first line. With --banner, the server greets
with TEXT (a whole reply line, code included) and hangs up: a server whose greeting is the
last thing a client hears. Every accepted message is
written to MAILDIR as NNN.eml (the data as received), then NNN.env (the envelope:
"FROM <addr>", then one "RCPT <addr>" a line), each renamed into place whole. With a
USER, logins are required and only USER with PASSWORD is accepted; every attempt is noted
in MAILDIR/logins.txt. With CERT and KEY, the server offers STARTTLS with them.
"""

import asyncio
import logging
import warnings
import os
import ssl
import sys

try:
    from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword
except ImportError:
    sys.exit(3)


def write_whole(path, data):
    with open(path + ".part", "wb") as out:
        out.write(data)
    os.rename(path + ".part", path)


class Recorder:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        stem = os.path.join(self.folder, "%03d" % self.count)
        lines = ["FROM " + envelope.mail_from] + ["RCPT " + r for r in envelope.rcpt_tos]
        write_whole(stem + ".eml", envelope.original_content)
        write_whole(stem + ".env", ("\n".join(lines) + "\n").encode())
        return "250 OK queued as %03d" % self.count


class GreetAndHangUp(SMTP):
    def __init__(self, *args, banner, **kwargs):
        super().__init__(*args, **kwargs)
        self.banner = banner
        self.greeted = False

    async def push(self, status):
        if not self.greeted:
            self.greeted = True
            await super().push(self.banner)
            self.transport.close()
            return
        await super().push(status)


class Checker:
    def __init__(self, folder, user, password):
        self.log = os.path.join(folder, "logins.txt")
        self.user = user.encode()
        self.password = password.encode()

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == self.user
              and auth_data.password == self.password)
        with open(self.log, "a") as out:
            out.write(("LOGIN " if ok else "REFUSED ") + mechanism + "\n")
        return AuthResult(success=ok, handled=False)


def main():
    warnings.simplefilter("ignore")  # logins without TLS are what the tests want
    # Refused handshakes are what some tests want; they are not the server's errors.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    banners = [a[len("--banner="):] for a in sys.argv[1:] if a.startswith("--banner=")]
    sys.argv = [a for a in sys.argv if not a.startswith("--banner=")]
    folder, user, password = sys.argv[1], sys.argv[2], sys.argv[3]
    port = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    handler = Recorder(folder)
    options = {"hostname": "ombrelix-test", "enable_SMTPUTF8": True}
    if len(sys.argv) > 6:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(sys.argv[5], sys.argv[6])
        options["tls_context"] = context
    if user:
        options.update(authenticator=Checker(folder, user, password), auth_required=True,
                       auth_require_tls=False)
    server = loop.run_until_complete(
        loop.create_server(
            lambda: (GreetAndHangUp(handler, loop=loop, banner=banners[0], **options)
                     if banners else SMTP(handler, loop=loop, **options)),
            "127.0.0.1", port, reuse_address=True))
    print(server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
