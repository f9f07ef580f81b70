"""A real SMTP server for the tests: aiosmtpd on 127.0.0.1, a free port.

Every message it accepts is written to the folder given by --dir as
NNNN.eml (the bytes as received) beside NNNN.json (the envelope: sender,
recipients, the EHLO name, whether the session was encrypted, and the
authentication mechanism and login, if any). The JSON file is written last,
so its presence means the message is complete.

Prints "PORT <n>" once it listens and runs until its standard input closes
or it is terminated.

Options:
  --dir FOLDER         where messages go (required)
  --cert PEM --key PEM offer STARTTLS with this certificate
  --user NAME:PASSWORD offer AUTH PLAIN and LOGIN (plus a CRAM-MD5 that
                       always fails, so a client that picks it shows up)
  --only-login         offer AUTH LOGIN without PLAIN
  --require-auth       refuse mail before authentication
"""

import argparse
import json
import logging
import os
import ssl
import sys
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Recorder:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        stem = os.path.join(self.folder, "%04d" % self.count)
        with open(stem + ".eml", "wb") as out:
            out.write(envelope.original_content)
        auth = session.auth_data
        meta = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "ehlo": session.host_name,
            "tls": session.ssl is not None,
            "mechanism": getattr(session, "brevano_mechanism", None),
            "login": auth.login.decode() if isinstance(auth, LoginPassword) else None,
        }
        with open(stem + ".json.tmp", "w") as out:
            json.dump(meta, out)
        os.rename(stem + ".json.tmp", stem + ".json")
        return "250 OK"


class Server(SMTP):
    # Offered beside PLAIN and LOGIN only to catch a client that prefers it.
    async def auth_CRAM__MD5(self, server, args):
        return AuthResult(success=False, handled=False)


def authenticator(user, password):
    def check(server, session, envelope, mechanism, auth_data):
        session.brevano_mechanism = mechanism
        ok = (
            isinstance(auth_data, LoginPassword)
            and auth_data.login.decode() == user
            and auth_data.password.decode() == password
        )
        # Not handled: the server itself answers a failure with 535.
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    return check


class FreePortController(Controller):
    def __init__(self, handler, smtp_class, **kwargs):
        self.smtp_class = smtp_class
        super().__init__(handler, hostname="127.0.0.1", port=0, **kwargs)

    def factory(self):
        return self.smtp_class(self.handler, **self.SMTP_kwargs)

    async def _bind(self):
        server = await self.loop.create_server(
            self._factory_invoker, host=self.hostname, port=0, ssl=self.ssl_context
        )
        self.port = server.sockets[0].getsockname()[1]
        return server

    def _create_server(self):
        return self._bind()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user")
    parser.add_argument("--only-login", action="store_true")
    parser.add_argument("--require-auth", action="store_true")
    args = parser.parse_args()
    # Refused handshakes and deprecation notices are expected in the tests;
    # they would only clutter the test output.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    warnings.simplefilter("ignore")

    kwargs = {"enable_SMTPUTF8": False}
    smtp_class = SMTP
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
        kwargs["tls_context"] = context
    if args.user:
        user, password = args.user.split(":", 1)
        kwargs["authenticator"] = authenticator(user, password)
        kwargs["auth_require_tls"] = False
        smtp_class = Server
        if args.only_login:
            kwargs["auth_exclude_mechanism"] = ["PLAIN", "CRAM-MD5"]
    kwargs["auth_required"] = args.require_auth

    controller = FreePortController(Recorder(args.dir), smtp_class, **kwargs)
    controller.start()
    print("PORT %d" % controller.port, flush=True)
    try:
        sys.stdin.read()
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
