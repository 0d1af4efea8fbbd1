#pragma once
// Sets the thread count of the parallel loops for one scope.
#include "platform/parallel.hpp"

namespace test_support {

class Threads {
public:
    explicit Threads(int n) { platform::set_threads(n); }
    ~Threads() { platform::set_threads(0); }
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;
};

}  // namespace test_support
