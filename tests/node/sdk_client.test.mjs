// kavra-mcp driven by the official MCP TypeScript SDK: its stdio client transport
// spawns the built gateway against the demo daemon, and every answer passes through
// the SDK's own validation.
//
// KAVRA_MCP_BIN and KAVRA_DEMO_DAEMON_BIN name the two built programs.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import net from "node:net";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const gateway = process.env.KAVRA_MCP_BIN;
const demoDaemon = process.env.KAVRA_DEMO_DAEMON_BIN;
assert.ok(gateway && demoDaemon, "KAVRA_MCP_BIN and KAVRA_DEMO_DAEMON_BIN must be set");

const EXPECTED_TOOLS = [
  ["kavra_status", true],
  ["kavra_list_workspaces", true],
  ["kavra_get_active_workspace", true],
  ["kavra_set_active_workspace", false],
  ["kavra_get_library_context", true],
  ["kavra_get_library_health", true],
  ["kavra_list_sources", true],
  ["kavra_search_videos", true],
  ["kavra_search_moments", true],
  ["kavra_get_video", true],
  ["kavra_inspect_video", true],
  ["kavra_inspect_moment", true],
  ["kavra_get_video_transcript", true],
  ["kavra_get_video_moments", true],
  ["kavra_list_background_tasks", true],
  ["kavra_propose_review_queue", false],
  ["kavra_propose_selects", false],
  ["kavra_propose_sequence", false],
  ["kavra_propose_export", false],
  ["kavra_propose_previs_analysis", false],
  ["kavra_list_help_topics", true],
  ["kavra_get_help_topic", true],
];

const PROPOSAL = { title: "Harbor selects", description: "Dawn shots", sourceQuery: "harbor at dawn" };

// Valid arguments for every tool, against the demo library.
const VALID_CALLS = {
  kavra_status: {},
  kavra_list_workspaces: {},
  kavra_get_active_workspace: {},
  kavra_set_active_workspace: { workspaceId: "ws-harbor" },
  kavra_get_library_context: {},
  kavra_get_library_health: {},
  kavra_list_sources: {},
  kavra_search_videos: { query: "harbor", limit: 5 },
  kavra_search_moments: { query: "boats", scope: "visual", limit: 3 },
  kavra_get_video: { videoId: "vid-harbor-dawn" },
  kavra_inspect_video: { videoId: "vid-harbor-dawn", transcriptLayer: "clean", momentsLimit: 2 },
  kavra_inspect_moment: { videoId: "vid-harbor-dawn", startTime: 0, endTime: 12.5 },
  kavra_get_video_transcript: { videoId: "vid-harbor-dawn", layer: "raw" },
  kavra_get_video_moments: { videoId: "vid-harbor-dawn", limit: 2, offset: 0 },
  kavra_list_background_tasks: {},
  kavra_propose_review_queue: { ...PROPOSAL, name: "Dawn", targetKind: "moment", targetIds: ["mom-harbor-1"] },
  kavra_propose_selects: { ...PROPOSAL, payload: { items: [{ momentId: "mom-harbor-1" }] } },
  kavra_propose_sequence: { ...PROPOSAL, kind: "generate_montage_draft", payload: { momentIds: ["mom-harbor-1"] } },
  kavra_propose_export: { ...PROPOSAL, kind: "quick_export_clips", payload: { momentIds: ["mom-harbor-1"] } },
  kavra_propose_previs_analysis: {
    ...PROPOSAL,
    videoContextId: "vid-harbor-dawn",
    payload: { videoId: "vid-harbor-dawn", startTime: 1, endTime: 4 },
  },
  kavra_list_help_topics: {},
  kavra_get_help_topic: { topicId: "search-readiness", question: "Why is search empty?" },
};

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForPort(port) {
  for (let attempt = 0; attempt < 100; attempt++) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, "127.0.0.1", () => {
        socket.end();
        resolve(true);
      });
      socket.once("error", () => resolve(false));
    });
    if (open) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`demo daemon did not listen on ${port}`);
}

async function connect(port, settings = {}) {
  const transport = new StdioClientTransport({
    command: gateway,
    args: [],
    env: { PATH: process.env.PATH ?? "", KAVRA_DAEMON_PORT: String(port), ...settings },
    stderr: "pipe",
  });
  const client = new Client({ name: "kavra-sdk-test", version: "1.0.0" });
  await client.connect(transport);
  return client;
}

