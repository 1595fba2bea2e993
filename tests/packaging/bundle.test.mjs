// The MCP Bundle as a desktop host runs it: unpacked with the packer's own unpack, its
// mcp_config filled in with the packer's own substitution of ${__dirname} and
// ${user_config.*} (the defaults, then each entry changed), the command it names started
// against the demo daemon (or a daemon that never answers) for one session.
//
// Environment: KAVRA_BUNDLE_ENV (the build's packaging/mcpb/bundle.env, which names the
// bundle), KAVRA_MCPB_PACKAGE (packaging/mcpb, with the packer installed),
// KAVRA_DEMO_DAEMON_BIN.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const bundleSettings = readFileSync(process.env.KAVRA_BUNDLE_ENV, "utf8");
const bundlePath = /^bundle=(.*)$/m.exec(bundleSettings)[1];
const packer = await import(
  pathToFileURL(join(process.env.KAVRA_MCPB_PACKAGE, "node_modules/@anthropic-ai/mcpb/dist/index.js")).href);

const scratch = mkdtempSync(join(tmpdir(), "kavra-bundle-"));
const unpacked = join(scratch, "unpacked");
let manifest;
let demo;
let demoPort;
let silent;
let silentPort;

// The demo daemon on a port of its choosing, and that port.
async function startDemoDaemon() {
  const portFile = join(scratch, "demo.port");
  const child = spawn(process.env.KAVRA_DEMO_DAEMON_BIN, ["--port", "0", "--port-file", portFile],
                      { stdio: "ignore" });
  for (let i = 0; i < 200 && !(existsSync(portFile) && readFileSync(portFile, "utf8").endsWith("\n")); ++i)
    await new Promise((resolve) => setTimeout(resolve, 50));
  return { child, port: Number(readFileSync(portFile, "utf8")) };
}

before(async () => {
  assert.equal(await packer.unpackExtension({ mcpbPath: bundlePath, outputDir: unpacked, silent: true }), true);
  manifest = JSON.parse(readFileSync(join(unpacked, "manifest.json"), "utf8"));
  ({ child: demo, port: demoPort } = await startDemoDaemon());
  // A daemon that accepts connections and never answers.
  const sockets = [];
  silent = createServer((socket) => sockets.push(socket));
  silent.closeAll = () => sockets.forEach((s) => s.destroy());
  await new Promise((resolve) => silent.listen(0, "127.0.0.1", resolve));
  silentPort = silent.address().port;
});

after(() => {
  demo?.kill();
  silent?.closeAll();
  silent?.close();
  rmSync(scratch, { recursive: true, force: true });
});

// The command, arguments and environment a host starts for these user settings.
function hostConfig(userConfig) {
  return packer.getMcpConfigForManifest({
    manifest, extensionPath: unpacked, systemDirs: {}, userConfig, pathSeparator: "/" });
}

const INITIALIZE = { method: "initialize", params: { protocolVersion: "2025-06-18", capabilities: {},
                                                      clientInfo: { name: "bundle-test", version: "1" } } };
// The session: initialize, the tool list, a tool call, a proposal tool call, a resource read.
const SESSION = [
  { id: 1, ...INITIALIZE },
  { method: "notifications/initialized" },
  { id: 2, method: "tools/list" },
  { id: 3, method: "tools/call", params: { name: "kavra_get_active_workspace", arguments: {} } },
  // Checked by the gateway and refused before any daemon call: the library is unchanged.
  { id: 4, method: "tools/call", params: { name: "kavra_propose_selects", arguments: {} } },
  { id: 5, method: "resources/read", params: { uri: "kavra://workspaces/active" } },
];

// Runs one session of REQUESTS through COMMAND with exactly ENV; the output lines, the
// standard error and the exit status.
function run({ command, args, env }, requests) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { env, stdio: ["pipe", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (d) => (stdout += d));
    child.stderr.on("data", (d) => (stderr += d));
    child.on("error", reject);
    child.on("close", (status) => resolve({ stdout, stderr, status }));
    child.stdin.end(requests.map((r) => JSON.stringify({ jsonrpc: "2.0", ...r }) + "\n").join(""));
  });
}

