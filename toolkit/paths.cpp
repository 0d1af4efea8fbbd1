/*
 * Splits Monte Carlo paths into batches and reuses the same slots for each: the calling thread
 * fills them, workers run them, the calling thread empties them. Chi-square quantiles are cached
 * between paths.
 */
#include "toolkit/paths.hpp"

#include <algorithm>

#include "platform/numlib.hpp"

namespace toolkit {

int path_batch_size(int paths, int workers, std::size_t bytes_per_path) {
    if (paths < 1) return 1;
    // Enough paths per worker that the dynamic schedule evens out their lengths.
    std::size_t n = 4 * static_cast<std::size_t>(std::max(workers, 1));
    // A size of 0 sets no memory limit and avoids dividing by zero. With 8 workers and 30 MiB per
    // path, 2 fit, so 32 drops to 2.
    const std::size_t fit = bytes_per_path > 0 ? kPathBatchBytes / bytes_per_path : n;
    n = std::min(n, std::max<std::size_t>(fit, 1));
    return static_cast<int>(std::min<std::size_t>(n, static_cast<std::size_t>(paths)));
}

void run_path_batches(int paths, int batch, int workers,
                      platform::FunctionRef<void(int, int)> draw,
                      platform::FunctionRef<void(int, int, int)> run,
                      platform::FunctionRef<void(int, int)> take) {
    // A step of 0 would keep the loop below on the same path forever.
    if (batch < 1) batch = 1;
    for (int first = 1; first <= paths; first += batch) {
        // The last batch may be short: 10 paths in batches of 4 run as 4, 4, 2.
        const int n = std::min(batch, paths - first + 1);
        for (int b = 0; b < n; ++b) draw(b, first + b);
        platform::parallel_for(n, workers, [&](int b, int w) { run(b, first + b, w); });
        for (int b = 0; b < n; ++b) take(b, first + b);
    }
}

void DmQuantiles::get(platform::Context& ctx, int df, double p[2]) {
    if (have_) {
        ctx.lib.last_code = 0;  // what a successful DCHIIN leaves
        p[0] = q_[0];
        p[1] = q_[1];
        return;
    }
    p[0] = platform::DCHIIN(ctx, p[0], df);
    // Saved now because the second call sets last_code anew.
    const bool first_quiet = ctx.lib.last_code == 0;
    p[1] = platform::DCHIIN(ctx, p[1], df);
    // After a condition nothing is cached, so the next call asks the library again.
    if (first_quiet && ctx.lib.last_code == 0) {
        have_ = true;
        q_[0] = p[0];
        q_[1] = p[1];
    }
}

}  // namespace toolkit
