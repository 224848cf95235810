// Whether a loopback run verified: bytes came back lined up, none wrong,
// lost (but for what was on its way when the device went), duplicated,
// foreign or left unexplained. What a signal cut short is
// forgiven only as far as it was plausibly still on its way.
#pragma once

#include <string>

#include "LoopbackCheck.h"

struct LoopbackVerdict {
    bool ok = false;
    std::string text;  // Chinese: what happened, in one line
};

// interrupted: a signal ended the run, so the bytes sent last may not be back.
// lossJudgedApart: lost packets are a threshold's to judge, not a fault here.
LoopbackVerdict JudgeLoopback(const LoopbackReport &report, bool interrupted, bool lossJudgedApart = false);
