// A run as a JUnit XML report, the shape GitLab and Jenkins read: one suite
// holding the run's test case (a run of steps: one per step after it; check:
// one per rule), each failure with its reason, the summary's figures as the
// suite's properties.
#pragma once

#include <QJsonObject>

#include <string>
#include <vector>

struct JunitCase {
    std::string name;       // "loop 0": the subcommand and the index
    double seconds = 0;
    std::string failure;    // empty: the case passed
    std::string failureType;  // what kind of failure: "incomplete", a threshold's key, "failed"
    std::string details;    // the failure's text lines
    QJsonObject figures;    // the JSON summary; its leaves become properties by dotted name
    std::string skipped;    // not empty: the case did not run, and why
};

// Several cases in one suite, with the suite's figures and time.
struct JunitSuite {
    std::vector<JunitCase> cases;
    QJsonObject figures;
    double seconds = 0;
};

// Writes the report to path (a file replaced whole, or a device written
// directly); false with the reason in error when it could not.
bool WriteJunitReport(const std::string &path, const JunitCase &testCase, std::string &error);
bool WriteJunitReport(const std::string &path, const JunitSuite &suite, std::string &error);
