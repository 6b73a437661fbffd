// The tool's version and the version of the report's and manifest's layout (report.schema.json): a
// reader checks schemaVersion before it trusts a key; keys are only ever added within one version.
#pragma once

namespace deess {

constexpr const char* kToolVersion = "1.1";
constexpr int kSchemaVersion = 1;

} // namespace deess
