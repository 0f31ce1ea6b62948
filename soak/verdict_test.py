"""The pass criteria: a leak, a lost request or a bad stop must fail the run."""
import copy
import unittest

from soak import verdict


def _row(minute, fds=9, threads=2, rss=15000, anon=2200):
    return {"minute": minute, "fds": fds, "threads": threads, "rss_kib": rss, "anon_kib": anon,
            "children": 0, "zombies_seen": 0, "requests": {}, "failed": 0}


GOOD_RUN = {
    "rows": [_row(m) for m in range(0, 11)],
    "settle_minute": 2,
    "rss_tolerance_kib": 256,
    "anon_tolerance_kib": 256,
    "zombies_remained": [],
    "server": {"counts": {"metrics": 40, "network": 500, "heartbeat": 280, "deploy-ack": 40,
                          "scripts": 40, "probes": 40, "scripts-sync": 3},
               "problem_count": 0, "problems": [], "unacknowledged": [], "acknowledged": 80,
               "cycles": 40, "incomplete_cycles": []},
    "log": {"succeeded": {"metrics": 40, "network": 500, "deploy-ack": 40, "scripts-sync": 3},
            "failed": {}, "failed_at_stop": {}, "failure_texts": [], "failure_texts_at_stop": [],
            "unknown": []},
    "stop": {"exit_code": 0, "seconds": 0.01, "last_message": "shutdown"},
    "ran_to_end": True,
}


def _failed(run):
    return [c["name"] for c in verdict.judge(run) if not c["ok"]]


class VerdictTest(unittest.TestCase):
    def test_a_clean_run_passes_every_criterion(self):
        self.assertEqual(_failed(GOOD_RUN), [])

    def test_figures_before_the_settling_time_do_not_count(self):
        run = copy.deepcopy(GOOD_RUN)
        run["rows"][0].update(fds=7, threads=1, rss_kib=9000, anon_kib=1000)
        run["rows"][1].update(fds=8, rss_kib=14000)
        self.assertEqual(_failed(run), [])

    def test_one_descriptor_or_thread_more_at_the_end_fails(self):
        for field, name in (("fds", "descriptors flat"), ("threads", "threads flat")):
            with self.subTest(field=field):
                run = copy.deepcopy(GOOD_RUN)
                run["rows"][-1][field] += 1
                self.assertEqual(_failed(run), [name])

    def test_memory_may_grow_up_to_the_tolerance_and_not_beyond(self):
        for field, name in (("rss_kib", "RSS flat"), ("anon_kib", "anonymous memory flat")):
            for growth, fails in ((256, False), (257, True)):
                with self.subTest(field=field, growth=growth):
                    run = copy.deepcopy(GOOD_RUN)
                    run["rows"][6][field] += growth  # a peak in the middle counts too
                    self.assertEqual(_failed(run), [name] if fails else [])

    def test_a_remaining_zombie_fails(self):
        run = copy.deepcopy(GOOD_RUN)
        run["zombies_remained"] = [4321]
        self.assertEqual(_failed(run), ["no zombie remained"])

    def test_a_push_the_server_got_but_the_agent_did_not_log_is_lost_unless_stop_cut_it(self):
        run = copy.deepcopy(GOOD_RUN)
        run["server"]["counts"]["network"] += 1
        self.assertEqual(_failed(run), ["no request lost"])
        run["log"]["failed_at_stop"] = {"network": 1}
        run["log"]["failure_texts_at_stop"] = ["network push error: Post \"x\": context canceled"]
        self.assertEqual(_failed(run), [])

    def test_a_push_the_agent_logged_but_the_server_never_counted_is_lost(self):
        run = copy.deepcopy(GOOD_RUN)
        run["log"]["succeeded"]["deploy-ack"] += 1
        self.assertEqual(_failed(run), ["no request lost"])

    def test_a_cycle_without_its_script_push_is_lost(self):
        run = copy.deepcopy(GOOD_RUN)
        run["server"]["counts"]["scripts"] -= 1
        self.assertEqual(_failed(run), ["no request lost"])

    def test_a_failure_in_the_log_or_at_the_server_fails(self):
        run = copy.deepcopy(GOOD_RUN)
        run["log"]["failed"] = {"heartbeat": 1}
        run["log"]["failure_texts"] = ["heartbeat push error: boom"]
        self.assertEqual(_failed(run), ["no exchange failed"])
        run = copy.deepcopy(GOOD_RUN)
        run["server"]["problem_count"] = 1
        self.assertEqual(_failed(run), ["every result checked out at the server"])

    def test_an_unacknowledged_deployment_fails_unless_a_stop_cut_its_cycle(self):
        run = copy.deepcopy(GOOD_RUN)
        run["server"]["unacknowledged"] = [79, 80]
        self.assertEqual(_failed(run), ["every deployment acknowledged"])
        run["log"]["failed_at_stop"] = {"deploy-ack": 1}
        run["log"]["failure_texts_at_stop"] = ["deploy ack push error: context canceled"]
        self.assertEqual(_failed(run), [])

    def test_the_stop_needs_shutdown_exit_zero_and_only_cancelled_exchanges(self):
        cases = (
            ({"exit_code": 1}, []),
            ({"exit_code": None}, []),
            ({"last_message": "push ok: 20 metrics"}, []),
            ({}, ["push error: Post \"x\": connection refused"]),
        )
        for stop, abandoned in cases:
            with self.subTest(stop=stop, abandoned=abandoned):
                run = copy.deepcopy(GOOD_RUN)
                run["stop"].update(stop)
                run["log"]["failure_texts_at_stop"] = abandoned
                self.assertIn("SIGTERM ends with \"shutdown\" and exit 0", _failed(run))

    def test_without_a_sample_after_settling_the_figures_cannot_pass(self):
        run = copy.deepcopy(GOOD_RUN)
        run["rows"] = run["rows"][:2]
        self.assertEqual(set(_failed(run)), {"descriptors flat", "threads flat", "RSS flat",
                                             "anonymous memory flat"})

    def test_the_table_has_one_line_per_sample_and_names_each_failure(self):
        run = copy.deepcopy(GOOD_RUN)
        run["rows"][-1]["fds"] = 10
        text = verdict.markdown(run, verdict.judge(run))
        table = [line for line in text.splitlines() if line.startswith("| ")]
        self.assertEqual(len(table), 1 + len(run["rows"]))
        self.assertIn("- FAIL: descriptors flat (9..10 from minute 2)", text)


if __name__ == "__main__":
    unittest.main()
