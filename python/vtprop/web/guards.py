"""What every request passes before the application sees it: the name it addresses the
server by (Host), the site it comes from (Origin, Sec-Fetch-Site), the kind and size of its
body; and one log line for every request that is refused, here or by the application.

A page of another site cannot use the planner: it cannot name this machine in Host (a
name of its own made to resolve here is not one the server answers to), and a request it
makes from the browser carries its own origin or ``Sec-Fetch-Site: cross-site`` or
``same-site`` (a page on another port of this machine), which are refused before any work.
A form or a ``no-cors`` fetch cannot send ``Content-Type: application/json`` without the
browser asking first, so a body of any other type is refused too.
"""

import ipaddress
import json
import logging
import re

LOG = logging.getLogger("vtprop.web")

# The names of this machine, always allowed: a page of another site cannot make its
# browser send them in Host.
LOOPBACK_HOSTS = ("localhost", "127.0.0.1", "[::1]")

DEFAULT_PORTS = {"http": 80, "https": 443}

_LABEL = r"[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?"
_DNS_NAME = re.compile(rf"{_LABEL}(?:\.{_LABEL})*")


def host_name(text):
    """A host name or IP literal as the Host check compares it: lower case, an IPv6 address
    in brackets in its shortest form (``[::1]``, given with or without the brackets).
    Raises ValueError for anything else (a port, a wildcard, a path)."""
    name = text.strip().lower()
    if name.startswith("[") and name.endswith("]"):
        return "[" + ipaddress.IPv6Address(name[1:-1]).compressed + "]"
    try:
        address = ipaddress.ip_address(name)
    except ValueError:
        if not _DNS_NAME.fullmatch(name):
            raise ValueError(f"{text!r} is not a host name or an IP address") from None
        return name
    return f"[{address.compressed}]" if address.version == 6 else address.compressed


def split_authority(text):
    """(host name, port or None) of a Host header or an origin's authority
    (``127.0.0.1:8000``, ``[::1]:8000``, ``planner.example.org``); ValueError when it is
    not one."""
    if text.startswith("["):
        end = text.find("]")
        if end < 0:
            raise ValueError(f"{text!r}: an IPv6 address without its closing bracket")
        name, rest = text[:end + 1], text[end + 1:]
    else:
        name, colon, port = text.partition(":")
        rest = colon + port
    port = None
    if rest:
        if not re.fullmatch(r":[0-9]{1,5}", rest) or int(rest[1:]) > 65535:
            raise ValueError(f"{text!r}: not a port")
        port = int(rest[1:])
    return host_name(name), port


def is_loopback(address):
    """Whether ``--host`` listens on this machine only."""
    if address.strip().lower() == "localhost":
        return True
    try:
        return ipaddress.ip_address(address.strip("[]")).is_loopback
    except ValueError:
        return False


def url(host, port):
    """The address of a server on ``host`` (a name or an IP literal) and ``port``."""
    name = host_name(host)
    return f"http://{name}:{port}/"


async def send_error(send, status, message, headers=()):
    """One answer in the API's form: ``{"error": message}``."""
    body = json.dumps({"error": message}).encode()
    await send({"type": "http.response.start", "status": status,
                "headers": [(b"content-type", b"application/json"),
                            (b"content-length", str(len(body)).encode()), *headers]})
    await send({"type": "http.response.body", "body": body})