async function startDemoDaemon(...extra) {
  const port = await freePort();
  const process_ = spawn(demoDaemon, ["--port", String(port), ...extra], { stdio: ["ignore", "ignore", "inherit"] });
  await waitForPort(port);
  return { port, process: process_ };
}

let daemon;
let daemonPort;
let client;

before(async () => {
  ({ port: daemonPort, process: daemon } = await startDemoDaemon());
  client = await connect(daemonPort);
});

after(async () => {
  await client?.close();
  daemon?.kill("SIGTERM");
});

test("the handshake names the server and its capabilities", () => {
  assert.deepEqual(client.getServerVersion(), { name: "kavra-mcp", version: "1.17.14" });
  const caps = client.getServerCapabilities();
  assert.deepEqual(caps, { prompts: {}, resources: { listChanged: false, subscribe: false }, tools: {} });
  assert.match(client.getInstructions(), /^Kavra MCP gives agents bounded access/);
});

test("ping", async () => {
  assert.deepEqual(await client.ping(), {});
});

test("tools/list: 22 tools in catalogue order with their annotations", async () => {
  const { tools, nextCursor } = await client.listTools();
  assert.equal(nextCursor, undefined);
  assert.deepEqual(
    tools.map((t) => [t.name, t.annotations.readOnlyHint]),
    EXPECTED_TOOLS,
  );
  for (const t of tools) {
    assert.equal(t.annotations.destructiveHint, false, t.name);
    assert.equal(t.annotations.openWorldHint, false, t.name);
    assert.equal(t.annotations.idempotentHint, t.annotations.readOnlyHint, t.name);
    assert.equal(t.inputSchema.type, "object", t.name);
    assert.equal(t.inputSchema.additionalProperties, false, t.name);
  }
});

test("every tool answers a valid call with data", async () => {
  for (const [name] of EXPECTED_TOOLS) {
    const result = await client.callTool({ name, arguments: VALID_CALLS[name] });
    assert.equal(result.isError, false, `${name}: ${JSON.stringify(result.content)}`);
    assert.ok("data" in result.structuredContent, name);
    assert.equal(result.content.length, 1, name);
    assert.match(result.content[0].text, new RegExp(`^${name} returned `), name);
  }
});

test("a call with the daemon down is a tool result marked as an error", async () => {
  const deadPort = await freePort();
  const offline = await connect(deadPort);
  try {
    const result = await offline.callTool({ name: "kavra_status", arguments: {} });
    assert.equal(result.isError, true);
    const expected = `daemon rpc request failed: error sending request for url (http://127.0.0.1:${deadPort}/v1/rpc-json)`;
    assert.equal(result.content[0].text, `Kavra daemon command failed for kavra_status: ${expected}`);
    assert.deepEqual(result.structuredContent, { data: { error: expected } });
    // The help tools do not need the daemon.
    const help = await offline.callTool({ name: "kavra_list_help_topics", arguments: {} });
    assert.equal(help.isError, false);
    assert.equal(help.structuredContent.data.length, 12);
  } finally {
    await offline.close();
  }
});

test("resources: list, templates, and reads", async () => {
  const { resources } = await client.listResources();
  assert.deepEqual(
    resources.map((r) => r.uri),
    ["kavra://status", "kavra://workspaces", "kavra://workspaces/active"],
  );
  const { resourceTemplates } = await client.listResourceTemplates();
  assert.deepEqual(
    resourceTemplates.map((t) => t.uriTemplate),
    [
      "kavra://videos/{videoId}",
      "kavra://videos/{videoId}/transcript{?layer}",
      "kavra://videos/{videoId}/moments{?limit}",
    ],
  );
  const reads = [
    ["kavra://status", "Kavra daemon status"],
    ["kavra://workspaces", "Kavra workspaces"],
    ["kavra://workspaces/active", "Active Kavra workspace"],
    ["kavra://videos/vid-harbor-dawn", "Kavra video vid-harbor-dawn"],
    ["kavra://videos/vid-harbor-dawn/transcript?layer=clean", "Kavra transcript for video vid-harbor-dawn"],
    ["kavra://videos/vid-harbor-dawn/moments?limit=2", "Kavra moments for video vid-harbor-dawn"],
  ];
  for (const [uri, label] of reads) {
    const { contents } = await client.readResource({ uri });
    assert.equal(contents.length, 1, uri);
    assert.equal(contents[0].uri, uri);
    assert.equal(contents[0].mimeType, "application/json");
    const [head, ...rest] = contents[0].text.split("\n\n");
    assert.equal(head, label, uri);
    JSON.parse(rest.join("\n\n"));
  }
});

