#!/usr/bin/env python3
"""Many concurrent HTTPS streams to one host: HTTP/2 and HTTP/1.1 through a local TLS front against
plain HTTP, side by side in one run.

Starts the fake server (fake_openai_server), three nghttpx fronts before it (Debian's nghttp2-proxy;
TLS ones allowing the usual 100 streams on a connection and 10,000, and one without TLS, which gives
plain HTTP the front's way of sending too), a test certificate authority the
clients trust through SSL_CERT_FILE, and runs every client of MODES once per round, the rounds one
after the other (so a client's runs alternate with the others'). Each run: CPU (user + system, GNU
time), peak RSS, the client's peak of open descriptors (stream_client reports it), the client
connections the front saw (the client ports of its access log) and the streams that failed. Then per
client the medians, CPU per event (the whole process's CPU over the events of all its streams) and
its ratio to plain HTTP's of the same round.

  bench/http2_streams.py [--build DIR] [--before DIR] [--node] [--runs N] [--streams N] [--events N]
                         [--pace-us N] [--modes "NAME;..."]

DIR is a build with -DVELMORA_BUILD_BENCH=ON (default build/bench); --before names another (the
client as it was, for comparison); --node adds the Node SDK 7 client of bench/node (after npm ci).
"""

import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(port):
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    sys.exit(f"http2_streams.py: nothing listens on port {port}")


