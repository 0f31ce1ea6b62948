// Making symbolic links and junctions in tests on Windows.
#pragma once

#include <string>

namespace orvo::testkit {

// A symbolic link at link leading to target (a directory link when directory); false when
// the system refused or made none (Wine 8 reports success and makes nothing), with the reason
// in *why when why is given.
bool MakeSymbolicLink(const std::string& link, const std::string& target, bool directory,
                      std::string* why = nullptr);

// A junction (mount point) at link, a new empty directory, leading to the absolute directory
// target; false when the system refused, with the reason in *why when why is given.
bool MakeJunction(const std::string& link, const std::string& target, std::string* why = nullptr);

}  // namespace orvo::testkit
