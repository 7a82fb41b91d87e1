// The reports of a scenario run: JUnit XML for CI (one test case per test) and a JSON
// report with every test, step and measurement, in the schema of docs/scenarios.md.
#pragma once

#include "base/result.h"
#include "results.h"

#include <nlohmann/json.hpp>
#include <string>

namespace vboard::scenario
{

inline constexpr int JSON_REPORT_VERSION = 1;

nlohmann::json json_report(const RunReport &report);
// The JSON report as text; bytes of the program's output that are not UTF-8 are replaced.
std::string json_report_text(const RunReport &report);
std::string junit_report(const RunReport &report);

// Writes text to path; the sentence names the file.
tobrin::base::Result<void> write_report(const std::string &path, const std::string &text);

} // namespace vboard::scenario
