#include "devserver/private_file.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/os_error.h"
#include "encoding/base64.h"
#include "platform/crypto.h"

namespace orvo::devserver {
namespace {

namespace fs = std::filesystem;

std::string OctalMode(fs::perms perms) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(perms) & 07777u);
  return text;
}

Error FileError(std::string_view op, const std::string& path, const std::error_code& ec) {
  return OsError(op, path, ec.value());
}

// A directory beside the target that only the owner may enter; removed with its content.
class PrivateDir {
 public:
  static Result<PrivateDir> Make(const fs::path& beside) {
    auto random = platform::RandomBytes(9);
    if (!random.ok()) return random.error();
    fs::path dir =
        beside.parent_path() /
        (".orvo-devserver-" + encoding::Base64Encode(*random, encoding::Base64Alphabet::kUrl,
                                                     encoding::Base64Padding::kUnpadded));
    std::error_code ec;
    if (!fs::create_directory(dir, ec)) {
      return FileError("create", dir.string(),
                       ec ? ec : std::make_error_code(std::errc::file_exists));
    }
    PrivateDir made(dir);
    // Others could at most look into the empty directory before this; once it is 0700 they
    // cannot open anything inside it, even through a handle kept from before.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return FileError("chmod", dir.string(), ec);
    return made;
  }
  PrivateDir(PrivateDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  PrivateDir& operator=(PrivateDir&&) = delete;
  ~PrivateDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit PrivateDir(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

}  // namespace

Result<void> WriteNewFile(const std::string& path, std::string_view content, unsigned mode) {
  const fs::path target = fs::absolute(path);
  std::error_code ec;
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
    return Error{"create " + path + ": file exists"};
  }
  auto dir = PrivateDir::Make(target);
  if (!dir.ok()) return dir.error().Wrap("create " + path);
  const fs::path staged = dir->path() / "file";
  {
    std::ofstream out(staged, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out) return Error{"write " + path + ": cannot write " + staged.string()};
  }
  fs::permissions(staged, static_cast<fs::perms>(mode & 0777u), fs::perm_options::replace, ec);
  if (ec) return FileError("chmod", staged.string(), ec);
  // A hard link never replaces what is at the target, a dangling link included.
  fs::create_hard_link(staged, target, ec);
  if (ec) return FileError("create", path, ec);
  return Ok();
}

Result<void> CheckOwnerOnly(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) return FileError("stat", path, ec);
  if (status.type() != fs::file_type::regular) return Error{path + " is not a regular file"};
  const fs::perms others = fs::perms::group_all | fs::perms::others_all;
  if ((status.permissions() & others) != fs::perms::none) {
    return Error{path + " is readable by group or others (mode " + OctalMode(status.permissions()) +
                 "); run: chmod 600 " + path};
  }
  return Ok();
}

Result<AppendFile> AppendFile::Open(const std::string& path) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) {
    // Another process may create it meanwhile; appending to that file is fine too.
    if (auto made = WriteNewFile(path, "", 0600); !made.ok() && !fs::exists(path, ec)) {
      return made.error();
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out) return Error{"open " + path + ": cannot open for appending"};
  return AppendFile(path, std::move(out));
}

Result<void> AppendFile::Append(std::string_view text) {
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  out_.flush();
  if (!out_) {
    out_.clear();
    return Error{"write " + path_ + ": cannot append"};
  }
  return Ok();
}

}  // namespace orvo::devserver
