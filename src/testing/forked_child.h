// Running part of a test in a forked child: as an unprivileged user, under a file size limit,
// a descriptor limit or a time limit, handing back a text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orvo::testkit {

// The user and group id a root test program drops to, so that permission bits apply to it.
inline constexpr unsigned kNobodyId = 65534;

struct ChildOptions {
  // Drop to kNobodyId (user, group, no supplementary groups) before body runs. Only a root
  // test program drops; for any other user permission bits apply already.
  bool unprivileged = false;
  // When set, the child must be able to read and search this path (after the drop), or
  // body does not run (kUnreachable): a private temporary directory would stop the test.
  std::string must_reach{};
  // The largest size in bytes a write may give a file: a write beyond fails with EFBIG, or,
  // with die_at_size_limit, SIGXFSZ kills the child in the middle of it, as a crash would.
  std::optional<std::uint64_t> max_file_size{};
  bool die_at_size_limit = false;
  // The most descriptors the child may have open: an open that would need a descriptor
  // numbered this high or higher fails with EMFILE ("too many open files").
  std::optional<std::uint64_t> max_open_files{};
  // SIGALRM ends a child that is still running after this many seconds.
  unsigned seconds = 30;
};

struct ChildResult {
  enum class Outcome {
    kRan,          // body ran to its end; report is what it returned
    kCannotDrop,   // the drop to kNobodyId failed
    kUnreachable,  // must_reach could not be read and searched
    kDied,         // the child ended in another way: see signal and death
  };
  Outcome outcome = Outcome::kDied;
  std::string report;
  int signal = 0;     // the signal that ended the child, 0 when it exited
  std::string death;  // for kDied: "killed by signal 25", "exit status 3", "fork failed"
};

// Runs body in a forked child and returns what it returned. Changes body makes in memory
// are lost with the child; what it does to files stays. Call it while the test program runs
// no other thread: the child has only the calling one.
ChildResult RunInChild(const ChildOptions& options, const std::function<std::string()>& body);

}  // namespace orvo::testkit
