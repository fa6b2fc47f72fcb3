// The reference client of the streamed benchmarks: one streamed Responses request through the official
// OpenAI Node SDK (major version 7), read as a host would with for-await, the text of each delta
// appended to the answer. Run by measure.sh as a CLIENT:
//
//   node bench/node/stream_client.mjs [--streams N] URL ['Header: value'...]
//
// --streams N opens N streams at once (each with a prompt of its own) and reads them all.
// URL is the fake server's .../v1/responses; the SDK is given its base (.../v1) and the headers as
// default headers. Prints one JSON line.
import { clientFromArguments } from "./bench_client.mjs";

const { count: streams, client } = clientFromArguments(
  "--streams",
  "node stream_client.mjs [--streams N] URL/v1/responses ['Header: value'...]",
);

let deltas = 0;
let bytes = 0;
async function read(index) {
  let text = "";
  const input = `Hello ${index}`;
  const stream = await client.responses.create({ model: "gpt-4o", input, stream: true });
  for await (const event of stream) {
    if (event.type === "response.output_text.delta") {
      deltas += 1;
      text += event.delta;
    }
  }
  bytes += text.length;
}
await Promise.all(Array.from({ length: streams }, (_, index) => read(index)));
console.log(JSON.stringify({ streams, deltas, bytes }));
