#!/usr/bin/env python3
"""Measures gravixsrv under hostile clients, with its default limits, on loopback:
wrong passwords answered per second from one address once it is slowed,
guesses settled per second by a guesser that closes (or half-closes) 10 ms
after sending, honest new logins while 4 addresses hold 16 silent connections
each and reopen them, an honest /healthz while 16 connections drip header
bytes into the metrics endpoint, the server's threads and an honest client's
latency during floods of 2,000 unauthenticated connections (from one address,
then from 2,000), and how long SIGTERM takes during an endless query. Prints
one line per figure.

usage: hostileclients.py BIN_DIR WORK_DIR
  BIN_DIR   holds gravixsrv and gravix-labdb (a release build's bin/)
  WORK_DIR  a folder for the lab database and the event log
"""
import os, resource, signal, socket, statistics, struct, subprocess, sys, threading, time

if len(sys.argv) != 3:
    raise SystemExit(__doc__)
BIN, WORK = sys.argv[1], sys.argv[2]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


PORT = free_port()
METRICS_PORT = free_port()
PW = "ravenbox"
# 2,000 held sockets need more descriptors than the usual soft limit.
_hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
resource.setrlimit(resource.RLIMIT_NOFILE, (_hard, _hard))


def counted(s):
    b = s.encode()
    return struct.pack(">i", len(b)) + b


def read_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_int(s):
    return struct.unpack(">i", read_exact(s, 4))[0]


def connect(src="127.0.0.1"):
    s = socket.socket()
    s.bind((src, 0))
    s.connect(("127.0.0.1", PORT))
    return s


def handshake(pw, src="127.0.0.1"):
    s = connect(src)
    s.sendall(counted(pw) + counted("probe"))
    return s, read_int(s)


def threads(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])


