// The routines of the player that wait are coroutines of type Task, so that a run can hand
// control back to its host in the middle of a wait and go on where it stopped when the host
// calls again. A Task starts when it is awaited and runs straight through as long as nothing
// stops it; only the machine's waits ever suspend, and only when the host asked for control at
// a retrace (see Machine::stop_at). Routines that never wait stay plain functions.
//
// Resumption does not use symmetric transfer (an await_suspend that returns a handle): a child
// runs inside its awaiter's await_suspend, and a child that finishes after having been
// suspended resumes its awaiter from its final suspend through a call that is not inlined. With
// clang 14 on WebAssembly that is the form that stays sound over millions of steps.
//
// The frames of these coroutines come from the machine's CoroutineStack, not from the heap:
// their lifetimes nest like calls, and the frame loop must not allocate.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <utility>

#if __has_include(<coroutine>)
#include <coroutine>
namespace marquee::coro {
using std::coroutine_handle;
using std::suspend_always;
}  // namespace marquee::coro
#else
#include <experimental/coroutine>
namespace marquee::coro {
using std::experimental::coroutine_handle;
using std::experimental::suspend_always;
}  // namespace marquee::coro
#endif

namespace marquee {

// Memory for coroutine frames whose lifetimes nest: each frame is released before the frame of
// the routine that awaited it. Requests beyond its size go to the heap.
class CoroutineStack {
 public:
  explicit CoroutineStack(std::size_t bytes)
      : memory_(std::make_unique<std::byte[]>(bytes)), size_(bytes) {}
  CoroutineStack(const CoroutineStack&) = delete;
  CoroutineStack& operator=(const CoroutineStack&) = delete;

  void* allocate(std::size_t bytes);
  static void* allocate_on_heap(std::size_t bytes);
  static void release(void* frame, std::size_t bytes) noexcept;
  // Bytes in use, for tests: 0 once every frame has been released.
  std::size_t in_use() const { return top_; }

 private:
  std::unique_ptr<std::byte[]> memory_;
  std::size_t size_;
  std::size_t top_ = 0;
};

namespace detail {
// Resumes a coroutine from another one's final suspend; kept out of line on purpose.
void resume_awaiter(coro::coroutine_handle<> awaiter) noexcept;
}  // namespace detail

class [[nodiscard]] Task {
 public:
  struct promise_type {
    coro::coroutine_handle<> awaiter;
    bool awaiter_suspended = false;  // the awaiter waits for this task to resume it
    std::exception_ptr error;

    Task get_return_object() { return Task(Handle::from_promise(*this)); }
    coro::suspend_always initial_suspend() noexcept { return {}; }
    auto final_suspend() noexcept {
      struct Final {
        bool await_ready() noexcept { return false; }
        void await_suspend(coro::coroutine_handle<promise_type> self) noexcept {
          promise_type& p = self.promise();
          if (p.awaiter_suspended) detail::resume_awaiter(p.awaiter);
        }
        void await_resume() noexcept {}
      };
      return Final{};
    }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { error = std::current_exception(); }

    // A routine whose first parameter (or object) leads to a machine gets its frame from that
    // machine's coroutine stack; coroutine_stack_of says how to get there.
    template <class Owner, class... Rest>
    requires requires(Owner& owner) { coroutine_stack_of(owner); }
    static void* operator new(std::size_t bytes, Owner& owner, const Rest&...) {
      return coroutine_stack_of(owner).allocate(bytes);
    }
    static void* operator new(std::size_t bytes) { return CoroutineStack::allocate_on_heap(bytes); }
    static void operator delete(void* frame, std::size_t bytes) noexcept {
      CoroutineStack::release(frame, bytes);
    }
  };
  using Handle = coro::coroutine_handle<promise_type>;

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~Task() {
    if (handle_) handle_.destroy();
  }

  // Awaiting a task runs it at once; the awaiter is suspended only if the task stopped.
  bool await_ready() const noexcept { return false; }
  bool await_suspend(coro::coroutine_handle<> awaiter) {
    promise_type& p = handle_.promise();
    p.awaiter = awaiter;
    handle_.resume();
    if (handle_.done()) return false;
    p.awaiter_suspended = true;
    return true;
  }
  void await_resume() const {
    if (handle_ && handle_.promise().error) std::rethrow_exception(handle_.promise().error);
  }

  // For the one who starts a task from plain code (the player, tests): the first resume, and
  // whether it has finished; an exception it ended with is thrown by rethrow_if_failed.
  void start() { handle_.resume(); }
  bool done() const { return !handle_ || handle_.done(); }
  // Drops the task where it stands, with the frames of the routines it awaits.
  void abandon() {
    if (handle_) handle_.destroy();
    handle_ = nullptr;
  }
  void rethrow_if_failed() const { await_resume(); }

 private:
  explicit Task(Handle handle) : handle_(handle) {}
  Handle handle_;
};

// Runs a task that is not expected to stop (nothing asked the machine for control) to its
// end; for plain code such as tests and benchmarks. Exceptions pass through.
void run_to_end(Task task);

}  // namespace marquee
