#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A Rigol DS1054Z as libsigrok's rigol-ds driver meets it over TCP (port
5555 on the real instrument; SCPI lines in, answers out).

What it models, as the instrument does it:
- the screen is 12 divisions of the timebase wide and holds 1200 points;
  a point's time from the trigger is :TIM:OFFS - 6 div + i * (12 div / 1200),
  so at :TIM:OFFS 0 the trigger point is the centre of the screen;
- 8-bit samples: volts = (byte - YOR - YREF) * YINC with YINC = V/div / 25,
  YREF 127 and YOR 0 (no vertical offset);
- edge trigger on the source channel at the level and slope set, the
  trigger point lying exactly on the crossing; with the level outside the
  signal the AUTO sweep free-runs: untriggered frames at a random phase;
- :TRIG:STAT? goes WAIT, then TD (or AUTO) once per sweep.

Channel 1 carries a sine, channel 2 a square of the same frequency.

  simulated_ds1054z.py [--host ADDRESS] [--port N] [--log FILE]
                       [--frequency HZ] [--amplitude V] [--vdiv V]

Prints "listening PORT" when it accepts connections. Every command line it
receives goes into the log, one per line, as it came.
"""

import argparse
import math
import random
import socket
import socketserver
import sys
import threading
import time

TIMEBASES = [m * 10.0 ** e for e in range(-9, 2) for m in (1, 2, 5)]


def snap_timebase(seconds):
    """The instrument's 1-2-5 steps from 5 ns to 50 s: the nearest one."""
    steps = [t for t in TIMEBASES if 5e-9 * 0.999 <= t <= 50 * 1.001]
    return min(steps, key=lambda t: abs(math.log(t / seconds)) if seconds > 0 else 0)


