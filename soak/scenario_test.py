"""The soak server's answers and its checks of what comes back."""
import base64
import copy
import hashlib
import unittest

from soak.scenario import CYCLE_STEPS, Scenario, classify_push

BASE = [{"key": "cpu.usage_percent", "value": 3.5, "ts": "2026-12-15T09:00:00Z"},
        {"key": "mem.used_percent", "value": 40, "ts": "2026-12-15T09:00:00Z"}]


def _scenario():
    return Scenario("/tmp/scp", "https://127.0.0.1:9", 10, {"poll_interval_sec": 15})


def _good_replies(answer, seq):
    """The three pushes a working agent makes for one metrics answer."""
    deploy_ack = {"deploy_ack": [
        {"deployment_id": item["deployment_id"], "ok": True,
         "sha256": hashlib.sha256(base64.b64decode(item["content_b64"])).hexdigest()}
        for item in answer["scp_deploy"]], "metrics": []}
    data = base64.b64decode(answer["scp_deploy"][1]["content_b64"])
    scripts = {"metrics": BASE + [
        {"key": "custom.soak_seq", "value": seq},
        {"key": "custom.soak_hash", "value_text": hashlib.sha256(data).hexdigest()}],
        "script_results": [{"name": "soak_seq", "ok": True}, {"name": "soak_hash", "ok": True}]}
    probes = {"metrics": BASE + [
        {"key": "probe.soak_ping.up", "value": 1}, {"key": "probe.soak_tcp.up", "value": 1},
        {"key": "probe.soak_http.up", "value": 1},
        {"key": "probe.soak_http.http_status", "value": 200},
        {"key": "probe.soak_http.extract.seq", "value": seq},
        {"key": "probe.soak_http.extract.seq_header", "value": seq}],
        "probe_acks": [{"id": 1, "ok": True}, {"id": 2, "ok": True}, {"id": 3, "ok": True}]}
    return {"deploy-ack": deploy_ack, "scripts": scripts, "probes": probes}


class ClassifyTest(unittest.TestCase):
    def test_each_push_is_told_by_its_members(self):
        cases = (
            ({"push_kind": "heartbeat", "metrics": []}, "heartbeat"),
            ({"metrics": [], "deploy_ack": [{}]}, "deploy-ack"),
            ({"metrics": BASE, "script_results": [{}]}, "scripts"),
            ({"metrics": BASE, "probe_acks": [{}]}, "probes"),
            ({"metrics": BASE}, "metrics"),
            ({"metrics": [{"key": "net.if.eth0.bytes_sent_rate"}]}, "network"),
            ({"metrics": [{"key": "net.if.eth0.bytes_sent_rate"}, {"key": "custom.x"}]}, "other"),
            ({"metrics": []}, "other"),
            (None, "other"),
        )
        for payload, kind in cases:
            with self.subTest(kind=kind, payload=payload):
                self.assertEqual(classify_push(payload), kind)


class CycleTest(unittest.TestCase):
    def _run_cycle(self, scenario, replies_changed=None, skip=()):
        answer, problems = scenario.answer("metrics", {"metrics": BASE})
        self.assertEqual(problems, [])
        replies = _good_replies(answer, scenario.seq)
        if replies_changed:
            replies_changed(replies)
        found = []
        for kind in CYCLE_STEPS:
            if kind not in skip:
                found += scenario.answer(kind, replies[kind])[1]
        return answer, found

    def test_a_working_agent_leaves_no_problem_and_nothing_unacknowledged(self):
        scenario = _scenario()
        for _ in range(3):
            _, problems = self._run_cycle(scenario)
            self.assertEqual(problems, [])
        self.assertEqual(scenario.finish(), [])
        self.assertEqual(scenario.unacknowledged, {})
        self.assertEqual(scenario.acknowledged, 6)

    def test_the_scripts_use_what_the_same_answer_deploys(self):
        answer, _ = self._run_cycle(_scenario())
        deployed = {item["rel_path"] for item in answer["scp_deploy"]}
        for script in answer["scripts"]:
            self.assertIn(script["command"][len("/tmp/scp/"):], deployed)

    def test_a_missing_push_is_reported_when_the_next_cycle_starts(self):
        scenario = _scenario()
        self._run_cycle(scenario, skip=("scripts",))
        _, problems = scenario.answer("metrics", {"metrics": BASE})
        self.assertEqual(len(problems), 1)
        self.assertIn("cycle 1", problems[0])
        self.assertEqual(scenario.incomplete_cycles, [1])

    def test_a_cycle_cut_short_at_the_end_is_reported_by_finish(self):
        scenario = _scenario()
        self._run_cycle(scenario, skip=("probes",))
        self.assertEqual(len(scenario.finish()), 1)

    def test_wrong_results_are_problems(self):
        def bad_sha(replies):
            replies["deploy-ack"]["deploy_ack"][1]["sha256"] = "0" * 64

        def failed_deploy(replies):
            replies["deploy-ack"]["deploy_ack"][0] = {"deployment_id": 1, "ok": False,
                                                      "error": "disk full"}

        def old_script_output(replies):
            replies["scripts"]["metrics"][2]["value"] = 0

        def down_probe(replies):
            replies["probes"]["probe_acks"][1] = {"id": 2, "ok": False,
                                                  "error": "connection refused"}

        def lost_base_readings(replies):
            replies["probes"]["metrics"] = replies["probes"]["metrics"][1:]

        def wrong_extract(replies):
            replies["probes"]["metrics"][-1]["value"] = 7

        for change in (bad_sha, failed_deploy, old_script_output, down_probe, lost_base_readings,
                       wrong_extract):
            with self.subTest(change=change.__name__):
                scenario = _scenario()
                _, problems = self._run_cycle(scenario, change)
                self.assertTrue(problems)

    def test_a_badly_acknowledged_deployment_stays_unacknowledged(self):
        def bad_sha(replies):
            replies["deploy-ack"]["deploy_ack"][1]["sha256"] = "0" * 64

        scenario = _scenario()
        self._run_cycle(scenario, bad_sha)
        self.assertEqual(sorted(scenario.unacknowledged), [2])

    def test_the_http_probe_must_ask_for_the_current_cycle(self):
        scenario = _scenario()
        scenario.answer("metrics", {"metrics": copy.deepcopy(BASE)})
        self.assertEqual(scenario.check_probe_target("1", "1"), [])
        self.assertEqual(len(scenario.check_probe_target("0", "1")), 1)
        self.assertEqual(len(scenario.check_probe_target("1", None)), 1)


if __name__ == "__main__":
    unittest.main()
