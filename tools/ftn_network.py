#!/usr/bin/env python3
"""Three banks of zone 6 on 127.0.0.1, over the real mailer and tosser.

The central bank 6:600/1 and the members 6:7/1005 and 6:120/34 each get a
directory of their own, set up as a sysop sets a bank up: `morva init` makes
the bank (its program a link to the installed veskoran, its configuration,
CONFIG.RA, account file, netmail area and message base), and the example
configurations of binkd and crashmail (docs/examples, installed in
/usr/share/doc/veskoran/examples) are copied beside it with their paths,
addresses, ports and passwords changed. Each node's binkd serves on a free
loopback port, and each mail event is the example event script
(bank-event.sh), which runs in this order:

    binkd poll       what the other nodes hold for us arrives
    crashmail TOSS   packets in the inbound become *.msg files
    veskoran         the bank clears what is addressed to it
    crashmail SCAN   what the bank rewrote is packed for its destination
    binkd poll       and leaves

Nothing locks the netmail directory, so nothing else may run at a node while
its bank runs; the order of the event is what keeps them apart. binkd throws
away a received file whose name, size and time equal a file still in its
inbound, and acknowledges it, so that the sender deletes its copy; binkd names
outgoing packets from a random number seeded with the clock, so two nodes that
pack and send in the same second can lose a packet. Every event here therefore
starts in a second of its own, and lost_mail() finds such a discard in the
logs.

    python3 tools/ftn_network.py BUILD_DIR|--installed [ROOT]

sets the network up in ROOT (default: a new /tmp/ftn.XXXXXXXX) with the
programs of BUILD_DIR and the examples of the source tree, or (--installed)
the programs and examples installed from the package, issues the sample
drafts and the sample file attach, runs events round-robin until nothing
moves, stops the mailers and prints ROOT. The directories stay for
inspection.
"""

import ctypes
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

CENTRAL = (600, 1)
MEMBERS = [(7, 1005), (120, 34)]
ZONE = 6
DIRECTORY_LIMIT = 50  # the bank's directory settings hold at most 50 bytes
JAM_PATH_LIMIT = 58
MAX_ROUNDS = 10


class NetworkError(Exception):
    pass


def address_text(address):
    return f"{address[0]}/{address[1]}"


def full_address(address):
    return f"{ZONE}:{address[0]}/{address[1]}"


def free_ports(count):
    # Every probe stays bound until all are chosen, so no two nodes get the
    # same port.
    probes = [socket.socket(socket.AF_INET, socket.SOCK_STREAM) for _ in range(count)]
    try:
        for probe in probes:
            probe.bind(("127.0.0.1", 0))
        return [probe.getsockname()[1] for probe in probes]
    finally:
        for probe in probes:
            probe.close()


def _end_with_parent():
    # A server outlives a harness killed without warning (a ctest timeout)
    # unless the kernel ends it with its parent.
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_PDEATHSIG = 1
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


# The example configurations (docs/examples, installed in
# /usr/share/doc/veskoran/examples) are what every node runs: each is copied
# with its paths, addresses, ports and passwords changed, as a sysop would.
EXAMPLE_PATHS = ("/srv/bbs/bank", "/srv/ftn", "/var/log/ftn")
EXAMPLE_MEMBER = "6:7/1005"
EXAMPLE_PORT = 24554
# The links each example names: address, binkd host, password.
EXAMPLE_LINKS = {
    "member": [("6:600/1", "central.example.org", "LAKEPASS")],
    "central": [("6:7/1005", "lake.example.org", "LAKEPASS"),
                ("6:120/34", "hill.example.org", "HILLPASS")],
}


