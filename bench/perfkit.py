"""What the measuring scripts of bench/ share: the payload key the perf template uses, a
loopback fake server started and waited for, and an agent's command line with its template
rendered for one run."""
import os
import subprocess
import sys
import time

KEY = "q4lJ7vXUu1S3x0Cq8bGZ6YwqI2mB7cR1tV9eK5nH0pA"  # the key measure_agent.py gives the template


def start_fake_server(perf_dir, work, seconds):
    """Starts perf_dir/fake_server.py on a free loopback port for at most seconds; returns the
    process and the port (text). The caller stops the process."""
    portfile = os.path.join(work, "port")
    server = subprocess.Popen([sys.executable, os.path.join(perf_dir, "fake_server.py"), "--port", "0",
                               "--port-file", portfile, "--payload-key", KEY, "--max-seconds",
                               str(int(seconds))], stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not (os.path.exists(portfile) and open(portfile).read().strip()):
        if time.monotonic() > deadline or server.poll() is not None:
            server.kill()
            server.wait(5)
            raise SystemExit("fake server did not start")
        time.sleep(0.05)
    return server, open(portfile).read().strip()


def command_line(words, port, template, work):
    """words with @PORT@, @SCHEME@, @KEY@, @DIR@ and @CONFIG@ replaced, as measure_agent.sh
    renders them; @CONFIG@ is the template rendered into work/config.yaml."""
    subst = {"@PORT@": port, "@SCHEME@": "http", "@KEY@": KEY, "@DIR@": work}
    if template:
        text = open(template).read()
        for k, v in subst.items():
            text = text.replace(k, v)
        with open(os.path.join(work, "config.yaml"), "w") as f:
            f.write(text)
        subst["@CONFIG@"] = os.path.join(work, "config.yaml")
    argv = []
    for word in words:
        for k, v in subst.items():
            word = word.replace(k, v)
        argv.append(word)
    return argv
