// Whole searches: reproducibility, minimisation, the first generation's redraws, the
// survivor rules and elitism, the settings files, refused settings and the display.
#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "search/ga_engine.hpp"
#include "search/ga_test_support.hpp"
#include "support/cases.hpp"

namespace {

using gatest::compose;
using gatest::GaTest;
using platform::Vec;
using search::Algo;
using search::Variant;

// The settings go in by non-const reference because a search writes the values it reads from
// GSP1.txt or GSP2.txt back into them, and the settings-file tests rely on finding them there
// afterwards.
void run_search(platform::Context& ctx, Algo algo, search::GASETTINGS& s,
                const search::FITFCN& fcn, int N, Vec& X, double& F,
                Variant v = Variant::Standard) {
    if (algo == Algo::GA1)
        search::GSEARCH1(ctx, s, fcn, N, X, F, v);
    else
        search::GSEARCH2(ctx, s, fcn, N, X, F, v);
}

// The whole text has to match, including padding and the "Error: " prefix, so a reworded message
// makes the tests that look for it fail.
bool has_message(const platform::Context& ctx, const std::string& text) {
    for (const std::string& m : ctx.console.messages())
        if (m == text) return true;
    return false;
}

// Serves as failure text only: the brackets show where one message ends and the next begins, and
// an empty result means that nothing was reported.
std::string all_messages(const platform::Context& ctx) {
    std::string out;
    for (const std::string& m : ctx.console.messages()) out += "[" + m + "] ";
    return out;
}

// A smooth bowl in 7 genes with its minimum 0 away from the origin.
void bowl(int N, const Vec& x, double& f) {
    // The sum builds up in the caller's variable, which may hold anything on entry, so it has to
    // start from 0.
    f = 0.0;
    // The lowest point is x(j) = 0.1 j, so with two genes it is (0.1, 0.2), and the origin gives
    // 0.01 + 0.04 = 0.05. A sum of squares is never negative, so no point counts as a failed
    // evaluation and the first generation needs no redraws. The call counts expected further down
    // depend on that.
    for (int j = 1; j <= N; ++j) f += (x(j) - 0.1 * j) * (x(j) - 0.1 * j);
}

struct AlgoCase {
    const char* name;
    Algo algo;
};
using test_support::PrintTo;

class GaRun : public gatest::GaTest, public ::testing::WithParamInterface<AlgoCase> {};

// Runs the engine directly first, because the check needs its population table, and then repeats
// the search through the public entry, where only X, F and the window can be compared.
TEST_P(GaRun, DefaultsMinimiseReproducibly) {
    const Algo algo = GetParam().algo;
    const int N = 7;
    const search::GASETTINGS defaults =
        algo == Algo::GA1 ? search::ga1_defaults() : search::ga2_defaults();

    // Holds the fitness of the first generation. As bowl never fails, the first npop calls are
    // exactly its members, one call each.
    std::vector<double> first;
    search::FITFCN fcn = [&](int n, const Vec& x, double& f) {
        bowl(n, x, f);
        if (int(first.size()) < defaults.npop) first.push_back(f);
    };
    search::Engine engine(ctx(), algo, defaults, fcn, N, Variant::Standard);
    Vec X;
    // A value bowl can't return: if the run left F untouched, the comparison with the population's
    // minimum would fail, although -5 would pass the two upper bounds after it.
    double F = -5.0;
    engine.run(X, F);

    // Column N + 1 of POP holds the fitness of each member, so fit[0] to fit[npop - 1] is the
    // final population's fitness. The pointer refers to the engine's own table.
    const double* fit = engine.POP.col(N + 1);
    EXPECT_EQ(F, *std::min_element(fit, fit + defaults.npop));
    const double first_min = *std::min_element(first.begin(), first.end());
    EXPECT_LE(F, first_min);
    // Asks for real progress, not just no loss: if the best first member had fitness 0.8, the
    // result must lie below 0.04.
    EXPECT_LT(F, 0.05 * first_min);
    double f_of_x;
    bowl(N, X, f_of_x);
    // Exact equality is meant: bowl gives the same double for the same point, so a difference
    // would show that X and F don't belong to the same evaluation.
    EXPECT_EQ(F, f_of_x);

    // The same seed through the public entry gives the same result, bit for bit, and
    // the same window.
    std::vector<std::string> rows;
    // The rows are saved now because the next step replaces the context, and row() then shows the
    // new window.
    for (int r = 1; r <= 16; ++r) rows.push_back(row(r));
    // This must be the seed the fixture's own context starts with, or the bit-for-bit comparison
    // with the first run can't hold.
    ctx_ = fresh_context(12345);
    search::GASETTINGS s = defaults;
    Vec X2;
    double F2;
    run_search(ctx(), algo, s, bowl, N, X2, F2);
    EXPECT_EQ(X2, X);
    EXPECT_EQ(F2, F);
    for (int r = 1; r <= 16; ++r) EXPECT_EQ(row(r), rows[r - 1]) << "row " << r;

    // Another seed takes another path.
    ctx_ = fresh_context(999);
    Vec X3;
    double F3;
    run_search(ctx(), algo, s, bowl, N, X3, F3);
    EXPECT_NE(X3, X);
}

INSTANTIATE_TEST_SUITE_P(Search, GaRun, ::testing::Values(AlgoCase{"GA1", Algo::GA1}, AlgoCase{"GA2", Algo::GA2}),
                         test_support::by_label);

// Member 1 fails on calls 1 to 3 and is accepted on call 4 with fitness 0; member 2 is accepted on
// call 5 with fitness 1. That gives the minimum 0 and maximum 1 on rows 5 and 6, and shows that
// only a negative fitness means failure.
TEST_F(GaTest, FirstGenerationRedrawsUntilTheFitnessIsNotNegative) {
    search::GASETTINGS s = search::ga1_defaults();
    s.npop = 2;
    s.ngen = 1;
    s.sigma = 3.0;
    // Keeps the points in call order, rejected ones included, so that they can be compared with a
    // replay of the normal draws.
    std::vector<Vec> calls;
    search::FITFCN fcn = [&](int, const Vec& x, double& f) {
        calls.push_back(x);
        const int k = int(calls.size());
        f = k <= 3 ? -1.0 : k == 4 ? 0.0 : 1.0;  // three failures, then exactly 0
    };
    Vec X;
    double F;
    search::GSEARCH1(ctx(), s, fcn, 2, X, F);

    // The "J=" count stays after the member whose redraws it counted.
    EXPECT_EQ(row(2), compose({{1, " Initialize first generation:"},
                               {33, "Gene #:    2"},
                               {45, "J=   4"}}));
    EXPECT_EQ(row(5), compose({{2, "Minimum:                     0.0000E+000"}}));
    EXPECT_EQ(row(6), compose({{2, "Maximum:                     0.1000E+001"}}));

    // Only the first draw of a member is scaled by sigma.
    platform::Context R(dir_.path());
    // The replay has to set the same seed and generator option before its first draw, and must
    // take two normals per point, as the search does. An extra or missing draw would shift the
    // later comparisons.
    platform::RNSET(R, 12345);
    platform::RNOPT(R, 4);
    Vec z(2);
    platform::DRNNOR(R, 2, z.data());
    // z itself stays unscaled, and the product is formed in a copy. For a normal draw of 0.5 the
    // search must evaluate 1.5 on the first attempt, whereas a redraw of 0.5 is evaluated as 0.5.
    Vec scaled = z;
    for (int j = 1; j <= 2; ++j) scaled(j) = z(j) * 3.0;
    EXPECT_EQ(calls[0], scaled);
    platform::DRNNOR(R, 2, z.data());
    EXPECT_EQ(calls[1], z);
    platform::DRNNOR(R, 2, z.data());
    EXPECT_EQ(calls[2], z);
}

// A fitness routine that never succeeds must not hang the search: it gives up on member 1 after a
// fixed number of draws, with a message and stop code 2.
TEST_F(GaTest, EndlessRedrawsStopWithAMessage) {
    search::GASETTINGS s = search::ga2_defaults();
    long calls = 0;
    search::FITFCN fcn = [&](int, const Vec&, double& f) {
        ++calls;
        f = -1.0;
    };
    Vec X;
    double F;
    try {
        search::GSEARCH2(ctx(), s, fcn, 3, X, F);
        // Reached only if the search comes back normally; without it a search that returned would
        // skip the handler and its check of the stop code.
        FAIL() << "the search returned";
    } catch (const platform::ProgramStop& stop) {
        EXPECT_EQ(stop.code, 2);
    }
    // All the calls were spent on member 1, so the limit applies before a second member is tried.
    EXPECT_EQ(calls, search::kMaxFirstDraws);
    EXPECT_TRUE(has_message(ctx(), "Error: GSEARCH2: no point that the fitness routine can "
                                   "evaluate after 100000 draws for member 1 of the first "
                                   "generation: with these settings the model has no point to "
                                   "start from; check the model settings in Parameters.txt and "
                                   "the shock file eps.bin"))
        << all_messages(ctx());
    // Offset 44 is column 45, where the "J=" field starts. Its number is four characters wide, so
    // a count above 9999 shows as asterisks.
    EXPECT_EQ(row(2).substr(44), "J=****");
}

// GA2, selection 2, four members of fitness 1 (so the walk pairs 1-2 and 3-4), children
// of fitness 2 except the second child of the first family (or call `at`), which gets `bad`.
struct SusOutcome {
    // Points in the order of evaluation, so call k is calls[k - 1]: calls 1 to 4 are the first
    // generation, 5 and 6 the children of members 1 and 2, 7 and 8 those of members 3 and 4.
    std::vector<Vec> calls;
    // The population after elitism, one member per row: genes in columns 1 and 2, fitness in
    // column 3.
    platform::Mat pop;
    Vec X;
    double F;
};

// The parameter at is a one-based call number and only has an effect from 5 to 8, since the first
// four calls get fitness 1 whatever it says.
SusOutcome run_sus(platform::Context& ctx, double bad, int at = 6) {
    search::GASETTINGS s = search::ga2_defaults();
    s.npop = 4;
    s.ngen = 1;
    // A uniform draw can't exceed 2, so both families are crossed. Crossover 3 evaluates no
    // candidates of its own, unlike the linear one with its three, and that keeps the children at
    // calls 5 to 8.
    s.probco = 2.0;
    s.crossover = 3;
    // The mutation probability in generation 1 is mu1 + mu2 / 1, here -1 + 0.33 = -0.67, and no
    // uniform draw lies below it.
    s.mu1 = -1.0;  // no mutation
    SusOutcome out;
    search::FITFCN fcn = [&](int, const Vec& x, double& f) {
        out.calls.push_back(x);
        const int k = int(out.calls.size());
        f = k <= 4 ? 1.0 : k == at ? bad : 2.0;
    };
    // The engine is built here instead of going through GSEARCH2 because the population is needed
    // after the run.
    search::Engine e(ctx, Algo::GA2, s, fcn, 2, Variant::Standard);
    e.run(out.X, out.F);
    out.pop = e.POP;
    return out;
}

// Leaves out the fitness in column 3, so that a row can be compared directly with a point the
// fitness routine received.
Vec genes(const platform::Mat& m, int row) {
    Vec v(2);
    v(1) = m(row, 1);
    v(2) = m(row, 2);
    return v;
}

// The first family's children get 2 and -1. The failed one would have gone into row 2, so member
// 2, the second parent with fitness 1, goes there instead; the other three children enter although
// they are worse than their parents.
TEST_F(GaTest, SelectionTwoReplacesAFailedChildByItsOwnParent) {
    const SusOutcome o = run_sus(ctx(), -1.0);
    // Row 1 keeps the first child although it is the worst: the new best (1, the second
    // parent put back) equals the old best, so elitism copies nothing.
    EXPECT_EQ(genes(o.pop, 1), o.calls[4]);
    EXPECT_EQ(o.pop(1, 3), 2.0);
    EXPECT_EQ(genes(o.pop, 2), o.calls[1]);
    EXPECT_EQ(o.pop(2, 3), 1.0);
    EXPECT_EQ(genes(o.pop, 3), o.calls[6]);
    EXPECT_EQ(genes(o.pop, 4), o.calls[7]);
    EXPECT_EQ(o.X, o.calls[1]);
    EXPECT_EQ(o.F, 1.0);
    // With selection 2 the line for survived mutants isn't shown.
    EXPECT_EQ(row(16), "");
}

// All four children have fitness 2 against an old best of 1, so elitism must act. Ties go to the
// first on both sides: member 1 is the old best among four equals, and row 1 is the worst among
// four equal new rows, so the child of call 5 is lost.
TEST_F(GaTest, ElitismOnlyWhenTheNewBestIsStrictlyWorse) {
    const SusOutcome o = run_sus(ctx(), 2.0);
    // Every child is worse: the old best (member 1) replaces the first worst new row.
    EXPECT_EQ(genes(o.pop, 1), o.calls[0]);
    EXPECT_EQ(o.pop(1, 3), 1.0);
    EXPECT_EQ(genes(o.pop, 2), o.calls[5]);
    EXPECT_EQ(genes(o.pop, 3), o.calls[6]);
    EXPECT_EQ(o.X, o.calls[0]);
    EXPECT_EQ(o.F, 1.0);
}

// Rows of the final population by the call that evaluated them (calls 1-4 the first
// generation, 5-8 the children) with their fitness, and the result.
TEST_F(GaTest, SelectionTwoEntryAndElitismTarget) {
    struct Case {
        const char* name;
        double bad;
        int at;
        // One-based call numbers, row by row: {5, 1, 7, 8} means that row 2 holds the point of
        // call 1, a member of the first generation, and the other rows hold children.
        int from[4];
        double fit[4];
        // The call number of the point the search must return as X.
        int result;
        double F;
    } cases[] = {
        // A child of fitness exactly 0 enters and is the new best: no elitism.
        {"second child 0", 0.0, 6, {5, 6, 7, 8}, {2.0, 0.0, 2.0, 2.0}, 6, 0.0},
        {"first child 0", 0.0, 5, {5, 6, 7, 8}, {0.0, 2.0, 2.0, 2.0}, 5, 0.0},
        // The old best replaces the worst new row, not the best one.
        {"worst replaced", 3.0, 6, {5, 1, 7, 8}, {2.0, 1.0, 2.0, 2.0}, 1, 1.0},
    };
    for (const Case& c : cases) {
        // Starting each case from the same seed leaves the fitness given to one child as the only
        // difference between them.
        ctx_ = fresh_context(12345);
        const SusOutcome o = run_sus(ctx(), c.bad, c.at);
        // An assertion that ends the test, because the loop below indexes calls up to its eighth
        // element.
        ASSERT_EQ(o.calls.size(), 8u) << c.name;
        for (int r = 1; r <= 4; ++r) {
            EXPECT_EQ(genes(o.pop, r), o.calls[c.from[r - 1] - 1]) << c.name << " row " << r;
            EXPECT_EQ(o.pop(r, 3), c.fit[r - 1]) << c.name << " row " << r;
        }
        EXPECT_EQ(o.X, o.calls[c.result - 1]) << c.name;
        EXPECT_EQ(o.F, c.F) << c.name;
    }
}

// Settings files.

std::function<void(int, const Vec&, double&)> counting(int& calls) {
    // The counter is held by reference, so a test can set it back to 0 between searches and go on
    // using the same function. The integer must outlive the function returned here.
    return [&calls](int n, const Vec& x, double& f) {
        ++calls;
        bowl(n, x, f);
    };
}

// Four searches share one settings object: read a file, read a changed file, run without a file,
// and read a file with a key missing. What one search leaves in s is what the next one starts
// from.
TEST_F(GaTest, Gsp1IsReadAtEveryCallAndKeptWhenDeleted) {
    search::GASETTINGS s = search::ga1_defaults();
    int calls = 0;
    const search::FITFCN fcn = counting(calls);
    Vec X;
    double F;

    write_file("GSP1.txt",
               "GA1 settings\nnpop=4\nngen=2\nprobco=0.95\nmu1=0.2\nmu2=1d-1\nmu3=1\nsigma=0.5\n");
    // The file's title line has no effect, and the exponent written with d in 1d-1 is read as 0.1.
    search::GSEARCH1(ctx(), s, fcn, 2, X, F);
    EXPECT_EQ(s.npop, 4);
    EXPECT_EQ(s.ngen, 2);
    EXPECT_EQ(s.probco, 0.95);  // the double written there, not the single-precision one
    EXPECT_EQ(s.mu1, 0.2);
    EXPECT_EQ(s.mu2, 0.1);
    EXPECT_EQ(s.mu3, 1.0);
    EXPECT_EQ(s.sigma, 0.5);
    // The first generation costs npop evaluations and each later one npop children: 4 + 2 * 4 =
    // 12. GA1's three crossovers evaluate nothing extra.
    EXPECT_EQ(calls, 4 + 2 * 4);
    EXPECT_TRUE(ctx().console.messages().empty()) << all_messages(ctx());

    write_file("GSP1.txt", "npop=6\nngen=1\nprobco=0.5\nmu1=0.1\nmu2=0.1\nmu3=2\nsigma=2\n");
    calls = 0;
    search::GSEARCH1(ctx(), s, fcn, 2, X, F);
    EXPECT_EQ(s.npop, 6);
    EXPECT_EQ(s.sigma, 2.0);
    EXPECT_EQ(calls, 6 + 6);

    // Without the file the search must keep the values from the second one, not return to the
    // built-in ones, and must not report the file as missing.
    remove_file("GSP1.txt");
    calls = 0;
    search::GSEARCH1(ctx(), s, fcn, 2, X, F);
    EXPECT_EQ(s.npop, 6);
    EXPECT_EQ(s.ngen, 1);
    EXPECT_EQ(s.probco, 0.5);
    EXPECT_EQ(s.sigma, 2.0);
    EXPECT_EQ(calls, 6 + 6);
    EXPECT_TRUE(ctx().console.messages().empty()) << all_messages(ctx());

    // A missing key takes the reader's value, with its message, and that -1 is refused.
    write_file("GSP1.txt", "npop=4\nngen=1\nprobco=0.95\nmu2=0.1\nmu3=2\nsigma=1\n");
    calls = 0;
    try {
        search::GSEARCH1(ctx(), s, fcn, 2, X, F);
        FAIL() << "the search returned";
    } catch (const platform::ProgramStop& stop) {
        EXPECT_EQ(stop.code, 2);
    }
    // The reader's -1 is stored in the caller's settings before the limits are checked, so it is
    // still there after the stop.
    EXPECT_EQ(s.mu1, -1.0);
    // The refusal comes before the first evaluation.
    EXPECT_EQ(calls, 0);
    // The key is padded to six characters in this message, which explains the extra blanks after
    // mu1.
    EXPECT_TRUE(has_message(ctx(), "Error: Variable mu1    not found in file GSP1.txt!"))
        << all_messages(ctx());
    EXPECT_TRUE(has_message(ctx(), "Error: GSP1.txt: mu1 = -1 is not allowed: mu1 >= 0 is needed"))
        << all_messages(ctx());
}

TEST_F(GaTest, Gsp2IsReadAtEveryCallAndKeptWhenDeleted) {
    search::GASETTINGS s = search::ga2_defaults();
    int calls = 0;
    const search::FITFCN fcn = counting(calls);
    Vec X;
    double F;

    write_file("GSP2.txt", "npop=4\nngen=3\nprobco=0.95\nmu1=0.3\nmu2=0.2\nmu3=1.5\n"
                           "sigma=0.25\nselection=1\ncrossover=4\n");
    search::GSEARCH2(ctx(), s, fcn, 2, X, F);
    EXPECT_EQ(s.npop, 4);
    EXPECT_EQ(s.ngen, 3);
    EXPECT_EQ(s.probco, 0.95);
    EXPECT_EQ(s.mu1, 0.3);
    EXPECT_EQ(s.mu2, 0.2);
    EXPECT_EQ(s.mu3, 1.5);
    EXPECT_EQ(s.sigma, 0.25);
    EXPECT_EQ(s.selection, 1);
    EXPECT_EQ(s.crossover, 4);
    // Crossover 4 only swaps genes, so the count is 4 + 3 * 4 = 16. Crossover 2 would add three
    // evaluations for each crossed family.
    EXPECT_EQ(calls, 4 + 3 * 4);
    // Selection 1 shows the survived mutants.
    EXPECT_EQ(row(16).substr(0, 28), "Number of survived mutants: ");

    remove_file("GSP2.txt");
    calls = 0;
    search::GSEARCH2(ctx(), s, fcn, 2, X, F);
    EXPECT_EQ(s.selection, 1);
    EXPECT_EQ(s.crossover, 4);
    EXPECT_EQ(calls, 4 + 3 * 4);
    EXPECT_TRUE(ctx().console.messages().empty()) << all_messages(ctx());

    // A missing "sigma" and a missing "crossover" read as -1, which no operator has: the
    // run is refused for the crossover, checked first.
    write_file("GSP2.txt", "npop=4\nngen=1\nprobco=0.95\nmu1=0.3\nmu2=0.2\nmu3=1.5\n"
                           "selection=2\n");
    try {
        search::GSEARCH2(ctx(), s, fcn, 2, X, F);
        FAIL() << "the search returned";
    } catch (const platform::ProgramStop& stop) {
        EXPECT_EQ(stop.code, 2);
    }
    // Both missing keys are filled with -1 and reported before the limits are checked, so sigma
    // has its message too although the refusal names crossover.
    EXPECT_EQ(s.sigma, -1.0);
    EXPECT_EQ(s.crossover, -1);
    EXPECT_TRUE(has_message(ctx(), "Error: Variable sigma  not found in file GSP2.txt!"))
        << all_messages(ctx());
    EXPECT_TRUE(has_message(ctx(), "Error: Variable crossover not found in File GSP2.txt !"))
        << all_messages(ctx());
    EXPECT_TRUE(has_message(ctx(), "Error: GSP2.txt: crossover = -1 is not allowed: a code "
                                   "from 1 to 6 is needed"))
        << all_messages(ctx());
}

// Refused settings: message naming source, key and value, then stop with code 2.
TEST_F(GaTest, SettingsOutsideTheirLimitsAreRefused) {
    struct Case {
        Algo algo;
        // Applied after the defaults and after ngen = 2, so a case can override either.
        std::function<void(search::GASETTINGS&)> set;
        // One-point crossover draws its cut from 1 to N - 1, which is empty for one gene. GA1
        // draws among three operators including that one, so N = 1 is refused unless probco rules
        // out crossing; GA2 is refused with crossover 5 but not with 1.
        int N;
        std::string message;  // "" when the search runs
    } cases[] = {
        {Algo::GA1, [](auto& s) { s.npop = 3; }, 2,
         "built-in: npop = 3 is not allowed: an even number from 2 to 1000000 is needed"},
        {Algo::GA1, [](auto& s) { s.npop = 0; }, 2,
         "built-in: npop = 0 is not allowed: an even number from 2 to 1000000 is needed"},
        {Algo::GA2, [](auto& s) { s.npop = -1; }, 2,
         "built-in: npop = -1 is not allowed: an even number from 2 to 1000000 is needed"},
        {Algo::GA2, [](auto& s) { s.npop = 2000000; }, 2,
         "built-in: npop = 2000000 is not allowed: an even number from 2 to 1000000 is needed"},
        {Algo::GA1, [](auto& s) { s.ngen = 0; }, 2,
         "built-in: ngen = 0 is not allowed: at least 1 is needed"},
        {Algo::GA2, [](auto& s) { s.selection = 3; }, 2,
         "built-in: selection = 3 is not allowed: 1 or 2 is needed"},
        {Algo::GA2, [](auto& s) { s.crossover = 0; }, 2,
         "built-in: crossover = 0 is not allowed: a code from 1 to 6 is needed"},
        {Algo::GA2, [](auto& s) { s.crossover = 7; }, 2,
         "built-in: crossover = 7 is not allowed: a code from 1 to 6 is needed"},
        {Algo::GA1, [](auto&) {}, 1,
         "GSEARCH1: N = 1 genes is not allowed with one-point crossover: at least 2 are "
         "needed"},
        {Algo::GA2, [](auto& s) { s.crossover = 5; }, 1,
         "GSEARCH2: N = 1 genes is not allowed with one-point crossover: at least 2 are "
         "needed"},
        {Algo::GA2, [](auto&) {}, 0, "GSEARCH2: N = 0 genes is not allowed: at least 1 is needed"},
        // One gene is fine when no one-point cut can be drawn.
        {Algo::GA1, [](auto& s) { s.probco = 0.0; }, 1, ""},
        {Algo::GA2, [](auto& s) { s.crossover = 1; }, 1, ""},
    };
    for (const Case& c : cases) {
        // A new context starts with an empty message list, so a message from an earlier case can't
        // satisfy the check of this one.
        ctx_ = fresh_context(7);
        search::GASETTINGS s = c.algo == Algo::GA1 ? search::ga1_defaults() : search::ga2_defaults();
        s.ngen = 2;
        c.set(s);
        Vec X;
        double F = 0.0;
        // Stays 0 when the search returns, which tells a completed run from a stop with code 2.
        int code = 0;
        try {
            run_search(ctx(), c.algo, s, bowl, c.N, X, F);
        } catch (const platform::ProgramStop& stop) {
            code = stop.code;
        }
        if (c.message.empty()) {
            EXPECT_EQ(code, 0) << all_messages(ctx());
            EXPECT_EQ(X.size(), c.N);
        } else {
            EXPECT_EQ(code, 2) << c.message;
            EXPECT_TRUE(has_message(ctx(), "Error: " + c.message)) << all_messages(ctx());
        }
    }

    // A value from the file names the file.
    ctx_ = fresh_context(7);
    // The message prefix depends on where the value came from: the same kind of fault is reported
    // under "built-in" above and under the file's name here.
    write_file("GSP1.txt", "npop=5\nngen=1\nprobco=0.95\nmu1=0.3\nmu2=0.2\nmu3=1.5\nsigma=1\n");
    search::GASETTINGS s = search::ga1_defaults();
    Vec X;
    double F;
    EXPECT_THROW(search::GSEARCH1(ctx(), s, bowl, 2, X, F), platform::ProgramStop);
    EXPECT_TRUE(has_message(ctx(), "Error: GSP1.txt: npop = 5 is not allowed: an even number "
                                   "from 2 to 1000000 is needed"))
        << all_messages(ctx());
}

// The display of one generation, character for character. Four members of fitness 5,
// two genes; children of fitness `child`.
struct DisplayCase {
    const char* name;
    Algo algo;
    int selection;
    Variant variant;
    double mu1;
    // Fitness for the calls after the fourth: 1 makes the children better than the parents' 5, 9
    // makes them worse.
    double child;
    std::string row13, row15, row16;
};

using test_support::PrintTo;

class GaDisplay : public gatest::GaTest, public ::testing::WithParamInterface<DisplayCase> {};

// The number is right-aligned in 25 characters, so placed at column 15 it ends at column 39. The
// leading blanks are part of the expected text.
const std::string kFive = "            0.500000E+001";
const std::string kOne = "            0.100000E+001";

// All members share one fitness and so do all children, so best and worst are equal and the
// standard deviation is 0. The expected rows then don't depend on the random draws.
TEST_P(GaDisplay, OneGenerationAtItsPositions) {
    const DisplayCase& c = GetParam();
    // Whatever the window held before is cleared.
    ctx().console.set_text_position(16, 1);
    // Row 16 is a telling place for the old text: the selection 2 cases write nothing there and
    // expect it empty, so a window that wasn't cleared would fail them.
    ctx().units.write(gatest::kUnit, "left over from before the search");

    search::GASETTINGS s = c.algo == Algo::GA1 ? search::ga1_defaults() : search::ga2_defaults();
    s.npop = 4;
    s.ngen = 1;
    s.probco = 2.0;
    s.mu1 = c.mu1;
    s.selection = c.selection;
    s.crossover = 3;
    int calls = 0;
    // The first four calls are the first generation. None fails, so there are no redraws to shift
    // the count, and row 2 has no "J=" field.
    search::FITFCN fcn = [&](int, const Vec&, double& f) { f = ++calls <= 4 ? 5.0 : c.child; };
    Vec X;
    double F;
    run_search(ctx(), c.algo, s, fcn, 2, X, F, c.variant);

    EXPECT_EQ(row(1), c.algo == Algo::GA1 ? " Algorithm GA1" : " Algortihm GA2");
    EXPECT_EQ(row(2), compose({{1, " Initialize first generation:"}, {33, "Gene #:    4"}}));
    EXPECT_EQ(row(3), "");
    EXPECT_EQ(row(4), "");
    EXPECT_EQ(row(5), compose({{2, "Minimum:                     0.5000E+001"}}));
    EXPECT_EQ(row(6), compose({{2, "Maximum:                     0.5000E+001"}}));
    EXPECT_EQ(row(7), compose({{2, "Standard deviation:          0.0000E+000"}}));
    EXPECT_EQ(row(8), "");
    EXPECT_EQ(row(9), compose({{2, "Generation #:     1"}}));
    EXPECT_EQ(row(10), "");
    EXPECT_EQ(row(11), compose({{25, " Best: "}, {55, " Worst:"}}));
    EXPECT_EQ(row(12), compose({{2, " Old:  "}, {15, kFive}, {45, kFive}}));
    EXPECT_EQ(row(13), c.row13);
    EXPECT_EQ(row(14), "");
    EXPECT_EQ(row(15), c.row15);
    EXPECT_EQ(row(16), c.row16);
    EXPECT_EQ(row(17), "");
}

// These strings are built from kOne and kFive, which must stay defined above them: strings at
// namespace scope are initialised in the order they appear in the file.
const std::string kYoungOne = compose({{2, " Joung:"}, {15, kOne}, {45, kOne}});
const std::string kYoungFive = compose({{2, " Joung:"}, {15, kFive}, {45, kFive}});
// Four children with two genes each make 8 elements, and 8 / 8 is shown as 1.000.
const std::string kMutAll = compose({{1, "Number of mutated elements:    8"},
                                     {35, "fraction of total:  1.000"}});
// The Velmora variant shows the counts without the fractions.
const std::string kMutAllShort = "Number of mutated elements:    8";

// With mu1 = 2 the mutation probability is above 1 and all genes mutate; with -1 it is below 0 and
// none do. Under GA1, children of fitness 9 lose to both parents, so the "Joung" row still shows
// 5; under selection 2 they enter, and it shows 9.
INSTANTIATE_TEST_SUITE_P(
    Search, GaDisplay,
    ::testing::Values(
        // Every gene mutates; the children are fitter and all survive.
        DisplayCase{"GA1", Algo::GA1, 0, Variant::Standard, 2.0, 1.0, kYoungOne, kMutAll,
                    compose({{1, "Number of survived mutants:    4"},
                             {35, "fraction of total:  1.000"}})},
        // The children are worse: no mutant survives out of four mutated children.
        DisplayCase{"GA1_parents_survive", Algo::GA1, 0, Variant::Standard, 2.0, 9.0,
                    kYoungFive, kMutAll,
                    compose({{1, "Number of survived mutants:    0"},
                             {35, "fraction of total:  0.000"}})},
        // Nothing mutates: both fractions 0, the second one 0 out of 0.
        DisplayCase{"GA1_no_mutation", Algo::GA1, 0, Variant::Standard, -1.0, 1.0, kYoungOne,
                    compose({{1, "Number of mutated elements:    0"},
                             {35, "fraction of total:  0.000"}}),
                    compose({{1, "Number of survived mutants:    0"},
                             {35, "fraction of total:  0.000"}})},
        DisplayCase{"GA1_Velmora", Algo::GA1, 0, Variant::Velmora, 2.0, 1.0, kYoungOne,
                    kMutAllShort, "Number of survived mutants:    4"},
        DisplayCase{"GA2_tournament", Algo::GA2, 1, Variant::Standard, 2.0, 1.0, kYoungOne,
                    kMutAll,
                    compose({{1, "Number of survived mutants:    4"},
                             {35, "fraction of total:  1.000"}})},
        DisplayCase{"GA2_tournament_Velmora", Algo::GA2, 1, Variant::Velmora, 2.0, 1.0,
                    kYoungOne, kMutAllShort, "Number of survived mutants:    4"},
        DisplayCase{"GA2_sampling", Algo::GA2, 2, Variant::Standard, 2.0, 1.0, kYoungOne,
                    kMutAll, ""},
        DisplayCase{"GA2_sampling_Velmora", Algo::GA2, 2, Variant::Velmora, 2.0, 1.0,
                    kYoungOne, kMutAllShort, ""},
        // Every child is worse and enters: row 13 shows the new generation before
        // elitism puts the old best back.
        DisplayCase{"GA2_sampling_before_elitism", Algo::GA2, 2, Variant::Standard, 2.0, 9.0,
                    compose({{2, " Joung:"},
                             {15, "            0.900000E+001"},
                             {45, "            0.900000E+001"}}),
                    kMutAll, ""}),
    test_support::by_label);

// The generation display alone, from chosen tables and counters: best and worst apart,
// fractions that tell their denominators apart (3 genes, 4 members).
struct RowsCase {
    const char* name;
    Algo algo;
    int selection;
    Variant variant;
    // The two fractions have different denominators: mutgenes is divided by all genes of the
    // population, survived by mutchild, the number of mutated children. With 5, 1 and 3 that is 5
    // / 12 = 0.417 and 1 / 3 = 0.333.
    int mutgenes, survived, mutchild;
    std::string row15, row16;
};

// Calls display() on an engine that has never run, so values can be shown that a short search
// wouldn't produce, such as a count of 12000, too wide for its four characters, or its fraction
// 1000.000, too wide for six.
TEST_F(GaTest, DisplayRowsFromTheTablesAndCounters) {
    const RowsCase cases[] = {
        {"GA1", Algo::GA1, 0, Variant::Standard, 5, 1, 3,
         compose({{1, "Number of mutated elements:    5"}, {35, "fraction of total:  0.417"}}),
         compose({{1, "Number of survived mutants:    1"}, {35, "fraction of total:  0.333"}})},
        {"GA1 Velmora", Algo::GA1, 0, Variant::Velmora, 5, 1, 3,
         "Number of mutated elements:    5", "Number of survived mutants:    1"},
        {"GA2 tournament", Algo::GA2, 1, Variant::Standard, 12, 2, 2,
         compose({{1, "Number of mutated elements:   12"}, {35, "fraction of total:  1.000"}}),
         compose({{1, "Number of survived mutants:    2"}, {35, "fraction of total:  1.000"}})},
        {"GA2 tournament Velmora", Algo::GA2, 1, Variant::Velmora, 7, 3, 4,
         "Number of mutated elements:    7", "Number of survived mutants:    3"},
        {"GA2 sampling", Algo::GA2, 2, Variant::Standard, 1, 0, 1,
         compose({{1, "Number of mutated elements:    1"}, {35, "fraction of total:  0.083"}}), ""},
        {"GA2 sampling Velmora", Algo::GA2, 2, Variant::Velmora, 1, 0, 1,
         "Number of mutated elements:    1", ""},
        // Counts too wide for their fields.
        {"GA1 wide", Algo::GA1, 0, Variant::Standard, 12000, 10000, 1,
         compose({{1, "Number of mutated elements: ****"}, {35, "fraction of total: ******"}}),
         compose({{1, "Number of survived mutants: ****"}, {35, "fraction of total: ******"}})},
    };
    const int N = 3;
    // Best and worst differ here, and neither stands first in the old table, so the display has to
    // search the column: 0.25 and 7.5 for the old population, 0.5 and 1234.5 for the new one.
    const double old_fit[4] = {3.0, 0.25, 7.5, 0.25};
    const double new_fit[4] = {1234.5, 2.0, 0.5, 1234.5};
    const search::FITFCN fcn = bowl;
    for (const RowsCase& c : cases) {
        ctx_ = fresh_context(7);
        search::GASETTINGS s =
            c.algo == Algo::GA1 ? search::ga1_defaults() : search::ga2_defaults();
        // Must match the four rows filled below and gives the 4 * 3 = 12 genes behind the first
        // fraction.
        s.npop = 4;
        s.selection = c.selection;
        search::Engine e(ctx(), c.algo, s, fcn, N, c.variant);
        for (int i = 1; i <= 4; ++i) {
            // Only the fitness columns are filled, because the rows checked here depend on them
            // and on the three counters, not on the genes.
            e.POP(i, N + 1) = old_fit[i - 1];
            e.NEWPOP(i, N + 1) = new_fit[i - 1];
        }
        e.NMUTGENES = c.mutgenes;
        e.NSURVIVED = c.survived;
        e.NMUTCHILD = c.mutchild;
        e.display();
        // No " Old:  " label is expected, in contrast to the full search: display() writes the
        // numbers only, and the labels are put on the window elsewhere.
        EXPECT_EQ(row(12), compose({{15, "            0.250000E+000"},
                                    {45, "            0.750000E+001"}})) << c.name;
        EXPECT_EQ(row(13), compose({{15, "            0.500000E+000"},
                                    {45, "            0.123450E+004"}})) << c.name;
        EXPECT_EQ(row(15), c.row15) << c.name;
        EXPECT_EQ(row(16), c.row16) << c.name;
        // Row 11 with its headings and the blank rows 14 and 17 must stay untouched by display().
        for (int r : {11, 14, 17}) EXPECT_EQ(row(r), "") << c.name << " row " << r;
    }
}

}  // namespace
