// The reference client of the whole-reply benchmark: plain (not streamed) Responses calls through the
// official OpenAI Node SDK (major version 7), one after the other, each answer's text taken as a host
// takes it (output_text). Run by measure.sh as a CLIENT:
//
//   node bench/node/reply_client.mjs [--calls N] URL ['Header: value'...]
//
// URL is the fake server's .../v1/responses; the SDK is given its base (.../v1) and the headers as
// default headers. Prints one JSON line.
import { clientFromArguments } from "./bench_client.mjs";

const { count: calls, client } = clientFromArguments(
  "--calls",
  "node reply_client.mjs [--calls N] URL/v1/responses ['Header: value'...]",
);

let bytes = 0;
for (let call = 0; call < calls; call += 1) {
  const response = await client.responses.create({ model: "gpt-4.1-nano", input: "Tell me a long story." });
  bytes += response.output_text.length;
}
console.log(JSON.stringify({ calls, bytes }));
