#pragma once
// The engine both genetic searches run on. GSEARCH1 and GSEARCH2 read their settings,
// check them and hand over to an Engine; the pieces are public so that tests can drive
// the sampling walk, the linear crossover and the survivor rules directly.
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/context.hpp"
#include "platform/parallel.hpp"
#include "platform/vec.hpp"
#include "search/ga.hpp"

namespace search {

enum class Algo { GA1, GA2 };

// Operator codes of GA2's "crossover" setting; GA1 draws its kind 1..3 and maps it onto
// arithmetic, one-point and uniform.
enum CrossCode : int {
    kBlend = 1,
    kLinear = 2,
    kArith = 3,
    kUniform = 4,
    kOnePoint = 5,
    kRandom = 6,
};

// A first-generation member whose draws keep failing is given up after this many draws.
inline constexpr int kMaxFirstDraws = 100000;
// Largest population accepted from a settings file (the tables hold npop x (N + 2)).
inline constexpr int kMaxPop = 1000000;

// Checks a settings record against what the engine can run. On a bad value shows a
// message box naming the source ("GSP1.txt", "GSP2.txt" or "built-in"), the key and the
// value, then stops the program with code 2.
void check_settings(platform::Context& ctx, Algo algo, const GASETTINGS& s, int N,
                    std::string_view source);

// Rows (1..4) of a family that pass on: the first two in ascending fitness order whose
// fitness is not negative. `order` receives the sort of the four fitness values.
void family_survivors(const double* fitness4, std::int32_t* order, int& first, int& second);

// Row (1..3) of the first candidate with fitness greater than 0 in the sorted order, or 0.
int linear_first_positive(const double* fitness3, const std::int32_t* order);

class Engine {
public:
    // With a maker the evaluations of a generation run on platform::threads() workers.
    Engine(platform::Context& ctx, Algo algo, const GASETTINGS& s, const FITFCN& fcn, int N,
           Variant variant, const FITMAKER& make = {});

    // The whole search: first generation, all generations, result into X and F.
    void run(platform::Vec& X, double& F);

    // Pieces, in the order a generation uses them.
    void first_generation(platform::Vec& X, double& F);
    void generation(int gen);
    void sampling_walk();  // selection 2: weights into column N + 2, picks into SELIDX
    void tournament();     // P1, P2 from a tournament of four
    void crossover();      // decision and operator: C1, C2 genes
    void cross_linear();   // three candidates, the best two with fitness > 0
    void mutate(platform::Vec& c, int& count);
    void choose_linear();      // the best two of the linear crossover's evaluated candidates
    void survivors(int slot);  // rows slot and slot + 1 of NEWPOP
    void display();
    void elitism();

    // Tables of one call.
    platform::Mat POP, NEWPOP;  // npop x (N + 2): genes, fitness, work column
    platform::IVec SELIDX;      // npop picks of the sampling walk

    // One family: parents and children (genes with fitness), the children's counts of
    // mutated genes, the linear crossover's third candidate and its table.
    platform::Vec P1, P2, C1, C2, C3;
    double P1f = 0.0, P2f = 0.0, C1f = 0.0, C2f = 0.0, C3f = 0.0;
    int C1n = 0, C2n = 0;

    int NMUTGENES = 0, NSURVIVED = 0, NMUTCHILD = 0;

private:
    void load_row(const platform::Mat& m, int row, platform::Vec& x, double& f) const;
    void store_row(platform::Mat& m, int row, const platform::Vec& x, double f) const;
    void write_at(int row, int col, std::string_view record);
    void linear_candidates();
    void first_generation_stats();
    void first_generation_parallel(platform::Vec& X, double& F);
    void generation_parallel(bool sus);
    void mutation_draws(int child, int& count);  // mutate's draws, kept for child 1..npop
    void apply_mutation(int child, platform::Vec& c) const;

    platform::Context& ctx_;
    Algo algo_;
    GASETTINGS s_;
    const FITFCN& fcn_;
    int N_;
    Variant variant_;
    int unit_;  // the window active when the call began
    int gen_ = 0;
    double mutprob_ = 0.0;  // mu1 + mu2 / gen of the current generation
    double shrink_ = 0.0;   // (1 - gen / ngen) ** mu3 of the current generation

    // Work storage allocated once per call.
    std::int32_t draw4_[4] = {};
    std::int32_t order_[4] = {};
    double fit4_[4] = {};
    platform::Mat lin_;  // 3 x (N + 1): the linear crossover's candidates

    // Side-by-side evaluation: one fitness routine per worker, and the storage of a whole
    // generation (parents, children, linear candidates, mutation draws), sized once.
    platform::PerWorker<FITFCN> evals_;
    bool defer_linear_ = false;  // cross_linear only forms its candidates
    int current_family_ = 0;
    std::vector<platform::Vec> gp_, gc_, gl_;
    std::vector<double> gpf_, gcf_, glf_;
    std::vector<int> gcn_, glin_;
    std::vector<signed char> msign_;  // per child and gene: 0 kept, +1 plus, -1 minus the step
    std::vector<double> mstep_;
    std::vector<platform::Vec> raw_;   // first generation: draws evaluated ahead
    std::vector<double> rawf_;
    std::vector<platform::Rng> rawrng_;  // the generator after each of those draws
};

}  // namespace search
