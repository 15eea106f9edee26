#include "machine/task.hpp"

#include <cstdint>
#include <new>

namespace marquee {
namespace {

// In front of every frame: where it came from, and where it starts on that stack.
struct alignas(std::max_align_t) FrameHeader {
  CoroutineStack* stack;  // nullptr: from the heap
  std::size_t offset;
};

constexpr std::size_t rounded(std::size_t bytes) {
  constexpr std::size_t a = alignof(std::max_align_t);
  return (bytes + a - 1) / a * a;
}

}  // namespace

void* CoroutineStack::allocate(std::size_t bytes) {
  const std::size_t need = sizeof(FrameHeader) + rounded(bytes);
  if (size_ - top_ < need) return allocate_on_heap(bytes);
  auto* header = ::new (memory_.get() + top_) FrameHeader{this, top_};
  top_ += need;
  return header + 1;
}

void* CoroutineStack::allocate_on_heap(std::size_t bytes) {
  auto* header = ::new (::operator new(sizeof(FrameHeader) + bytes)) FrameHeader{nullptr, 0};
  return header + 1;
}

void CoroutineStack::release(void* frame, std::size_t bytes) noexcept {
  FrameHeader* header = static_cast<FrameHeader*>(frame) - 1;
  CoroutineStack* stack = header->stack;
  if (!stack) {
    ::operator delete(header);
    return;
  }
  // Frames are released in the reverse order of their allocation, so this one is on top.
  if (header->offset + sizeof(FrameHeader) + rounded(bytes) == stack->top_) {
    stack->top_ = header->offset;
  }
}

namespace detail {
[[gnu::noinline]] void resume_awaiter(coro::coroutine_handle<> awaiter) noexcept {
  awaiter.resume();
}
}  // namespace detail

void run_to_end(Task task) {
  task.start();
  // Without a stop requested nothing suspends; a task that did is left to its owner.
  task.rethrow_if_failed();
}

}  // namespace marquee
