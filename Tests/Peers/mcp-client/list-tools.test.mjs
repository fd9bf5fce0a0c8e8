// Starts `lumivane mcp` through the MCP SDK's stdio client, as an agent host does, and checks
// what the SDK's own decoding makes of the handshake, the tool table and a tool call.
//   node list-tools.test.mjs <path of lumivane> <tools/list golden reply>
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [lumivane, goldenPath] = process.argv.slice(2);
assert.ok(lumivane && goldenPath, 'usage: list-tools.test.mjs <lumivane> <golden tools/list reply>');
const golden = JSON.parse(readFileSync(goldenPath, 'utf8')).result.tools;

const expectedNames = [
  'list_devices', 'start_capture', 'stop_capture', 'clear_logs', 'delete_store', 'capture_status',
  'search_logs', 'connect_dlt_daemon', 'connect_remote_mac', 'load_file', 'list_android_devices',
  'connect_android_logcat',
];

// Property names, their JSON types and enums; `required` where a tool has one.
const expectedSchemas = {
  list_devices: { properties: {} },
  start_capture: {
    properties: { deviceId: 'string', level: ['string', ['default', 'info', 'debug']], maxSizeMB: 'integer' },
  },
  stop_capture: { properties: {} },
  clear_logs: { properties: {} },
  delete_store: { properties: {} },
  capture_status: { properties: {} },
  search_logs: {
    properties: {
      query: 'string', deviceId: 'string', level: ['string', ['debug', 'info', 'warning', 'error', 'fault']],
      subsystem: 'string', since: 'string', until: 'string', limit: 'integer',
    },
    required: ['query'],
  },
  connect_dlt_daemon: { properties: { host: 'string', port: 'integer' }, required: ['host'] },
  connect_remote_mac: {
    properties: { host: 'string', port: 'integer', token: 'string', level: 'string' }, required: ['host'],
  },
  load_file: { properties: { path: 'string' }, required: ['path'] },
  list_android_devices: { properties: {} },
  connect_android_logcat: { properties: { serial: 'string' } },
};

test('an MCP SDK client initializes lumivane and lists its twelve tools', async () => {
  const transport = new StdioClientTransport({ command: lumivane, args: ['mcp'], stderr: 'pipe' });
  let stderr = '';
  transport.stderr?.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name: 'lumivane-peer-test', version: '1.0.0' });
  await client.connect(transport);
  try {
    const server = client.getServerVersion();
    assert.equal(server.name, 'Lumivane');
    assert.match(server.version, /^\d+\.\d+\.\d+$/);
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });

    await client.ping();

    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), expectedNames);
    for (const tool of tools) {
      const expected = expectedSchemas[tool.name];
      const schema = tool.inputSchema;
      assert.equal(schema.type, 'object', tool.name);
      assert.deepEqual(Object.keys(schema.properties), Object.keys(expected.properties), tool.name);
      for (const [name, want] of Object.entries(expected.properties)) {
        const [type, values] = Array.isArray(want) ? want : [want, undefined];
        assert.equal(schema.properties[name].type, type, `${tool.name}.${name}`);
        assert.equal(typeof schema.properties[name].description, 'string');
        assert.ok(schema.properties[name].description.length > 0);
        assert.deepEqual(schema.properties[name].enum, values, `${tool.name}.${name}`);
      }
      assert.deepEqual(schema.required, expected.required, tool.name);
      assert.ok(tool.description.length > 100, tool.name);
    }
    // The texts arrive exactly as written: escaped slashes, dashes and quotes decode back.
    assert.deepEqual(tools.map(({ name, description, inputSchema }) => ({ name, description, inputSchema })), golden);

    const call = await client.callTool({ name: 'capture_status', arguments: {} });
    assert.equal(call.isError, false);
    assert.equal(call.content.length, 1);
    assert.equal(call.content[0].type, 'text');
    assert.equal(JSON.parse(call.content[0].text).capturing, false);
  } finally {
    await client.close();
  }
  assert.equal(stderr, '');
});
