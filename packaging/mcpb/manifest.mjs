// Writes the bundle's manifest.json: the template configured by CMake (version,
// platform) with its "tools" and "prompts" filled in from the gateway's own answers to
// tools/list, prompts/list and prompts/get, so that the list a host shows before
// starting the server is the one the server gives.
//
//   node packaging/mcpb/manifest.mjs TEMPLATE KAVRA_MCP > manifest.json
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";

const [template, binary] = process.argv.slice(2);
if (!template || !binary) {
  console.error("usage: node manifest.mjs TEMPLATE KAVRA_MCP");
  process.exit(2);
}

// One session of JSON-RPC requests; the answers by id. The environment is empty, so
// that no setting of the shell hides a tool.
function ask(requests) {
  const lines = [{ method: "initialize", params: { protocolVersion: "2025-06-18" } }, ...requests].map(
    (request, id) => JSON.stringify({ jsonrpc: "2.0", id, ...request }) + "\n");
  const run = spawnSync(binary, [], { input: lines.join(""), env: {}, encoding: "utf8" });
  if (run.status !== 0) throw new Error(`${binary} exited with ${run.status}: ${run.stderr}`);
  const answers = run.stdout.trim().split("\n").map((line) => JSON.parse(line));
  return answers.slice(1).map((answer) => {
    if (!answer.result) throw new Error(`${binary} answered ${JSON.stringify(answer)}`);
    return answer.result;
  });
}

const manifest = JSON.parse(readFileSync(template, "utf8"));
const [{ tools }, { prompts }] = ask([{ method: "tools/list" }, { method: "prompts/list" }]);
manifest.tools = tools.map(({ name, description }) => ({ name, description }));

// A prompt's text, as the host fills it in: its arguments stand as ${arguments.NAME}.
const texts = ask(prompts.map(({ name, arguments: args = [] }) => ({
  method: "prompts/get",
  params: { name, arguments: Object.fromEntries(args.map((a) => [a.name, "${arguments." + a.name + "}"])) },
})));
manifest.prompts = prompts.map(({ name, description, arguments: args = [] }, i) => ({
  name,
  description,
  arguments: args.map((a) => a.name),
  text: texts[i].messages.map((m) => m.content.text).join("\n\n"),
}));
process.stdout.write(JSON.stringify(manifest, null, 2) + "\n");
