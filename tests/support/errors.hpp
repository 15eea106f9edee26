// Checking that a reader refuses its input with the right message.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace marquee::testing {

// The message of the `Error` that `action` throws, or "(no error)".
template <typename Error>
std::string error_message(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

// Passes when `action` throws an `Error` whose message holds `part`.
template <typename Error>
void expect_error(const std::function<void()>& action, const std::string& part) {
  const std::string message = error_message<Error>(action);
  EXPECT_NE(message.find(part), std::string::npos) << "expected \"" << part << "\" in: " << message;
}

}  // namespace marquee::testing
