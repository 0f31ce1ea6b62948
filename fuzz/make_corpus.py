#!/usr/bin/env python3
"""Writes seed inputs for every fuzz target into OUTDIR/<target>/, made from the shared test
vectors (../shared/vectors, or $ORVO_SHARED_DIR/vectors) and the string literals of the unit
tests. scripts/fuzz.sh corpus keeps the seeds that add coverage (-merge=1) as fuzz/corpus/.

The input formats are described at the top of each fuzz/<target>_fuzz.cpp: parts are
separated by the byte 0x1e; several targets take a selector byte first."""

import hashlib
import json
import os
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SHARED = Path(os.environ.get("ORVO_SHARED_DIR", ROOT.parent / "shared"))
VECTORS = SHARED / "vectors"
SEP = b"\x1e"
MAX_SEED_BYTES = 64 * 1024

# ----------------------------------------------------------------------------------------
# String literals of C++ sources, adjacent literals joined as the compiler joins them.

LITERAL = re.compile(
    r'//[^\n]*|/\*.*?\*/'                                  # comments
    r'|(?:u8|L|u|U)?R"(?P<delim>[^(\s]{0,16})\((?P<raw>.*?)\)(?P=delim)"'  # raw strings
    r'|(?:u8|L|u|U)?"(?P<text>(?:[^"\\\n]|\\.)*)"'         # ordinary strings
    r"|'(?:[^'\\\n]|\\.)*'",                               # character literals
    re.S)
ESCAPE = re.compile(r'\\(x[0-9a-fA-F]+|u[0-9a-fA-F]{4}|U[0-9a-fA-F]{8}|[0-7]{1,3}|.)', re.S)
SIMPLE_ESCAPES = {"n": b"\n", "t": b"\t", "r": b"\r", "0": b"\0", "a": b"\a", "b": b"\b",
                  "f": b"\f", "v": b"\v", "\\": b"\\", '"': b'"', "'": b"'", "?": b"?"}


def unescape(text):
    out = bytearray()
    pos = 0
    for m in ESCAPE.finditer(text):
        out += text[pos:m.start()].encode()
        code = m.group(1)
        if code[0] == "x":
            out.append(int(code[1:], 16) & 0xFF)
        elif code[0] in "uU":
            out += chr(int(code[1:], 16)).encode("utf-8", "surrogatepass")
        elif code[0] in "01234567":
            out.append(int(code, 8) & 0xFF)
        else:
            out += SIMPLE_ESCAPES.get(code, code.encode())
        pos = m.end()
    out += text[pos:].encode()
    return bytes(out)


def literals(*paths):
    """Every string literal of the files, adjacent ones joined."""
    found = []
    for path in paths:
        source = (ROOT / path).read_text(encoding="utf-8", errors="surrogateescape")
        joined, last_end = None, -1
        for m in LITERAL.finditer(source):
            if m.group("raw") is not None:
                value = m.group("raw").encode("utf-8", "surrogateescape")
            elif m.group("text") is not None:
                value = unescape(m.group("text"))
            else:
                continue
            between = source[last_end:m.start()] if last_end >= 0 else "x"
            if joined is not None and between.strip() == "":
                joined += value
            else:
                if joined is not None:
                    found.append(joined)
                joined = value
            last_end = m.end()
        if joined is not None:
            found.append(joined)
    return [v for v in found if len(v) <= MAX_SEED_BYTES]


def is_json(value):
    try:
        json.loads(value.decode("utf-8"))
        return True
    except (UnicodeDecodeError, ValueError):
        return False


def vectors(name):
    return json.loads((VECTORS / name).read_text(encoding="utf-8"))["cases"]


def text_of(case, field):
    """The exact bytes of a vector field: its hex twin when there is one."""
    if case.get(field + "_hex") is not None:
        return bytes.fromhex(case[field + "_hex"])
    value = case.get(field)
    return value.encode("utf-8", "surrogatepass") if isinstance(value, str) else None


def joined(*parts):
    return SEP.join(p if isinstance(p, bytes) else p.encode() for p in parts)


# ----------------------------------------------------------------------------------------
# Seeds per target.

ANSWER_TESTS = ["src/encoding/answer_test.cpp", "src/encoding/directives_test.cpp",
                "src/client/client_test.cpp", "src/agent/agent_test.cpp",
                "src/agent/answer_reading_test.cpp", "tests/directives_test.cpp",
                "src/payloadcrypto/payloadcrypto_test.cpp"]


def answer_seeds():
    seeds = [v for v in literals(*ANSWER_TESTS) if v.strip()]
    seeds += [c["output"].encode() for c in vectors("json_encode.json") if c.get("output")]
    for c in vectors("envelope.json"):
        if c.get("envelope_json"):
            seeds.append(c["envelope_json"].encode())
        if c.get("plaintext") is not None:
            seeds.append(c["plaintext"].encode())
    seeds += [b"[" * 10001 + b"]" * 10001, b'{"a":' * 2000 + b"1" + b"}" * 2000,
              b'{"x":"\\ud800\\udc00\\ud800 \xff\xfe"}', b"\xef\xbb\xbf{}", b"1e400",
              b'{"n":-0,"m":1e-400,"k":123456789012345678901234567890}']
    return seeds


