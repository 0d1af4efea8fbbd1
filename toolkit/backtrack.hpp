#pragma once
// The step factor of the backtracking line searches of FIXVMN and GAUSSNEWTON: first the
// minimiser of a quadratic model of the merit function phi(t) along the step, then of cubic
// models through the last two trials. Each search keeps its own constants, its own merit
// function and its own rules for accepting a factor or giving up.

namespace toolkit {

struct BacktrackShape {
    double lo;  // smallest fraction of the previous factor
    double hi;  // largest fraction of the previous factor
    // For b > 0 take the cubic's root as -slope / (b + sqrt(disc)), which does not cancel;
    // otherwise always as (-b + sqrt(disc)) / (3 a). Equal in exact arithmetic.
    bool root_without_cancellation;
};

// The minimiser of the quadratic with phi(0) = phi0, phi'(0) = slope and phi(1) = phi1,
// cut to [lo, hi]; hi when the model gives no number (phi1 NaN).
double quadratic_factor(double slope, double phi0, double phi1, const BacktrackShape& shape);

// The minimiser of the cubic with phi(0) = phi0, phi'(0) = slope through the trials
// (t, phi) and (t2, phi2), cut to [lo t, hi t]; hi t for a negative discriminant and when
// the model has no number.
double cubic_factor(double slope, double phi0, double t, double phi, double t2, double phi2,
                    const BacktrackShape& shape);

}  // namespace toolkit
