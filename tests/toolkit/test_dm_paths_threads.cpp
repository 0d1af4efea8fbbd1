// The Monte Carlo loop of the DM statistic on several threads gives what it gives on one:
// the counts, the generator's place, and the program's series, also where an abandoned
// last path leaves the tail an earlier path wrote.
#include <gtest/gtest.h>

#include <boost/math/distributions/chi_squared.hpp>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/context.hpp"
#include "platform/numlib.hpp"
#include "support/compare.hpp"
#include "support/scratch.hpp"
#include "support/threads.hpp"
#include "toolkit/dmstat.hpp"
#include "toolkit/paths.hpp"

namespace {

using platform::Vec;

// A random walk x(t) = x(t - 1) + eps(t), x(0) = 0, abandoned once it falls below -limit.
struct WalkModel {
    struct {
        Vec eps, x;
    } s;
    struct {
        toolkit::DmSums dm;
    } w;
};

class Walks {
public:
    using Model = WalkModel;
    Walks(int n, double limit) : n_(n), limit_(limit) {}

    int draws() const { return n_; }
    int instruments() const { return 2; }
    std::size_t bytes_per_path() const { return (2 * static_cast<std::size_t>(n_) + 9) * sizeof(double); }
    void size(Model& md, const Model&) const {
        md.s.eps.resize(n_);
        md.s.x.resize(n_ + 1);
        md.w.dm.reset(2);
    }
    bool path(Model& m) const { return walk(m, nullptr); }
    void run(Model& md, toolkit::DmPath& out) const {
        out.valid = walk(md, &out.done);
        out.flag = out.valid ? 0 : 1;
    }
    // The error is the step, the instruments 1 and the level before it.
    void sums(Model& md) const {
        md.w.dm.reset(2);
        double* h = md.w.dm.h();
        for (int t = 1; t <= n_; ++t) {
            h[0] = 1.0;
            h[1] = md.s.x(t);  // x(t - 1): x is stored from x(0)
            md.w.dm.add(md.s.eps(t));
        }
    }
    void keep(Model& m, const Model& md, const toolkit::DmPath& out) const {
        std::copy(md.s.eps.data(), md.s.eps.data() + n_, m.s.eps.data());
        std::copy(md.s.x.data(), md.s.x.data() + out.done + 1, m.s.x.data());
    }
    void statistic(platform::Context& ctx, Model& m, double& dm, double p[2]) const {
        sums(m);
        dm = m.w.dm.finish(ctx, p);
    }
    void close() const {}

private:
    bool walk(Model& m, int* done) const {
        double* x = m.s.x.data();
        const double* e = m.s.eps.data();
        x[0] = 0.0;
        for (int t = 1; t <= n_; ++t) {
            x[t] = x[t - 1] + e[t - 1];
            if (x[t] < -limit_) {
                if (done != nullptr) *done = t;
                return false;
            }
        }
        if (done != nullptr) *done = n_;
        return true;
    }
    int n_;
    double limit_;
};

struct Outcome {
    std::int32_t count[3] = {0, 0, 0};
    Vec x;
    double next = 0.0;  // the generator's next uniform
};

constexpr int kSteps = 40;

Outcome monte_carlo(int threads, int paths, double limit) {
    test_support::Threads t(threads);
    test_support::ScratchDir dir("dm_paths_threads");
    platform::Context ctx(dir.path());
    platform::RNSET(ctx, 97531);
    Walks walks(kSteps, limit);
    WalkModel m;
    walks.size(m, m);
    Outcome o;
    toolkit::count_dm_paths(ctx, m, paths, o.count, walks);
    o.x = m.s.x;
    o.next = ctx.rng.next(1);
    return o;
}

// The same Monte Carlo written out here: each path's walk from its draws, its statistic
// from the 2 x 2 sums in closed form, judged by the chi-square quantiles of 2 degrees of
// freedom; the series as the last path left them over what the paths before it wrote.
Outcome replay(int paths, double limit) {
    test_support::ScratchDir dir("dm_paths_replay");
    platform::Context ctx(dir.path());
    platform::RNSET(ctx, 97531);
    const double lo = boost::math::quantile(boost::math::chi_squared(2.0), double(0.05f));
    const double hi = boost::math::quantile(boost::math::chi_squared(2.0), double(0.95f));
    Outcome o;
    o.x = Vec(kSteps + 1, 0.0);
    Vec e(kSteps);
    for (int path = 1; path <= paths; ++path) {
        platform::DRNNOR(ctx, kSteps, e.data());
        bool valid = true;
        o.x(1) = 0.0;
        double b0 = 0, b1 = 0, s00 = 0, s01 = 0, s11 = 0;
        for (int t = 1; t <= kSteps && valid; ++t) {
            const double level = o.x(t), u = e(t);
            b0 += u;
            b1 += u * level;
            s00 += u * u;
            s01 += u * u * level;
            s11 += u * u * level * level;
            o.x(t + 1) = level + u;
            valid = !(o.x(t + 1) < -limit);
        }
        if (!valid) continue;
        o.count[2] += 1;
        const double dm = (s11 * b0 * b0 - 2 * s01 * b0 * b1 + s00 * b1 * b1) / (s00 * s11 - s01 * s01);
        o.count[0] += dm < lo;
        o.count[1] += dm > hi;
    }
    o.next = ctx.rng.next(1);
    return o;
}

std::vector<int> counts(const Outcome& o) { return std::vector<int>(o.count, o.count + 3); }

using test_support::same_bits;

// The smallest number of paths n >= 2 whose path n is abandoned and path n - 1 valid, on
// one thread (fewer paths are a prefix of the same draws): 0 when there is none up to 60.
int paths_ending_abandoned(double limit) {
    int valid[61] = {0};
    for (int n = 1; n <= 60; ++n) {
        valid[n] = monte_carlo(1, n, limit).count[2];
        if (n >= 2 && valid[n] == valid[n - 1] && valid[n - 1] == valid[n - 2] + 1) return n;
    }
    return 0;
}

TEST(DmPathsThreads, CountsAndSeriesOfOneThread) {
    const double limit = 3.0;
    const int ending_abandoned = paths_ending_abandoned(limit);
    ASSERT_GT(ending_abandoned, 0) << "no abandoned last path to test";
    struct Case {
        const char* name;
        int paths;
        double limit;
    };
    const Case cases[] = {
        {"every path valid", 37, 1e300},
        {"one path", 1, 1e300},
        {"last path abandoned", ending_abandoned, limit},
        {"every path abandoned at once", 23, -1e300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome want = replay(c.paths, c.limit);
        const Outcome one = monte_carlo(1, c.paths, c.limit);
        EXPECT_EQ(counts(one), counts(want));
        EXPECT_TRUE(same_bits(one.x, want.x));
        EXPECT_EQ(one.next, want.next);
        for (int threads : {8, 3}) {
            SCOPED_TRACE(threads);
            const Outcome o = monte_carlo(threads, c.paths, c.limit);
            EXPECT_EQ(counts(o), counts(one));
            EXPECT_TRUE(same_bits(o.x, one.x));
            EXPECT_EQ(o.next, one.next);
        }
    }
    // The cases are what they are named for, and the statistics reach both tails.
    const Outcome all = replay(37, 1e300);
    EXPECT_EQ(all.count[2], 37);
    EXPECT_GT(all.count[0] + all.count[1], 0);
    EXPECT_EQ(replay(23, -1e300).count[2], 0);
}

// Past the period where an abandoned last path stopped, the series hold what the valid
// path before it wrote, as on one thread, not what an earlier path on the same worker or
// slot left.
TEST(DmPathsThreads, AbandonedLastPathKeepsTheTailBeforeIt) {
    const double limit = 3.0;
    const int n = paths_ending_abandoned(limit);
    ASSERT_GT(n, 0);
    const Outcome before = monte_carlo(8, n - 1, limit);
    const Outcome after = monte_carlo(8, n, limit);
    int stop = 1;
    while (stop <= kSteps && after.x(stop + 1) >= -limit) ++stop;  // x(t + 1) holds x[t]
    ASSERT_LE(stop, kSteps);
    for (int i = stop + 2; i <= kSteps + 1; ++i) EXPECT_EQ(after.x(i), before.x(i)) << i;
    EXPECT_EQ(after.count[2], before.count[2]);
}

}  // namespace
