// The command line of orvo-devserver.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "devserver/tls_files.h"

namespace orvo::devserver {

struct Options {
  bool help = false;
  bool init = false;              // make the secrets file and the agent settings, then exit
  std::string secrets_path;       // --secrets: token and key, never on the command line
  std::string agent_config_path;  // --agent-config, with --init
  std::string directives_path;    // --directives: JSON or YAML; empty answers {}
  std::string log_path = "orvo-devserver.jsonl";
  std::string address = "127.0.0.1";
  int port = 8080;
  std::optional<TlsFiles> tls;      // --tls-cert and --tls-key
  bool allow_non_loopback = false;  // --allow-non-loopback
};

// Reads "--name value" and "--name=value" options. Refuses unknown options, a missing
// --secrets, a listen address other than a loopback one without --allow-non-loopback, and a
// token or key given on the command line (where every user of the machine can read it).
Result<Options> ParseOptions(const std::vector<std::string>& args);

std::string Usage();

}  // namespace orvo::devserver
