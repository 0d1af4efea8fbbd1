#pragma once
// Settings a run must refuse before it replaces anything: the keys a case sets or leaves
// out of Parameters.txt, and the texts the refusal's messages must hold.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/exitcodes.hpp"

namespace test_support {

struct BadSettings {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edits;
    std::vector<std::string> removed;  // keys left out of the file
    std::vector<std::string> expect;   // texts the messages must hold
};

// Runs `params` with the case's edits in a folder that holds an earlier run's files
// (planted with plant_earlier): exit code 2, the shared refusal text, the case's texts, and
// the earlier files byte for byte.
template <class Folder, class Params>
void expect_refused(Folder& f, Params params, const BadSettings& c) {
    for (const auto& [k, v] : c.edits) params.set(k, v);
    for (const auto& k : c.removed) params.remove(k);
    EXPECT_EQ(f.run(params), platform::exitcode::kBadSetting);
    const std::string msg = f.messages();
    EXPECT_NE(msg.find("Invalid setting in file Parameters.txt: "), std::string::npos) << msg;
    for (const auto& e : c.expect) EXPECT_NE(msg.find(e), std::string::npos) << e << " in " << msg;
    f.expect_earlier_kept();
}

}  // namespace test_support