def start_server():
    os.makedirs(WORK, exist_ok=True)
    subprocess.run([f"{BIN}/gravix-labdb", "create", WORK, "--port", str(PORT), "--force",
                    "--experiments", "1000", "--measurements", "10000"], check=True,
                   stdout=subprocess.DEVNULL)
    with open(f"{WORK}/registry.reg", "w") as f:
        f.write("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft"
                "\\Windows\\CurrentVersion\\App Paths\\Sterova.exe]\n\"Path\"=\"%s/\"\n" % WORK)
    with open(f"{WORK}/gravix.conf", "w") as f:
        f.write(f"[metrics]\nlisten = 127.0.0.1:{METRICS_PORT}\n")
    env = dict(os.environ, GRAVIX_REGISTRY=f"{WORK}/registry.reg",
               GRAVIX_EVENT_LOG=f"{WORK}/events.log", GRAVIX_SCM_ROOT=f"{WORK}/scm",
               GRAVIX_CONFIG=f"{WORK}/gravix.conf")
    p = subprocess.Popen([f"{BIN}/gravixsrv"], env=env, stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            s, r = handshake(PW)
            s.close()
            return p
        except OSError:
            time.sleep(0.05)
    raise SystemExit("server did not start")


def experiment(s, n):
    s.sendall(f"GET DBAPI=EXPERIMENT_RECORD ID=XP{n:04d} TBL= COUNTFLD= KEY=\n".encode())
    rows = read_int(s)
    if rows > 0:
        cols = read_int(s)
        for _ in range(rows * cols):
            read_exact(s, read_int(s))
    return rows


def guessing(clients, seconds, src):
    answered = []
    stop = time.monotonic() + seconds

    def worker():
        while time.monotonic() < stop:
            try:
                s, r = handshake("wrong", src)
                s.close()
                if r == -102:
                    answered.append(time.monotonic())
            except (OSError, EOFError):
                time.sleep(0.01)

    ts = [threading.Thread(target=worker) for _ in range(clients)]
    t0 = time.monotonic()
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    answered.sort()
    after = [t for t in answered[5:] if t <= t0 + seconds]
    span = (t0 + seconds) - answered[5] if len(answered) > 5 else seconds
    print(f"guessing, {clients} client(s) from {src}, {seconds} s: {len(answered)} answered; "
          f"after the first 5: {len(after)} in {span:.1f} s = {len(after) / span:.2f}/s")


def closing_guesser(seconds, src, half_close):
    """Sends a guess, waits 10 ms for an answer, then closes (or half-closes
    and waits for the server's close). Every tenth guess is the right
    password. A guess is settled when the guesser learns whether it was
    right: from an answer, or from silence as far as silence means "wrong",
    that is in the share of right passwords answered within the 10 ms."""
    stop = time.monotonic() + seconds
    attempts = answered = right_sent = right_fast = 0
    while time.monotonic() < stop:
        right = attempts % 10 == 9
        try:
            s = connect(src)
            s.sendall(counted(PW if right else f"guess-{attempts}") + counted("probe"))
            s.settimeout(0.010)
            try:
                read_int(s)
                answered += 1
                right_fast += right
            except (socket.timeout, EOFError, OSError):
                pass
            if half_close:
                s.settimeout(60)
                s.shutdown(socket.SHUT_WR)
                try:
                    while s.recv(4096):
                        pass
                except OSError:
                    pass
            s.close()
        except OSError:
            time.sleep(0.01)
            continue
        attempts += 1
        right_sent += right
    silence_tells = right_fast / right_sent if right_sent else 0.0
    settled = answered + round((attempts - answered) * silence_tells)
    how = "half-closing" if half_close else "closing"
    print(f"guesser {how} 10 ms after each guess, {seconds} s from {src}: {attempts} guesses, "
          f"{answered} answered, the right password answered at once {right_fast} of {right_sent} "
          f"times; guesses settled: {settled} = {settled / seconds:.2f}/s")


def silent_lockout(addresses, per_address, logins, seconds):
    """`addresses` x `per_address` connections that send nothing, each reopened
    as soon as the server closes it; meanwhile `logins` honest new logins from
    another address, spread over `seconds`."""
    stop = threading.Event()

    def holder(src):
        held = []
        while not stop.is_set():
            while len(held) < per_address:
                try:
                    s = connect(src)
                    s.setblocking(False)
                    held.append(s)
                except OSError:
                    time.sleep(0.01)
                    break
            for s in list(held):
                try:
                    if s.recv(1) == b"":
                        held.remove(s)
                        s.close()
                except BlockingIOError:
                    pass
                except OSError:
                    held.remove(s)
                    s.close()
            time.sleep(0.005)
        for s in held:
            s.close()

    hs = [threading.Thread(target=holder, args=(f"127.0.20.{i + 1}",)) for i in range(addresses)]
    for h in hs:
        h.start()
    time.sleep(2.0)
    ok = 0
    for i in range(logins):
        t = time.monotonic()
        try:
            s = connect("127.0.21.1")
            s.settimeout(5)
            s.sendall(counted(PW) + counted("probe"))
            ok += read_int(s) == 0
            s.close()
        except (OSError, EOFError):
            pass
        time.sleep(max(0.0, seconds / logins - (time.monotonic() - t)))
    stop.set()
    for h in hs:
        h.join()
    print(f"{addresses} addresses x {per_address} silent connections, reopened: {ok} of {logins} "
          f"honest new logins succeeded in {seconds} s")


def metrics_drip(connections, addresses, interval, seconds):
    """`connections` connections to the metrics endpoint from `addresses`
    addresses, each sending one byte of its request headers every `interval`
    seconds; meanwhile an honest GET /healthz is timed."""
    stop = threading.Event()
    request = b"GET /metrics HTTP/1.1\r\nHost: x\r\n" + b"X-Drip: " + b"a" * 4000

    def dripper(src):
        s, sent = None, 0
        while not stop.is_set():
            try:
                if s is None:
                    s = socket.socket()
                    s.bind((src, 0))
                    s.connect(("127.0.0.1", METRICS_PORT))
                    sent = 0
                s.sendall(request[sent:sent + 1])
                sent = (sent + 1) % len(request)
            except OSError:
                if s is not None:
                    s.close()
                s = None
            stop.wait(interval)
        if s is not None:
            s.close()

    ds = [threading.Thread(target=dripper, args=(f"127.0.30.{1 + i % addresses}",))
          for i in range(connections)]
    for d in ds:
        d.start()
    time.sleep(2.0)
    waits = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        t = time.monotonic()
        try:
            with socket.create_connection(("127.0.0.1", METRICS_PORT), timeout=30) as s:
                s.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                answer = s.recv(64)
            waits.append(time.monotonic() - t if answer.startswith(b"HTTP/1.1 ") else None)
        except OSError:
            waits.append(None)
        time.sleep(1.0)
    stop.set()
    for d in ds:
        d.join()
    answered = sorted(w for w in waits if w is not None)
    within = sum(1 for w in answered if w <= 6.0)
    print(f"{connections} connections from {addresses} addresses dripping a header byte every "
          f"{interval} s: honest /healthz answered {len(answered)} of {len(waits)} times, "
          f"{within} within 6 s, slowest {answered[-1] if answered else float('nan'):.2f} s")


def flood(p, attempts, sources):
    base_threads = threads(p.pid)
    honest, latencies, fresh, refused = handshake(PW)[0], [], [], [0]
    stop = threading.Event()
    peak = [base_threads]

    def watch():
        while not stop.is_set():
            peak[0] = max(peak[0], threads(p.pid))
            time.sleep(0.005)

    def honest_loop():
        n = 0
        while not stop.is_set():
            t = time.monotonic()
            assert experiment(honest, 1 + n % 1000) == 1
            latencies.append(time.monotonic() - t)
            t = time.monotonic()
            try:
                s, r = handshake(PW)
                assert r == 0 and experiment(s, 1 + n % 1000) == 1
                s.close()
                fresh.append(time.monotonic() - t)
            except (OSError, EOFError):
                refused[0] += 1
            n += 1

    w = threading.Thread(target=watch)
    h = threading.Thread(target=honest_loop)
    w.start()
    h.start()
    held = []
    t0 = time.monotonic()
    for i in range(attempts):
        src = sources(i)
        try:
            held.append(connect(src))
        except OSError as e:
            print("connect failed:", e)
            break
    time.sleep(1.0)
    open_now = 0
    for s in held:
        s.setblocking(False)
        try:
            open_now += 0 if s.recv(1) == b"" else 1
        except BlockingIOError:
            open_now += 1
        except OSError:
            pass
    stop.set()
    w.join()
    h.join()
    lat = sorted(latencies)
    print(f"flood of {attempts} connections ({time.monotonic() - t0:.1f} s): server threads "
          f"{base_threads} before, peak {peak[0]}; still open after 1 s: {open_now}; RSS "
          f"{rss_kib(p.pid)} KiB; EXPERIMENT_RECORD on an authenticated connection: {len(lat)}, "
          f"median {statistics.median(lat) * 1000:.2f} ms, max {lat[-1] * 1000:.2f} ms; new honest "
          f"connection+handshake+request: {len(fresh)} served (median "
          f"{statistics.median(fresh) * 1000 if fresh else 0:.2f} ms), {refused[0]} refused")
    for s in held:
        s.close()
    honest.close()


ENDLESS = ("(with/**/recursive/**/c(x)/**/as/**/(select/**/1/**/union/**/all/**/select/**/x+1/**/"
           "from/**/c)/**/select/**/count(*)/**/from/**/c)")


def stop_during_query(p):
    s, r = handshake(PW)
    s.sendall(f"GET DBAPI=OPENCALL1 TBL=xp_tbl COUNTFLD=xpid KEY={ENDLESS} CONDITION=x\n".encode())
    time.sleep(1.0)
    t = time.monotonic()
    p.send_signal(signal.SIGTERM)
    status = p.wait(30)
    print(f"SIGTERM during an endless query: exit {status} after {time.monotonic() - t:.2f} s")


p = start_server()
try:
    guessing(1, 20, "127.0.0.5")
    guessing(20, 20, "127.0.0.6")
    closing_guesser(20, "127.0.0.7", half_close=False)
    closing_guesser(20, "127.0.0.8", half_close=True)
    time.sleep(0.5)
    silent_lockout(4, 16, 40, 40)
    metrics_drip(16, 2, 3.0, 30)
    flood(p, 2000, lambda i: "127.0.0.9")
    time.sleep(2)
    flood(p, 2000, lambda i: f"127.0.{10 + i // 200}.{1 + i % 200}")
    time.sleep(2)
    stop_during_query(p)
finally:
    if p.poll() is None:
        p.kill()
