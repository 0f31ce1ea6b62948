// What the load tests expect of a loaded configuration, shared by the test files of the folder.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <span>

#include "config/config.h"

namespace orvo::config {

// The defaults a document that names nothing loads to.
inline Config DefaultsAfterLoad() {
  Config c;
  c.InstallDir = "/opt/orvo-agent";
  c.AgentScpDir = DefaultScpDir();
  return c;
}

inline void ExpectConfigEquals(const Config& want, const Config& got) {
  EXPECT_EQ(got.ServerURL, want.ServerURL);
  EXPECT_EQ(got.AgentToken, want.AgentToken);
  EXPECT_EQ(got.IntervalSec, want.IntervalSec);
  EXPECT_EQ(got.NetworkIntervalSec, want.NetworkIntervalSec);
  EXPECT_EQ(got.HeartbeatIntervalSec, want.HeartbeatIntervalSec);
  EXPECT_EQ(got.Hostname, want.Hostname);
  EXPECT_EQ(got.InstallDir, want.InstallDir);
  EXPECT_EQ(got.AgentScpDir, want.AgentScpDir);
  EXPECT_EQ(got.ScriptsSyncInterval, want.ScriptsSyncInterval);
  EXPECT_EQ(got.InsecureTLS, want.InsecureTLS);
  EXPECT_EQ(got.PayloadKey, want.PayloadKey);
  EXPECT_EQ(got.EncryptPayload, want.EncryptPayload);
}

// A document loaded as if read from path, and what it must give: the defaults with expect
// applied.
struct LoadCase {
  const char* name;
  const char* document;
  const char* path;
  std::function<void(Config&)> expect;
};

inline void ExpectEachLoad(std::span<const LoadCase> cases) {
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Config> loaded = ParseConfig(c.document, c.path);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    Config want = DefaultsAfterLoad();
    c.expect(want);
    ExpectConfigEquals(want, *loaded);
  }
}

}  // namespace orvo::config
