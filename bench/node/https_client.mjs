// The reference client of the HTTPS calls on new connections: CALLS small (non-streamed) Responses
// requests one after the other through the official OpenAI Node SDK (major version 7), after one
// warm-up call. The SDK's fetch (Node's built-in undici) keeps connections by default; the bench
// server closes each after one reply (velmora_transport_load serve-https), so every call opens a new
// one. undici keeps the TLS sessions that servers offer and resumes them on a new connection to the
// same host, as Node's https agent does; the server's /stats shows how many handshakes resumed.
//
//   NODE_EXTRA_CA_CERTS=ca.pem node bench/node/https_client.mjs URL CALLS
//
// URL is the server's .../v1/responses; the SDK is given its base (.../v1). Prints one JSON line with
// the CPU of the process (all its threads) per call, as process.cpuUsage() counts it.
import OpenAI from "openai";

const [url, callsText] = process.argv.slice(2);
const calls = Number(callsText);
if (!url || !url.endsWith("/responses") || !(calls > 0)) {
  console.error("usage: node https_client.mjs URL/v1/responses CALLS");
  process.exit(2);
}
const client = new OpenAI({ apiKey: "bench", baseURL: url.slice(0, -"/responses".length), maxRetries: 0 });

async function call() {
  const response = await client.responses.create({ model: "gpt-4o", input: "hi" });
  if (response.output_text !== "ok") throw new Error(`unexpected reply: ${JSON.stringify(response)}`);
}

await call();
const before = process.cpuUsage();
for (let i = 0; i < calls; i += 1) await call();
const used = process.cpuUsage(before);
console.log(JSON.stringify({ calls, cpu_us_per_call: Number(((used.user + used.system) / calls).toFixed(1)) }));
