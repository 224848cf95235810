// A run as a JUnit XML report, the shape GitLab and Jenkins read: one suite
// holding one test case, its failure with the reason, the summary's figures
// as the suite's properties.
#pragma once

#include <QJsonObject>

#include <string>

struct JunitCase {
    std::string name;       // "loop 0": the subcommand and the index
    double seconds = 0;
    std::string failure;    // empty: the case passed
    std::string failureType;  // what kind of failure: "incomplete", a threshold's key, "failed"
    std::string details;    // the failure's text lines
    QJsonObject figures;    // the JSON summary; its leaves become properties by dotted name
};

// Writes the report to path (a file replaced whole, or a device written
// directly); false with the reason in error when it could not.
bool WriteJunitReport(const std::string &path, const JunitCase &testCase, std::string &error);