def directives_seeds():
    answers = [v for v in literals("tests/directives_test.cpp", "src/agent/agent_test.cpp",
                                   "src/client/client_test.cpp")
               if is_json(v) and v.lstrip().startswith(b"{")]
    seeds = []
    for settings in (b"\x00", b"\x01", b"\x02", b"\x04"):
        for answer in answers:
            seeds.append(joined(settings, b"\x00" + answer))
    deploy = (b'{"scp_deploy":[{"deployment_id":7,"rel_path":"a/b.sh","content_b64":"eA==",'
              b'"executable":true},{"deployment_id":1e30},3]}')
    scripts = (b'{"poll_interval_sec":20,"scripts":[{"name":"load","command":"cat /proc/loadavg",'
               b'"interval_sec":60,"output_type":"number","run_now":true},'
               b'{"name":"h","command":"/etc/hostname","output_type":"file_hash","run_now":true},'
               b'{"name":"t","command":"run.ps1","output_type":"text","run_now":true}]}')
    probes = (b'{"probes":[{"id":3,"name":"Web Front-End","probe_type":"http","interval_sec":1,'
              b'"config":{"url":"http://x"}},{"id":4,"name":"gw","probe_type":"ICMP",'
              b'"config":{"target":"10.0.0.1"}}]}')
    both = scripts[:-1] + b"," + probes[1:]
    seeds += [
        joined(b"\x00", b"\x00" + deploy, b"\x01open /x/a\nb: permission denied", b"\x00{}"),
        joined(b"\x00", b"\x00" + both, b"\x000.75\n", b"\x02", b"\x03deadbeef", b"\x06no pwsh",
               b"\x00" + probes, b"\x01connection refused", b"\x04", b"\x00" + deploy),
        joined(b"\x04", b"\x00" + both, b"\x00\xff\xfe\x00 text", b"\x05", b"\x10" + scripts),
        joined(b"\x00", b"\x00" + scripts, b"\x00nan", b"\x07", b"\x00", b"\x04" + b"x" * 40),
        joined(b"\x01", b"\x00" + deploy, b"\x01\x1b[31m"),
        joined(b"\x02", b'\x00{"heartbeat_interval_sec":1,"network_poll_interval_sec":1e300}'),
    ]
    return seeds


def envelope_seeds():
    seeds = []
    for c in vectors("envelope.json"):
        key = text_of(c, "key_text") or b""
        env = c.get("envelope") or {}
        parts = [key]
        for name in ("v", "n", "c"):
            if name not in env:
                break
            parts.append(env[name].encode())
        if c.get("plaintext") is not None and len(parts) == 4:
            parts.append(c["plaintext"].encode())
        seeds.append(joined(*parts))
    for c in vectors("decode_key.json"):
        key = text_of(c, "key_text")
        if key is not None:
            seeds.append(joined(key, b"v1", b"AAECAwQFBgcICQoL", b"", b'{"a":[1,2]}'))
    return seeds


def config_seeds():
    seeds = [text_of(c, "document") for c in vectors("yaml_config.json")]
    seeds += [v for v in literals("src/config/config_test.cpp") if b":" in v]
    seeds += [b"a: &x {b: 1}\nc: &y [*x, *x, *x]\nd: [*y, *y, *y]\n<<: [*x]\n",
              b"[" * 3000, b"server_url: \"\\ud800\"\n", b"install_dir: \"\"\n"]
    return [s for s in seeds if s is not None]


def procfs_seeds():
    texts = literals("src/platform/linux/procfs_linux_test.cpp",
                     "src/platform/linux/system_reader_contract_linux_test.cpp")
    seeds = []
    for text in texts:
        for selector in range(6):
            seeds.append(bytes([selector]) + text)
    for text in literals("src/platform/linux/os_release_linux_test.cpp"):
        seeds.append(b"\x07" + text)
    seeds.append(b"\x06" + bytes(range(80)))
    seeds.append(b"\x06" + b"\xff" * 80)
    return seeds


def base64_seeds():
    selectors = {"std_padded": 0, "url_padded": 1, "url_raw": 3}
    seeds = [bytes([selectors[c["decoder"]]]) + c["input"].encode("utf-8", "surrogatepass")
             for c in vectors("base64.json")]
    for c in vectors("decode_key.json"):
        for field in ("trimmed", "padded"):
            if c.get(field):
                seeds.append(b"\x01" + c[field].encode("utf-8", "surrogatepass"))
    for text in literals("src/encoding/base64_test.cpp"):
        for selector in range(4):
            seeds.append(bytes([selector]) + text)
    return seeds


