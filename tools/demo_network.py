#!/usr/bin/env python3
"""The demonstration: a three-bank network cleared end to end.

The central bank 6:600/1 and the members 6:7/1005 and 6:120/34 each get a
directory of their own with a configuration, CONFIG.RA, an account file and a
message base (Hudson board 1 at 6:600/1 and 6:120/34, a JAM base at 6:7/1005).
Users of 6:7/1005 issue drafts with `morva draft --debit`, as the bank's
user-side software does, so that between them they reach every outcome: a
draft settled across banks, one for a payee without an account (returned and
refunded), one for a bank that is not registered, an altered one, a
duplicate, one for a user of the central bank, and a file attach from the
central bank. Then the banks run in rounds until no message moves, carried
either by the stand-in mailer (`morva mailer`, the default) or by binkd and
crashmail on 127.0.0.1 (--ftn, see tools/ftn_network.py).

At the end it prints, as tables: each account's balance before and after,
the fees the banks kept, whether the money adds up, the central log, the
central bank's clearing statement and the banks' books reconciled (`morva
statement` and `--check`), and one receipt and one return notice as the user
sees them.

    python3 tools/demo_network.py BUILD_DIR [--ftn | --plan] [--keep]
    python3 tools/demo_network.py --installed [--ftn | --plan] [--keep]

--installed takes veskoran and morva from PATH instead of a build directory.
With --plan (stand-in mailer only), `morva plan` goes over each bank before
each of its runs; the demonstration fails when the plan changed a file or
named other files than the run then changed.

Exit code 0 when the money adds up, the books reconcile and no message is
left anywhere, 1 otherwise. The output is the same on every run but for dates.
"""

import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import ftn_network as net  # noqa: E402

CENTRAL, (LAKE, HILL) = net.CENTRAL, net.MEMBERS
UNREGISTERED = (9, 9)
HUDSON_BOARDS = {CENTRAL: 1, HILL: 1}

ACCOUNTS = {
    LAKE: [("李四", 1000), ("王五", 500), ("孙八", 300)],
    HILL: [("张三", 100)],
    CENTRAL: [("钱七", 50)],
}

# (what it shows, payee, payee's bank, remitter, amount, serial)
DRAFTS = [
    ("settled across banks", "张三", HILL, "李四", 800, 1),
    ("payee without an account", "赵六", HILL, "王五", 300, 2),
    ("bank not registered", "周九", UNREGISTERED, "孙八", 100, 3),
    ("altered on its way", "张三", HILL, "孙八", 60, 4),
    ("for a user of the central bank", "钱七", CENTRAL, "李四", 200, 5),
]
DUPLICATE_OF = 1           # the serial sent a second time, without a second debit
ALTERED_SERIAL = 4
ALTERED_PAYEE = "孙八"      # what the payee field was changed to
ATTACHED_NAME = "RATES.TXT"
ATTACHED_TEXT = b"Morva exchange rates\r\n1 MORVA = 1 MORVA\r\n"


def address_text(address):
    return f"{address[0]}/{address[1]}"


def table(title, header, rows):
    """Prints rows of cells as a table with a title, numbers to the right."""
    cells = [header] + [[str(c) for c in row] for row in rows]
    widths = [max(display_width(row[i]) for row in cells) for i in range(len(header))]

    def line(row):
        out = []
        for i, cell in enumerate(row):
            pad = " " * (widths[i] - display_width(cell))
            out.append(pad + cell if re.fullmatch(r"-?\d+", cell) else cell + pad)
        return "  " + "  ".join(out).rstrip()

    print(f"\n{title}")
    print(line(header))
    print("  " + "  ".join("-" * w for w in widths))
    for row in cells[1:]:
        print(line(row))


def display_width(text):
    # Chinese characters take two columns on a terminal.
    return sum(2 if ord(ch) >= 0x1100 else 1 for ch in text)


