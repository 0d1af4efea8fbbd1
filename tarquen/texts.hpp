#pragma once
// Tarquen's file names, units and the solver's status text, shared by the driver and the
// report.
#include <string>

#include "toolkit/mnr.hpp"

namespace tarquen {

inline constexpr const char* kParamFile = "Parameters.txt";
inline constexpr const char* kLogFile = "LogFile.txt";
inline constexpr const char* kShockFile = "eps.bin";
inline constexpr const char* kStartFile = "ParIni.txt";

inline constexpr int kWindow = 10;
inline constexpr int kLog = 11;
inline constexpr int kReport = 15;
inline constexpr int kShockUnit = 20;
inline constexpr int kStartUnit = 20;  // "ParIni.txt" is read whole before the shocks are written

// The solver's verdict: this label, then the 50-character text of its status.
inline constexpr const char* kStatusLabel = "Error Message from FixvMN: ";

// The 50-character text of a solver status.
inline const std::string& status_text(int status) {
    static const std::string unknown(50, ' ');
    return status >= 0 && status < static_cast<int>(toolkit::MNRMSG.size()) ? toolkit::MNRMSG[status]
                                                                            : unknown;
}

}  // namespace tarquen
