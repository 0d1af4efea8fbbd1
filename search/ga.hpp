#pragma once
// The two genetic searches on one engine. They minimise a fitness routine over N real
// genes; a negative fitness marks a point that cannot be evaluated.
#include <functional>

#include "platform/context.hpp"
#include "platform/vec.hpp"

namespace search {

// Fitness routine: (N, X read, F written).
using FITFCN = std::function<void(int N, const platform::Vec& X, double& F)>;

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
};

GASETTINGS ga1_defaults();
GASETTINGS ga2_defaults();

// Velmora's display keeps no count of mutated children and omits the fraction lines.
enum class Variant { Standard, Velmora };

void GSEARCH1(platform::Context& ctx, GASETTINGS& settings, const FITFCN& FCN, int N,
              platform::Vec& X, double& F, Variant variant = Variant::Standard);
void GSEARCH2(platform::Context& ctx, GASETTINGS& settings, const FITFCN& FCN, int N,
              platform::Vec& X, double& F, Variant variant = Variant::Standard);

}  // namespace search
