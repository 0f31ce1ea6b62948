// What tests read back of a directory's access rules on Windows.
#pragma once

#include <string>

namespace orvo::testkit {

// The DACL of path as a text that names each part the way Windows stores it: "protected" or
// not, then each entry's type, inheritance flags, access mask and account, in order
// ("protected; allow oi|ci 0x1f01ff S-1-5-18; ..."); "error N" when it cannot be read.
std::string DescribeDacl(const std::string& path);

// The same text for a security descriptor in memory (a PSECURITY_DESCRIPTOR).
std::string DescribeDescriptorDacl(void* descriptor);

// DescribeDacl's text for the managed directory's rules, built from the well-known accounts
// rather than from the SDDL text the code under test uses.
std::string ManagedDaclDescription();

// DescribeDacl's text for the agent's log file as a service: protected, full control for
// LocalSystem and Administrators, nothing inherited by anything (a file has nothing below it),
// nobody else. Built from the well-known accounts, not from the code's SDDL text.
std::string LogFileDaclDescription();

}  // namespace orvo::testkit