def relpath_seeds():
    roots = [b"/opt/orvo-agent/agent-scp", b"/", b"/srv//scp/./x/..", b"/a\\b"]
    rels = [v for v in literals("src/agentscp/deploy_test.cpp") if len(v) < 200]
    rels += [b"a/../../x", b"..\\x", b" ./a ", b"a/..", b"\xc2\xa0..", b"./../etc"]
    return [joined(root, rel) for root in roots for rel in rels]


def probe_http_seeds():
    texts = literals("src/probes/definitions_test.cpp", "src/probes/http_probe_test.cpp",
                     "src/probes/runner_test.cpp")
    documents = [t for t in texts if is_json(t)]
    bodies = [t for t in documents if len(t) < 4096][:40] + [b"not json", b""]
    headers = b"\n".join(c["input"].encode("utf-8", "surrogatepass") + b": 12.5"
                         for c in vectors("header_canonical.json"))
    seeds = [joined(doc, b"200", headers, body) for doc in documents for body in bodies[:3]]
    seeds += [joined(b'{"assertions":[{"kind":"status_in","values":[200,"204"]},'
                     b'{"kind":"body_contains","value":"ok"},'
                     b'{"kind":"header_equals","header":"x-a","value":" 1"}],'
                     b'"extractors":[{"name":"A b","kind":"json_path","path":".data.items.0.v"},'
                     b'{"name":"a-b","kind":"header","header":"X-Rate"}]}',
                     b"503", b"X-A: 1\nX-Rate: 1e3",
                     b'{"data":{"items":[{"v":"2.5"},{"v":null}],"":1,"a.b":2}}')]
    return seeds


def scripts_seeds():
    texts = literals("src/scripts/scripts_test.cpp", "tests/directives_test.cpp")
    arrays = [t for t in texts if is_json(t) and t.lstrip().startswith(b"[")]
    arrays.append(b'[{"name":"n","command":"echo 1","interval_sec":60.9,"timeout_sec":-1e300,'
                  b'"output_type":" JSON ","run_now":false},{"name":"n","command":"x.PS1",'
                  b'"interval_sec":1,"run_now":true},{"name":"h","command":" /etc/passwd ",'
                  b'"output_type":"FILE_HASH","interval_sec":5},7,null]')
    outputs = [b"\x00" + text_of(c, "input") for c in vectors("parse_float.json")
               if text_of(c, "input") is not None]
    seeds = []
    for array in arrays:
        seeds.append(joined(array, *outputs[:6]))
    for i in range(0, len(outputs), 8):
        seeds.append(joined(arrays[-1], *outputs[i:i + 8], b"\x03", b"\x06exec failed"))
    return seeds


def names_seeds():
    seeds = []
    for text in literals("src/probes/readings_test.cpp", "src/probes/runner_test.cpp",
                         "src/probes/reachability_test.cpp"):
        seeds += [b"\x00" + text, b"\x02" + text]
    for text in literals("src/collector/host_info_test.cpp", "src/collector/collector_test.cpp"):
        seeds.append(b"\x01" + text)
    seeds += [b"\x00" + b"Web Front-End", b"\x00" + b"a" * 47 + b"-b",
              b"\x01vEthernet (Default Switch)", b"\x01\xd0\x91\xd0\xb5\xd1\x81 \xd1\x81",
              b"\x02PING 10.0.0.9 (10.0.0.9) 56(84) bytes of data.",
              b"\x02\xc4\xb1"]
    return seeds


def url_seeds():
    seeds = []
    for case in vectors("url_request.json"):
        seeds.append(text_of(case, "url"))
    for case in vectors("url_host.json"):
        seeds.append(text_of(case, "input"))
    for reference in ["/next", "../a/./b?q#f", "//other.example:8443/x", "g;x=1/../y", "/%zz",
                      "ftp://example.invalid/x", "?y", "#s", "http://user:pw@h/"]:
        seeds.append(joined("http://a/b/c/d;p?q", reference))
    seeds += [b"http://agent:hun/ter2@127.0.0.1:1/x", b"http://b\xc3\xbccher.example/x"]
    return [s for s in seeds if s is not None]


TARGETS = {
    "answer": answer_seeds,
    "directives": directives_seeds,
    "envelope": envelope_seeds,
    "config": config_seeds,
    "procfs": procfs_seeds,
    "base64": base64_seeds,
    "relpath": relpath_seeds,
    "probe_http": probe_http_seeds,
    "scripts": scripts_seeds,
    "names": names_seeds,
    "url": url_seeds,
}


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_corpus.py OUTDIR")
    out = Path(sys.argv[1])
    for target, make in TARGETS.items():
        folder = out / target
        folder.mkdir(parents=True, exist_ok=True)
        kept = 0
        for seed in make():
            if len(seed) > MAX_SEED_BYTES:
                continue
            (folder / hashlib.sha1(seed).hexdigest()).write_bytes(seed)
            kept += 1
        print(f"{target}: {kept} seeds")


if __name__ == "__main__":
    main()
