"""What the soak server answers and what it expects back.

Every metrics push is answered with one cycle of work: two files to deploy (a shell script and
a 32 KiB data file), two scripts that use them (the script prints the cycle number, the other
hashes the data file) and three probes (ping, a plain TCP connection and an HTTP request to this
server). The agent then sends, in this order, a deployment acknowledgement, the script results
and the probe results; each is checked against the cycle it belongs to. Every other push is
answered with an empty directives object. Not thread-safe: the server calls it under one lock.
"""
import base64
import hashlib
import os

# Kinds of request counted at the server.
KINDS = ("config", "scripts-sync", "metrics", "network", "heartbeat", "deploy-ack", "scripts",
         "probes", "probe-http", "probe-tcp", "other")
# The three pushes that follow each metrics push, in the order the agent makes them.
CYCLE_STEPS = ("deploy-ack", "scripts", "probes")

SCRIPT_REL_PATH = "soak/run.sh"
DATA_FILE_SIZE = 32 * 1024
# The data file rotates over a few paths, so the managed directory stops growing.
DATA_FILE_SLOTS = 4
PROBE_TARGET_PATH = "/soak/probe"
PROBE_TARGET_BODY_TEXT = "soak-ok"
SEQ_HEADER = "X-Soak-Seq"
PROBE_HEADER = "X-Soak-Probe"
# Probe ids and the slugs the agent makes of their names.
PROBES = {1: "soak_ping", 2: "soak_tcp", 3: "soak_http"}


def classify_push(payload):
    """The kind of a push body, by the members the agent fills for each kind."""
    if not isinstance(payload, dict):
        return "other"
    if payload.get("push_kind") == "heartbeat":
        return "heartbeat"
    if "deploy_ack" in payload:
        return "deploy-ack"
    if "script_results" in payload:
        return "scripts"
    if "probe_acks" in payload:
        return "probes"
    metrics = payload.get("metrics")
    if not isinstance(metrics, list) or not metrics:
        return "other"
    keys = [m.get("key", "") if isinstance(m, dict) else "" for m in metrics]
    if "cpu.usage_percent" in keys:
        return "metrics"
    if all(key.startswith("net.") for key in keys):
        return "network"
    return "other"


def _readings_by_key(payload):
    return {m.get("key"): m for m in payload.get("metrics", []) if isinstance(m, dict)}


class Cycle:
    """The work handed out with one metrics answer and what has come back of it."""

    def __init__(self, seq, base_readings, deployments, data_sha256):
        self.seq = seq
        self.base_readings = base_readings
        self.deployments = deployments  # deployment id -> expected SHA-256
        self.data_sha256 = data_sha256
        self.steps_seen = []