class Instrument:
    def __init__(self, args):
        self.lock = threading.Lock()
        self.frequency = args.frequency
        self.amplitude = args.amplitude
        self.timebase = 500e-6
        self.offset = 0.0
        self.trigger_source = 1
        self.slope = "POS"
        self.level = 0.0
        self.display = {1: True, 2: False, 3: False, 4: False}
        self.vdiv = {n: args.vdiv for n in range(1, 5)}
        self.wave_source = 1
        self.start, self.stop = 1, 1200
        self.log = open(args.log, "a", buffering=1) if args.log else None
        self.born = time.monotonic()

    def signal(self, channel, t):
        phase = 2 * math.pi * self.frequency * t
        if channel == 1:
            return self.amplitude * math.sin(phase)
        if channel == 2:
            return self.amplitude if math.sin(phase) >= 0 else -self.amplitude
        return 0.0

    def trigger_phase_time(self):
        """Time within a period of the source channel's trigger crossing,
        or None when the signal never reaches the level (AUTO: free-run)."""
        a = self.amplitude
        if self.trigger_source == 1:
            if abs(self.level) >= a:
                return None
            t = math.asin(self.level / a) / (2 * math.pi * self.frequency)
            if self.slope == "NEG":
                t = 0.5 / self.frequency - t
            return t
        if self.trigger_source == 2:  # the square's edges
            if abs(self.level) >= a:
                return None
            return 0.0 if self.slope == "POS" else 0.5 / self.frequency
        return None

    def frame(self):
        """The screen's 1200 points of the channel :WAV:SOUR names."""
        crossing = self.trigger_phase_time()
        origin = crossing if crossing is not None else random.random() / self.frequency
        yinc = self.vdiv[self.wave_source] / 25.0
        points = bytearray()
        step = 12 * self.timebase / 1200
        for i in range(1200):
            t = self.offset - 6 * self.timebase + i * step
            volts = self.signal(self.wave_source, origin + t)
            points.append(max(0, min(255, int(round(volts / yinc)) + 127)))
        return bytes(points)

    def trigger_status(self):
        sweep = 12 * self.timebase
        into = ((time.monotonic() - self.born) % sweep) / sweep
        if into < 0.3:
            return "WAIT"
        return "TD" if self.trigger_phase_time() is not None else "AUTO"

    def answer(self, line):
        """The answer to one command line (bytes), or None for a setting."""
        if self.log:
            self.log.write(line + "\n")
        words = line.split(None, 1)
        head = words[0].upper() if words else ""
        arg = words[1].strip() if len(words) > 1 else ""
        with self.lock:
            return self.handle(head, arg)

    def handle(self, head, arg):
        def number(text):
            return "%e" % text

        if head == "*IDN?":
            return b"RIGOL TECHNOLOGIES,DS1054Z,DS1ZA000000001,00.04.04.SP4\n"
        if head == "*OPC?":
            return b"1\n"
        if head.startswith(":CHAN") and len(head) > 5 and head[5].isdigit():
            n = int(head[5])
            what = head[6:]
            if what == ":DISP?":
                return b"1\n" if self.display[n] else b"0\n"
            if what == ":DISP":
                self.display[n] = arg.upper() in ("ON", "1")
                return None
            if what == ":PROB?":
                return b"1.000000e+00\n"
            if what == ":SCAL?":
                return (number(self.vdiv[n]) + "\n").encode()
            if what == ":SCAL":
                self.vdiv[n] = float(arg)
                return None
            if what == ":OFFS?":
                return b"0.000000e+00\n"
            if what == ":COUP?":
                return b"DC\n"
            return None
        if head == ":TIM:SCAL?":
            return (number(self.timebase) + "\n").encode()
        if head == ":TIM:SCAL":
            self.timebase = snap_timebase(float(arg))
            return None
        if head == ":TIM:OFFS?":
            return (number(self.offset) + "\n").encode()
        if head == ":TIM:OFFS":
            self.offset = float(arg)
            return None
        if head == ":TRIG:EDGE:SOUR?":
            return ("CHAN%d\n" % self.trigger_source).encode()
        if head == ":TRIG:EDGE:SOUR":
            if arg.upper().startswith("CHAN"):
                self.trigger_source = int(arg[4:])
            return None
        if head == ":TRIG:EDGE:SLOP?":
            return (self.slope + "\n").encode()
        if head == ":TRIG:EDGE:SLOP":
            self.slope = "NEG" if arg.upper().startswith("NEG") else "POS"
            return None
        if head == ":TRIG:EDGE:LEV?":
            return (number(self.level) + "\n").encode()
        if head == ":TRIG:EDGE:LEV":
            self.level = float(arg)
            return None
        if head == ":TRIG:STAT?":
            return (self.trigger_status() + "\n").encode()
        if head == ":WAV:SOUR":
            if arg.upper().startswith("CHAN"):
                self.wave_source = int(arg[4:])
            return None
        if head == ":WAV:START":
            self.start = max(1, int(arg))
            return None
        if head == ":WAV:STOP":
            self.stop = min(1200, int(arg))
            return None
        if head == ":WAV:YINC?":
            return (number(self.vdiv[self.wave_source] / 25.0) + "\n").encode()
        if head == ":WAV:YOR?":
            return b"0\n"
        if head == ":WAV:YREF?":
            return b"127\n"
        if head == ":WAV:DATA?":
            data = self.frame()[self.start - 1:self.stop]
            return b"#9%09d" % len(data) + data + b"\n"
        # :RUN, :STOP, :WAV:FORM, :WAV:MODE and the rest: taken, no answer.
        return None


class Connection(socketserver.StreamRequestHandler):
    def setup(self):
        super().setup()
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def handle(self):
        instrument = self.server.instrument
        for raw in self.rfile:
            line = raw.decode("ascii", "replace").strip()
            if not line:
                continue
            try:
                reply = instrument.answer(line)
            except (ValueError, KeyError, IndexError):
                reply = None  # a command the instrument does not take: ignored
            if reply is not None:
                try:
                    self.request.sendall(reply)
                except OSError:
                    return


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log")
    parser.add_argument("--frequency", type=float, default=1000.0)
    parser.add_argument("--amplitude", type=float, default=0.04)
    parser.add_argument("--vdiv", type=float, default=0.02)
    args = parser.parse_args()
    server = Server((args.host, args.port), Connection)
    server.instrument = Instrument(args)
    print("listening %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