class Demo:
    def __init__(self, build, root, over_ftn, plan=False):
        self.over_ftn = over_ftn
        self.plan = plan
        self.network = net.Network(build, root, hudson=HUDSON_BOARDS)
        self.tools = self.network.tools
        self.lake = self.network.node(LAKE)
        self.debits = []  # (remitter's bank, remitter, amount) taken by the user-side software

    def morva(self, *arguments):
        return self.tools.morva(*arguments)

    # Set-up --------------------------------------------------------------

    def create(self):
        self.network.create()
        for node in self.network.nodes:
            for name, balance in ACCOUNTS[node.address]:
                self.morva("ledger", "add", node.ledger, name, balance)
        self.before = self.balances()

    def issue_drafts(self):
        for _, payee, payee_bank, remitter, amount, serial in DRAFTS:
            self.issue(payee, payee_bank, remitter, amount, serial, debit=True)
            if serial == ALTERED_SERIAL:
                self.alter_last_draft()
        # A resend of the first draft: same remitter's bank and serial number.
        _, payee, payee_bank, remitter, amount, serial = DRAFTS[DUPLICATE_OF - 1]
        self.issue(payee, payee_bank, remitter, amount, serial, debit=False)
        # Over binkd and crashmail the file travels with its message into the
        # member's inbound. The stand-in mailer carries messages only, so the
        # file is put where the real one would have left it: the member takes
        # in a full path only from its secfile directory, the inbound.
        files = self.network.central.files if self.over_ftn else self.lake.inbound
        attached = files / ATTACHED_NAME
        attached.write_bytes(ATTACHED_TEXT)
        self.morva("attach", self.network.central.netmail, "--to", address_text(LAKE), attached)

    def issue(self, payee, payee_bank, remitter, amount, serial, debit):
        arguments = ["draft", self.lake.netmail, "--from", self.lake.bank_name, "--payee", payee,
                     "--payee-bank", address_text(payee_bank), "--remitter", remitter,
                     "--remitter-bank", address_text(LAKE), "--amount", amount,
                     "--serial", serial]
        if debit:
            arguments += ["--debit", self.lake.ledger]
            self.debits.append((LAKE, remitter, amount))
        self.last_draft = Path(self.morva(*arguments).strip())

    def alter_last_draft(self):
        """Someone on the way writes another payee of the same length over
        the payee's name in the message; the draft's checksum no longer
        holds. The payee's name appears nowhere else in the message."""
        _, payee, _, _, _, _ = next(d for d in DRAFTS if d[5] == ALTERED_SERIAL)
        message = self.last_draft.read_bytes()
        was, becomes = payee.encode("gb2312"), ALTERED_PAYEE.encode("gb2312")
        if len(was) != len(becomes) or message.count(was) != 1:
            raise net.NetworkError(f"cannot alter the draft in {self.last_draft}")
        self.last_draft.write_bytes(message.replace(was, becomes))

    # Clearing ------------------------------------------------------------

    def run(self):
        if self.over_ftn:
            self.network.start()
            try:
                self.network.run_until_quiet()
            finally:
                self.network.stop()
            return
        mailer = ["mailer"] + [f"{address_text(n.address)}={n.netmail}" for n in self.network.nodes]
        for _ in range(net.MAX_ROUNDS):
            for node in self.network.nodes:
                if self.plan:
                    self.plan_and_clear(node)
                else:
                    node.clear()
            moved = self.morva(*mailer)
            if moved.strip().endswith("moved 0"):
                return
        raise net.NetworkError(f"messages still moving after {net.MAX_ROUNDS} rounds")

    def plan_and_clear(self, node):
        """The dry run first, then the run: the plan leaves every file as it
        was and names exactly the files the run then changes."""
        def files():
            return {p: p.read_bytes() for p in self.network.root.rglob("*") if p.is_file()}
        before = files()
        command = [str(self.tools.morva_path), "plan", str(node.dir)]
        plan = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                              env=dict(os.environ, RA=str(node.ra)))
        if plan.returncode != 0:
            raise net.NetworkError(f"morva plan at {address_text(node.address)} ended with code "
                                   f"{plan.returncode}:\n{plan.stdout.decode(errors='replace')}")
        if files() != before:
            raise net.NetworkError(f"morva plan changed files at {address_text(node.address)}")
        planned = {Path(line.split(": ", 1)[1]) for line in plan.stdout.decode().splitlines()
                   if line.startswith("would be ")}
        node.clear()
        after = files()
        changed = {p for p in set(before) | set(after) if before.get(p) != after.get(p)}
        if planned != changed:
            raise net.NetworkError(f"at {address_text(node.address)} the plan named "
                                   f"{sorted(map(str, planned))}, the run changed "
                                   f"{sorted(map(str, changed))}:\n{plan.stdout.decode()}")

    # Reading the result --------------------------------------------------

    def balances(self):
        found = {}
        for node in self.network.nodes:
            listing = self.morva("ledger", "list", node.ledger)
            for line in listing.splitlines():
                match = re.match(r"\s*(\d+)\s+(ok|BAD)\s+(.+)$", line)
                if match:
                    found[(node.address, match.group(3))] = int(match.group(1))
        return found

    def notices(self, node):
        """Every notice in the node's base: (number, to, kind, amount, fee, net)."""
        if node.hudson_board:
            base = ["notices", "hudson", node.base, "--board", str(node.hudson_board)]
        else:
            base = ["notices", "jam", node.jam]
        found = []
        for line in self.morva(*base).splitlines():
            match = re.match(r"\s*(\d+)\s", line)
            if not match or re.search(r"\bmessages?$", line):
                continue
            number = match.group(1)
            text = self.morva(*base, "--show", number)
            kind = "receipt" if "银行汇票收据" in text else "return"
            amount = row_number(text, "汇款金额")
            fee = row_number(text, "扣除手续费")
            credited = row_number(text, "实收金额" if kind == "receipt" else "实退金额")
            found.append((number, kind, amount, fee, credited, text))
        return found

    def leftover_mail(self):
        left = []
        for node in self.network.nodes:
            found = node.mail_files() if self.over_ftn else node.netmail.iterdir()
            left += sorted(str(p) for p in found)
        return left


