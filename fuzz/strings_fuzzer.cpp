// libFuzzer target: a sequence of operations on KXFixedString<N> and on a plain model side by side,
// chosen by the fuzzer's bytes (the first picks the capacity). Any difference in the storage bytes, the
// length or a result, or a write outside the object, stops the run.
#include <cstdio>
#include <cstdlib>

#include "fixed_string_model.h"

namespace {

template <unsigned int N> void run(const uint8_t* data, size_t size) {
    kxmodel::ModelRun<N> model(data, size);
    const std::string problem = model.run(1u << 20);
    if (!problem.empty()) {
        std::fprintf(stderr, "strings fuzz: capacity %u, %s\n", N, problem.c_str());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    switch (data[0] % 4) {
    case 0:
        run<0>(data + 1, size - 1);
        break;
    case 1:
        run<1>(data + 1, size - 1);
        break;
    case 2:
        run<4>(data + 1, size - 1);
        break;
    default:
        run<31>(data + 1, size - 1);
        break;
    }
    return 0;
}