class Refused(Exception):
    """A request the server will not serve, with the status and one sentence for the user."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message

    def __reduce__(self):  # raised in a pool's process, handed back to the server's
        return Refused, (self.status, self.message)


class RequestGuard:
    """ASGI middleware in front of the planner. ``allowed_hosts`` are the names requests
    may address it by besides the loopback names; ``body_limits`` maps the endpoints that
    take a JSON body, (method, path), to their largest body in bytes. Every other request
    is passed on without its body being read."""

    def __init__(self, app, allowed_hosts, body_limits):
        self.app = app
        self.allowed = set(LOOPBACK_HOSTS) | {host_name(h) for h in allowed_hosts}
        self.body_limits = dict(body_limits)

    async def __call__(self, scope, receive, send):
        if scope["type"] == "lifespan":
            return await self.app(scope, receive, send)
        if scope["type"] != "http":  # the planner has no WebSocket
            return await send({"type": "websocket.close", "code": 1008})
        limit = self.body_limits.get((scope["method"], scope["path"]))
        try:
            self._check(scope, limit is not None)
            if limit is not None:
                receive = await self._read_body(receive, limit)
                if receive is None:  # the client went away
                    return
        except Refused as refusal:
            log_refusal(scope, refusal.status, refusal.message)
            return await send_error(send, refusal.status, refusal.message)
        await self.app(scope, receive, _logging_send(scope, send))

    def _check(self, scope, takes_json):
        headers = {}
        for raw_name, raw_value in scope["headers"]:
            name = raw_name.decode("latin-1")
            # given twice, a header stands for neither value: the checks below refuse it
            headers[name] = None if name in headers else raw_value.decode("latin-1")
        host = headers.get("host")
        try:
            name, port = split_authority(host or "")
        except ValueError:
            name = None
        if name not in self.allowed:
            raise Refused(400, f"this server does not answer to the name {host!r} (start it "
                               "with --allow-host NAME for a name other than this machine's)")
        scheme = scope.get("scheme", "http")
        own_port = port or DEFAULT_PORTS.get(scheme)
        if scope["method"] not in ("GET", "HEAD") or scope["path"].startswith("/api/"):
            self._check_site(headers, scheme, own_port)
        if takes_json:
            media_type = (headers.get("content-type") or "").split(";")[0].strip().lower()
            if media_type != "application/json":
                raise Refused(415, "the request body must be JSON sent with "
                                   "Content-Type: application/json")

    def _check_site(self, headers, scheme, own_port):
        if "origin" in headers:
            origin = headers["origin"]
            other_scheme, separator, authority = (origin or "").partition("://")
            try:
                name, port = split_authority(authority)
            except ValueError:
                name = port = None
            if (not separator or other_scheme != scheme or name not in self.allowed
                    or (port or DEFAULT_PORTS.get(other_scheme)) != own_port):
                raise Refused(403, f"a page of another site ({origin}) cannot use this "
                                   "server")
        if "sec-fetch-site" in headers and headers["sec-fetch-site"] not in ("same-origin",
                                                                            "none"):
            raise Refused(403, f"a page of another site (Sec-Fetch-Site: "
                               f"{headers['sec-fetch-site']}) cannot use this server")

    async def _read_body(self, receive, limit):
        """The whole body read up to ``limit`` bytes (413 beyond it, whether or not it
        announced its length), then a ``receive`` that gives it to the application and
        after it the client's later messages (its disconnection)."""
        over = Refused(413, f"the request body is over this endpoint's limit of {limit} "
                            "bytes")
        chunks, size, more = [], 0, True
        while more:
            message = await receive()
            if message["type"] != "http.request":
                return None
            chunks.append(message.get("body", b""))
            size += len(chunks[-1])
            if size > limit:
                raise over
            more = message.get("more_body", False)
        replayed = False

        async def replay():
            nonlocal replayed
            if replayed:
                return await receive()
            replayed = True
            return {"type": "http.request", "body": b"".join(chunks), "more_body": False}
        return replay


def log_refusal(scope, status, message):
    client = scope.get("client")
    LOG.warning("refused %s %s from %s: %d %s", scope["method"], scope["path"],
                client[0] if client else "unknown", status, message)


def _logging_send(scope, send):
    """``send`` that logs the application's answers of status 400 and above, one line
    each with their message."""
    status = None

    async def watching(message):
        nonlocal status
        if message["type"] == "http.response.start":
            status = message["status"]
        elif message["type"] == "http.response.body" and status is not None and status >= 400:
            try:
                text = json.loads(message.get("body", b""))["error"]
            except (ValueError, KeyError, TypeError):
                text = ""
            log_refusal(scope, status, text)
            status = None
        await send(message)
    return watching
