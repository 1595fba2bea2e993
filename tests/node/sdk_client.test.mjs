// kavra-mcp driven by the official MCP TypeScript SDK: its stdio client transport
// spawns the built gateway against the demo daemon, and every answer passes through
// the SDK's own validation. The SDK v1 client speaks 2025-11-25 (the handshake); the
// v2 client, pinned to 2026-07-28 or negotiating in auto mode, speaks the stateless
// revision.
//
// KAVRA_MCP_BIN and KAVRA_DEMO_DAEMON_BIN name the two built programs.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { Client as ClientV2 } from "@modelcontextprotocol/client";
import { StdioClientTransport as StdioClientTransportV2 } from "@modelcontextprotocol/client/stdio";

const gateway = process.env.KAVRA_MCP_BIN;
const demoDaemon = process.env.KAVRA_DEMO_DAEMON_BIN;
// The version the build gives the product (the project version in CMakeLists.txt).
const productVersion = process.env.KAVRA_MCP_VERSION;
assert.ok(gateway && demoDaemon && productVersion, "KAVRA_MCP_BIN, KAVRA_DEMO_DAEMON_BIN and KAVRA_MCP_VERSION must be set");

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

// Port 0 is never listened on: a daemon endpoint there is always down.
const DEAD_PORT = 0;

