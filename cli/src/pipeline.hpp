// An ordered pipeline with a bounded window: items are produced in order on the calling
// thread, worked on by a pool of threads, and consumed on the calling thread in the order
// they were produced. At most `window` items are in flight (produced and not yet
// consumed), so memory stays bounded whatever the length of the input.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vtprop::cli {

// `produce(Item&)` fills the next item and returns false at the end; `make_worker()` is
// called once on each worker thread and returns that thread's callable
// `work(Item&, Result&)`, which must set the whole result; `consume(Result&)` takes the
// results in order. Items and results are reused from slot to slot, so their buffers keep
// their capacity. With one thread everything runs on the calling thread. An exception
// from any of the three stops the pipeline and is rethrown once every thread has ended.
template <class Item, class Result, class Produce, class MakeWorker, class Consume>
void run_ordered(std::size_t threads, std::size_t window, Produce&& produce,
                 MakeWorker&& make_worker, Consume&& consume) {
  if (threads <= 1) {
    auto work = make_worker();
    Item item;
    Result result;
    while (produce(item)) {
      work(item, result);
      consume(result);
    }
    return;
  }
  if (window < threads) window = threads;

  struct Slot {
    Item item;
    Result result;
    bool ready = false;
  };
  std::vector<Slot> slots(window);
  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable result_ready;
  std::deque<std::size_t> queue;  // sequence numbers waiting for a worker
  bool stopping = false;
  std::exception_ptr failure;

  auto worker_main = [&] {
    try {
      auto work = make_worker();
      for (;;) {
        std::size_t sequence;
        {
          std::unique_lock lock(mutex);
          work_ready.wait(lock, [&] { return stopping || !queue.empty(); });
          if (stopping) return;
          sequence = queue.front();
          queue.pop_front();
        }
        Slot& slot = slots[sequence % window];
        work(slot.item, slot.result);
        {
          std::lock_guard lock(mutex);
          slot.ready = true;
        }
        result_ready.notify_all();
      }
    } catch (...) {
      {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
        stopping = true;
      }
      result_ready.notify_all();
      work_ready.notify_all();
    }
  };

  std::vector<std::thread> pool;
  pool.reserve(threads);
  auto stop_pool = [&] {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    work_ready.notify_all();
    for (auto& thread : pool) thread.join();
  };

  try {
    for (std::size_t k = 0; k < threads; ++k) pool.emplace_back(worker_main);
    std::size_t next_produced = 0;
    std::size_t next_consumed = 0;
    bool ended = false;
    for (;;) {
      while (!ended && next_produced - next_consumed < window) {
        // The slot's previous item was consumed: no worker holds it.
        Slot& slot = slots[next_produced % window];
        if (!produce(slot.item)) {
          ended = true;
          break;
        }
        {
          std::lock_guard lock(mutex);
          slot.ready = false;
          queue.push_back(next_produced);
        }
        work_ready.notify_one();
        ++next_produced;
      }
      if (next_consumed == next_produced) break;
      Slot& slot = slots[next_consumed % window];
      {
        std::unique_lock lock(mutex);
        result_ready.wait(lock, [&] { return slot.ready || failure; });
        if (failure) break;
      }
      consume(slot.result);
      ++next_consumed;
    }
  } catch (...) {
    stop_pool();
    throw;
  }
  stop_pool();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vtprop::cli
