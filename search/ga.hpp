#pragma once
// The two genetic searches on one engine. They minimise a fitness routine over N real
// genes; a negative fitness marks a point that cannot be evaluated.
#include <functional>

#include "platform/context.hpp"
#include "platform/vec.hpp"

namespace search {

// Fitness routine: (N, X read, F written).
using FITFCN = std::function<void(int N, const platform::Vec& X, double& F)>;

// Makes a fitness routine of its own for one more worker thread, one that touches nothing
// the others touch (its own copy of the model); with it the searches evaluate the
// children of a generation side by side, with the results of one thread.
using FITMAKER = std::function<FITFCN()>;

// Settings record of one search; lives for the program run.
struct GASETTINGS {
    int npop;
    int ngen;
    double probco;
    double mu1;
    double mu2;
    double mu3;
    double sigma;
    int selection;  // GA2 only
    int crossover;  // GA2 only
    // Set by load_settings: the next call of the search uses the record as read and
    // checked there instead of reading the file again.
    bool loaded = false;
};

GASETTINGS ga1_defaults();
GASETTINGS ga2_defaults();

// Velmora's display keeps no count of mutated children and omits the fraction lines.
enum class Variant { Standard, Velmora };

// Reads and checks the settings file of search 1 ("GSP1.txt") or 2 ("GSP2.txt") for a
// search over N genes, as the search's next call would, so that a driver can refuse a bad
// file before it replaces the previous run's results. Other values of `which` do nothing.
void load_settings(platform::Context& ctx, int which, GASETTINGS& settings, int N);

// FCN runs on the calling thread; `make` (when given) makes the routines of the other
// worker threads (platform::threads() in all).
void GSEARCH1(platform::Context& ctx, GASETTINGS& settings, const FITFCN& FCN, int N,
              platform::Vec& X, double& F, Variant variant = Variant::Standard);
void GSEARCH1(platform::Context& ctx, GASETTINGS& settings, const FITFCN& FCN,
              const FITMAKER& make, int N, platform::Vec& X, double& F,
              Variant variant = Variant::Standard);
void GSEARCH2(platform::Context& ctx, GASETTINGS& settings, const FITFCN& FCN, int N,
              platform::Vec& X, double& F, Variant variant = Variant::Standard);
void GSEARCH2(platform::Context& ctx, GASETTINGS& settings, const FITFCN& FCN,
              const FITMAKER& make, int N, platform::Vec& X, double& F,
              Variant variant = Variant::Standard);

}  // namespace search