class Node:
    """One bank: its directories, its configuration files and its mail event."""

    def __init__(self, root, address, bank_name, tools, hudson_board=0):
        self.address = address
        # 0: notices go to the JAM base; 1 to 200: that board of a Hudson base.
        self.hudson_board = hudson_board
        self.bank_name = bank_name
        self.tools = tools
        # The bank's directory, made by morva init, holds the netmail area,
        # the bank directory and the message base; the mailer's directories
        # lie beside them.
        self.dir = root / f"{address[0]}_{address[1]}"
        self.netmail = self.dir / "netmail"
        self.inbound = self.dir / "in"
        # Files of sessions without a password: never tossed, never taken in.
        self.nonsecure = self.dir / "in-nonsecure"
        self.temp_inbound = self.dir / "in-temp"
        self.outbound = self.dir / "out"
        self.bad = self.dir / "bad"
        self.work = self.dir / "tmp"
        self.bank = self.dir / "bank"
        self.base = self.dir / "msgbase"
        self.jam = self.base / "notices"
        self.ra = self.dir  # morva init writes CONFIG.RA in the bank's directory
        self.files = self.dir / "files"
        self.ledger = self.bank / "BANKINFO.BBS"
        self.program = self.dir / "veskoran"
        self.port = None
        self.peers = []
        self.server = None

    @property
    def is_central(self):
        return self.address == CENTRAL

    def link_password(self, peer):
        member = peer if self.is_central else self
        return f"pw{member.address[0]}x{member.address[1]}"

    # Set-up ---------------------------------------------------------------

    def create(self):
        for directory in (self.inbound, self.nonsecure, self.temp_inbound, self.outbound, self.bad,
                          self.work, self.files):
            directory.mkdir(parents=True)
        for setting in (self.netmail, self.bank, self.inbound):
            if len(str(setting)) + 1 > DIRECTORY_LIMIT:
                raise NetworkError(f"{setting}/ is longer than {DIRECTORY_LIMIT} bytes")
        if len(str(self.jam)) > JAM_PATH_LIMIT:
            raise NetworkError(f"{self.jam} is longer than {JAM_PATH_LIMIT} bytes")
        # The bank as a sysop sets it up: its program a link to the
        # installed one, CONFIG.RA in its directory, the notices' base made
        # (the program files into an existing base; it never creates one),
        # and attached files taken from the secure inbound.
        base = ["--hudson", str(self.hudson_board)] if self.hudson_board else ["--jam", "notices"]
        self.tools.morva("init", self.dir, "--address", full_address(self.address),
                         "--bank-name", self.bank_name, "--secfile", self.inbound, *base,
                         env={k: v for k, v in os.environ.items() if k != "RA"})
        if not self.program.is_symlink() or self.program.resolve() != self.tools.veskoran.resolve():
            raise NetworkError(f"morva init did not link {self.program} to {self.tools.veskoran}")
        self._write_crashmail_configuration()
        self._write_binkd_configuration()

    @property
    def role(self):
        return "central" if self.is_central else "member"

    def _from_example(self, name, replacements):
        """The example `name` with every replacement made; each text replaced
        must stand in the example."""
        path = self.tools.examples / name
        text = path.read_text()
        for directory in EXAMPLE_PATHS:
            text = text.replace(directory, str(self.dir))
        if not self.is_central and full_address(self.address) != EXAMPLE_MEMBER:
            # The own address first: the links' lines are replaced after it.
            replacements.insert(0, (EXAMPLE_MEMBER, full_address(self.address)))
        for old, new in replacements:
            if old not in text:
                raise NetworkError(f"{path} has no {old!r}")
            text = text.replace(old, new)
        return text

    def _links(self):
        """Each peer with the example link it takes the place of."""
        links = EXAMPLE_LINKS[self.role]
        if len(self.peers) > len(links):
            raise NetworkError(f"{full_address(self.address)} has more links than the example")
        return zip(self.peers, links)

    def _write_crashmail_configuration(self):
        replacements = []
        for peer, (address, _, password) in self._links():
            peer_address = full_address(peer.address)
            # A packet that claims to come from a link must carry the link's
            # password, or crashmail renames it to .bad instead of tossing it.
            replacements.append((f'NODE {address}.0 "" "{password}"',
                                 f'NODE {peer_address}.0 "" "{self.link_password(peer)}"'))
            if self.is_central:
                replacements.append((f'ROUTE "{address}.*" "{address}.0"',
                                     f'ROUTE "{peer_address}.*" "{peer_address}.0"'))
        text = self._from_example(f"crashmail-{self.role}.prefs", replacements)
        (self.dir / "crashmail.prefs").write_text(text)

    def _write_binkd_configuration(self):
        replacements = [("listen *", "listen 127.0.0.1"),
                        (f"iport {EXAMPLE_PORT}", f"iport {self.port}")]
        for peer, (address, host, password) in self._links():
            replacements.append((f"node {address}@fidonet {host}:{EXAMPLE_PORT} {password}",
                                 f"node {full_address(peer.address)}@fidonet 127.0.0.1:{peer.port} "
                                 f"{self.link_password(peer)}"))
        text = self._from_example(f"binkd-{self.role}.cfg", replacements)
        (self.dir / "binkd.cfg").write_text(text)

    # The mailer's server ----------------------------------------------------

    def start_server(self):
        log = open(self.dir / "binkd.out", "ab")
        self.server = subprocess.Popen(
            [self.tools.binkd, "-s", str(self.dir / "binkd.cfg")],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
            cwd=self.dir, preexec_fn=_end_with_parent)
        log.close()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.server.poll() is not None:
                raise NetworkError(f"binkd of {full_address(self.address)} ended at start "
                                   f"(code {self.server.returncode}); see {self.dir}/binkd.log")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                    return
            except OSError:
                time.sleep(0.05)
        raise NetworkError(f"binkd of {full_address(self.address)} does not listen on "
                           f"127.0.0.1:{self.port}")

    def stop_server(self):
        if self.server is None:
            return
        if self.server.poll() is None:
            self.server.terminate()
            try:
                self.server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
        self.server = None

    # The mail event -------------------------------------------------------

    def _run(self, what, command, **options):
        result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, cwd=self.dir, **options)
        if result.returncode != 0:
            raise NetworkError(f"{what} at {full_address(self.address)} ended with code "
                               f"{result.returncode}:\n{result.stdout.decode(errors='replace')}")
        return result

    def poll(self):
        command = [self.tools.binkd, "-p"]
        for peer in self.peers:
            command += ["-P", full_address(peer.address)]
        self._run("binkd poll", command + [str(self.dir / "binkd.cfg")])

    def crashmail(self, action):
        self._run(f"crashmail {action}",
                  [self.tools.crashmail, "SETTINGS", str(self.dir / "crashmail.prefs"), action])

    def clear(self):
        # The program finds vesk.CFG beside its link, CONFIG.RA through RA,
        # and keeps its log and registers in the current directory.
        self._run("veskoran", [str(self.program)], env=dict(os.environ, RA=str(self.ra)))

    def mail_event(self):
        """The example event script, with this node's files: poll, toss,
        clear, scan, poll."""
        environment = dict(os.environ, BANK_DIR=str(self.dir), BINKD_CFG=str(self.dir / "binkd.cfg"),
                           CRASHMAIL_CFG=str(self.dir / "crashmail.prefs"),
                           LINKS=" ".join(full_address(peer.address) for peer in self.peers),
                           EVENT_LOCK=str(self.dir / "bank-event.lock"), RA=str(self.ra))
        self._run("the mail event", ["sh", str(self.tools.examples / "bank-event.sh")], env=environment)

    def mail_files(self):
        """Everything that is mail in transit at this node: messages, packets,
        flow files, received files."""
        found = []
        for directory in (self.netmail, self.inbound, self.nonsecure, self.temp_inbound,
                          self.outbound, self.bad, self.work):
            found += sorted(p for p in directory.iterdir())
        return found


