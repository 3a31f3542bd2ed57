#pragma once
// A call into the library on a thread of its own, so that the Python thread
// that made it goes on hearing Ctrl-C: it waits for the call without the
// GIL in short slices, and between them, with the GIL, checks Python's
// signals and hands the events the call told to the script's on_event on
// the script's own thread. A signal (KeyboardInterrupt) or an exception
// from on_event stops the call; it is raised once the call has ended and
// let go of the port.
#include <pybind11/pybind11.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace qbxpy {

// How long a signal may wait to be heard while the unit is talked to.
constexpr std::chrono::milliseconds kSignalSlice{20};

// What the call's thread hands the waiting one.
template <typename Event>
struct CallMailbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Event> events;
  bool done = false;

  void Tell(Event event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(std::move(event));
    changed.notify_one();
  }
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    changed.notify_one();
  }
  // Waits a slice at most for news; the events so far, and whether that was the end.
  std::deque<Event> Take(bool& finished) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, kSignalSlice, [this] { return done || !events.empty(); });
    std::deque<Event> taken;
    taken.swap(events);
    finished = done;
    return taken;
  }
};

// Joins the call's thread on every way out, without holding the GIL, which
// the call's on_event may be waiting for.
struct JoinedThread {
  std::thread thread;
  std::function<void()> stop;
  ~JoinedThread() {
    if (!thread.joinable()) return;
    try {
      stop();
      pybind11::gil_scoped_release unlocked;
      thread.join();
    } catch (...) {
      // Only a broken thread library fails here; the call's thread then
      // cannot be waited for, and the process cannot go on without it.
      std::terminate();
    }
  }
};

// A thread that hears no signal: the process's signals go to the Python
// threads, whose handlers set what PyErr_CheckSignals looks at, and the
// library's waits on this one are not cut short.
template <typename Body>
std::thread QuietThread(Body body) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    std::thread thread(std::move(body));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return thread;
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw;
  }
}

// work(mailbox) runs on its own thread, telling its events through the
// mailbox; stop() asks it to end early (from any thread); deliver(event)
// runs with the GIL on the calling thread.
template <typename Result, typename Event>
Result CallInterruptibly(const std::function<Result(CallMailbox<Event>&)>& work,
                         const std::function<void()>& stop,
                         const std::function<void(const Event&)>& deliver) {
  CallMailbox<Event> mailbox;
  std::optional<Result> result;
  std::exception_ptr failure;  // the call's own: not expected, passed on as it is
  std::exception_ptr raised;   // on_event's or a signal's
  JoinedThread call{QuietThread([&] {
                      try {
                        result.emplace(work(mailbox));
                      } catch (...) {
                        failure = std::current_exception();
                      }
                      mailbox.Finish();
                    }),
                    stop};
  for (bool finished = false; !finished;) {
    std::deque<Event> told;
    {
      pybind11::gil_scoped_release unlocked;
      told = mailbox.Take(finished);
    }
    for (const Event& event : told) {
      if (raised) break;
      try {
        deliver(event);
      } catch (...) {
        raised = std::current_exception();
        stop();
      }
    }
    if (!raised && PyErr_CheckSignals() != 0) {
      raised = std::make_exception_ptr(pybind11::error_already_set());
      stop();
    }
  }
  {
    pybind11::gil_scoped_release unlocked;
    call.thread.join();
  }
  if (raised) std::rethrow_exception(raised);
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace qbxpy
