// An argument list that a test or a fuzzer has already built, handed to a
// program as the platform's entry point hands it the real one.
#pragma once

#include <string>
#include <vector>

#include "core/program_frame.h"

namespace dolmer::testing {

// Element 0 is the program's own name, as in the real list. The list must
// outlive the program's run.
class ListedArguments final : public ArgumentSource {
 public:
  explicit ListedArguments(const std::vector<std::string>& arguments) : arguments_(arguments) {}
  [[nodiscard]] std::vector<std::string> take() const override { return arguments_; }

 private:
  const std::vector<std::string>& arguments_;
};

}  // namespace dolmer::testing
