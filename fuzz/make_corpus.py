#!/usr/bin/env python3
"""Writes the seed corpora fuzz/corpus/<target>/ from the project's test cases.

Run from anywhere; it rewrites every corpus directory. The seeds come from the
end-to-end cases (stdin lines, daemon script replies, resource URIs), the unit tests
(argument objects of tool calls, reply bodies, URIs) and the ground-truth vectors
(tests/data: JSON texts, URLs). File names are content hashes, so a rerun gives the same files.
"""
import hashlib
import json
import pathlib
import re
import shutil

ROOT = pathlib.Path(__file__).resolve().parent.parent
VECTORS = ROOT / "tests" / "data"
CASES = sorted((ROOT / "tests" / "e2e" / "cases").glob("*.case"))
VARS = {
    "DAEMON_URL": "http://127.0.0.1:59666/v1/rpc-json",
    "DAEMON_PORT": "59666",
    "DEAD_PORT": "9",
    "CASES_DIR": "cases",
    "ID": "1",
}
TOOLS = [
    "kavra_status", "kavra_list_workspaces", "kavra_get_active_workspace",
    "kavra_set_active_workspace", "kavra_get_library_context", "kavra_get_library_health",
    "kavra_list_sources", "kavra_search_videos", "kavra_search_moments", "kavra_get_video",
    "kavra_inspect_video", "kavra_inspect_moment", "kavra_get_video_transcript",
    "kavra_get_video_moments", "kavra_list_background_tasks", "kavra_propose_review_queue",
    "kavra_propose_selects", "kavra_propose_sequence", "kavra_propose_export",
    "kavra_propose_previs_analysis", "kavra_list_help_topics", "kavra_get_help_topic",
]


def expand(text, escaped):
    text = re.sub(r"\$\{(\w+)\}", lambda m: VARS.get(m.group(1), m.group(0)), text)
    data = text.encode()
    if not escaped:
        return data
    out = bytearray()
    i = 0
    simple = {b"n": b"\n", b"r": b"\r", b"t": b"\t", b"\\": b"\\", b"$": b"$"}
    while i < len(data):
        if data[i:i + 1] == b"\\" and i + 1 < len(data):
            nxt = data[i + 1:i + 2]
            if nxt in simple:
                out += simple[nxt]
                i += 2
                continue
            if nxt == b"x" and i + 3 < len(data):
                out.append(int(data[i + 2:i + 4], 16))
                i += 4
                continue
        out.append(data[i])
        i += 1
    return bytes(out)


def sections(path):
    """(name, attributes, content lines) of every section of a case file."""
    found = []
    lines = path.read_text(encoding="utf-8", errors="surrogateescape").split("\n")
    i = 0
    while i < len(lines):
        m = re.fullmatch(r"<(\w+)((?: \w+)*)>", lines[i])
        if m:
            name, attrs = m.group(1), m.group(2).split()
            j = lines.index("</%s>" % name, i + 1)
            found.append((name, attrs, lines[i + 1:j]))
            i = j
        i += 1
    return found


def render(attrs, content):
    if "generate" in attrs:
        return None
    ending = "\r\n" if "crlf" in attrs else "\n"
    parts = [expand(line, "escaped" in attrs) for line in content]
    data = ending.encode().join(parts)
    if parts and "nonewline" not in attrs:
        data += ending.encode()
    return data


corpus = {}


def add(target, data):
    if isinstance(data, str):
        data = data.encode("utf-8", errors="surrogateescape")
    corpus.setdefault(target, set()).add(data)


def raw_strings(path):
    return re.findall(r'R"\((.*?)\)"', path.read_text(encoding="utf-8"), re.S)


# End-to-end cases.
for case in CASES:
    for name, attrs, content in sections(case):
        if name == "stdin":
            data = render(attrs, content)
            if data is None:
                continue
            add("stdio_loop", data)
            add("handle_message", data)
            for line in data.split(b"\n"):
                if line.strip():
                    add("handle_message", line)
                    add("json_reader", line)
                    for uri in re.findall(rb'"uri":"((?:[^"\\]|\\.)*)"', line):
                        add("resource_uri", uri)
                    m = re.search(rb'"name":"(kavra_\w+)"', line)
                    a = re.search(rb'"arguments":(\{.*\})\}\}\s*$', line)
                    if m and a and m.group(1).decode() in TOOLS:
                        add("agent_request", bytes([TOOLS.index(m.group(1).decode())]) + a.group(1))
        elif name == "daemon" and "demo" not in attrs:
            for line in content:
                verb, _, rest = line.partition(" ")
                if verb == "reply":
                    add("daemon_reply", '{"id":1,"ok":true,"data":%s}' % expand(rest, False).decode())
                elif verb in ("raw", "status", "truncate"):
                    body = rest.split(" ", 2 if verb == "truncate" else 1)[-1]
                    add("daemon_reply", expand(body, verb == "raw"))
        elif name == "env":
            values = [expand(l.split("=", 1)[1], "escaped" in attrs) for l in content if "=" in l]
            add("endpoint", b"\n".join(values))

