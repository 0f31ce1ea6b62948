"""Reading the agent's figures and children from /proc, on this very process."""
import os
import time
import unittest

from soak import procfs


class ParseStatTest(unittest.TestCase):
    def test_a_command_name_with_blanks_and_parentheses_is_skipped_whole(self):
        fields = " ".join(str(n) for n in range(4, 60))
        text = f"4242 (sh) (x) y) Z 17 {fields}\n"
        # After the state: ppid 17, then fields 4.. ; the start time is the 20th field after
        # the name, counting the state as the first.
        self.assertEqual(procfs.parse_stat(text), (4242, "Z", 17, 21))


class LiveProcessTest(unittest.TestCase):
    def test_an_opened_descriptor_is_counted(self):
        before = procfs.figures(os.getpid())["fds"]
        with open("/dev/null"):
            self.assertEqual(procfs.figures(os.getpid())["fds"], before + 1)

    def test_an_unreaped_child_shows_as_a_zombie_until_it_is_reaped(self):
        pid = os.fork()
        if pid == 0:
            os._exit(0)
        try:
            deadline = time.monotonic() + 5
            while True:
                states = {child: state for child, state, _ in procfs.children(os.getpid())}
                if states.get(pid) == "Z" or time.monotonic() > deadline:
                    break
                time.sleep(0.01)
            self.assertEqual(states.get(pid), "Z")
        finally:
            os.waitpid(pid, 0)
        self.assertNotIn(pid, [child for child, _, _ in procfs.children(os.getpid())])


if __name__ == "__main__":
    unittest.main()
