"""The HTTP server under the planner: uvicorn on its h11 protocol, with two guards uvicorn
lacks. A connection must send a whole request header within ``header_timeout_s`` of
opening or of its last answer (a header trickled in a byte at a time holds nothing for
long); and the server holds at most ``max_connections`` connections: one more closes the
connection that has waited longest for a request header, or, when every connection is
busy with a request, is closed itself."""

import logging

import uvicorn
from uvicorn.protocols.http.h11_impl import H11Protocol

from .guards import LOG


class GuardedProtocol(H11Protocol):
    header_timeout_s = 10.0
    max_connections = 256

    def connection_made(self, transport):
        super().connection_made(transport)
        self._header_timer = None
        self._await_header()
        if len(self.connections) > self.max_connections:
            waiting = [c for c in self.connections
                       if c is not self and getattr(c, "_waiting_since", None) is not None
                       and not c.transport.is_closing()]
            victim = min(waiting, key=lambda c: c._waiting_since) if waiting else self
            victim._close(f"over this server's {self.max_connections} connections")

    def data_received(self, data):
        cycle = self.cycle
        super().data_received(data)
        if self.cycle is not cycle:  # a whole request header came in
            self._header_arrived()

    def on_response_complete(self):
        cycle = self.cycle
        super().on_response_complete()
        if self.transport.is_closing():
            return
        if self.cycle is cycle:  # no pipelined request waiting: the next header is due
            self._await_header()

    def connection_lost(self, exc):
        self._header_arrived()
        super().connection_lost(exc)

    def _await_header(self):
        self._waiting_since = self.loop.time()
        self._header_timer = self.loop.call_later(
            self.header_timeout_s, self._close,
            f"no whole request header within {self.header_timeout_s:g} s")

    def _header_arrived(self):
        self._waiting_since = None
        if self._header_timer is not None:
            self._header_timer.cancel()
            self._header_timer = None

    def _close(self, why):
        self._header_arrived()
        client = self.client
        LOG.warning("closed the connection from %s: %s",
                    client[0] if client else "unknown", why)
        self.transport.close()


def config(app, host, port, limits):
    """uvicorn's configuration for the planner's application on ``host`` and ``port``, with
    the header timeout and the connection bound of ``limits`` (a :class:`Limits`)."""
    protocol = type("GuardedProtocol", (GuardedProtocol,),
                    {"header_timeout_s": limits.header_timeout_s,
                     "max_connections": limits.max_connections})
    return uvicorn.Config(app, host=host, port=port, http=protocol, ws="none",
                          log_level=logging.WARNING, timeout_keep_alive=5)
