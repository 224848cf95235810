// Gives the user at the seat access to a USB device by its ids: the
// package's helper, run as root through pkexec, writes a udev rule for them.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

enum class AccessGrant {
    Added,         // the rule was written and applied
    AlreadyThere,  // the rule was there before; applied again
    NoPolkit,      // pkexec is not installed
    Cancelled,     // the user dismissed the authentication
    Refused,       // not authorised, or polkit could not ask (no agent)
    NoHelper,      // the helper is not where the package puts it
    HelperFailed,  // the helper could not write the rule or reload udev
};

struct AccessGrantResult {
    AccessGrant outcome = AccessGrant::HelperFailed;
    QString detail;  // what the helper or pkexec said, for HelperFailed and Refused
};

// Runs pkexec HELPER VVVV PPPP and waits for it, serving the window's
// painting and queued calls but not the user's input. An empty pkexec or
// helper path means none was found.
AccessGrantResult GrantDeviceAccess(const QString &pkexec, const QString &helper, uint16_t vendor,
                                    uint16_t product);

// The helper as installed beside the tool (or in the build folder), and
// pkexec on the PATH; empty when missing.
QString AccessHelperPath();
QString PkexecPath();

// What the window runs: GrantDeviceAccess with the paths above, until a test
// installs its own (an empty function restores it).
using AccessGranter = std::function<AccessGrantResult(uint16_t vendor, uint16_t product)>;
AccessGrantResult RunAccessGranter(uint16_t vendor, uint16_t product);
void setAccessGranter(AccessGranter granter);
