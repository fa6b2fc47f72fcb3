// The reference client of the whole-reply benchmark: plain (not streamed) Responses calls through the
// official OpenAI Node SDK (major version 7), one after the other, each answer's text taken as a host
// takes it (output_text). Run by measure.sh as a CLIENT:
//
//   node bench/node/reply_client.mjs [--calls N] URL ['Header: value'...]
//
// URL is the fake server's .../v1/responses; the SDK is given its base (.../v1) and the headers as
// default headers. Prints one JSON line.
import OpenAI from "openai";

const args = process.argv.slice(2);
let calls = 1;
if (args[0] === "--calls") {
  calls = Number(args[1]);
  args.splice(0, 2);
}
const [url, ...headerArgs] = args;
if (!url || !url.endsWith("/responses")) {
  console.error("usage: node reply_client.mjs [--calls N] URL/v1/responses ['Header: value'...]");
  process.exit(2);
}
const defaultHeaders = {};
for (const header of headerArgs) {
  const colon = header.indexOf(":");
  defaultHeaders[header.slice(0, colon).trim()] = header.slice(colon + 1).trim();
}
const client = new OpenAI({
  apiKey: "bench",
  baseURL: url.slice(0, -"/responses".length),
  defaultHeaders,
  maxRetries: 0,
});

let bytes = 0;
for (let call = 0; call < calls; call += 1) {
  const response = await client.responses.create({ model: "gpt-4.1-nano", input: "Tell me a long story." });
  bytes += response.output_text.length;
}
console.log(JSON.stringify({ calls, bytes }));
