#pragma once
// Monte Carlo paths side by side with the results of one thread: the generator's draws of
// a batch of paths are taken on the calling thread in path order, the paths then run on
// the workers, each on its own copy of the model, and their results are taken in path
// order. Batches keep the memory of the drawn inputs bounded whatever the number of paths.
#include <cstddef>

#include "platform/context.hpp"
#include "platform/parallel.hpp"

namespace toolkit {

// Largest memory the drawn inputs of one batch may take.
inline constexpr std::size_t kPathBatchBytes = std::size_t(64) << 20;

// Paths per batch for inputs of `bytes_per_path` bytes: a few per worker, fewer when
// they would not fit in kPathBatchBytes, at least one and never more than `paths`.
int path_batch_size(int paths, int workers, std::size_t bytes_per_path);

// For each batch of `batch` paths: draw(slot, path) for each path on the calling thread,
// then run(slot, path, worker) side by side on `workers` threads, then take(slot, path) on
// the calling thread. Paths are numbered 1..paths, slots 0..batch-1.
void run_path_batches(int paths, int batch, int workers,
                      platform::FunctionRef<void(int, int)> draw,
                      platform::FunctionRef<void(int, int, int)> run,
                      platform::FunctionRef<void(int, int)> take);

// The chi-square quantiles of the DM counts, asked of the library once per Monte Carlo
// block: every path has the same probabilities and degrees of freedom, so the first answer
// given without a condition stands for the later ones, with the error state they leave.
class DmQuantiles {
public:
    // p: the probabilities in (the same at every call), the quantiles out.
    void get(platform::Context& ctx, int df, double p[2]);

private:
    bool have_ = false;
    double q_[2] = {0.0, 0.0};
};

}  // namespace toolkit