# Unit tests.
unit = ROOT / "tests" / "unit"
for s in raw_strings(unit / "daemon" / "protocol_test.cpp"):
    add("daemon_reply", s)
    add("json_reader", s)
text = (unit / "agent" / "tool_translation_test.cpp").read_text(encoding="utf-8")
for tool, args in re.findall(r'\{"(kavra_\w+)",\s*(?:R"\((.*?)\)"|"\{\}")', text, re.S):
    if tool in TOOLS:
        add("agent_request", bytes([TOOLS.index(tool)]) + (args or "{}").encode())
add("agent_request", bytes([len(TOOLS)]) + b"{}")
for test in sorted(unit.glob("gateway/*.cpp")):
    for uri in re.findall(r'"(kavra:[^"]*)"', test.read_text(encoding="utf-8")):
        add("resource_uri", uri.encode().decode("unicode_escape").encode("latin-1"))
for uri in ["kavra://videos/{videoId}", "kavra://videos/abc/transcript?layer=raw&x=%E2%82%AC",
            "kavra://videos/%E2%82%AC/moments?limit=+200", "KAVRA://status", "kavra:"]:
    add("resource_uri", uri)

# Ground-truth vectors.
for line in (VECTORS / "json-reader.jsonl").read_text(encoding="utf-8").split("\n"):
    if line:
        add("json_reader", json.loads(line)["input"].encode("utf-8", errors="surrogatepass"))
for line in (VECTORS / "json-pretty.jsonl").read_text(encoding="utf-8").split("\n"):
    if line:
        add("json_reader", json.loads(line)["ok"])
for line in (VECTORS / "url.jsonl").read_text(encoding="utf-8").split("\n"):
    if line:
        url = json.loads(line)["input"].encode("utf-8", errors="surrogatepass")
        add("endpoint", b"\n\n" + url + b"\n\n" + b"/elsewhere?x#y")
        add("endpoint", b"\x00\n\x00\n\x00\n\x00\n" + url)
for t in ["ws://127.0.0.1:59666/v1/rpc", "wss://h/v1/rpc", " \t\u3000\nhttp://h/v1/rpc/", "\xff\n\n\n 4242 "]:
    add("endpoint", t.encode("utf-8", errors="surrogateescape") if "\xff" not in t else b"\xff\n\n\n 4242 ")

# The fast path is compared with the exact reader on the reader's seeds (its replay reads
# corpus/json_reader too) and on texts with a stop byte at every position of a 64-byte block.
for k in range(0, 66):
    for stop in [b'\\"', b"\\\\", b"\\u001f", b"\\/", b"\x01", b"\xe6\x97", b"\xe6\x97\xa5"]:
        add("json_fast_path", b'{"a":[["' + b"x" * k + stop + b'"]],"b":1}')

# Raw HTTP replies; "@ID" is the id of the request being answered.
def http(status, body, headers=None, length=None):
    head = ["HTTP/1.1 %s" % status, "Content-Type: application/json"]
    head += headers or []
    if length is not False:
        head.append("Content-Length: %d" % (len(body) if length is None else length))
    return ("\r\n".join(head) + "\r\n\r\n").encode() + body
for body in sorted(corpus.get("daemon_reply", set()))[:40]:
    add("daemon_http", http("200 OK", body.replace(b'"id":1,', b'"id":@ID,')))
for seed in [
    http("200 OK", b'{"id":@ID,"ok":true,"data":{"status":"ready"}}'),
    http("200 OK", b'[@ID,false,["E_BUSY","later"]]', ["Connection: close"]),
    http("201 Created", b'{"id":@ID,"ok":true,"data":null}'),
    http("204 No Content", b""),
    http("500 Internal Server Error", b'{"id":@ID,"ok":true,"data":{}}'),
    http("404 Not Found", b"not found"),
    http("302 Found", b"", ["Location: /v1/rpc-json"]),
    http("307 Temporary Redirect", b"", ["Location: http://127.0.0.1/x"]),
    http("200 OK", b'{"id":@ID,"ok":true', length=100),
    http("200 OK", b'{"id":@ID,"ok":true,"data":1}', length=False),
    http("200 OK", b"1d\r\n{\"id\":@ID,\"ok\":true,\"data\":7}\r\n0\r\n\r\n",
         ["Transfer-Encoding: chunked"], length=False),
    b"HTTP/1.1 100 Continue\r\n\r\n" + http("200 OK", b'{"id":@ID,"ok":true,"data":[]}'),
    b"HTTP/1.0 200 OK\r\n\r\n{\"id\":@ID,\"ok\":true,\"data\":\"x\"}",
    b"HTTP/1.1 2000 OK\r\n\r\n",
    b"garbage\r\n\r\n",
    b"",
]:
    add("daemon_http", seed)

for target, seeds in sorted(corpus.items()):
    directory = ROOT / "fuzz" / "corpus" / target
    shutil.rmtree(directory, ignore_errors=True)
    directory.mkdir(parents=True)
    for data in seeds:
        (directory / hashlib.sha1(data).hexdigest()).write_bytes(data)
    print(f"{target}: {len(seeds)} seeds")
