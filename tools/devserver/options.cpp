#include "devserver/options.h"

#include <charconv>

#include "devserver/loopback.h"

namespace orvo::devserver {
namespace {

Result<int> ParsePort(const std::string& text) {
  int port = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return Error{"--port must be a number from 0 to 65535, not \"" + text + "\""};
  }
  return port;
}

}  // namespace

std::string Usage() {
  return "usage:\n"
         "  orvo-devserver --init --secrets FILE --agent-config FILE [--port N]\n"
         "                 [--listen ADDRESS] [--tls-cert FILE --tls-key FILE]\n"
         "      makes FILE with a fresh agent token and payload key (mode 0600) and writes the\n"
         "      agent settings that point at this server to the --agent-config file (mode 0600)\n"
         "  orvo-devserver --secrets FILE [--directives FILE] [--log FILE] [--port N]\n"
         "                 [--listen ADDRESS] [--tls-cert FILE --tls-key FILE]\n"
         "                 [--allow-non-loopback]\n"
         "      serves the agent API and a status page at /\n"
         "\n"
         "options:\n"
         "  --secrets FILE       agent_token and payload_key (YAML); refused when group or\n"
         "                       others may read it\n"
         "  --directives FILE    agent directives to answer with, JSON or YAML (.yaml, .yml);\n"
         "                       read again whenever it changes; default {}\n"
         "  --log FILE           every exchange as one JSON line (default orvo-devserver.jsonl)\n"
         "  --listen ADDRESS     default 127.0.0.1; only loopback addresses unless\n"
         "                       --allow-non-loopback is given\n"
         "  --port N             default 8080; 0 picks a free port\n"
         "  --tls-cert FILE      serve HTTPS with this certificate and the --tls-key key; both\n"
         "  --tls-key FILE       are made (self-signed) when neither file exists\n"
         "  --allow-non-loopback listen on any address and accept any Host header\n";
}

Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options options;
  std::string certificate;
  std::string key;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    if (const auto equals = name.find('='); name.starts_with("--") && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    const auto flag = [&]() -> Result<void> {
      if (value) return Error{name + " takes no value"};
      return Ok();
    };
    const auto take = [&]() -> Result<std::string> {
      if (value) return *value;
      if (i + 1 >= args.size()) return Error{name + " needs a value"};
      return args[++i];
    };
    if (name == "--help" || name == "-h") {
      if (auto ok = flag(); !ok.ok()) return ok.error();
      options.help = true;
      continue;
    }
    if (name == "--init" || name == "--allow-non-loopback") {
      if (auto ok = flag(); !ok.ok()) return ok.error();
      (name == "--init" ? options.init : options.allow_non_loopback) = true;
      continue;
    }
    if (name == "--token" || name == "--agent-token" || name == "--key" ||
        name == "--payload-key") {
      return Error{
          "the token and key are read from the --secrets file only: on the command "
          "line every user of this machine could read them"};
    }
    std::string* target = nullptr;
    if (name == "--secrets") target = &options.secrets_path;
    if (name == "--agent-config") target = &options.agent_config_path;
    if (name == "--directives") target = &options.directives_path;
    if (name == "--log") target = &options.log_path;
    if (name == "--listen") target = &options.address;
    if (name == "--tls-cert") target = &certificate;
    if (name == "--tls-key") target = &key;
    if (target == nullptr && name != "--port") return Error{"unknown option " + name};
    auto text = take();
    if (!text.ok()) return text.error();
    if (text->empty()) return Error{name + " needs a value"};
    if (target != nullptr) {
      *target = std::move(*text);
      continue;
    }
    auto port = ParsePort(*text);
    if (!port.ok()) return port.error();
    options.port = *port;
  }
  if (options.help) return options;
  if (options.secrets_path.empty()) return Error{"--secrets FILE is required"};
  if (options.init && options.agent_config_path.empty()) {
    return Error{"--init needs --agent-config FILE for the agent settings"};
  }
  if (!options.init && !options.agent_config_path.empty()) {
    return Error{"--agent-config goes with --init"};
  }
  if (options.init && options.port == 0) {
    return Error{"--init needs a fixed --port for the agent settings"};
  }
  if (certificate.empty() != key.empty()) return Error{"--tls-cert and --tls-key go together"};
  if (!certificate.empty()) options.tls = TlsFiles{certificate, key};
  if (!options.allow_non_loopback && !IsLoopbackAddress(options.address)) {
    return Error{"refusing to listen on " + options.address +
                 ", which is not a loopback address; give --allow-non-loopback to do so"};
  }
  return options;
}

}  // namespace orvo::devserver
