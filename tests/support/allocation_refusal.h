// Refuses one allocation of the test process on purpose, so that a test can
// show what the code under test does when memory is refused at any point.
// The test binary's operator new counts allocations while a refusal is armed.
#pragma once

#include <cstddef>

namespace dolmer::testing {

// While it lives, the `nth` allocation from its construction on fails with
// std::bad_alloc (nullptr for the nothrow forms); the others succeed.
class AllocationRefusal final {
 public:
  explicit AllocationRefusal(std::size_t nth);
  AllocationRefusal(const AllocationRefusal&) = delete;
  AllocationRefusal& operator=(const AllocationRefusal&) = delete;
  ~AllocationRefusal();

  // Whether the refused allocation was asked for.
  [[nodiscard]] bool refused() const;
};

}  // namespace dolmer::testing
