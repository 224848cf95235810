// The checks the rule table names (CheckRules.cpp): descriptor rules in
// DescriptorRules.cpp, request rules in RequestRules.cpp.
#pragma once

#include "CheckRule.h"

namespace rule_checks {

// Each check gets the device by const reference and returns nothing, so the CheckFindings
// reference is where it reports. All the checks in this namespace share this exact signature,
// which lets a single function pointer type refer to them; one declared with other parameters
// would not fit beside the rest.
void DescriptorLength(const CheckDevice &, CheckFindings &);
void DescriptorType(const CheckDevice &, CheckFindings &);
void ConfigTotalLength(const CheckDevice &, CheckFindings &);
void ConfigNumInterfaces(const CheckDevice &, CheckFindings &);
void InterfaceNumEndpoints(const CheckDevice &, CheckFindings &);
void AssociationInterfaces(const CheckDevice &, CheckFindings &);
void EndpointUniqueAddress(const CheckDevice &, CheckFindings &);
void EndpointMaxPacket(const CheckDevice &, CheckFindings &);
void DeviceMaxPacket0(const CheckDevice &, CheckFindings &);
void EndpointInterval(const CheckDevice &, CheckFindings &);
void ConfigMaxPower(const CheckDevice &, CheckFindings &);
void StringDescriptor(const CheckDevice &, CheckFindings &);
void StringLanguages(const CheckDevice &, CheckFindings &);
void StringPresent(const CheckDevice &, CheckFindings &);
void BosTotalLength(const CheckDevice &, CheckFindings &);
void BosCapabilityLength(const CheckDevice &, CheckFindings &);
void DeviceQualifier(const CheckDevice &, CheckFindings &);
void DeviceBcdUsb(const CheckDevice &, CheckFindings &);

// The signature stays the same for this second group, so a table need not tell the two kinds
// apart. A declaration added here needs its definition inside rule_checks, or linking fails once
// it is used.
void StatusDevice(const CheckDevice &, CheckFindings &);
void StatusInterface(const CheckDevice &, CheckFindings &);
void StatusEndpoint(const CheckDevice &, CheckFindings &);
void ConfigurationGet(const CheckDevice &, CheckFindings &);
void InterfaceAlternates(const CheckDevice &, CheckFindings &);
void EndpointHalt(const CheckDevice &, CheckFindings &);
void RequestUnsupported(const CheckDevice &, CheckFindings &);
void DescriptorShortRead(const CheckDevice &, CheckFindings &);

}  // namespace rule_checks
