// A value behind its own mutex that remembers a holder that failed while holding it ("poisoned").
#pragma once

#include <expected>
#include <mutex>
#include <utility>

namespace larkspan {

template <class T>
class Guarded {
 public:
  explicit Guarded(T value = T{}) : m_value(std::move(value)) {}

  // Runs fn(T&) under the lock. An exception escaping fn poisons the value and is rethrown; once
  // poisoned, every later call answers `poisoned_error` without running fn.
  template <class Fn, class E>
  auto with(Fn&& fn, E poisoned_error) -> std::expected<decltype(fn(std::declval<T&>())), E> {
    std::lock_guard lock(m_mutex);
    if (m_poisoned) return std::unexpected(std::move(poisoned_error));
    try {
      if constexpr (std::is_void_v<decltype(fn(m_value))>) {
        fn(m_value);
        return {};
      } else {
        return fn(m_value);
      }
    } catch (...) {
      m_poisoned = true;
      throw;
    }
  }

  bool poisoned() const {
    std::lock_guard lock(m_mutex);
    return m_poisoned;
  }

 private:
  mutable std::mutex m_mutex;
  bool m_poisoned = false;
  T m_value;
};

}  // namespace larkspan
