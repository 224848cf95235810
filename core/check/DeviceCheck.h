// The conformance check of one device: every rule of the table run in turn,
// descriptor rules on what the device describes, request rules (when given a
// channel) on how it answers. Both front ends run it and show its findings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CheckRule.h"

struct CheckSettings {
    uint32_t requestTimeoutMs = 500;  // each control request's bound
    uint32_t transferTimeoutMs = 50;  // each data transfer's bound (an IN endpoint that has nothing to send)
};

struct CheckRuleResult {
    const CheckRule *rule = nullptr;
    bool ran = false;  // false: a request rule without a channel
    std::vector<CheckFinding> findings;
    bool Failed() const;  // an error among the findings
};

struct CheckReport {
    bool deviceRead = false;  // false: no device descriptor could be had, nothing ran
    int32_t speed = ZQ645_SPEED_UNKNOWN;
    std::vector<CheckRuleResult> rules;
    size_t Errors() const;
    size_t Warnings() const;
    std::vector<CheckFinding> Findings() const;
};

// Runs the check on the device listed at index. channel: one open on it,
// the check's own (its transfer timeout is left at the check's); without
// one only the descriptor rules run.
CheckReport RunDeviceCheck(int32_t index, ZQ645_HANDLE channel, const CheckSettings &settings = {});

// Texts for people (Chinese) and keys for data.
const char *CheckSeverityKey(CheckSeverity severity);  // "error", "warning"
const char *CheckSeverityText(CheckSeverity severity);
// One finding on one line.
std::string CheckFindingText(const CheckFinding &finding);
// The summary line: rules run, failed, errors, warnings.
std::string CheckSummaryText(const CheckReport &report);
// Every finding, then the summary.
std::string CheckReportText(const CheckReport &report);
