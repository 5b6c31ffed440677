"""Work off the event loop: one pool of threads for each kind of work (the cursor's
elevations, links, the maps' checks, maps), each thread with its own handle on the
elevation model, each pool behind a bounded queue that is fair between clients."""

import asyncio
import collections
import concurrent.futures
import threading


class Busy(Exception):
    """A call the pool's queue has no room for (the server answers 503)."""


class Pool:
    """``threads`` threads behind a queue of at most ``max_pending`` calls, computing or
    waiting; a call over the bound is refused at once (:class:`Busy`) instead of waiting.

    The queue is fair between clients (a client is whatever key the caller gives: the
    server gives the peer's address): no client holds more than half of the queue, and a
    free thread takes the oldest call of the next client in turn, so a client with many
    calls waiting delays another's by one call at most. A call whose caller is cancelled
    while it waits is dropped without being computed; one already computing runs to its end
    (its thread cannot be stopped) and its result is dropped."""

    def __init__(self, dem_path, threads, max_pending, what, open_terrain):
        self.what = what
        self._open_terrain = lambda: open_terrain(dem_path)
        self._local = threading.local()
        self._executor = concurrent.futures.ThreadPoolExecutor(
            threads, thread_name_prefix=f"vtprop-{what}")
        self._threads = threads
        self._max_pending = max_pending
        self.max_per_client = max(1, max_pending // 2)
        # state below is touched on the event loop's thread only
        self._waiting = collections.OrderedDict()  # client: deque of calls, in turn order
        self._pending = collections.Counter()      # client: calls waiting or computing
        self._running = 0

    def _terrain(self):
        if not hasattr(self._local, "terrain"):
            self._local.terrain = self._open_terrain()
        return self._local.terrain

    @property
    def pending(self):
        return sum(self._pending.values())

    async def run(self, client, function, *args):
        """``function(terrain, *args)`` on one of the pool's threads, in the client's turn."""
        if self.pending >= self._max_pending:
            raise Busy(f"the server is busy with {self.pending} {self.what} requests; try "
                       "again in a moment")
        if self._pending[client] >= self.max_per_client:
            raise Busy(f"you have {self._pending[client]} {self.what} requests computing or "
                       "waiting, this server's most for one client; try again when one is done")
        loop = asyncio.get_running_loop()
        call = _Call(loop.create_future(), client, function, args)
        self._pending[client] += 1
        self._waiting.setdefault(client, collections.deque()).append(call)
        self._start_waiting(loop)
        try:
            return await call.future
        except asyncio.CancelledError:
            if not call.started:
                self._waiting[client].remove(call)
                if not self._waiting[client]:
                    del self._waiting[client]
                self._finished(client)
            raise

    def _start_waiting(self, loop):
        while self._running < self._threads and self._waiting:
            client, calls = next(iter(self._waiting.items()))
            call = calls.popleft()
            if calls:
                self._waiting.move_to_end(client)  # the next client's turn
            else:
                del self._waiting[client]
            call.started = True
            self._running += 1
            self._executor.submit(self._compute, loop, call)

    def _compute(self, loop, call):
        result = error = None
        try:
            result = call.function(self._terrain(), *call.args)
        except BaseException as caught:  # handed to the caller as it is
            error = caught
        try:
            loop.call_soon_threadsafe(self._done, loop, call, result, error)
        except RuntimeError:  # the loop has closed: the server stopped
            pass

    def _done(self, loop, call, result, error):
        self._running -= 1
        self._finished(call.client)
        if not call.future.done():  # not cancelled
            if error is None:
                call.future.set_result(result)
            else:
                call.future.set_exception(error)
        self._start_waiting(loop)

    def _finished(self, client):
        self._pending[client] -= 1
        if not self._pending[client]:
            del self._pending[client]

    def shutdown(self):
        self._executor.shutdown(wait=False, cancel_futures=True)


class _Call:
    __slots__ = ("future", "client", "function", "args", "started")

    def __init__(self, future, client, function, args):
        self.future, self.client, self.function, self.args = future, client, function, args
        self.started = False