test("prompts: list and get both", async () => {
  const { prompts } = await client.listPrompts();
  assert.deepEqual(
    prompts.map((p) => [p.name, p.arguments.map((a) => [a.name, a.required])]),
    [
      ["find_broll", [["query", true]]],
      ["prepare_editorial_handoff", [["query", true]]],
    ],
  );
  const broll = await client.getPrompt({ name: "find_broll", arguments: { query: "sunset over water" } });
  assert.equal(broll.description, "Kavra prompt: find_broll");
  assert.match(broll.messages[0].content.text, /^Use Kavra tools to find timestamped b-roll candidates for: sunset over water\. /);
  const handoff = await client.getPrompt({ name: "prepare_editorial_handoff", arguments: { query: "storm" } });
  assert.equal(handoff.messages[0].role, "user");
  assert.match(handoff.messages[0].content.text, /^Use Kavra tools to prepare an editorial handoff plan for: storm\. /);
});

test("read-only mode: only read tools are listed, and a tool that writes is unknown", async () => {
  const readOnly = await connect(daemonPort, { KAVRA_MCP_READ_ONLY: "1" });
  try {
    const { tools } = await readOnly.listTools();
    assert.deepEqual(
      tools.map((t) => t.name),
      EXPECTED_TOOLS.filter(([, readOnlyHint]) => readOnlyHint).map(([name]) => name),
    );
    const before = await readOnly.callTool({ name: "kavra_get_active_workspace", arguments: {} });
    await assert.rejects(
      readOnly.callTool({ name: "kavra_set_active_workspace", arguments: { workspaceId: "ws-travel" } }),
      (error) => error.code === -32602 && /unknown Kavra agent tool: kavra_set_active_workspace/.test(error.message),
    );
    // Nothing was switched, and the connection goes on.
    const after = await readOnly.callTool({ name: "kavra_get_active_workspace", arguments: {} });
    assert.deepEqual(after.structuredContent, before.structuredContent);
    assert.equal(after.structuredContent.data.id, "ws-harbor");
  } finally {
    await readOnly.close();
  }
});

test("result limit: over-limit answers keep the SDK client connected", async () => {
  // A transcript of about 12 MB: as a tool result, and as a resource text (indented and
  // escaped, about 1.55 times larger), over the SDK's own line limit of 10485760 bytes.
  const large = await startDemoDaemon("--synthetic-transcript-mb", "12");
  const limited = await connect(large.port, { KAVRA_MCP_MAX_RESULT_BYTES: "10000000" });
  try {
    const over = await limited.callTool({ name: "kavra_get_video_transcript", arguments: { videoId: "synthetic" } });
    assert.equal(over.isError, true);
    assert.equal(over.content.length, 1);
    assert.match(
      over.content[0].text,
      /^kavra_get_video_transcript result too large: the response would be 1\d{7} bytes, over the limit of 10000000 set by KAVRA_MCP_MAX_RESULT_BYTES; ask for less: /,
    );
    assert.deepEqual(over.structuredContent, { data: { error: over.content[0].text } });
    const next = await limited.callTool({ name: "kavra_status", arguments: {} });
    assert.equal(next.isError, false);
    assert.equal(next.structuredContent.data.status, "ready");

    await assert.rejects(
      limited.readResource({ uri: "kavra://videos/synthetic/transcript" }),
      (error) =>
        error.code === -32603 &&
        /kavra:\/\/videos\/synthetic\/transcript result too large: the response would be 1\d{7} bytes, over the limit of 10000000/.test(
          error.message,
        ),
    );
    const { contents } = await limited.readResource({ uri: "kavra://status" });
    assert.match(contents[0].text, /^Kavra daemon status\n\n/);
  } finally {
    await limited.close();
    large.process.kill("SIGTERM");
  }
});