def row_number(text, label):
    match = re.search(label + r"\s*│\s*(\d+)", text)
    return int(match.group(1)) if match else 0


def report(demo):
    after = demo.balances()
    rows = []
    for (address, name), before in demo.before.items():
        rows.append([f"6:{address_text(address)}", name, before, after.get((address, name), "?"),
                     after.get((address, name), 0) - before])
    table("Accounts", ["bank", "account", "before", "after", "change"], rows)

    left = sum(amount for _, _, amount in demo.debits)
    reached = refunded = 0
    fee_rows = []
    samples = {}
    for node in demo.network.nodes:
        kept = 0
        for number, kind, amount, fee, credited, text in demo.notices(node):
            kept += fee
            if kind == "receipt":
                reached += credited
            else:
                refunded += credited
            # Show the receipt across banks and an ordinary refund.
            if (kind == "receipt" and node.address == HILL) or (kind == "return" and fee < amount):
                samples.setdefault(kind, (node, text))
        fee_rows.append([f"6:{address_text(node.address)}", node.bank_name, kept])
    fees = sum(row[2] for row in fee_rows)
    table("Fees the banks kept (1% of each settled or refunded draft, all of a voided one)",
          ["bank", "name", "fees"], fee_rows)

    change = sum(after.get(key, 0) - value for key, value in demo.before.items())
    adds_up = left == reached + refunded + fees and change == -fees
    table("Does the money add up?", ["", "amount"], [
        ["left the remitters", left],
        ["reached payees", reached],
        ["refunded to remitters", refunded],
        ["kept as fees", fees],
        ["payees + refunds + fees", reached + refunded + fees],
        ["all balances together changed by", change],
    ])
    print(f"  {'yes' if adds_up else 'NO'}: what left the remitters "
          f"{'equals' if adds_up else 'does not equal'} what reached payees, refunds and fees")

    print("\nThe central log (VESKORAN.LOG of 6:600/1)")
    for line in demo.morva("log", demo.network.central.dir / "VESKORAN.LOG").splitlines():
        print("  " + line)

    print("\nThe central bank's clearing statement (morva statement)")
    for line in demo.morva("statement", demo.network.central.dir).splitlines():
        print("  " + line)
    # Exit code 1, and so a failed demonstration, on any mismatch.
    print("\nThe banks' books reconciled (morva statement --check)")
    reconciled = demo.morva("statement", "--check", *[node.dir for node in demo.network.nodes])
    for line in reconciled.splitlines():
        print("  " + line)
    # Worked back from the files alone, the balances before the drafts are
    # the ones the demonstration set up.
    worked_back = next((int(line.split()[-1]) for line in reconciled.splitlines()
                        if line.startswith("balances before the drafts")), None)
    if worked_back != sum(demo.before.values()):
        print(f"  NO: the balances worked back ({worked_back}) are not those set up ({sum(demo.before.values())})")
        adds_up = False

    taken_in = demo.lake.bank / ATTACHED_NAME
    print(f"\nFile attach from the central bank: {ATTACHED_NAME} "
          f"{'taken into' if taken_in.exists() else 'MISSING from'} the bank directory of 6:7/1005")

    for kind, title in (("receipt", "A receipt"), ("return", "A return notice")):
        if kind in samples:
            node, text = samples[kind]
            print(f"\n{title}, as the user of 6:{address_text(node.address)} sees it")
            for line in text.splitlines():
                print("  " + line)

    left_mail = demo.leftover_mail()
    if left_mail:
        print("\nMessages left over:\n  " + "\n  ".join(left_mail))
    return adds_up and not left_mail and taken_in.exists()