function answers(stdout) {
  return Object.fromEntries(stdout.trim().split("\n").map((line) => JSON.parse(line)).map((a) => [a.id, a]));
}

const ALL_TOOLS = () => manifest.tools.map((t) => t.name);

test("the manifest names the gateway under the bundle's own folder and lists the gateway's catalogue", async () => {
  const config = await hostConfig({});
  assert.equal(config.command, join(unpacked, "server/kavra-mcp"));
  assert.deepEqual(config.args, []);
  assert.equal(manifest.server.entry_point, "server/kavra-mcp");
  const listed = answers((await run({ ...config, env: {} }, [{ id: 1, ...INITIALIZE }, { id: 2, method: "tools/list" },
                                                               { id: 3, method: "prompts/list" }])).stdout);
  assert.equal(manifest.version, listed[1].result.serverInfo.version);
  assert.deepEqual(manifest.tools, listed[2].result.tools.map(({ name, description }) => ({ name, description })));
  assert.deepEqual(manifest.prompts.map((p) => p.name), listed[3].result.prompts.map((p) => p.name));
  assert.equal(manifest.tools.length, 22);
  assert.equal(manifest.prompts.length, 2);
});

test("the defaults pass what the gateway does with its settings unset", async () => {
  const config = await hostConfig({ daemon_port: demoPort });
  assert.deepEqual(config.env, {
    KAVRA_DAEMON_PORT: String(demoPort),
    KAVRA_MCP_READ_ONLY: "false",
    KAVRA_MCP_DISABLED_TOOLS: "",
    KAVRA_MCP_MAX_RESULT_BYTES: "10000000",
    KAVRA_MCP_CONCURRENCY: "4",
    KAVRA_MCP_DAEMON_TIMEOUT_MS: "30000",
    KAVRA_MCP_LOG_FILE: "",
    KAVRA_MCP_TEXT_CONTENT: "summary",
  });
  const hosted = await run(config, SESSION);
  const unset = await run({ ...config, env: { KAVRA_DAEMON_PORT: String(demoPort) } }, SESSION);
  assert.equal(hosted.stderr, "");
  assert.equal(hosted.status, 0);
  // The same answers, each byte for byte; several daemon calls at once (the default of
  // 4, as advised) may write them in another order.
  assert.deepEqual(hosted.stdout.split("\n").sort(), unset.stdout.split("\n").sort());
  const a = answers(hosted.stdout);
  assert.equal(a[1].result.serverInfo.name, "kavra-mcp");
  assert.deepEqual(a[2].result.tools.map((t) => t.name), ALL_TOOLS());
  assert.equal(a[3].result.isError, false);
  assert.equal(a[3].result.content[0].text.startsWith("kavra_get_active_workspace returned "), true);
  assert.deepEqual(a[4].error, { code: -32602, message: "title is required" });
  assert.equal(a[5].result.contents[0].uri, "kavra://workspaces/active");
});

const proposalTools = () => manifest.tools.map((t) => t.name)
  .filter((name) => name.startsWith("kavra_propose_") || name === "kavra_set_active_workspace");

// Each entry changed: the session's answers show it.
const CHANGED = [
  {
    entry: { read_only: true },
    check(a) {
      assert.deepEqual(a[2].result.tools.map((t) => t.name), ALL_TOOLS().filter((n) => !proposalTools().includes(n)));
      assert.equal(a[2].result.tools.length, 16);
      assert.deepEqual(a[4].error, { code: -32602, message: "unknown Kavra agent tool: kavra_propose_selects" });
      assert.equal(a[3].result.isError, false);
    },
  },
  {
    entry: { disabled_tools: "kavra_list_help_topics, kavra_get_help_topic" },
    check(a) {
      assert.deepEqual(a[2].result.tools.map((t) => t.name),
                       ALL_TOOLS().filter((n) => !["kavra_list_help_topics", "kavra_get_help_topic"].includes(n)));
    },
  },
  {
    entry: { max_result_bytes: 300 },
    check(a) {
      assert.equal(a[3].result.isError, true);
      assert.match(a[3].result.content[0].text,
                   /^kavra_get_active_workspace result too large: the response would be \d+ bytes, over the limit of 300 set by KAVRA_MCP_MAX_RESULT_BYTES;/);
      assert.equal(a[5].error.code, -32603);
      assert.match(a[5].error.message, /over the limit of 300 set by KAVRA_MCP_MAX_RESULT_BYTES/);
    },
  },
  {
    entry: { text_content: "json" },
    check(a) {
      const { content, structuredContent } = a[3].result;
      assert.equal(content.length, 2);
      assert.deepEqual(JSON.parse(content[1].text), structuredContent.data);
    },
  },
  {
    entry: { log_file: "LOG" },
    check(a, log) {
      const messages = log.filter((l) => !l.daemonMethod).map((l) => [l.id ?? 0, l.method, l.outcome]);
      assert.deepEqual(messages.sort(), [
        [0, "notifications/initialized", "ok"], [1, "initialize", "ok"], [2, "tools/list", "ok"],
        [3, "tools/call", "ok"], [4, "tools/call", "title is required"], [5, "resources/read", "ok"]]);
      assert.equal(a[3].result.isError, false);
    },
  },
];

