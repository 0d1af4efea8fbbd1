#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/format.hpp"
#include "platform/numlib.hpp"
#include "platform/parallel.hpp"
#include "search/ga.hpp"
#include "search/ga_engine.hpp"
#include "toolkit/driver_support.hpp"
#include "toolkit/readers.hpp"
#include "toolkit/toolbox.hpp"

namespace search {

namespace {

namespace fmt = platform::fmt;

// The searches' own texts.
constexpr std::string_view kFileGA1 = "GSP1.txt";
constexpr std::string_view kFileGA2 = "GSP2.txt";
constexpr std::string_view kBuiltIn = "built-in";
constexpr std::string_view kTitleGA1 = "Algorithm GA1";
constexpr std::string_view kTitleGA2 = "Algortihm GA2";
constexpr std::string_view kInitText = "Initialize first generation:";
constexpr std::string_view kGeneText = "Gene #: ";
constexpr std::string_view kRedrawText = "J=";
constexpr std::string_view kMinText = "Minimum:            ";
constexpr std::string_view kMaxText = "Maximum:            ";
constexpr std::string_view kStdText = "Standard deviation: ";
constexpr std::string_view kGenText = "Generation #: ";
constexpr std::string_view kOldText = "Old:  ";
constexpr std::string_view kYoungText = "Joung:";
constexpr std::string_view kBestText = "Best: ";
constexpr std::string_view kWorstText = "Worst:";
constexpr std::string_view kMutatedText = "Number of mutated elements: ";
constexpr std::string_view kSurvivedText = "Number of survived mutants: ";
constexpr std::string_view kFractionText = "fraction of total: ";

// Keys, in the order the files are read.
constexpr std::string_view kKeyNpop = "npop";
constexpr std::string_view kKeyNgen = "ngen";
constexpr std::string_view kKeyProbco = "probco";
constexpr std::string_view kKeyMu1 = "mu1   ";
constexpr std::string_view kKeyMu2 = "mu2   ";
constexpr std::string_view kKeyMu3 = "mu3   ";
constexpr std::string_view kKeySigma = "sigma ";
constexpr std::string_view kKeySelection = "selection";
constexpr std::string_view kKeyCrossover = "crossover";

void read_common(platform::Context& ctx, std::string_view file, GASETTINGS& s) {
    toolkit::GETI(ctx, kKeyNpop, file, s.npop);
    toolkit::GETI(ctx, kKeyNgen, file, s.ngen);
    toolkit::GETD(ctx, kKeyProbco, file, s.probco);
    toolkit::GETD(ctx, kKeyMu1, file, s.mu1);
    toolkit::GETD(ctx, kKeyMu2, file, s.mu2);
    toolkit::GETD(ctx, kKeyMu3, file, s.mu3);
    toolkit::GETD(ctx, kKeySigma, file, s.sigma);
}

[[noreturn]] void refuse(platform::Context& ctx, std::string_view source, std::string_view key,
                         long long value, std::string_view why) {
    std::string msg;
    msg.append(source).append(": ").append(key).append(" = ").append(std::to_string(value));
    msg.append(" ").append(why);
    platform::stop(ctx, 2, msg, "Error");
}

// The real settings of a settings file: a probability, mutation rates and an exponent
// that are not negative, a positive spread of the first draws small enough that the square
// of a drawn gene (a draw lies within 40 of 0) stays finite; a missing key's -1 fails.
void check_reals(platform::Context& ctx, std::string_view file, const GASETTINGS& s) {
    struct Real {
        std::string_view key;
        double value;
        toolkit::Domain domain;
    };
    const Real reals[] = {{"probco", s.probco, toolkit::kClosedUnit},
                          {"mu1", s.mu1, toolkit::kNotNegative},
                          {"mu2", s.mu2, toolkit::kNotNegative},
                          {"mu3", s.mu3, toolkit::kNotNegative},
                          {"sigma", s.sigma, {0.0, false, 1e150, true}}};
    for (const Real& r : reals)
        if (!toolkit::in_domain(r.value, r.domain)) {
            std::string msg;
            msg.append(file).append(": ").append(r.key).append(" = ").append(toolkit::real_text(r.value));
            msg.append(" is not allowed: ").append(toolkit::domain_text(r.key, r.domain)).append(" is needed");
            platform::stop(ctx, 2, msg, "Error");
        }
}

[[noreturn]] void no_start_point(platform::Context& ctx, Algo algo, int member) {
    std::string msg = algo == Algo::GA1 ? "GSEARCH1" : "GSEARCH2";
    msg += ": no point that the fitness routine can evaluate after " +
           std::to_string(kMaxFirstDraws) + " draws for member " + std::to_string(member) +
           " of the first generation: with these settings the model has no "
           "point to start from; check the model settings in Parameters.txt "
           "and the shock file eps.bin";
    platform::stop(ctx, 2, msg, "Error");
}

}  // namespace

GASETTINGS ga1_defaults() {
    // selection and crossover are not read by GA1.
    return GASETTINGS{50, 100, double(0.95f), double(0.15f), double(0.33f), 2.0, 1.0, 0, 0};
}

GASETTINGS ga2_defaults() {
    return GASETTINGS{50, 150, double(0.95f), 0.25, double(0.33f), 2.0, 1.0, 2, 6};
}

void check_settings(platform::Context& ctx, Algo algo, const GASETTINGS& s, int N,
                    std::string_view source) {
    // Families fill two rows each, so npop must be even; the tables are npop x (N + 2).
    if (s.npop < 2 || s.npop % 2 != 0 || s.npop > kMaxPop)
        refuse(ctx, source, "npop", s.npop,
               "is not allowed: an even number from 2 to " + std::to_string(kMaxPop) +
                   " is needed");
    // The result is taken from the last generation.
    if (s.ngen < 1) refuse(ctx, source, "ngen", s.ngen, "is not allowed: at least 1 is needed");
    if (algo == Algo::GA2) {
        if (s.selection != 1 && s.selection != 2)
            refuse(ctx, source, "selection", s.selection, "is not allowed: 1 or 2 is needed");
        if (s.crossover < kBlend || s.crossover > kRandom)
            refuse(ctx, source, "crossover", s.crossover,
                   "is not allowed: a code from 1 to 6 is needed");
    }
    std::string_view routine = algo == Algo::GA1 ? "GSEARCH1" : "GSEARCH2";
    if (N < 1) refuse(ctx, routine, "N", N, "genes is not allowed: at least 1 is needed");
    // A family is crossed when a uniform draw on (0, 1) is not above probco.
    const bool onepoint = s.probco > 0.0 && (algo == Algo::GA1 || s.crossover == kOnePoint ||
                                             s.crossover == kRandom);
    if (N < 2 && onepoint)
        refuse(ctx, routine, "N", N,
               "genes is not allowed with one-point crossover: at least 2 are needed");
}

void family_survivors(const double* fitness4, std::int32_t* order, int& first, int& second) {
    platform::DSORTQX('A', 4, fitness4, 1, order);
    // Without NaN this is rows L and L + 1 of the sorted family; taking the first two
    // that are not negative also keeps a NaN from letting a failed child through.
    first = second = 0;
    for (int r = 0; r < 4 && second == 0; ++r) {
        const int row = order[r];
        if (fitness4[row - 1] < 0.0) continue;
        if (first == 0)
            first = row;
        else
            second = row;
    }
    // Both parents come from the population, whose fitness is never negative, so two
    // rows are always found; keep the parents should a caller break that.
    if (first == 0) first = 1;
    if (second == 0) second = first == 1 ? 2 : 1;
}

int linear_first_positive(const double* fitness3, const std::int32_t* order) {
    for (int r = 0; r < 3; ++r)
        if (fitness3[order[r] - 1] > 0.0) return r + 1;
    return 0;
}

Engine::Engine(platform::Context& ctx, Algo algo, const GASETTINGS& s, const FITFCN& fcn,
               int N, Variant variant, const FITMAKER& make)
    : POP(s.npop, N + 2),
      NEWPOP(s.npop, N + 2),
      SELIDX(s.npop),
      P1(N),
      P2(N),
      C1(N),
      C2(N),
      C3(N),
      ctx_(ctx),
      algo_(algo),
      s_(s),
      fcn_(fcn),
      N_(N),
      variant_(variant),
      unit_(ctx.console.active_unit()),
      lin_(3, N + 1),
      evals_(fcn, make, std::min(platform::threads(), s.npop)) {
    if (evals_.size() <= 1) return;
    const std::size_t n = static_cast<std::size_t>(s.npop), fam = n / 2;
    gp_.assign(n, platform::Vec(N));
    gc_.assign(n, platform::Vec(N));
    gl_.assign(3 * fam, platform::Vec(N));
    gpf_.assign(n, 0.0);
    gcf_.assign(n, 0.0);
    glf_.assign(3 * fam, 0.0);
    gcn_.assign(n, 0);
    glin_.reserve(fam);
    msign_.assign(n * static_cast<std::size_t>(N), 0);
    mstep_.assign(n * static_cast<std::size_t>(N), 0.0);
    const std::size_t batch = static_cast<std::size_t>(evals_.size());
    raw_.assign(batch, platform::Vec(N));
    rawf_.assign(batch, 0.0);
    rawrng_.assign(batch, platform::Rng{});
}

void Engine::load_row(const platform::Mat& m, int row, platform::Vec& x, double& f) const {
    for (int j = 1; j <= N_; ++j) x(j) = m(row, j);
    f = m(row, N_ + 1);
}

void Engine::store_row(platform::Mat& m, int row, const platform::Vec& x, double f) const {
    for (int j = 1; j <= N_; ++j) m(row, j) = x(j);
    m(row, N_ + 1) = f;
}

void Engine::write_at(int row, int col, std::string_view record) {
    ctx_.console.set_text_position(row, col);
    ctx_.units.write(unit_, record);
}

void Engine::run(platform::Vec& X, double& F) {
    ctx_.console.clear_active();
    write_at(1, 1, fmt::ld(algo_ == Algo::GA1 ? kTitleGA1 : kTitleGA2));
    write_at(2, 1, fmt::ld(kInitText));
    platform::RNOPT(ctx_, 4);

    first_generation(X, F);
    for (int gen = 1; gen <= s_.ngen; ++gen) generation(gen);

    const int best = platform::index_of_min(s_.npop, POP.col(N_ + 1));
    load_row(POP, best, X, F);
}

void Engine::first_generation(platform::Vec& X, double& F) {
    if (X.size() != N_) X.resize(N_);
    if (evals_.size() > 1) {
        first_generation_parallel(X, F);
        return;
    }
    for (int i = 1; i <= s_.npop; ++i) {
        write_at(2, 33, std::string(kGeneText) + fmt::I(i, 4));
        platform::DRNNOR(ctx_, N_, X.data());
        for (int j = 1; j <= N_; ++j) X(j) = X(j) * s_.sigma;
        fcn_(N_, X, F);
        int draws = 1;
        while (F < 0.0) {
            if (draws >= kMaxFirstDraws) no_start_point(ctx_, algo_, i);
            // Redraws are not scaled by sigma.
            platform::DRNNOR(ctx_, N_, X.data());
            fcn_(N_, X, F);
            ++draws;
            write_at(2, 45, std::string(kRedrawText) + fmt::I(draws, 4));
        }
        store_row(POP, i, X, F);
    }
    first_generation_stats();
}

void Engine::first_generation_stats() {
    double st[4];
    toolkit::MYSTAT(s_.npop, POP.col(N_ + 1), st);
    write_at(5, 2, std::string(kMinText) + fmt::E(st[0], 20, 4, 3));
    write_at(6, 2, std::string(kMaxText) + fmt::E(st[1], 20, 4, 3));
    write_at(7, 2, std::string(kStdText) + fmt::E(st[3], 20, 4, 3));
}

// Draws are taken ahead in batches and evaluated side by side, then accepted in order.
// A batch guesses that each of its draws can be evaluated: its first draw takes the role the
// last outcome gave it (after an accepted member it starts the next one, scaled by sigma,
// after a failed one it is a redraw of the same member, not scaled), and every later draw
// starts a member. A failure makes the next draw a redraw; where that breaks the guess (a
// scaled draw, sigma not 1), the rest of the batch is given back: the generator returns to
// its state after the last draw used.
void Engine::first_generation_parallel(platform::Vec& X, double& F) {
    const int W = evals_.size();
    // With sigma 1 a scaled draw is the unscaled one, bit for bit: no guess can break.
    const bool roles_alike = s_.sigma == 1.0;
    int i = 1;      // member being drawn
    int draws = 0;  // draws of member i so far
    while (i <= s_.npop) {
        const int n = std::min(W, s_.npop - i + 1);
        for (int b = 0; b < n; ++b) {
            platform::DRNNOR(ctx_, N_, raw_[b].data());
            if (b > 0 || draws == 0)
                for (int j = 1; j <= N_; ++j) raw_[b](j) = raw_[b](j) * s_.sigma;
            rawrng_[b] = ctx_.rng;
        }
        platform::parallel_for(n, W, [&](int b, int w) { evals_[w](N_, raw_[b], rawf_[b]); });
        int used = n;
        for (int b = 0; b < n; ++b) {
            if (b > 0 && draws > 0 && !roles_alike) {  // a redraw that was taken as a start
                used = b;
                break;
            }
            X = raw_[b];
            F = rawf_[b];
            if (draws == 0) {
                write_at(2, 33, std::string(kGeneText) + fmt::I(i, 4));
                draws = 1;
            } else {
                ++draws;
                write_at(2, 45, std::string(kRedrawText) + fmt::I(draws, 4));
            }
            if (F < 0.0) {
                if (draws >= kMaxFirstDraws) no_start_point(ctx_, algo_, i);
                continue;
            }
            store_row(POP, i, X, F);
            ++i;
            draws = 0;
            if (i > s_.npop) {
                used = b + 1;
                break;
            }
        }
        if (used < n) ctx_.rng = rawrng_[used - 1];
    }
    first_generation_stats();
}

void Engine::generation(int gen) {
    gen_ = gen;
    NMUTGENES = NSURVIVED = NMUTCHILD = 0;
    mutprob_ = s_.mu1 + s_.mu2 / double(gen);
    shrink_ = std::pow(1.0 - double(gen) / double(s_.ngen), s_.mu3);

    write_at(9, 2, std::string(kGenText) + fmt::I(gen, 5));
    write_at(12, 2, fmt::ld(kOldText));
    write_at(13, 2, fmt::ld(kYoungText));
    write_at(11, 25, fmt::ld(kBestText));
    write_at(11, 55, fmt::ld(kWorstText));

    const bool sus = algo_ == Algo::GA2 && s_.selection == 2;
    if (sus) sampling_walk();
    if (evals_.size() > 1) {
        generation_parallel(sus);
    } else {
        for (int k = 1; k <= s_.npop / 2; ++k) {
            const int slot = 2 * k - 1;
            if (sus) {
                load_row(POP, SELIDX(slot), P1, P1f);
                load_row(POP, SELIDX(slot + 1), P2, P2f);
            } else {
                tournament();
            }
            crossover();
            mutate(C1, C1n);
            mutate(C2, C2n);
            NMUTGENES += C1n + C2n;
            fcn_(N_, C1, C1f);
            fcn_(N_, C2, C2f);
            survivors(slot);
        }
    }
    display();
    elitism();
    // NEWPOP is rewritten in full by the next generation's families.
    std::swap(POP, NEWPOP);
}

// The families of a generation in three steps: every draw on the program thread in the
// order of the sequential loop (selection, crossover, mutation), keeping the mutation
// draws of children whose genes the linear crossover still has to choose; then the
// evaluations side by side, the linear crossover's candidates first; then the survivors
// in family order.
void Engine::generation_parallel(bool sus) {
    const int fam = s_.npop / 2, W = evals_.size();
    glin_.clear();
    defer_linear_ = true;
    for (int k = 1; k <= fam; ++k) {
        const int slot = 2 * k - 1;
        if (sus) {
            load_row(POP, SELIDX(slot), P1, P1f);
            load_row(POP, SELIDX(slot + 1), P2, P2f);
        } else {
            tournament();
        }
        const std::size_t before = glin_.size();
        current_family_ = k;
        crossover();
        const bool linear = glin_.size() != before;
        if (linear) {
            gl_[3 * (k - 1)] = C1;
            gl_[3 * (k - 1) + 1] = C2;
            gl_[3 * (k - 1) + 2] = C3;
        }
        mutation_draws(slot, gcn_[slot - 1]);
        mutation_draws(slot + 1, gcn_[slot]);
        NMUTGENES += gcn_[slot - 1] + gcn_[slot];
        gp_[slot - 1] = P1;
        gpf_[slot - 1] = P1f;
        gp_[slot] = P2;
        gpf_[slot] = P2f;
        if (!linear) {
            apply_mutation(slot, C1);
            apply_mutation(slot + 1, C2);
            gc_[slot - 1] = C1;
            gc_[slot] = C2;
        }
    }
    defer_linear_ = false;

    const int nlin = static_cast<int>(glin_.size());
    platform::parallel_for(3 * nlin, W, [&](int t, int w) {
        const std::size_t r = 3 * static_cast<std::size_t>(glin_[t / 3] - 1) + t % 3;
        evals_[w](N_, gl_[r], glf_[r]);
    });
    for (int q = 0; q < nlin; ++q) {
        const int k = glin_[q], slot = 2 * k - 1;
        const std::size_t r = 3 * static_cast<std::size_t>(k - 1);
        C1 = gl_[r];
        C1f = glf_[r];
        C2 = gl_[r + 1];
        C2f = glf_[r + 1];
        C3 = gl_[r + 2];
        C3f = glf_[r + 2];
        choose_linear();
        apply_mutation(slot, C1);
        apply_mutation(slot + 1, C2);
        gc_[slot - 1] = C1;
        gc_[slot] = C2;
    }

    platform::parallel_for(s_.npop, W, [&](int i, int w) { evals_[w](N_, gc_[i], gcf_[i]); });

    for (int k = 1; k <= fam; ++k) {
        const int slot = 2 * k - 1;
        P1 = gp_[slot - 1];
        P1f = gpf_[slot - 1];
        P2 = gp_[slot];
        P2f = gpf_[slot];
        C1 = gc_[slot - 1];
        C1f = gcf_[slot - 1];
        C2 = gc_[slot];
        C2f = gcf_[slot];
        C1n = gcn_[slot - 1];
        C2n = gcn_[slot];
        survivors(slot);
    }
}

void Engine::sampling_walk() {
    const int n = s_.npop, fc = N_ + 1, wc = N_ + 2;
    bool finite = true;
    for (int i = 1; i <= n; ++i) {
        POP(i, wc) = 1.0 / POP(i, fc);
        if (!std::isfinite(POP(i, wc))) finite = false;
    }
    if (!finite) {
        // A fitness of 0 (or one so small that its reciprocal overflows) counts as good
        // as the best finite member; a NaN fitness gets no weight.
        double top = 0.0;
        for (int i = 1; i <= n; ++i)
            if (std::isfinite(POP(i, wc)) && POP(i, wc) > top) top = POP(i, wc);
        if (top == 0.0) top = 1.0;
        for (int i = 1; i <= n; ++i) {
            double& w = POP(i, wc);
            if (std::isnan(w))
                w = 0.0;
            else if (std::isinf(w))
                w = top;
        }
    }
    double sum = 0.0;
    for (int i = 1; i <= n; ++i) sum += POP(i, wc);
    if (!std::isfinite(sum) || !(sum > 0.0)) {
        // Weights near the largest double overflow the sum; no weight at all leaves
        // every member the same chance.
        double top = 0.0;
        for (int i = 1; i <= n; ++i) top = std::max(top, POP(i, wc));
        sum = 0.0;
        for (int i = 1; i <= n; ++i) {
            POP(i, wc) = top > 0.0 ? POP(i, wc) / top : 1.0;
            sum += POP(i, wc);
        }
    }
    const double mean = sum / n;
    for (int i = 1; i <= n; ++i) POP(i, wc) = POP(i, wc) / mean;

    double p;
    platform::dRNUN(ctx_, 1, &p);
    double a = 0.0;
    int m = 1, last = n;
    for (int i = 1; i <= n; ++i) {
        a = a + POP(i, wc);
        if (POP(i, wc) > 0.0) last = i;
        // The weights add up to npop only up to rounding: never pick more than npop.
        while (a > p && m <= n) {
            SELIDX(m) = i;
            ++m;
            p = p + 1.0;
        }
    }
    // Rounding may also leave the last pick out; it belongs to the last member the
    // walk could still reach.
    for (; m <= n; ++m) SELIDX(m) = last;
}

void Engine::tournament() {
    platform::RNUND(ctx_, 4, s_.npop, draw4_);
    for (int r = 0; r < 4; ++r) fit4_[r] = POP(draw4_[r], N_ + 1);
    platform::DSORTQX('A', 4, fit4_, 1, order_);
    load_row(POP, draw4_[order_[0] - 1], P1, P1f);
    load_row(POP, draw4_[order_[1] - 1], P2, P2f);
}

void Engine::crossover() {
    double u;
    platform::dRNUN(ctx_, 1, &u);
    if (!(u <= s_.probco)) {
        C1 = P1;
        C1f = P1f;
        C2 = P2;
        C2f = P2f;
        return;
    }
    int code = s_.crossover;
    std::int32_t k;
    if (algo_ == Algo::GA1) {
        platform::RNUND(ctx_, 1, 3, &k);
        code = k == 1 ? kArith : k == 2 ? kOnePoint : kUniform;
    } else if (code == kRandom) {
        platform::RNUND(ctx_, 1, 5, &k);
        code = k;
    }
    switch (code) {
        case kBlend:
            for (int j = 1; j <= N_; ++j) {
                double lo = std::min(P1(j), P2(j));
                double hi = std::max(P1(j), P2(j));
                const double d = hi - lo;
                lo = lo - 0.5 * d;
                hi = hi + 0.5 * d;
                double r;
                platform::dRNUN(ctx_, 1, &r);
                C1(j) = lo + (hi - lo) * r;
                platform::dRNUN(ctx_, 1, &r);
                C2(j) = lo + (hi - lo) * r;
            }
            break;
        case kLinear:
            cross_linear();
            break;
        case kArith: {
            double w;
            platform::dRNUN(ctx_, 1, &w);
            for (int j = 1; j <= N_; ++j) {
                C1(j) = w * P1(j) + (1.0 - w) * P2(j);
                C2(j) = w * P2(j) + (1.0 - w) * P1(j);
            }
            break;
        }
        case kUniform:
            for (int j = 1; j <= N_; ++j) {
                double r;
                platform::dRNUN(ctx_, 1, &r);
                if (r > 0.5) {
                    C1(j) = P2(j);
                    C2(j) = P1(j);
                } else {
                    C1(j) = P1(j);
                    C2(j) = P2(j);
                }
            }
            break;
        case kOnePoint: {
            std::int32_t c;
            platform::RNUND(ctx_, 1, N_ - 1, &c);
            for (int j = 1; j <= N_; ++j) {
                C1(j) = j <= c ? P1(j) : P2(j);
                C2(j) = j <= c ? P2(j) : P1(j);
            }
            break;
        }
        default:
            break;  // refused by check_settings
    }
}

void Engine::linear_candidates() {
    for (int j = 1; j <= N_; ++j) {
        C1(j) = 0.5 * P1(j) + 0.5 * P2(j);
        C2(j) = 1.5 * P1(j) - 0.5 * P2(j);
        C3(j) = 1.5 * P2(j) - 0.5 * P1(j);
    }
}

void Engine::cross_linear() {
    linear_candidates();
    if (defer_linear_) {
        // Evaluated later with the other families' candidates.
        glin_.push_back(current_family_);
        return;
    }
    fcn_(N_, C1, C1f);
    fcn_(N_, C2, C2f);
    fcn_(N_, C3, C3f);
    choose_linear();
}

void Engine::choose_linear() {
    store_row(lin_, 1, C1, C1f);
    store_row(lin_, 2, C2, C2f);
    store_row(lin_, 3, C3, C3f);
    const double fit3[3] = {C1f, C2f, C3f};
    std::int32_t order[3];
    platform::DSORTQX('A', 3, fit3, 1, order);
    switch (linear_first_positive(fit3, order)) {
        case 1:
            load_row(lin_, order[0], C1, C1f);
            load_row(lin_, order[1], C2, C2f);
            break;
        case 2:
            load_row(lin_, order[1], C1, C1f);
            load_row(lin_, order[2], C2, C2f);
            break;
        case 3:
            // C2 keeps 1.5 P1 - 0.5 P2.
            load_row(lin_, order[2], C1, C1f);
            break;
        default:
            break;  // nothing positive: C1 and C2 keep the first two candidates
    }
}

void Engine::mutation_draws(int child, int& count) {
    count = 0;
    const std::size_t base = static_cast<std::size_t>(child - 1) * static_cast<std::size_t>(N_);
    for (int j = 1; j <= N_; ++j) {
        double u;
        platform::dRNUN(ctx_, 1, &u);
        msign_[base + j - 1] = 0;
        if (!(u < mutprob_)) continue;
        ++count;
        double z, r[2];
        platform::DRNNOR(ctx_, 1, &z);
        platform::dRNUN(ctx_, 2, r);
        mstep_[base + j - 1] = (1.0 - std::pow(r[1], shrink_)) * z;
        msign_[base + j - 1] = r[0] > 0.5 ? 1 : -1;
    }
    if (count > 0 && variant_ == Variant::Standard) ++NMUTCHILD;
}

void Engine::apply_mutation(int child, platform::Vec& c) const {
    const std::size_t base = static_cast<std::size_t>(child - 1) * static_cast<std::size_t>(N_);
    for (int j = 1; j <= N_; ++j) {
        const signed char sg = msign_[base + j - 1];
        if (sg == 0) continue;
        const double step = mstep_[base + j - 1];
        c(j) = sg > 0 ? c(j) + step : c(j) - step;
    }
}

void Engine::mutate(platform::Vec& c, int& count) {
    count = 0;
    for (int j = 1; j <= N_; ++j) {
        double u;
        platform::dRNUN(ctx_, 1, &u);
        if (!(u < mutprob_)) continue;
        ++count;
        double z, r[2];
        platform::DRNNOR(ctx_, 1, &z);
        platform::dRNUN(ctx_, 2, r);
        const double step = (1.0 - std::pow(r[1], shrink_)) * z;
        c(j) = r[0] > 0.5 ? c(j) + step : c(j) - step;
    }
    if (count > 0 && variant_ == Variant::Standard) ++NMUTCHILD;
}

void Engine::survivors(int slot) {
    if (algo_ == Algo::GA2 && s_.selection == 2) {
        // A child that cannot be evaluated gives way to its own parent.
        if (C1f < 0.0)
            store_row(NEWPOP, slot, P1, P1f);
        else
            store_row(NEWPOP, slot, C1, C1f);
        if (C2f < 0.0)
            store_row(NEWPOP, slot + 1, P2, P2f);
        else
            store_row(NEWPOP, slot + 1, C2, C2f);
        return;
    }
    fit4_[0] = P1f;
    fit4_[1] = P2f;
    fit4_[2] = C1f;
    fit4_[3] = C2f;
    int rows[2];
    family_survivors(fit4_, order_, rows[0], rows[1]);
    for (int t = 0; t < 2; ++t) {
        const int dest = slot + t;
        switch (rows[t]) {
            case 1: store_row(NEWPOP, dest, P1, P1f); break;
            case 2: store_row(NEWPOP, dest, P2, P2f); break;
            case 3:
                store_row(NEWPOP, dest, C1, C1f);
                if (C1n > 0) ++NSURVIVED;
                break;
            default:
                store_row(NEWPOP, dest, C2, C2f);
                if (C2n > 0) ++NSURVIVED;
                break;
        }
    }
}

void Engine::display() {
    const int n = s_.npop, fc = N_ + 1;
    const double* fp = POP.col(fc);
    const double* fn = NEWPOP.col(fc);
    write_at(12, 15, fmt::E(fp[platform::index_of_min(n, fp) - 1], 25, 6, 3));
    write_at(12, 45, fmt::E(fp[platform::index_of_max(n, fp) - 1], 25, 6, 3));
    write_at(13, 15, fmt::E(fn[platform::index_of_min(n, fn) - 1], 25, 6, 3));
    write_at(13, 45, fmt::E(fn[platform::index_of_max(n, fn) - 1], 25, 6, 3));

    const bool standard = variant_ == Variant::Standard;
    write_at(15, 1, std::string(kMutatedText) + fmt::I(NMUTGENES, 4));
    if (standard) {
        const std::int64_t total = std::int64_t(N_) * std::int64_t(n);
        write_at(15, 35, std::string(kFractionText) + fmt::F(double(NMUTGENES) / double(total), 6, 3));
    }
    if (algo_ == Algo::GA2 && s_.selection == 2) return;  // row 16 stays blank
    write_at(16, 1, std::string(kSurvivedText) + fmt::I(NSURVIVED, 4));
    if (standard) {
        // No mutated child at all: nothing survived out of nothing, shown as 0.
        const double frac = NMUTCHILD > 0 ? double(NSURVIVED) / double(NMUTCHILD) : 0.0;
        write_at(16, 35, std::string(kFractionText) + fmt::F(frac, 6, 3));
    }
}

void Engine::elitism() {
    const int n = s_.npop, fc = N_ + 1;
    const int bestold = platform::index_of_min(n, POP.col(fc));
    const int bestnew = platform::index_of_min(n, NEWPOP.col(fc));
    const int worstnew = platform::index_of_max(n, NEWPOP.col(fc));
    if (NEWPOP(bestnew, fc) > POP(bestold, fc))
        for (int j = 1; j <= fc; ++j) NEWPOP(worstnew, j) = POP(bestold, j);
}

namespace {

// Reads the settings file of the search when it exists (else the record keeps its values)
// and refuses values the search cannot run with.
void read_and_check(platform::Context& ctx, Algo algo, GASETTINGS& settings, int N) {
    const std::string_view file = algo == Algo::GA1 ? kFileGA1 : kFileGA2;
    if (settings.loaded) {
        // The driver read and checked the file before the run's result files were opened;
        // that read stands for this call's.
        settings.loaded = false;
        return;
    }
    const bool read = ctx.units.file_exists(file);
    if (read) {
        read_common(ctx, file, settings);
        if (algo == Algo::GA2) {
            toolkit::GETI(ctx, kKeySelection, kFileGA2, settings.selection);
            toolkit::GETI(ctx, kKeyCrossover, kFileGA2, settings.crossover);
        }
    }
    check_settings(ctx, algo, settings, N, read ? file : kBuiltIn);
    // Only what a file says is checked here: a caller may set the record itself.
    if (read) check_reals(ctx, file, settings);
}

}  // namespace

void load_settings(platform::Context& ctx, int which, GASETTINGS& settings, int N) {
    if (which != 1 && which != 2) return;
    settings.loaded = false;
    read_and_check(ctx, which == 1 ? Algo::GA1 : Algo::GA2, settings, N);
    settings.loaded = true;
}

void GSEARCH1(platform::Context& ctx, GASETTINGS& settings, const FITFCN& FCN, int N,
              platform::Vec& X, double& F, Variant variant) {
    GSEARCH1(ctx, settings, FCN, FITMAKER{}, N, X, F, variant);
}

void GSEARCH1(platform::Context& ctx, GASETTINGS& settings, const FITFCN& FCN,
              const FITMAKER& make, int N, platform::Vec& X, double& F, Variant variant) {
    read_and_check(ctx, Algo::GA1, settings, N);
    Engine engine(ctx, Algo::GA1, settings, FCN, N, variant, make);
    engine.run(X, F);
}

void GSEARCH2(platform::Context& ctx, GASETTINGS& settings, const FITFCN& FCN, int N,
              platform::Vec& X, double& F, Variant variant) {
    GSEARCH2(ctx, settings, FCN, FITMAKER{}, N, X, F, variant);
}

void GSEARCH2(platform::Context& ctx, GASETTINGS& settings, const FITFCN& FCN,
              const FITMAKER& make, int N, platform::Vec& X, double& F, Variant variant) {
    read_and_check(ctx, Algo::GA2, settings, N);
    Engine engine(ctx, Algo::GA2, settings, FCN, N, variant, make);
    engine.run(X, F);
}

}  // namespace search