class Scenario:
    def __init__(self, scp_dir, probe_base_url, tcp_port, intervals):
        self.scp_dir = scp_dir
        self.probe_base_url = probe_base_url
        self.tcp_port = tcp_port
        self.intervals = intervals  # the config fetch's answer: the three interval keys
        self.seq = 0
        self.cycle = None
        self.unacknowledged = {}  # deployment id -> cycle, until a good acknowledgement
        self.acknowledged = 0
        self.incomplete_cycles = []

    def config_answer(self):
        return dict(self.intervals)

    def answer(self, kind, payload):
        """The directives for a push of this kind and the problems found in it."""
        if kind == "metrics":
            problems = self._close_cycle()
            return self._start_cycle(payload), problems
        if kind in CYCLE_STEPS:
            return {}, self._check_step(kind, payload)
        if kind == "other":
            return {}, ["push of no known kind: members " + ",".join(sorted(payload))
                        if isinstance(payload, dict) else "push body is not an object"]
        return {}, []

    def check_probe_target(self, query_seq, header_seq):
        """Problems with one request of the HTTP probe."""
        want = str(self.cycle.seq) if self.cycle else None
        problems = []
        if query_seq != want:
            problems.append(f"http probe asked for cycle {query_seq}, current is {want}")
        if header_seq != want:
            problems.append(f"http probe sent {SEQ_HEADER} {header_seq!r}, current is {want}")
        return problems

    def finish(self):
        """Problems left at the end: a cycle still open counts as incomplete."""
        return self._close_cycle()

    # --- one cycle ---------------------------------------------------------------------

    def _start_cycle(self, payload):
        self.seq += 1
        seq = self.seq
        script = f"#!/bin/sh\n# soak cycle {seq}\necho {seq}\n".encode()
        data = os.urandom(DATA_FILE_SIZE)
        data_rel_path = f"soak/data/blob-{seq % DATA_FILE_SLOTS}.bin"
        script_id, data_id = 2 * seq - 1, 2 * seq
        deployments = {script_id: hashlib.sha256(script).hexdigest(),
                       data_id: hashlib.sha256(data).hexdigest()}
        self.cycle = Cycle(seq, payload.get("metrics"), deployments, deployments[data_id])
        for deployment_id in deployments:
            self.unacknowledged[deployment_id] = seq
        probe_url = f"{self.probe_base_url}{PROBE_TARGET_PATH}?seq={seq}"
        return {
            "scp_deploy": [
                {"deployment_id": script_id, "rel_path": SCRIPT_REL_PATH,
                 "content_b64": base64.b64encode(script).decode(), "executable": True},
                {"deployment_id": data_id, "rel_path": data_rel_path,
                 "content_b64": base64.b64encode(data).decode()},
            ],
            "scripts": [
                {"name": "soak_seq", "command": os.path.join(self.scp_dir, SCRIPT_REL_PATH),
                 "output_type": "number", "run_now": True, "timeout_sec": 10},
                {"name": "soak_hash", "command": os.path.join(self.scp_dir, data_rel_path),
                 "output_type": "file_hash", "run_now": True},
            ],
            "probes": [
                {"id": 1, "name": "soak ping", "probe_type": "icmp", "timeout_sec": 2,
                 "run_pending": True,
                 "config": {"target": "127.0.0.1", "tcp_fallback_port": self.tcp_port}},
                {"id": 2, "name": "soak tcp", "probe_type": "icmp", "timeout_sec": 2,
                 "run_pending": True,
                 "config": {"target": "127.0.0.1", "prefer_icmp": False,
                            "tcp_fallback_port": self.tcp_port}},
                {"id": 3, "name": "soak http", "probe_type": "http", "timeout_sec": 5,
                 "run_pending": True,
                 "config": {
                     "url": probe_url, "tls_verify": False, "headers": {SEQ_HEADER: seq},
                     "assertions": [
                         {"kind": "status_in", "values": [200]},
                         {"kind": "body_contains", "value": PROBE_TARGET_BODY_TEXT},
                         {"kind": "header_equals", "header": PROBE_HEADER, "value": "yes"},
                     ],
                     "extractors": [
                         {"name": "seq", "kind": "json_path", "path": "seq"},
                         {"name": "seq header", "kind": "header", "header": SEQ_HEADER},
                     ]}},
            ],
        }

    def _close_cycle(self):
        """Problems of the cycle before the one that is starting (or of the last one)."""
        previous = self.cycle
        self.cycle = None
        if previous is None or list(previous.steps_seen) == list(CYCLE_STEPS):
            return []
        self.incomplete_cycles.append(previous.seq)
        return [f"cycle {previous.seq}: pushes seen {previous.steps_seen}, "
                f"expected {list(CYCLE_STEPS)}"]

    def _check_step(self, kind, payload):
        cycle = self.cycle
        if cycle is None:
            return [f"{kind} push outside a cycle"]
        cycle.steps_seen.append(kind)
        if kind == "deploy-ack":
            return self._check_deploy_ack(cycle, payload)
        problems = []
        metrics = payload.get("metrics")
        base = cycle.base_readings or []
        if not isinstance(metrics, list) or metrics[:len(base)] != base:
            problems.append(f"cycle {cycle.seq}: {kind} push does not start with the cycle's "
                            "readings")
        readings = _readings_by_key(payload)
        if kind == "scripts":
            problems += self._check_scripts(cycle, payload, readings)
        else:
            problems += self._check_probes(cycle, payload, readings)
        return problems

    def _check_deploy_ack(self, cycle, payload):
        problems = []
        items = payload.get("deploy_ack") or []
        for item in items:
            deployment_id = item.get("deployment_id")
            want = cycle.deployments.get(deployment_id)
            if want is None:
                problems.append(f"cycle {cycle.seq}: acknowledgement of unknown deployment "
                                f"{deployment_id}")
            elif not item.get("ok") or item.get("sha256") != want:
                problems.append(f"cycle {cycle.seq}: deployment {deployment_id} acknowledged "
                                f"as {item}")
            else:
                self.unacknowledged.pop(deployment_id, None)
                self.acknowledged += 1
        if len(items) != len(cycle.deployments):
            problems.append(f"cycle {cycle.seq}: {len(items)} acknowledgements for "
                            f"{len(cycle.deployments)} deployments")
        return problems

    def _check_scripts(self, cycle, payload, readings):
        problems = []
        results = {r.get("name"): r for r in payload.get("script_results", [])
                   if isinstance(r, dict)}
        for name in ("soak_seq", "soak_hash"):
            if not results.get(name, {}).get("ok"):
                problems.append(f"cycle {cycle.seq}: script {name} result {results.get(name)}")
        if readings.get("custom.soak_seq", {}).get("value") != cycle.seq:
            problems.append(f"cycle {cycle.seq}: script printed {readings.get('custom.soak_seq')}")
        if readings.get("custom.soak_hash", {}).get("value_text") != cycle.data_sha256:
            problems.append(f"cycle {cycle.seq}: file hash {readings.get('custom.soak_hash')}")
        return problems

    def _check_probes(self, cycle, payload, readings):
        problems = []
        acks = {a.get("id"): a for a in payload.get("probe_acks", []) if isinstance(a, dict)}
        for probe_id, slug in PROBES.items():
            if not acks.get(probe_id, {}).get("ok"):
                problems.append(f"cycle {cycle.seq}: probe {probe_id} acknowledged as "
                                f"{acks.get(probe_id)}")
            if readings.get(f"probe.{slug}.up", {}).get("value") != 1:
                problems.append(f"cycle {cycle.seq}: probe {slug} reading "
                                f"{readings.get(f'probe.{slug}.up')}")
        for key, want in (("probe.soak_http.http_status", 200),
                          ("probe.soak_http.extract.seq", cycle.seq),
                          ("probe.soak_http.extract.seq_header", cycle.seq)):
            if readings.get(key, {}).get("value") != want:
                problems.append(f"cycle {cycle.seq}: {key} is {readings.get(key)}, want {want}")
        return problems
