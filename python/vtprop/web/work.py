"""Work off the event loop: one pool for each kind of work (the cursor's elevations,
links, the maps' checks, maps), each worker with its own handle on the elevation model,
each pool behind a bounded queue that is fair between clients.

A pool's workers are threads, or processes for work that holds Python's interpreter lock
for long (a link's profile picture): in threads of the server's process it would slow the
event loop, and with it every other answer, down to the speed of the pictures.
"""

import asyncio
import collections
import concurrent.futures
import functools
import multiprocessing
import os
import threading


class Busy(Exception):
    """A call the pool's queue has no room for (the server answers 503)."""


class Pool:
    """``threads`` workers (threads, or processes with ``processes``) behind a queue of at most ``max_pending`` calls, computing or
    waiting; a call over the bound is refused at once (:class:`Busy`) instead of waiting.

    The queue is fair between clients (a client is whatever key the caller gives: the
    server gives the peer's address): no client holds more than half of the queue, and a
    free thread takes the oldest call of the next client in turn, so a client with many
    calls waiting delays another's by one call at most. A call whose caller is cancelled
    while it waits is dropped without being computed; one already computing runs to its end
    (its worker is not stopped) and its result is dropped."""

    def __init__(self, dem_path, threads, max_pending, what, open_terrain, processes=False,
                 nice=0):
        self.what = what
        if processes:
            # spawned, not forked: the server's process has threads of its own
            self._executor = concurrent.futures.ProcessPoolExecutor(
                threads, mp_context=multiprocessing.get_context("spawn"),
                initializer=_open_in_process, initargs=(open_terrain, dem_path, nice))
            self._call = _call_in_process
        else:
            self._executor = concurrent.futures.ThreadPoolExecutor(
                threads, thread_name_prefix=f"vtprop-{what}", initializer=_lower_priority,
                initargs=(nice,))
            local = threading.local()

            def call_in_thread(function, args):
                if not hasattr(local, "terrain"):
                    local.terrain = open_terrain(dem_path)
                return function(local.terrain, *args)
            self._call = call_in_thread
        self._threads = threads
        self._max_pending = max_pending
        self.max_per_client = max(1, max_pending // 2)
        # state below is touched on the event loop's thread only
        self._waiting = {}                     # client: deque of calls
        self._pending = collections.Counter()  # client: calls waiting or computing
        self._last_turn = {}                   # client: when its last call started
        self._turns = 0
        self._running = 0

    @property
    def pending(self):
        return sum(self._pending.values())

    async def run(self, client, function, *args):
        """``function(terrain, *args)`` on one of the pool's workers, in the client's turn
        (with processes, ``function``, its arguments and its result are pickled)."""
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
            # the turn of the client whose last call started longest ago (or never)
            client = min(self._waiting, key=lambda c: self._last_turn.get(c, -1))
            calls = self._waiting[client]
            call = calls.popleft()
            if not calls:
                del self._waiting[client]
            self._turns += 1
            self._last_turn[client] = self._turns
            call.started = True
            self._running += 1
            done = self._executor.submit(self._call, call.function, call.args)
            done.add_done_callback(functools.partial(self._computed, loop, call))

    def _computed(self, loop, call, done):
        try:
            loop.call_soon_threadsafe(self._done, loop, call, done)
        except RuntimeError:  # the loop has closed: the server stopped
            pass

    def _done(self, loop, call, done):
        self._running -= 1
        self._finished(call.client)
        if not call.future.done():  # not cancelled
            if done.cancelled():
                call.future.cancel()
            elif done.exception() is not None:
                call.future.set_exception(done.exception())
            else:
                call.future.set_result(done.result())
        self._start_waiting(loop)

    def _finished(self, client):
        self._pending[client] -= 1
        if not self._pending[client]:
            del self._pending[client]
            self._last_turn.pop(client, None)  # nothing left to be fair about

    def shutdown(self):
        self._executor.shutdown(wait=False, cancel_futures=True)


_process_terrain = None  # a pool process's handle on the model


def _lower_priority(nice):
    """Lowers the calling thread's priority (and that of the threads it starts) by
    ``nice``, where the system can: the server's own threads then answer first."""
    if nice and hasattr(os, "setpriority"):
        thread = threading.get_native_id()
        os.setpriority(os.PRIO_PROCESS, thread, os.getpriority(os.PRIO_PROCESS, thread) + nice)


def _open_in_process(open_terrain, dem_path, nice):
    global _process_terrain
    _lower_priority(nice)
    _process_terrain = open_terrain(dem_path)


def _call_in_process(function, args):
    return function(_process_terrain, *args)


class _Call:
    __slots__ = ("future", "client", "function", "args", "started")

    def __init__(self, future, client, function, args):
        self.future, self.client, self.function, self.args = future, client, function, args
        self.started = False