SOURCE_EXAMPLES = Path(__file__).resolve().parents[1] / "docs" / "examples"


class Tools:
    # `build`: the build directory holding veskoran and morva, with the
    # examples of the source tree; None: the programs and the examples
    # installed from the package.
    def __init__(self, build):
        if build is None:
            self.veskoran = Path(shutil.which("veskoran") or "/usr/sbin/veskoran")
            self.morva_path = Path(shutil.which("morva") or "/usr/bin/morva")
            # Installed beside the programs: /usr/bin/morva has them in
            # /usr/share/doc/veskoran/examples (/usr/local/... for
            # `cmake --install` with its default prefix).
            self.examples = (self.morva_path.resolve().parents[1] / "share" / "doc" / "veskoran"
                             / "examples")
        else:
            self.veskoran = Path(build).resolve() / "veskoran"
            self.morva_path = Path(build).resolve() / "morva"
            self.examples = SOURCE_EXAMPLES
        self.binkd = shutil.which("binkd") or "/usr/sbin/binkd"
        self.crashmail = shutil.which("crashmail") or "/usr/bin/crashmail"
        for program in (self.veskoran, self.morva_path, Path(self.binkd), Path(self.crashmail)):
            if not os.access(program, os.X_OK):
                raise NetworkError(f"{program} is missing (binkd and crashmail come with "
                                   f"tools/install_packages.sh)")
        if not (self.examples / "bank-event.sh").is_file():
            raise NetworkError(f"no example configurations in {self.examples}")

    def morva(self, *arguments, env=None):
        command = [str(self.morva_path)] + [str(a) for a in arguments]
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, env=env)
        if result.returncode != 0:
            raise NetworkError(f"{' '.join(command)} ended with code {result.returncode}:\n"
                               f"{result.stderr.decode(errors='replace')}")
        return result.stdout.decode()


