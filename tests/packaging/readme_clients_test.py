"""The README's snippets per MCP client, and its other snippets: each one parses (JSON,
TOML, or the client's own command line), has the keys that client reads, names the
kavra-mcp binary by an absolute path, and sets only settings that the gateway has (their
names read from its source), with values the built gateway accepts.

    python3 readme_clients_test.py SOURCE_DIR KAVRA_MCP
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import tomllib
import unittest

SOURCE_DIR, KAVRA_MCP = sys.argv[1:3]
SECTION = "## Registering the gateway in MCP clients"

# What each client's snippets are: their kind, in README order.
CLIENTS = {
    "Claude Desktop": ["mcpServers"],
    "Claude Code": ["claude mcp add", "mcpServers"],
    "VS Code": ["servers", "code --add-mcp"],
    "Cursor": ["mcpServers"],
    "Windsurf": ["mcpServers"],
    "Zed": ["context_servers"],
    "Codex": ["mcp_servers"],
    "Gemini CLI": ["gemini mcp add"],
}
# The members each kind of entry may have, and those it must have.
ENTRY_KEYS = {
    "mcpServers": ({"type", "command", "args", "env"}, {"command"}),
    "servers": ({"type", "command", "args", "env", "envFile"}, {"type", "command"}),
    "code --add-mcp": ({"name", "type", "command", "args", "env"}, {"name", "command"}),
    "context_servers": ({"source", "command", "args", "env"}, {"command"}),
    "mcp_servers": ({"command", "args", "env", "cwd", "startup_timeout_sec", "tool_timeout_sec", "enabled"},
                    {"command"}),
}


def product_variables():
    """The environment variables the gateway reads, from the source that reads them."""
    names = set()
    for path in ("src/gateway/settings.hpp", "src/gateway/entry.cpp"):
        with open(os.path.join(SOURCE_DIR, path), encoding="utf-8") as f:
            names |= set(re.findall(r'"(KAVRA_[A-Z_]+)"', f.read()))
    return names


def read_readme():
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        return f.read()


def fenced_blocks(text):
    """[(language, text), ...] of the fenced code blocks in TEXT."""
    return re.findall(r"^```(\w+)\n(.*?)^```$", text, re.M | re.S)


def readme_sections():
    """{client heading: [(language, text), ...]} of the section on registering clients, and
    the README's other snippets."""
    readme = read_readme()
    start = readme.index(SECTION + "\n")
    end = readme.index("\n## ", start + len(SECTION))
    sections = {}
    for part in re.split(r"^### ", readme[start:end], flags=re.M)[1:]:
        heading, body = part.split("\n", 1)
        sections[heading] = fenced_blocks(body)
    return sections, fenced_blocks(readme[:start] + readme[end:])


def claude_mcp_add(words):
    """claude mcp add NAME [--transport T] [--scope S] [--env K=V]... -- COMMAND [ARGS]"""
    assert words[:3] == ["claude", "mcp", "add"], words
    split = words.index("--")
    name, *options = words[3:split]
    entry = {"command": words[split + 1], "args": words[split + 2:], "env": {}}
    while options:
        option, value, *options = options
        if option in ("--env", "-e"):
            key, val = value.split("=", 1)
            entry["env"][key] = val
        else:
            assert option in ("--transport", "--scope", "-s") and value in ("stdio", "user", "project", "local"), option
    return name, entry


def gemini_mcp_add(words):
    """gemini mcp add [--scope S] NAME [-e K=V]... COMMAND [ARGS]"""
    assert words[:3] == ["gemini", "mcp", "add"], words
    positional, env, rest = [], {}, words[3:]
    while rest:
        word, *rest = rest
        if word in ("-e", "--env"):
            value, *rest = rest
            key, val = value.split("=", 1)
            env[key] = val
        elif word in ("-s", "--scope"):
            value, *rest = rest
            assert value in ("user", "project"), value
        else:
            positional.append(word)
    name, command, *args = positional
    return name, {"command": command, "args": args, "env": env}


