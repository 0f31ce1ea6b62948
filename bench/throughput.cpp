// The agent's throughput-bound work as a command, so that whole-process CPU can be set beside
// the command-line tools on the same input:
//   orvo_throughput scan DIR    the inventory of DIR as the scripts-sync makes it (every
//                               candidate file read and hashed); prints "SHA256  PATH" lines
//                               as sha256sum does
//   orvo_throughput b64d FILE   FILE decoded as a deployment's content_b64 is (trimmed,
//                               standard alphabet, padded); the bytes go to standard output
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "agentscp/scan.h"
#include "base/unicode.h"
#include "encoding/base64.h"

namespace {

int Scan(const std::string& dir) {
  const orvo::agentscp::ScanResult scan = orvo::agentscp::ScanDirectory(dir);
  if (scan.error) {
    std::fprintf(stderr, "scan: %s\n", scan.error->message.c_str());
    return 1;
  }
  for (const auto& item : scan.items) {
    std::printf("%s  %s/%s\n", item.SHA256.c_str(), dir.c_str(), item.RelPath.c_str());
  }
  return 0;
}

int DecodeDeployment(const std::string& path) {
  // The agent holds the answer that carries the deployment in memory: so does this, read in
  // one piece.
  std::error_code size_error;
  const auto size = std::filesystem::file_size(path, size_error);
  std::ifstream in(path, std::ios::binary);
  if (size_error || !in) {
    std::fprintf(stderr, "open %s: cannot read\n", path.c_str());
    return 1;
  }
  std::string text(size, '\0');
  if (!in.read(text.data(), static_cast<std::streamsize>(size))) {
    std::fprintf(stderr, "read %s: short read\n", path.c_str());
    return 1;
  }
  const auto content = orvo::encoding::Base64Decode(orvo::unicode::TrimSpace(text),
                                                    orvo::encoding::Base64Alphabet::kStandard,
                                                    orvo::encoding::Base64Padding::kPadded);
  if (!content.ok()) {
    std::fprintf(stderr, "decode: %s\n", content.error().message.c_str());
    return 1;
  }
  return std::fwrite(content->data(), 1, content->size(), stdout) == content->size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc == 3 ? argv[1] : "";
  if (command == "scan") return Scan(argv[2]);
  if (command == "b64d") return DecodeDeployment(argv[2]);
  std::fprintf(stderr, "usage: orvo_throughput scan DIR | b64d FILE\n");
  return 2;
}
