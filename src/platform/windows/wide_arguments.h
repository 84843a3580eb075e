// The arguments of wmain, converted to UTF-8 when the program takes them,
// inside its last-resort handler, so that memory refused meanwhile is
// reported. Windows only.
#pragma once

#include <string>
#include <vector>

#include "core/program_frame.h"
#include "platform/windows/utf.h"

namespace dolmer {

class WideArguments final : public ArgumentSource {
 public:
  WideArguments(int count, const wchar_t* const* values) : count_(count), values_(values) {}
  [[nodiscard]] std::vector<std::string> take() const override {
    return argumentsFromUtf16(count_, values_);
  }

 private:
  int count_;
  const wchar_t* const* values_;
};

}  // namespace dolmer
