// A run as a JUnit XML report, the shape GitLab and Jenkins read: one suite
// holding the run's test case (and, for a run of steps, one case per step
// after it), each failure with its reason, the summary's figures as the
// suite's properties.
#pragma once

#include <QJsonObject>

#include <span>
#include <string>

struct JunitCase {
    std::string name;       // "loop 0": the subcommand and the index
    double seconds = 0;
    std::string failure;    // empty: the case passed
    std::string failureType;  // what kind of failure: "incomplete", a threshold's key, "failed"
    std::string details;    // the failure's text lines
    QJsonObject figures;    // the JSON summary; its leaves become properties by dotted name
    std::string skipped;    // not empty: the case did not run, and why
};

// Writes the report to path (a file replaced whole, or a device written
// directly); false with the reason in error when it could not.
bool WriteJunitReport(const std::string &path, const JunitCase &testCase, std::string &error);
// The run's case first (its time and figures are the suite's), the steps after it.
bool WriteJunitReport(const std::string &path, std::span<const JunitCase> cases, std::string &error);