def main(arguments):
    options = [a for a in arguments if a.startswith("--")]
    positional = [a for a in arguments if not a.startswith("--")]
    installed = "--installed" in options
    if (len(positional) != (0 if installed else 1)
            or set(options) - {"--ftn", "--keep", "--installed", "--plan"}
            or {"--ftn", "--plan"} <= set(options)):
        print("usage: demo_network.py BUILD_DIR|--installed [--ftn | --plan] [--keep]", file=sys.stderr)
        return 2
    root = Path(tempfile.mkdtemp(prefix="demo.", dir="/tmp"))
    try:
        demo = Demo(None if installed else positional[0], root, "--ftn" in options, "--plan" in options)
        print(f"Using {demo.tools.veskoran} and {demo.tools.morva_path}.")
    except net.NetworkError as error:
        print(f"demo: {error}", file=sys.stderr)
        subprocess.run(["rm", "-rf", str(root)], check=False)
        return 1
    try:
        demo.create()
        demo.issue_drafts()
        table("Drafts issued at 6:7/1005 (debited from the remitters' accounts)", ["draft", "remitter", "payee", "payee's bank", "amount", "serial"],
              [[what, remitter, payee, f"6:{address_text(bank)}", amount, serial]
               for what, payee, bank, remitter, amount, serial in DRAFTS] +
              [["the first one again", DRAFTS[0][3], DRAFTS[0][1], f"6:{address_text(HILL)}",
                DRAFTS[0][4], DRAFTS[0][5]]])
        print(f"\nThe central bank attaches {ATTACHED_NAME} for 6:7/1005.")
        print("Clearing over " + ("binkd and crashmail on 127.0.0.1" if demo.over_ftn
                                  else "the stand-in mailer") + " ...")
        demo.run()
        ok = report(demo)
    except (net.NetworkError, subprocess.CalledProcessError) as error:
        print(f"demo: {error}", file=sys.stderr)
        ok = False
    if "--keep" in options:
        print(f"\n(the banks' directories are in {root})", file=sys.stderr)
    else:
        subprocess.run(["rm", "-rf", str(root)], check=False)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
