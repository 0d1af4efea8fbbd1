#pragma once
// Independent evaluations side by side. The results never depend on the number of
// threads: callers draw every random number on the program thread in the sequential
// order, give each task its own input and output, and read the outputs in task order.
// One thread runs the plain sequential loop.
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

// Threads for the parallel loops: n >= 1 fixes the count (tests, benchmarks), 0 returns to
// the default.
void set_threads(int n);
// The count in force: the set one, else default_threads().
int threads();
// The cores the process may run on (its affinity mask, so a batch scheduler's limit holds),
// fewer when OMP_NUM_THREADS asks for fewer; at least 1.
int default_threads();

// A non-owning reference to a callable, so that a loop body costs no allocation.
template <class Sig>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
    FunctionRef(F&& f)  // NOLINT: implicit on purpose
        : obj_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...); }) {}
    R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

private:
    void* obj_;
    R (*call_)(void*, A...);
};

// body(i, worker) for i = 0 .. n-1 on at most `workers` threads, worker in 0 .. workers-1
// (worker 0 is the calling thread). The tasks must not depend on each other. An exception
// from a task is passed on after every task has ended: the one of the lowest index. A loop
// started while another one runs (from inside a task, or from a second thread) runs on its
// caller alone.
void parallel_for(int n, int workers, FunctionRef<void(int, int)> body);

// One routine per worker: [0] is the caller's own, the others are made once by `make`,
// each touching nothing another touches (its own copy of the model). Without a maker
// there is only the caller's, and the work stays sequential.
template <class Fn>
class PerWorker {
public:
    PerWorker(const Fn& own, const std::function<Fn()>& make, int want) : own_(own) {
        const int n = make ? (want > 1 ? want : 1) : 1;
        made_.reserve(static_cast<std::size_t>(n - 1));
        for (int w = 1; w < n; ++w) made_.push_back(make());
    }
    int size() const { return 1 + static_cast<int>(made_.size()); }
    const Fn& operator[](int w) const { return w == 0 ? own_ : made_[static_cast<std::size_t>(w - 1)]; }

private:
    const Fn& own_;
    std::vector<Fn> made_;
};

}  // namespace platform
