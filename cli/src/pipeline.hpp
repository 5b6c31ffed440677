// An ordered pipeline with a bounded window: items are produced in order on a producer
// thread, worked on by a pool of threads, and consumed on the calling thread in the order
// they were produced. At most `window` items are in flight (produced and not yet
// consumed), so memory stays bounded whatever the length of the input; and a result is
// consumed as soon as it and those before it are done, even while the producer waits for
// input.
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
// from any of the three stops the pipeline and is rethrown once every thread has ended
// (the producer ends when its current produce() returns).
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
  std::condition_variable work_ready;    // for the workers: the queue has an item
  std::condition_variable result_ready;  // for the consumer: a slot is done, or the end
  std::condition_variable slot_free;     // for the producer: the window has room
  std::deque<std::size_t> queue;         // sequence numbers waiting for a worker
  std::size_t next_produced = 0;
  std::size_t next_consumed = 0;
  bool ended = false;
  bool stopping = false;
  std::exception_ptr failure;

  const auto fail = [&] {
    {
      std::lock_guard lock(mutex);
      if (!failure) failure = std::current_exception();
      stopping = true;
    }
    result_ready.notify_all();
    work_ready.notify_all();
    slot_free.notify_all();
  };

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
      fail();
    }
  };

  auto producer_main = [&] {
    try {
      for (;;) {
        std::size_t sequence;
        {
          std::unique_lock lock(mutex);
          slot_free.wait(lock, [&] { return stopping || next_produced - next_consumed < window; });
          if (stopping) return;
          sequence = next_produced;
        }
        // The slot's previous item was consumed: no other thread holds it.
        Slot& slot = slots[sequence % window];
        if (!produce(slot.item)) {
          {
            std::lock_guard lock(mutex);
            ended = true;
          }
          result_ready.notify_all();
          return;
        }
        {
          std::lock_guard lock(mutex);
          slot.ready = false;
          queue.push_back(sequence);
          ++next_produced;
        }
        work_ready.notify_one();
      }
    } catch (...) {
      fail();
    }
  };

  std::vector<std::thread> pool;
  pool.reserve(threads + 1);
  auto stop_pool = [&] {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    work_ready.notify_all();
    slot_free.notify_all();
    for (auto& thread : pool) thread.join();
  };

  try {
    for (std::size_t k = 0; k < threads; ++k) pool.emplace_back(worker_main);
    pool.emplace_back(producer_main);
    for (;;) {
      Slot* slot;
      {
        std::unique_lock lock(mutex);
        result_ready.wait(lock, [&] {
          return failure || (ended && next_consumed == next_produced) ||
                 (next_consumed < next_produced && slots[next_consumed % window].ready);
        });
        if (failure || next_consumed == next_produced) break;
        slot = &slots[next_consumed % window];
      }
      consume(slot->result);
      {
        std::lock_guard lock(mutex);
        ++next_consumed;
      }
      slot_free.notify_one();
    }
  } catch (...) {
    stop_pool();
    throw;
  }
  stop_pool();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vtprop::cli
