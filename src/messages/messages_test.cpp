#include "messages/messages.h"

#include <cmath>

#include <gtest/gtest.h>

namespace orvo::messages {
namespace {

PushPayload MetricsPush() {
  PushPayload p;
  p.Hostname = "web<1>";
  p.IPAddress = "10.0.0.7";
  p.NetIfaceIPs = {{"wi_fi", "192.168.1.5"}, {"ethernet", "10.0.0.7"}};
  p.OSFamily = "debian";
  p.OSVersion = "12";
  p.Arch = "amd64";
  p.AgentVersion = "1.15.1";
  p.Metrics = {
      {"cpu.usage_percent", 12.5, "", "2026-12-14T11:22:17Z"},
      {"probe.web.up", 0.0, "", "2026-12-14T11:22:17Z"},  // a set 0 is written
      {"probe.web.latency_ms", std::nullopt, "timeout", "2026-12-14T11:22:17Z"},
      {"disk.used_bytes", 1e21, "", "2026-12-14T11:22:17Z"},
  };
  return p;
}

TEST(WritePushPayload, WritesMembersInOrderAndLeavesOutEmptyOptionals) {
  const auto text = WritePushPayload(MetricsPush());
  ASSERT_TRUE(text.ok()) << text.error().message;
  EXPECT_EQ(*text,
            R"({"hostname":"web\u003c1\u003e","ip_address":"10.0.0.7",)"
            R"("net_iface_ips":{"ethernet":"10.0.0.7","wi_fi":"192.168.1.5"},)"
            R"("os_family":"debian","os_version":"12","arch":"amd64","agent_version":"1.15.1",)"
            R"("metrics":[{"key":"cpu.usage_percent","value":12.5,"ts":"2026-12-14T11:22:17Z"},)"
            R"({"key":"probe.web.up","value":0,"ts":"2026-12-14T11:22:17Z"},)"
            R"({"key":"probe.web.latency_ms","value_text":"timeout","ts":"2026-12-14T11:22:17Z"},)"
            R"({"key":"disk.used_bytes","value":1e+21,"ts":"2026-12-14T11:22:17Z"}]})");
}

TEST(WritePushPayload, HeartbeatHasItsKindAnEmptyMetricsArrayAndNoResults) {
  PushPayload p;
  p.PushKind = "heartbeat";
  p.Hostname = "h";
  p.AgentVersion = "1.15.1";
  const auto text = WritePushPayload(p);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"push_kind":"heartbeat","hostname":"h","os_family":"","os_version":"",)"
                   R"("arch":"","agent_version":"1.15.1","metrics":[]})");
}

TEST(WritePushPayload, WritesResultsAndAcknowledgementsAfterTheMetrics) {
  PushPayload p;
  p.Hostname = "h";
  p.ScriptResults = {{"disk check", true, ""}, {"bad", false, "exit status 2"}};
  p.DeployAck = {{7, true, "", std::string(64, 'a')}, {0, false, "path escapes root", ""}};
  p.ProbeAcks = {{-3, false, "timeout"}, {9223372036854775807, true, ""}};
  const auto text = WritePushPayload(p);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"hostname":"h","os_family":"","os_version":"","arch":"","agent_version":"",)"
                   R"("metrics":[],"script_results":[{"name":"disk check","ok":true},)"
                   R"({"name":"bad","ok":false,"error":"exit status 2"}],)"
                   R"("deploy_ack":[{"deployment_id":7,"ok":true,"sha256":")" +
                       std::string(64, 'a') +
                       R"("},{"deployment_id":0,"ok":false,"error":"path escapes root"}],)"
                       R"("probe_acks":[{"id":-3,"ok":false,"error":"timeout"},)"
                       R"({"id":9223372036854775807,"ok":true}]})");
}

TEST(WritePushPayload, ANonFiniteValueFailsTheWholeBody) {
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    PushPayload p = MetricsPush();
    p.Metrics[1].Value = bad;
    const auto text = WritePushPayload(p);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().message.rfind("json: unsupported value: ", 0), 0u)
        << text.error().message;
  }
}

TEST(WriteScriptsSync, WritesEntriesWithSortedMembersAndAnEmptyListAsBrackets) {
  const auto empty = WriteScriptsSync("/opt/orvo-agent", {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, R"({"install_dir":"/opt/orvo-agent","scripts":[]})");

  const auto two =
      WriteScriptsSync("C:\\orvo", {{1765000000, "a.sh", "a.sh", std::string(64, '0'), 12},
                                    {0, "b&c.ps1", "sub/b&c.ps1", std::string(64, 'f'), 0}});
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(*two, R"({"install_dir":"C:\\orvo","scripts":[)"
                  R"({"mod_time":1765000000,"name":"a.sh","rel_path":"a.sh","sha256":")" +
                      std::string(64, '0') +
                      R"(","size":12},{"mod_time":0,"name":"b\u0026c.ps1",)"
                      R"("rel_path":"sub/b\u0026c.ps1","sha256":")" +
                      std::string(64, 'f') + R"(","size":0}]})");
}

}  // namespace
}  // namespace orvo::messages