class Network:
    # `hudson` maps a node's address to the Hudson board its notices go to;
    # the other nodes file them in a JAM base.
    def __init__(self, build, root=None, hudson=None):
        hudson = hudson or {}
        self.tools = Tools(build)
        self.root = Path(root) if root else Path(tempfile.mkdtemp(prefix="ftn.", dir="/tmp"))
        self.central = Node(self.root, CENTRAL, "Morva Hub", self.tools, hudson.get(CENTRAL, 0))
        self.members = [Node(self.root, address, name, self.tools, hudson.get(address, 0))
                        for address, name in zip(MEMBERS, ("Lake Bank", "Hill Bank"))]
        self.nodes = [self.central] + self.members
        self.central.peers = list(self.members)
        for member in self.members:
            member.peers = [self.central]
        self.last_event_second = 0
        self.events = 0

    def node(self, address):
        return next(n for n in self.nodes if n.address == address)

    def create(self):
        for node, port in zip(self.nodes, free_ports(len(self.nodes))):
            node.port = port
        for node in self.nodes:
            node.create()

    def start(self):
        for node in self.nodes:
            node.start_server()

    def stop(self):
        for node in self.nodes:
            node.stop_server()

    def _own_second(self):
        while int(time.time()) <= self.last_event_second:
            time.sleep(0.02)

    def event(self, node):
        self._own_second()
        node.mail_event()
        self.last_event_second = int(time.time())
        self.events += 1

    def snapshot(self):
        state = []
        for node in self.nodes:
            # Not the central log: every run of the central bank adds a header.
            for path in node.mail_files() + [node.ledger]:
                if path.exists():
                    info = path.stat()
                    state.append((str(path), info.st_size, info.st_mtime_ns))
        return state

    def run_until_quiet(self):
        """Runs mail events round-robin until a whole round moves nothing.
        Returns the number of rounds that moved something."""
        for moving_rounds in range(MAX_ROUNDS):
            before = self.snapshot()
            for node in self.nodes:
                self.event(node)
            if self.snapshot() == before:
                return moving_rounds
        raise NetworkError(f"mail still moving after {MAX_ROUNDS} rounds")

    def lost_mail(self):
        """The log lines of mail that the mailer or the tosser threw away:
        a received file that binkd took for one already in its inbound, a
        netmail that crashmail killed as empty."""
        found = []
        for node in self.nodes:
            for log, mark in (("binkd.log", "already have"), ("crashmail.log", "Killed")):
                path = node.dir / log
                if path.exists():
                    found += [line for line in path.read_text(errors="replace").splitlines()
                              if mark in line]
        return found


# The sample traffic ---------------------------------------------------------

ACCOUNTS = {
    MEMBERS[0]: [("李四", 1000), ("王五", 500)],
    MEMBERS[1]: [("张三", 100)],
    CENTRAL: [("钱七", 50)],
}
SETTLED = dict(payee="张三", payee_bank=MEMBERS[1], remitter="李四", remitter_bank=MEMBERS[0],
               amount=800, serial=1)
NO_ACCOUNT = dict(payee="赵六", payee_bank=MEMBERS[1], remitter="王五", remitter_bank=MEMBERS[0],
                  amount=300, serial=2)
ATTACHED_NAME = "RATES.TXT"
ATTACHED_TEXT = b"Morva exchange rates\r\n1 MORVA = 1 MORVA\r\n"


def issue_draft(tools, node, draft, debit=True):
    arguments = ["draft", node.netmail,
                 "--payee", draft["payee"], "--payee-bank", address_text(draft["payee_bank"]),
                 "--remitter", draft["remitter"],
                 "--remitter-bank", address_text(draft["remitter_bank"]),
                 "--amount", draft["amount"], "--serial", draft["serial"]]
    if debit:
        arguments += ["--debit", node.ledger]
    tools.morva(*arguments)


def issue_sample_traffic(network):
    tools = network.tools
    for node in network.nodes:
        for name, balance in ACCOUNTS[node.address]:
            tools.morva("ledger", "add", node.ledger, name, balance)
    remitters = network.node(MEMBERS[0])
    issue_draft(tools, remitters, SETTLED)
    issue_draft(tools, remitters, NO_ACCOUNT)
    # The same draft once more, as a resend would carry it: same remitter's
    # bank, same serial number, and no second debit.
    issue_draft(tools, remitters, SETTLED, debit=False)
    attached = network.central.files / ATTACHED_NAME
    attached.write_bytes(ATTACHED_TEXT)
    tools.morva("attach", network.central.netmail, "--to", address_text(MEMBERS[0]), attached)


def run_sample_network(build, root=None):
    """Sets the network up, issues the sample traffic and runs it until
    nothing moves. Returns the Network, with its mailers stopped."""
    network = Network(build, root)
    try:
        network.create()
        issue_sample_traffic(network)
        network.start()
        network.run_until_quiet()
    finally:
        network.stop()
    return network


def main(arguments):
    if len(arguments) not in (1, 2):
        print("usage: ftn_network.py BUILD_DIR|--installed [ROOT]", file=sys.stderr)
        return 2
    if arguments[0] == "--installed":
        arguments = [None] + arguments[1:]
    # Stop the mailers also when interrupted.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        network = run_sample_network(*arguments)
    except NetworkError as error:
        print(f"ftn_network: {error}", file=sys.stderr)
        return 1
    print(network.root)
    lost = network.lost_mail()
    if lost:
        print("ftn_network: mail thrown away:\n  " + "\n  ".join(lost), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