def entries(language, text):
    """(kind, server name, entry) of one snippet."""
    if language == "json":
        config = json.loads(text)
        (kind, servers), = config.items()
        return [(kind, name, entry) for name, entry in servers.items()]
    if language == "toml":
        config = tomllib.loads(text)
        (kind, servers), = config.items()
        return [(kind, name, entry) for name, entry in servers.items()]
    assert language == "sh", language
    found = []
    for line in text.strip().split("\n"):
        words = shlex.split(line)
        if words[:2] == ["code", "--add-mcp"]:
            (argument,) = words[2:]
            entry = json.loads(argument)
            found.append(("code --add-mcp", entry["name"], entry))
        elif words[:3] == ["claude", "mcp", "add"]:
            found.append(("claude mcp add", *claude_mcp_add(words)))
        else:
            found.append(("gemini mcp add", *gemini_mcp_add(words)))
    return found


class ReadmeClientsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sections, cls.other_snippets = readme_sections()
        cls.variables = product_variables()

    def check_entry(self, kind, name, entry):
        """The entry has the members its client reads, names the binary by an absolute path
        and sets settings the gateway has, with values it accepts."""
        allowed, required = ENTRY_KEYS.get(kind, ({"command", "args", "env"}, {"command"}))
        self.assertEqual(name, "kavra")
        self.assertLessEqual(set(entry), allowed)
        self.assertLessEqual(required, set(entry))
        if "type" in entry:
            self.assertEqual(entry["type"], "stdio")
        if kind == "context_servers":
            self.assertEqual(entry["source"], "custom")
        self.assertTrue(entry["command"].startswith("/"), entry["command"])
        self.assertEqual(os.path.basename(entry["command"]), "kavra-mcp")
        self.assertIsInstance(entry.get("args", []), list)
        env = dict(entry.get("env", {}))
        self.assertTrue(all(isinstance(v, str) for v in env.values()), env)
        self.assertLessEqual(set(env), self.variables)
        # Every client has a line limit: each snippet sets a result limit.
        self.assertIn("KAVRA_MCP_MAX_RESULT_BYTES", env)
        with tempfile.TemporaryDirectory() as scratch:
            if "KAVRA_MCP_LOG_FILE" in env:
                env["KAVRA_MCP_LOG_FILE"] = os.path.join(scratch, "log.jsonl")
            # An unusable setting stops the gateway at start-up, status 2.
            run = subprocess.run([KAVRA_MCP], input="", env=env, capture_output=True, text=True)
            self.assertEqual((run.returncode, run.stderr), (0, ""))

    def test_the_readme_tables_name_the_gateways_variables(self):
        # The list the snippets are held to is the gateway's own, and the one the README's
        # Configuration and Settings tables document.
        documented = set(re.findall(r"^\| `(KAVRA_[A-Z_]+)` \|", read_readme(), re.M))
        self.assertEqual(documented, self.variables)

    def test_each_client_has_its_section(self):
        self.assertEqual(list(self.sections), list(CLIENTS))

    def test_each_snippet_is_what_its_client_reads(self):
        for client, kinds in CLIENTS.items():
            snippets = [found for language, text in self.sections[client] for found in entries(language, text)]
            with self.subTest(client=client):
                self.assertEqual([kind for kind, _, _ in snippets], kinds)
                for kind, name, entry in snippets:
                    self.assertEqual(entry["command"], "/ABSOLUTE/PATH/TO/kavra-mcp")
                    self.check_entry(kind, name, entry)

    def test_the_other_snippets_hold_too(self):
        snippets = [found for language, text in self.other_snippets for found in entries(language, text)]
        self.assertEqual([kind for kind, _, _ in snippets], ["mcpServers"])
        for kind, name, entry in snippets:
            with self.subTest(kind=kind):
                self.check_entry(kind, name, entry)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
