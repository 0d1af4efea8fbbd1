/*
 * Computes the next step factor of a line search from merit values already known: quadratic_factor
 * works from the full step, cubic_factor from two trials, and both cut the result to the shape's
 * bounds.
 */
#include "toolkit/backtrack.hpp"

#include <cmath>

namespace toolkit {

double quadratic_factor(double slope, double phi0, double phi1, const BacktrackShape& shape) {
    // With slope = -2, phi0 = 1 and phi1 = 3 this gives 2 / (2 * 4) = 0.25.
    double t = -slope / (2.0 * (phi1 - phi0 - slope));
    if (t < shape.lo) t = shape.lo;
    if (t > shape.hi) t = shape.hi;
    // NaN passes both cuts above, since its comparisons are false.
    if (std::isnan(t)) t = shape.hi;
    return t;
}

double cubic_factor(double slope, double phi0, double t, double phi, double t2, double phi2,
                    const BacktrackShape& shape) {
    const double r1 = phi - t * slope - phi0;
    const double r2 = phi2 - t2 * slope - phi0;
    const double a = (r1 / (t * t) - r2 / (t2 * t2)) / (t - t2);
    const double b = (-t2 * r1 / (t * t) + t * r2 / (t2 * t2)) / (t - t2);
    double u;
    // Without a cubic term the model is a quadratic, and dividing by 3 a below would fail.
    if (a == 0.0) {
        u = -slope / (2.0 * b);
    } else {
        const double disc = b * b - 3.0 * a * slope;
        if (disc < 0.0)
            u = shape.hi * t;
        else if (shape.root_without_cancellation && b > 0.0)
            u = -slope / (b + std::sqrt(disc));
        else
            u = (-b + std::sqrt(disc)) / (3.0 * a);
    }
    if (u < shape.lo * t) u = shape.lo * t;
    if (u > shape.hi * t) u = shape.hi * t;
    if (std::isnan(u)) u = shape.hi * t;  // overflowing merit values: halve
    return u;
}

}  // namespace toolkit