// The demo daemon on a port of its own choosing, which it writes to a file once it listens.
async function startDemoDaemon(...extra) {
  const dir = mkdtempSync(join(tmpdir(), "kavra-sdk-"));
  const portFile = join(dir, "port");
  const process_ = spawn(demoDaemon, ["--port", "0", "--port-file", portFile, ...extra], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  try {
    for (let attempt = 0; attempt < 600; attempt++) {
      if (existsSync(portFile)) return { port: Number(readFileSync(portFile, "utf8").trim()), process: process_ };
      if (process_.exitCode !== null) break;
      await new Promise((r) => setTimeout(r, 50));
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  process_.kill("SIGTERM");
  throw new Error("the demo daemon did not start");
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
  assert.deepEqual(client.getServerVersion(), { name: "kavra-mcp", version: productVersion });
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

// With the daemon down a call is a tool result marked as an error, and the help tools,
// which do not need the daemon, still answer.
async function assertDaemonDownCalls(offline) {
  const result = await offline.callTool({ name: "kavra_status", arguments: {} });
  assert.equal(result.isError, true);
  const expected = `daemon rpc request failed: error sending request for url (http://127.0.0.1:${DEAD_PORT}/v1/rpc-json)`;
  assert.equal(result.content[0].text, `Kavra daemon command failed for kavra_status: ${expected}`);
  assert.deepEqual(result.structuredContent, { data: { error: expected } });
  const help = await offline.callTool({ name: "kavra_list_help_topics", arguments: {} });
  assert.equal(help.isError, false);
  assert.equal(help.structuredContent.data.length, 12);
}

test("a call with the daemon down is a tool result marked as an error", async () => {
  const offline = await connect(DEAD_PORT);
  try {
    await assertDaemonDownCalls(offline);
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

// ---- Concurrent mode ----------------------------------------------------------------

describe("concurrent mode (KAVRA_MCP_CONCURRENCY=4)", () => {
  let slow; // answers every daemon request a second late
  let concurrent;
  const errors = [];

  before(async () => {
    slow = await startDemoDaemon("--delay-ms", "1000");
    concurrent = await connect(slow.port, { KAVRA_MCP_CONCURRENCY: "4" });
    concurrent.onerror = (error) => errors.push(error);
  });

  after(async () => {
    await concurrent?.close();
    slow?.process.kill("SIGTERM");
  });

  test("calls sent together overlap, and a ping is not held behind them", async () => {
    const started = Date.now();
    const calls = ["kavra_status", "kavra_list_workspaces", "kavra_list_sources", "kavra_get_library_health"].map(
      (name) => concurrent.callTool({ name, arguments: {} }),
    );
    assert.deepEqual(await concurrent.ping(), {});
    const pinged = Date.now() - started;
    const results = await Promise.all(calls);
    const elapsed = Date.now() - started;
    for (const result of results) assert.equal(result.isError, false, JSON.stringify(result.content));
    // One after another they would take 4 s.
    assert.ok(elapsed < 3000, `four 1 s calls took ${elapsed} ms`);
    assert.ok(pinged < 900, `the ping waited ${pinged} ms`);
  });

  test("an aborted call rejects in the client, gets no answer, and the server stays usable", async () => {
    const controller = new AbortController();
    const call = concurrent.callTool({ name: "kavra_status", arguments: {} }, undefined, { signal: controller.signal });
    setTimeout(() => controller.abort("user pressed Esc"), 200);
    await assert.rejects(call);
    // Longer than the daemon's delay: an answer to the cancelled id would have come by now.
    await new Promise((r) => setTimeout(r, 1500));
    assert.deepEqual(errors, []);
    const next = await concurrent.callTool({ name: "kavra_status", arguments: {} });
    assert.equal(next.isError, false);
  });

  test("progress keeps a call with a short time limit alive", async () => {
    const slower = await startDemoDaemon("--delay-ms", "3500");
    const client = await connect(slower.port, { KAVRA_MCP_CONCURRENCY: "4" });
    try {
      const progress = [];
      const result = await client.callTool({ name: "kavra_status", arguments: {} }, undefined, {
        timeout: 3000,
        resetTimeoutOnProgress: true,
        onprogress: (p) => progress.push(p),
      });
      assert.equal(result.isError, false);
      assert.ok(progress.length >= 1);
      assert.deepEqual(progress[0], { progress: 1, message: "waiting for the Kavra daemon" });
    } finally {
      await client.close();
      slower.process.kill("SIGTERM");
    }
  });
});

// ---- SDK v2 client, protocol revision 2026-07-28 ------------------------------------

const MODERN = "2026-07-28";
// The constant catalogues may be reused for an hour by anyone; daemon data never.
const CATALOGUE_HINTS = { ttlMs: 3600000, cacheScope: "public" };
const DAEMON_DATA_HINTS = { ttlMs: 0, cacheScope: "private" };

async function connectV2(port, mode) {
  const transport = new StdioClientTransportV2({
    command: gateway,
    args: [],
    env: { PATH: process.env.PATH ?? "", KAVRA_DAEMON_PORT: String(port) },
    stderr: "pipe",
  });
  const v2 = new ClientV2({ name: "kavra-sdk-v2-test", version: "1.0.0" }, { versionNegotiation: { mode } });
  await v2.connect(transport);
  return v2;
}

function cacheHints(result) {
  return { ttlMs: result.ttlMs, cacheScope: result.cacheScope };
}

for (const [label, mode] of [
  [`pinned to ${MODERN}`, { pin: MODERN }],
  ["in auto mode", "auto"],
]) {
  describe(`SDK v2 client ${label}`, () => {
    let v2;

    before(async () => {
      v2 = await connectV2(daemonPort, mode);
    });

    after(async () => {
      await v2?.close();
    });

    test("server/discover chooses the modern era and names the server and its capabilities", () => {
      assert.equal(v2.getProtocolEra(), "modern");
      assert.equal(v2.getNegotiatedProtocolVersion(), MODERN);
      assert.deepEqual(v2.getDiscoverResult().supportedVersions, [MODERN]);
      assert.deepEqual(v2.getServerVersion(), { name: "kavra-mcp", version: productVersion });
      assert.deepEqual(v2.getServerCapabilities(), {
        prompts: {},
        resources: { listChanged: false, subscribe: false },
        tools: {},
      });
      assert.match(v2.getInstructions(), /^Kavra MCP gives agents bounded access/);
    });

    test("tools/list: 22 tools in catalogue order with their annotations", async () => {
      const listed = await v2.listTools();
      assert.deepEqual(cacheHints(listed), CATALOGUE_HINTS);
      assert.equal(listed.nextCursor, undefined);
      assert.deepEqual(
        listed.tools.map((t) => [t.name, t.annotations.readOnlyHint]),
        EXPECTED_TOOLS,
      );
      for (const t of listed.tools) assert.equal(t.inputSchema.type, "object", t.name);
    });

    test("every tool answers a valid call with data", async () => {
      for (const [name] of EXPECTED_TOOLS) {
        const result = await v2.callTool({ name, arguments: VALID_CALLS[name] });
        assert.equal(result.isError, false, `${name}: ${JSON.stringify(result.content)}`);
        assert.ok("data" in result.structuredContent, name);
        assert.match(result.content[0].text, new RegExp(`^${name} returned `), name);
      }
    });

    test("a call with the daemon down is a tool result marked as an error", async () => {
      const offline = await connectV2(DEAD_PORT, mode);
      try {
        assert.equal(offline.getProtocolEra(), "modern");
        await assertDaemonDownCalls(offline);
      } finally {
        await offline.close();
      }
    });

    test("resources: list, templates, and reads", async () => {
      const listed = await v2.listResources();
      assert.deepEqual(cacheHints(listed), CATALOGUE_HINTS);
      assert.deepEqual(
        listed.resources.map((r) => r.uri),
        ["kavra://status", "kavra://workspaces", "kavra://workspaces/active"],
      );
      const templates = await v2.listResourceTemplates();
      assert.deepEqual(cacheHints(templates), CATALOGUE_HINTS);
      assert.deepEqual(
        templates.resourceTemplates.map((t) => t.uriTemplate),
        [
          "kavra://videos/{videoId}",
          "kavra://videos/{videoId}/transcript{?layer}",
          "kavra://videos/{videoId}/moments{?limit}",
        ],
      );
      for (const uri of ["kavra://status", "kavra://videos/vid-harbor-dawn/moments?limit=2"]) {
        const read = await v2.readResource({ uri });
        assert.deepEqual(cacheHints(read), DAEMON_DATA_HINTS, uri);
        assert.equal(read.contents.length, 1, uri);
        assert.equal(read.contents[0].uri, uri);
        JSON.parse(read.contents[0].text.split("\n\n").slice(1).join("\n\n"));
      }
    });

    test("a resource read after a change shows the change: daemon data is not cached", async () => {
      const activeId = async () => {
        const { contents } = await v2.readResource({ uri: "kavra://workspaces/active" });
        return JSON.parse(contents[0].text.split("\n\n")[1]).id;
      };
      for (const workspaceId of ["ws-travel", "ws-harbor"]) {
        await v2.callTool({ name: "kavra_set_active_workspace", arguments: { workspaceId } });
        assert.equal(await activeId(), workspaceId);
      }
    });

    test("a listen is acknowledged with nothing honored, and closes", async () => {
      const subscription = await v2.listen({ toolsListChanged: true, resourcesListChanged: true });
      assert.deepEqual(subscription.honoredFilter, {});
      await subscription.close();
      assert.equal(await subscription.closed, "local");
      const listed = await v2.listTools();
      assert.equal(listed.tools.length, 22);
    });

    test("prompts: list and get both", async () => {
      const listed = await v2.listPrompts();
      assert.deepEqual(cacheHints(listed), CATALOGUE_HINTS);
      assert.deepEqual(
        listed.prompts.map((p) => p.name),
        ["find_broll", "prepare_editorial_handoff"],
      );
      const broll = await v2.getPrompt({ name: "find_broll", arguments: { query: "sunset over water" } });
      assert.equal(broll.description, "Kavra prompt: find_broll");
      assert.match(broll.messages[0].content.text, /^Use Kavra tools to find timestamped b-roll candidates for: sunset over water\. /);
    });
  });
}