def certificates(folder):
    def run(*arguments):
        subprocess.run(arguments, cwd=folder, check=True, capture_output=True)

    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
        "-subj", "/CN=bench CA", "-keyout", "ca.key", "-out", "ca.pem")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=127.0.0.1",
        "-keyout", "server.key", "-out", "server.csr")
    with open(os.path.join(folder, "ext"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1\n")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days",
        "2", "-extfile", "ext", "-out", "server.pem")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build/bench"))
    parser.add_argument("--before")
    parser.add_argument("--node", action="store_true")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--streams", type=int, default=1000)
    parser.add_argument("--events", type=int, default=200)
    parser.add_argument("--pace-us", type=int, default=5000)
    parser.add_argument("--modes", help="only these clients (names as printed, separated by semicolons)")
    options = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # so that the servers are stopped too

    folder = tempfile.mkdtemp(prefix="http2-streams-")
    children = []
    try:
        certificates(folder)
        backend = free_port()
        children.append(subprocess.Popen([os.path.join(options.build, "bench/fake_openai_server"), str(backend)],
                                         stdout=subprocess.DEVNULL))
        wait_for(backend)
        fronts = {}
        for name, limit, tls in (("h2-100", 100, True), ("h2-10000", 10000, True), ("cleartext", 10000, False)):
            port = free_port()
            log = os.path.join(folder, name + ".log")
            frontend = f"--frontend=127.0.0.1,{port}" + ("" if tls else ";no-tls")
            children.append(subprocess.Popen(
                ["nghttpx", "--conf=/dev/null", "--workers=1", "--no-ocsp", frontend,
                 f"--backend=127.0.0.1,{backend}", f"--accesslog-file={log}", "--accesslog-format=$remote_port $alpn",
                 "--errorlog-file=" + os.path.join(folder, name + ".errors"), f"-c{limit}",
                 os.path.join(folder, "server.key"), os.path.join(folder, "server.pem")],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            wait_for(port)
            fronts[name] = (f"{'https' if tls else 'http'}://127.0.0.1:{port}/v1/responses", log)
        plain = f"http://127.0.0.1:{backend}/v1/responses"

        streams = ["--streams", str(options.streams)]
        builds = [("now", os.path.join(options.build, "bench/stream_client"))]
        if options.before:
            builds.append(("before", os.path.join(options.before, "bench/stream_client")))
        modes = []  # name, command, front log or None
        for label, client in builds:
            modes.append((f"{label} plain HTTP", [client, *streams, plain], None))
            # The same front without TLS: what the front's way of sending costs, apart from the protocol.
            modes.append((f"{label} plain HTTP through the front", [client, *streams, fronts["cleartext"][0]],
                          fronts["cleartext"][1]))
            if label == "before":
                # It had no setting to keep connections: a connection and a handshake per call.
                modes.append((f"{label} HTTPS", [client, *streams, fronts["h2-10000"][0]], fronts["h2-10000"][1]))
                continue
            modes.append((f"{label} HTTP/2, kept, server allows 100",
                          [client, *streams, "--keep-connections", fronts["h2-100"][0]], fronts["h2-100"][1]))
            modes.append((f"{label} HTTP/2, kept, server allows 10,000",
                          [client, *streams, "--keep-connections", fronts["h2-10000"][0]], fronts["h2-10000"][1]))
            for limit in ("100", "10,000"):
                front = fronts["h2-" + limit.replace(",", "")]
                modes.append((f"{label} HTTP/2, kept, server allows {limit}, calls not waiting",
                              [client, *streams, "--keep-connections", "--no-connection-wait", front[0]], front[1]))
            modes.append((f"{label} HTTP/1.1, kept",
                           [client, *streams, "--keep-connections", "--http1.1", fronts["h2-10000"][0]],
                           fronts["h2-10000"][1]))
            modes.append((f"{label} HTTP/1.1, a connection per call",
                           [client, *streams, "--http1.1", fronts["h2-10000"][0]], fronts["h2-10000"][1]))
        if options.node:
            node = ["node", os.path.join(ROOT, "bench/node/stream_client.mjs"), *streams]
            modes.append(("Node SDK 7 plain HTTP", [*node, plain], None))
            modes.append(("Node SDK 7 HTTPS (HTTP/1.1)", [*node, fronts["h2-10000"][0]], fronts["h2-10000"][1]))
        if options.modes:
            wanted = options.modes.split(";")
            modes = [mode for mode in modes if mode[0] in wanted or mode[0] == "now plain HTTP"]

        headers = [f"x-fake-n: {options.events}", f"x-fake-pace_us: {options.pace_us}"]
        environment = dict(os.environ, SSL_CERT_FILE=os.path.join(folder, "ca.pem"),
                           NODE_EXTRA_CA_CERTS=os.path.join(folder, "ca.pem"), OPENAI_API_KEY="sk-bench")
        events = options.streams * options.events
        results = {name: [] for name, _, _ in modes}
        for round_ in range(options.runs):
            for name, command, log in modes:
                if log:
                    open(log, "w").close()
                    time.sleep(0.2)  # nghttpx reopens nothing: truncating in place keeps its descriptor
                timed = subprocess.run(["/usr/bin/time", "-f", "TIME %U %S %M", *command, *headers], env=environment,
                                       capture_output=True, text=True)
                line = [l for l in timed.stderr.splitlines() if l.startswith("TIME ")][-1].split()
                cpu = float(line[1]) + float(line[2])
                report = {}
                for out in timed.stdout.splitlines():
                    if out.startswith("{"):
                        report = json.loads(out)
                connections = None
                if log:
                    time.sleep(1)  # the front writes a request's line after the client saw its end
                    with open(log) as entries:
                        connections = len({entry.split()[0] for entry in entries if entry.strip()})
                results[name].append({
                    "cpu": cpu, "rss": int(line[3]) / 1024, "connections": connections,
                    "descriptors": report.get("descriptors"), "failed": report.get("failed"),
                    "deltas": report.get("deltas"), "status": timed.returncode})
                print(f"round {round_ + 1} {name}: cpu {cpu:.2f} s, rss {int(line[3]) / 1024:.0f} MB, "
                      f"connections {connections}, descriptors {report.get('descriptors')}, "
                      f"failed {report.get('failed')}, deltas {report.get('deltas')}"
                      + (f", errors {report['errors']}" if report.get("errors") else ""), flush=True)

        reference = results["now plain HTTP"]
        print(f"\n{options.streams} streams of {options.events} events, {options.runs} rounds, medians:")
        print("| client | CPU per event | ratio to plain HTTP (now) | peak RSS | connections | descriptors | failed |")
        print("|---|---|---|---|---|---|---|")
        for name, runs in results.items():
            ratios = [run["cpu"] / base["cpu"] for run, base in zip(runs, reference)]
            cpu = statistics.median(run["cpu"] for run in runs)

            def spread(key):
                values = [run[key] for run in runs if run[key] is not None]
                if not values:
                    return ""
                low, high = min(values), max(values)
                return f"{low:.0f}" if low == high else f"{low:.0f}-{high:.0f}"

            print(f"| {name} | {cpu / events * 1e6:.1f} µs | {statistics.median(ratios):.2f}x | "
                  f"{statistics.median(run['rss'] for run in runs):.0f} MB | {spread('connections')} | "
                  f"{spread('descriptors')} | {spread('failed')} |")
    finally:
        for child in children:
            child.send_signal(signal.SIGTERM)
            child.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
