# Writes the component schemas reachable from the names given, as one JSON object, without the
# documentation keywords: python3 extract_components.py openapi.yaml CreateResponse ... > components.json
import json, sys, yaml
roots = sys.argv[2:]
document = yaml.safe_load(open(sys.argv[1]))
schemas = document["components"]["schemas"]
def strip(x):
    if isinstance(x, dict):
        return {k: ({name: strip(s) for name, s in v.items()} if k == "properties" else strip(v))
                for k, v in x.items()
                if k not in ("description", "example", "examples", "title", "discriminator", "deprecated")
                and not k.startswith("x-")}
    if isinstance(x, list):
        return [strip(v) for v in x]
    return x
seen, todo = set(), list(roots)
while todo:
    name = todo.pop()
    if name in seen: continue
    seen.add(name)
    def walk(x):
        if isinstance(x, dict):
            for k, v in x.items():
                if k in ("$ref", "$recursiveRef") and isinstance(v, str) and v.startswith("#/components/schemas/"):
                    todo.append(v.split("/")[-1])
                else: walk(v)
        elif isinstance(x, list):
            for v in x: walk(v)
    walk(schemas[name])
out = {name: strip(schemas[name]) for name in sorted(seen)}
json.dump(out, sys.stdout, indent=None, sort_keys=True, separators=(",", ":"))