for (const { entry, check } of CHANGED) {
  test(`user_config ${JSON.stringify(entry)} shows in the session`, async () => {
    const logFile = join(scratch, `${Object.keys(entry)[0]}.jsonl`);
    const userConfig = { daemon_port: demoPort, ...entry };
    if (userConfig.log_file) userConfig.log_file = logFile;
    const { stdout, stderr, status } = await run(await hostConfig(userConfig), SESSION);
    assert.equal(stderr, "");
    assert.equal(status, 0);
    const log = userConfig.log_file
      ? readFileSync(logFile, "utf8").trim().split("\n").map((line) => JSON.parse(line)) : [];
    check(answers(stdout), log);
  });
}

// Against the daemon that never answers: the time limit ends a call, and with one call at
// a time a second call waits for the first; a cancelled call is dropped, never answered.
const HELD = [
  {
    entry: { daemon_timeout_ms: 150 },
    requests: [{ id: 1, ...INITIALIZE }, { id: 10, method: "tools/call", params: { name: "kavra_status" } }],
    check(a) {
      assert.equal(a[10].result.isError, true);
      assert.equal(a[10].result.structuredContent.data.error,
                   `daemon rpc request failed: timed out after 150 ms for url (http://127.0.0.1:${silentPort}/v1/rpc-json)`);
    },
  },
  ...[[{ concurrency: 1 }, [10]], [{}, [11, 10]]].map(([entry, reached]) => ({
    entry,
    requests: [
      { id: 1, ...INITIALIZE },
      { id: 10, method: "tools/call", params: { name: "kavra_status" } },
      { id: 11, method: "tools/call", params: { name: "kavra_status" } },
      { method: "notifications/cancelled", params: { requestId: 11 } },
      { id: 12, method: "ping" },
      { method: "notifications/cancelled", params: { requestId: 10 } },
    ],
    check(a, log) {
      assert.deepEqual(Object.keys(a), ["1", "12"]);
      // The calls that reached the daemon before they were cancelled.
      assert.deepEqual(log.filter((l) => l.daemonMethod).map((l) => [l.id, l.outcome]),
                       reached.map((id) => [id, "cancelled"]));
    },
  })),
];

for (const { entry, requests, check } of HELD) {
  test(`user_config ${JSON.stringify(entry)} against a daemon that never answers`, async () => {
    const logFile = join(scratch, `held-${JSON.stringify(entry).replace(/\W/g, "")}.jsonl`);
    const config = await hostConfig({ daemon_port: silentPort, log_file: logFile, ...entry });
    const { stdout, stderr, status } = await run(config, requests);
    assert.equal(stderr, "");
    assert.equal(status, 0);
    check(answers(stdout), readFileSync(logFile, "utf8").trim().split("\n").map((line) => JSON.parse(line)));
  });
}

test("a value the gateway refuses stops it with its one line", async () => {
  const { stdout, stderr, status } = await run(await hostConfig({ daemon_port: demoPort, text_content: "yaml" }), SESSION);
  assert.equal(stdout, "");
  assert.equal(stderr, '[kavra-mcp] invalid KAVRA_MCP_TEXT_CONTENT value "yaml": expected summary or json (any case)\n');
  assert.equal(status, 2);
});
