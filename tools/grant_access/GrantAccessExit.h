// The access helper's exit codes, read on the window's side through pkexec,
// which passes the helper's code on and has two of its own.
#pragma once

namespace GrantAccessExit {

constexpr int kAdded = 0;
constexpr int kWrongArguments = 2;
constexpr int kNotWritten = 3;  // the rules file could not be read, locked or written
constexpr int kUdevFailed = 4;  // the rule is written; udevadm is missing or failed
constexpr int kAlreadyThere = 10;  // udev reloaded and the device re-triggered all the same

// pkexec's own.
constexpr int kPkexecDismissed = 126;      // the user dismissed the authentication dialog
constexpr int kPkexecNotAuthorised = 127;  // not authorised, no agent to ask, or pkexec failed

}  // namespace GrantAccessExit
