// One libFuzzer binary per target: ZELK_FUZZ_TARGET names the function.
#include <cstddef>
#include <cstdint>

#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zelk::fuzz::ZELK_FUZZ_TARGET(data, size);
}
