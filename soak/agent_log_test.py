"""Counting the agent's log lines."""
import unittest

from soak.agent_log import LogTally

STAMP = "2026/12/15 09:04:58 "


class LogTallyTest(unittest.TestCase):
    def test_each_message_is_counted_under_its_own_kind(self):
        tally = LogTally()
        tally.feed("".join(STAMP + message + "\n" for message in (
            "ORVO Agent 1.15.1 starting for vm (debian)",
            "push ok: 20 metrics",
            "network push ok: 6 metrics",
            "push error: Post \"https://127.0.0.1:1/api/monitoring/agent/push\": EOF",
            "network push error: context canceled",
            "heartbeat push error: timeout",
            "scp_deploy: received 2 file(s) from server",
            "scp deploy failed: id=3 invalid rel_path",
        )))
        self.assertEqual(tally.succeeded, {"metrics": 1, "network": 1})
        self.assertEqual(tally.failed,
                         {"metrics": 1, "network": 1, "heartbeat": 1, "deployed-file": 1})
        self.assertEqual(tally.unknown, [])

    def test_lines_after_the_stop_count_apart(self):
        tally = LogTally()
        tally.feed(STAMP + "push ok: 20 metrics\n")
        tally.mark_stop()
        tally.feed(STAMP + "heartbeat push error: context canceled\n" + STAMP + "shutdown\n")
        summary = tally.summary()
        self.assertEqual(summary["failed"], {})
        self.assertEqual(summary["failed_at_stop"], {"heartbeat": 1})
        self.assertEqual(summary["failure_texts_at_stop"],
                         ["heartbeat push error: context canceled"])
        self.assertEqual(tally.last_message, "shutdown")

    def test_a_line_split_across_reads_is_read_once_whole(self):
        tally = LogTally()
        tally.feed(STAMP + "network pu")
        self.assertEqual(tally.succeeded, {})
        tally.feed("sh ok: 6 metrics\n" + STAMP + "shut")
        tally.feed("down")  # the last line, without its line feed, is read at close
        tally.close()
        self.assertEqual(tally.succeeded, {"network": 1})
        self.assertEqual(tally.last_message, "shutdown")

    def test_lines_of_no_known_kind_are_kept(self):
        tally = LogTally()
        tally.feed(STAMP + "skip nested scripts push: depth >= 2\n"
                   "AddressSanitizer: heap-use-after-free\n")
        self.assertEqual(len(tally.unknown), 2)


if __name__ == "__main__":
    unittest.main()
