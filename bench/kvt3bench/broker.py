"""A Mosquitto broker of the bench's own on loopback, and a subscriber that
stamps every message it is delivered."""

import os
import pwd
import socket
import time

from .processes import log


def free_port():
    """A TCP port on loopback that nothing listens on now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_text(path, text, timeout_s):
    """Waits until the file holds text; False when it never does."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        try:
            with open(path, errors="replace") as f:
                if text in f.read():
                    return True
        except FileNotFoundError:
            pass
        time.sleep(0.02)
    return False


class Broker:
    """mosquitto on 127.0.0.1, anonymous, no persistence, logging to a file."""

    def __init__(self, processes, folder):
        self._processes = processes
        self.port = free_port()
        self.log_path = os.path.join(folder, "mosquitto.log")
        conf = os.path.join(folder, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\n"
                    "allow_anonymous true\n"
                    "persistence false\n"
                    # Started as root, it would drop to the mosquitto user,
                    # who may not write into the bench's folder.
                    f"user {pwd.getpwuid(os.getuid()).pw_name}\n"
                    f"log_dest file {self.log_path}\n"
                    "log_type all\n")
        self.proc = processes.start(["mosquitto", "-c", conf],
                                    log_path=os.path.join(folder, "mosquitto.out"))
        if not wait_for_text(self.log_path, f"listen socket on port {self.port}", 20.0):
            self.stop()
            raise RuntimeError("mosquitto did not start listening")

    def subscribe(self, topic, out_path):
        """mosquitto_sub at QoS 1 writing "<unix time with ns> <payload>" for
        each message to out_path, once the broker has its subscription."""
        proc = self._processes.start(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.port),
                                      "-q", "1", "-t", topic, "-F", "%U %p"],
                                     log_path=out_path)
        if not wait_for_text(self.log_path, f"{topic} (QoS 1)", 20.0):
            self._processes.stop(proc)
            raise RuntimeError("mosquitto_sub never subscribed")
        return proc

    def stop(self):
        self._processes.stop(self.proc)


def read_deliveries(path):
    """(unix ns, payload) of each line mosquitto_sub wrote."""
    out = []
    try:
        with open(path, errors="replace") as f:
            for line in f:
                stamp, _, payload = line.rstrip("\n").partition(" ")
                seconds, _, fraction = stamp.partition(".")
                if not seconds.isdigit() or not fraction.isdigit():
                    log(f"subscriber: {line.strip()[:120]}")
                    continue
                out.append((int(seconds) * 1_000_000_000 + int(fraction.ljust(9, "0")[:9]),
                            payload))
    except FileNotFoundError:
        pass
    return out


def realtime_offset_ns():
    """CLOCK_REALTIME minus CLOCK_MONOTONIC, the middle of three readings."""
    offsets = []
    for _ in range(3):
        m0 = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        r = time.clock_gettime_ns(time.CLOCK_REALTIME)
        m1 = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        offsets.append(r - (m0 + m1) // 2)
    return sorted(offsets)[1]
