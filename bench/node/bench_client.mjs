// What the Node reference clients share: their command line ([OPTION N] URL ['Header: value'...]) and
// the SDK's client for the fake server (its base .../v1, the headers as default headers, no retries).
import OpenAI from "openai";

export function clientFromArguments(option, usage) {
  const args = process.argv.slice(2);
  let count = 1;
  if (args[0] === option) {
    count = Number(args[1]);
    args.splice(0, 2);
  }
  const [url, ...headerArgs] = args;
  if (!url || !url.endsWith("/responses")) {
    console.error(`usage: ${usage}`);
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
  return { count, client };
}
