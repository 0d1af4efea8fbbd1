// The evaluators of the worker threads: each on its own copy of the model, whose series,
// FErrorType, FOCNARGS and hours counters no other thread touches (FError is per thread).
#include <memory>

#include "tarquen/model.hpp"

namespace tarquen {

toolkit::SYSMAKER residual_maker(const Model& m) {
    return [&m]() {
        auto copy = std::make_shared<Model>(m);
        return toolkit::SYSFCN(
            [copy](int M, int N, const platform::Vec& X, platform::Vec& F) { GETFIT1(*copy, M, N, X, F); });
    };
}

search::FITMAKER fitness_maker(const Model& m) {
    return [&m]() {
        auto copy = std::make_shared<Model>(m);
        return search::FITFCN([copy](int N, const platform::Vec& X, double& fit) { GETFIT2(*copy, N, X, fit); });
    };
}

}  // namespace tarquen
