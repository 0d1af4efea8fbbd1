/*
 * Wraps std::vector storage in containers whose call operators subtract 1 from the indices, while
 * data() and col() hand out plain pointers to the same contiguous elements. Index checks are
 * asserts, so they vanish when NDEBUG is defined. Resizing can move the storage, so pointers taken
 * earlier must be fetched again.
 */
#pragma once
// One-based vectors and column-major matrices, so that formulas keep the indices of the
// model (periods 1..T, genes 1..N) and data() can go straight to LAPACK.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

template <class T>
class Vec1 {
public:
    Vec1() = default;
    explicit Vec1(int n, T v = T{}) : d_(n > 0 ? static_cast<std::size_t>(n) : 0, v) {}
    T& operator()(int i) {
        assert(i >= 1 && i <= size());
        return d_[static_cast<std::size_t>(i - 1)];
    }
    const T& operator()(int i) const {
        assert(i >= 1 && i <= size());
        return d_[static_cast<std::size_t>(i - 1)];
    }
    int size() const { return static_cast<int>(d_.size()); }
    T* data() { return d_.data(); }
    const T* data() const { return d_.data(); }
    // Elements that fit the new size keep their values and v fills just the added ones, unlike
    // Mat::resize, which overwrites the whole matrix.
    void resize(int n, T v = T{}) { d_.resize(n > 0 ? static_cast<std::size_t>(n) : 0, v); }
    void fill(T v) { d_.assign(d_.size(), v); }
    auto begin() { return d_.begin(); }
    auto end() { return d_.end(); }
    auto begin() const { return d_.begin(); }
    auto end() const { return d_.end(); }
    std::vector<T>& std() { return d_; }
    const std::vector<T>& std() const { return d_; }
    bool operator==(const Vec1&) const = default;

private:
    std::vector<T> d_;
};

using Vec = Vec1<double>;
using IVec = Vec1<std::int32_t>;

// Column-major matrix with indices from 1: m(i, j) is row i, column j.
class Mat {
public:
    Mat() = default;
    // The storage size uses the members r_ and c_, already clamped at 0; they are declared before
    // d_ and so are initialized first.
    Mat(int rows, int cols, double v = 0.0)
        : r_(rows > 0 ? rows : 0), c_(cols > 0 ? cols : 0),
          d_(static_cast<std::size_t>(r_) * static_cast<std::size_t>(c_), v) {}
    double& operator()(int i, int j) {
        assert(i >= 1 && i <= r_ && j >= 1 && j <= c_);
        // With 4 rows, m(2, 3) lies at offset 2 * 4 + 1 = 9.
        return d_[static_cast<std::size_t>(j - 1) * r_ + (i - 1)];
    }
    double operator()(int i, int j) const {
        assert(i >= 1 && i <= r_ && j >= 1 && j <= c_);
        return d_[static_cast<std::size_t>(j - 1) * r_ + (i - 1)];
    }
    int rows() const { return r_; }
    int cols() const { return c_; }
    // LAPACK requires a leading dimension of at least 1, even for a matrix without rows.
    int ld() const { return r_ > 0 ? r_ : 1; }
    double* data() { return d_.data(); }
    const double* data() const { return d_.data(); }
    // Pointer to the first element of column j (contiguous rows 1..rows()).
    double* col(int j) { return d_.data() + static_cast<std::size_t>(j - 1) * r_; }
    const double* col(int j) const { return d_.data() + static_cast<std::size_t>(j - 1) * r_; }
    void resize(int rows, int cols, double v = 0.0) {
        r_ = rows > 0 ? rows : 0;
        c_ = cols > 0 ? cols : 0;
        d_.assign(static_cast<std::size_t>(r_) * static_cast<std::size_t>(c_), v);
    }
    void fill(double v) { d_.assign(d_.size(), v); }
    bool operator==(const Mat&) const = default;

private:
    int r_ = 0, c_ = 0;
    std::vector<double> d_;
};

}  // namespace platform
