#pragma once
// Monte Carlo paths side by side with the results of one thread: the generator's draws of
// a batch of paths are taken on the calling thread in path order (their uniforms; each path
// turns its own into normal draws, as DRNNOR would), the paths then run on
// the workers, each on its own copy of the model, and their results are taken in path
// order. Batches keep the memory of the drawn inputs bounded whatever the number of paths.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/context.hpp"
#include "platform/numlib.hpp"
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

// What a Monte Carlo path of the DM statistic leaves for the program thread.
struct DmPath {
    bool valid = false;  // the path ran to its end; an abandoned one counts nothing
    bool quiet = false;  // the statistic came without a library condition
    int done = 0;        // periods simulated
    int flag = 0;        // what the program keeps of FError after the path
    double dm = 0.0;     // the statistic, when quiet
};

// A program's paths for count_dm_paths. Model is the program's model type, with the draws
// in s.eps and the DM sums in w.dm; below m is the program's model and md the model of one
// path. run and sums are called on worker threads, each on its own md.
template <class R>
concept DmPathRoutine = requires(R& r, const R& cr, typename R::Model& md, const typename R::Model& cm,
                                 platform::Context& ctx, DmPath& out, double& dm, double* p) {
    { cr.draws() } -> std::convertible_to<int>;                 // shocks a path draws
    { cr.instruments() } -> std::convertible_to<int>;           // degrees of freedom
    { cr.bytes_per_path() } -> std::convertible_to<std::size_t>;
    cr.size(md, cm);                                            // md for one path of m
    { cr.path(md) } -> std::convertible_to<bool>;  // on m, one thread: productivity and
                                                   // simulation from its draws; false: abandoned
    cr.run(md, out);           // the same on md: out.valid, out.done, out.flag
    cr.sums(md);               // the DM sums of the path md holds
    r.keep(md, cm, out);       // into m, in path order: what the path wrote and left
    r.statistic(ctx, md, dm, p);  // DMSTAT on m
    r.close();                 // after paths that ran on workers: m's flags as one thread leaves them
};

// The Monte Carlo of the DM statistic over paths >= 1 fresh paths, added to dmcount
// (below, above, valid). On one thread each path is drawn into m and runs there; on
// several, the paths of a batch run side by side on models of their own, then in path
// order the program thread copies what each wrote into m over what the earlier paths
// left, and counts. A path whose DM weighting matrix raises a library condition has its
// statistic formed again on m, so that the condition's message and action come where one
// thread has them. Counts, m's series and the generator end as on one thread.
template <DmPathRoutine R>
void count_dm_paths(platform::Context& ctx, typename R::Model& m, int paths, std::int32_t dmcount[3], R& r) {
    using Model = typename R::Model;
    auto tally = [&](double dm, const double pr[2]) {
        if (dm < pr[0]) dmcount[0] += 1;
        if (dm > pr[1]) dmcount[1] += 1;
    };
    const int workers = std::min(platform::threads(), paths);
    if (workers <= 1) {
        for (int path = 1; path <= paths; ++path) {
            platform::DRNNOR(ctx, r.draws(), m.s.eps.data());
            if (!r.path(m)) continue;  // abandoned: counts nothing
            dmcount[2] += 1;
            double pr[2] = {double(0.05f), double(0.95f)};
            double dm = 0.0;
            r.statistic(ctx, m, dm, pr);
            tally(dm, pr);
        }
        return;
    }
    const int batch = path_batch_size(paths, workers, r.bytes_per_path());
    std::vector<Model> slots(static_cast<std::size_t>(batch));
    for (Model& md : slots) r.size(md, m);
    std::vector<DmPath> out(static_cast<std::size_t>(batch));
    DmQuantiles quantiles;
    const R& cr = r;
    run_path_batches(
        paths, batch, workers,
        [&](int slot, int) { platform::dRNUN(ctx, r.draws(), slots[static_cast<std::size_t>(slot)].s.eps.data()); },
        [&](int slot, int, int) {
            Model& md = slots[static_cast<std::size_t>(slot)];
            DmPath& o = out[static_cast<std::size_t>(slot)];
            platform::normal_quantiles(cr.draws(), md.s.eps.data());
            o = DmPath{};
            cr.run(md, o);
            if (!o.valid) return;
            cr.sums(md);
            o.quiet = md.w.dm.statistic_quiet(o.dm);
        },
        [&](int slot, int) {
            const DmPath& o = out[static_cast<std::size_t>(slot)];
            r.keep(m, slots[static_cast<std::size_t>(slot)], o);
            if (!o.valid) return;  // abandoned: counts nothing
            dmcount[2] += 1;
            double pr[2] = {double(0.05f), double(0.95f)};
            double dm = o.dm;
            if (o.quiet)
                quantiles.get(ctx, r.instruments(), pr);
            else
                r.statistic(ctx, m, dm, pr);
            tally(dm, pr);
        });
    r.close();
}

}  // namespace toolkit
