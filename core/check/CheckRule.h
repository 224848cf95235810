// A conformance rule as data (id, severity, clause, what it checks, its
// check) and what it finds. The table is in CheckRules.cpp; the runner in
// DeviceCheck.h. For both front ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DeviceLayout.h"
#include "zq645.h"

enum class CheckSeverity : uint8_t { Error, Warning };

struct CheckFinding {
    std::string rule;  // the rule's id
    CheckSeverity severity = CheckSeverity::Error;
    std::string clause;
    std::string where;  // "configuration 0/interface 0 alt 0/endpoint 0x81", or the request
    int64_t offset = -1;  // of the byte in the descriptor's source bytes; -1: not about one byte
    std::string found, expected;  // Chinese
    std::vector<uint8_t> bytes;  // the descriptor, or the reply, it is about
};

// What a rule sees: the descriptors, and for requests an open channel the
// check may use (its transfer timeout is the check's).
struct CheckDevice {
    int32_t index = 0;
    int32_t speed = ZQ645_SPEED_UNKNOWN;
    DeviceLayout layout;
    ZQ645_HANDLE channel = INVALID_CHANNEL;  // none: the request rules do not run
    uint32_t requestTimeoutMs = 0;  // each request's bound
    uint32_t transferTimeoutMs = 0;  // each data transfer's bound
};

struct CheckRule;

// Where a rule puts what it finds.
class CheckFindings {
public:
    CheckFindings(const CheckRule &rule, std::vector<CheckFinding> &out) : m_rule(rule), m_out(out) {}
    void Error(std::string where, int64_t offset, std::string found, std::string expected,
               std::vector<uint8_t> bytes = {});
    void Warning(std::string where, int64_t offset, std::string found, std::string expected,
                 std::vector<uint8_t> bytes = {});

private:
    const CheckRule &m_rule;
    std::vector<CheckFinding> &m_out;
};

struct CheckRule {
    const char *id;  // stable: "config.total-length"
    CheckSeverity severity;  // the worst it reports
    const char *clause;  // "USB 2.0 9.6.3"
    bool requests;  // sends requests to the device (else reads descriptors only)
    const char *text;  // what it checks, Chinese, one line
    void (*check)(const CheckDevice &device, CheckFindings &findings);
};

// Every rule, descriptor rules first, in the order they run.
const std::vector<CheckRule> &CheckRules();
const CheckRule *FindCheckRule(const std::string &id);
