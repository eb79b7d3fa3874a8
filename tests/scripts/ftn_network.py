#!/usr/bin/env python3
"""Clearing across a real FidoNet network: three banks on 127.0.0.1, each
beside its own binkd and crashmail, run by tools/ftn_network.py with its
sample traffic. Then checks what every bank holds, reading the account files,
the central log and the JAM bases directly.

    ftn_network.py BUILD_DIR      the programs of BUILD_DIR, the examples of the tree
    ftn_network.py --installed    the programs and examples installed from the package
"""

import re
import shutil
import signal
import struct
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
import ftn_network as net  # noqa: E402

CR_LF = b"\r\n"


def gb(text):
    return text.encode("gb2312")


def read_ledger(path):
    """The accounts of an account file: {name: balance}, the header total,
    and the names whose check byte does not hold."""
    data = path.read_bytes()
    total = struct.unpack_from("<I", data, 2)[0]
    accounts, broken = {}, []
    for offset in range(13, len(data) - 49, 50):
        record = data[offset:offset + 50]
        name = record[1:1 + record[0]].decode("gb2312")
        accounts[name] = struct.unpack_from("<I", record, 40)[0]
        if (sum(record[0:record[0] + 1]) + sum(record[36:48])) & 0xFF != record[48]:
            broken.append(name)
    return accounts, total, broken


def read_jam(prefix):
    """The messages of a JAM base in header order: (receiver, sender,
    subject, text), plus whatever does not hold together."""
    # morva init makes the base under lower-case names, as the readers want.
    headers = Path(str(prefix) + ".jhr").read_bytes()
    texts = Path(str(prefix) + ".jdt").read_bytes()
    index = Path(str(prefix) + ".jdx").read_bytes()
    messages, faults = [], []
    offsets = []
    position = 1024
    while position < len(headers):
        if headers[position:position + 4] != b"JAM\0":
            faults.append(f"no message header at {position}")
            break
        offsets.append(position)
        subfield_length, = struct.unpack_from("<I", headers, position + 8)
        text_offset, text_length = struct.unpack_from("<II", headers, position + 60)
        fields = {}
        at = position + 76
        while at < position + 76 + subfield_length:
            low_id, _, length = struct.unpack_from("<HHI", headers, at)
            fields[low_id] = headers[at + 8:at + 8 + length]
            at += 8 + length
        messages.append((fields.get(3), fields.get(2), fields.get(6),
                         texts[text_offset:text_offset + text_length]))
        position = at
    if headers and struct.unpack_from("<I", headers, 12)[0] != len(messages):
        faults.append("ActiveMsgs differs from the number of message headers")
    indexed = [struct.unpack_from("<I", index, i + 4)[0] for i in range(0, len(index), 8)]
    if indexed != offsets:
        faults.append(f"index offsets {indexed}, headers at {offsets}")
    return messages, faults


def notice_cell(text, label):
    """The value in the row of a notice table whose label cell holds `label`:
    from the value's start (line byte 18) to the right frame, without the
    blanks after it."""
    for line in text.split(CR_LF):
        if gb(label) in line[2:14]:
            return line[18:61].rstrip(b" ")
    return None


def notice_row(text, label):
    """The number in the row of a notice table whose label cell holds `label`."""
    number = re.match(rb"\d+", notice_cell(text, label) or b"")
    return int(number.group()) if number else None


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, holds, what):
        if not holds:
            self.failures.append(what)


def check_nothing_left(checks, network):
    for node in network.nodes:
        left = node.mail_files()
        checks.expect(not left, f"mail left at {net.full_address(node.address)}: "
                                f"{[str(p) for p in left]}")
    lost = network.lost_mail()
    checks.expect(not lost, "mail thrown away:\n  " + "\n  ".join(lost))


def check_money(checks, network, before):
    settled, refunded = net.SETTLED, net.NO_ACCOUNT
    expected = {
        net.MEMBERS[0]: {"李四": 1000 - settled["amount"],
                         "王五": 500 - refunded["amount"] + refunded["amount"] * 99 // 100},
        net.MEMBERS[1]: {"张三": 100 + settled["amount"] * 99 // 100},
        net.CENTRAL: {"钱七": 50},
    }
    credited = {net.MEMBERS[0]: refunded["amount"] * 99 // 100,
                net.MEMBERS[1]: settled["amount"] * 99 // 100, net.CENTRAL: 0}
    balances_before = balances_after = 0
    for node in network.nodes:
        accounts, total, broken = read_ledger(node.ledger)
        where = net.full_address(node.address)
        checks.expect(accounts == expected[node.address],
                      f"accounts at {where}: {accounts}, expected {expected[node.address]}")
        checks.expect(not broken, f"check byte broken at {where}: {broken}")
        checks.expect(total == before[node.address][1] + credited[node.address],
                      f"header total at {where}: {total}, was {before[node.address][1]}, "
                      f"credited {credited[node.address]}")
        balances_after += sum(accounts.values())
        balances_before += sum(before[node.address][0].values())
    issued = settled["amount"] + refunded["amount"]
    reached = settled["amount"] * 99 // 100 + refunded["amount"] * 99 // 100
    fees = issued - reached
    initial = sum(balance for accounts in net.ACCOUNTS.values() for _, balance in accounts)
    # The remitters' software debited the drafts before the run.
    checks.expect(balances_before == initial - issued,
                  f"balances before the run add up to {balances_before}, "
                  f"expected {initial - issued}")
    checks.expect(balances_after == initial - fees,
                  f"balances add up to {balances_after}; {initial} less fees of {fees} "
                  f"is {initial - fees}")


def log_line(label, draft, exchanged=False):
    payee_bank, remitter_bank = draft["payee_bank"], draft["remitter_bank"]
    if exchanged:
        payee_bank, remitter_bank = remitter_bank, payee_bank
    return (gb(label) + gb(draft["payee"]) + b"(6:%d/%d)<-" % payee_bank +
            gb(draft["remitter"]) + b"(6:%d/%d) %d" % (remitter_bank + (draft["amount"],)) +
            gb("镑"))


def check_central_log(checks, network):
    log = network.central.dir / "VESKORAN.LOG"
    checks.expect(log.exists(), f"the central bank keeps no log: {log}")
    text = log.read_bytes() if log.exists() else b""
    lines = [line for line in text.split(CR_LF) if line and not line.startswith(b"--- ")]
    expected = [
        log_line("转  款:", net.SETTLED),
        log_line("重复删:", net.SETTLED),
        log_line("转  款:", net.NO_ACCOUNT),
        # Back from the payee's bank, whose return exchanged the bank groups.
        log_line("转  款:", net.NO_ACCOUNT, exchanged=True),
    ]
    checks.expect(sorted(lines) == sorted(expected),
                  "central log lines:\n  " + "\n  ".join(l.decode("gb2312", "replace") for l in lines) +
                  "\nexpected:\n  " + "\n  ".join(l.decode("gb2312") for l in expected))
    for member in network.members:
        checks.expect(not (member.dir / "VESKORAN.LOG").exists(),
                      f"a member bank keeps a log: {member.dir}/VESKORAN.LOG")


def check_notices(checks, network):
    subject = gb("银行汇票通知单")
    bases = {node.address: read_jam(node.jam) for node in network.nodes}
    for address, (_, faults) in bases.items():
        checks.expect(not faults, f"JAM base of {net.full_address(address)}: {faults}")
    checks.expect(not bases[net.CENTRAL][0],
                  f"notices at the central bank: {len(bases[net.CENTRAL][0])}")

    settled, payees = net.SETTLED, network.node(net.MEMBERS[1])
    receipts = bases[payees.address][0]
    checks.expect(len(receipts) == 1, f"notices at {net.MEMBERS[1]}: {len(receipts)}, expected 1")
    if receipts:
        to, sender, about, text = receipts[0]
        checks.expect(to == gb(settled["payee"]) and sender == payees.bank_name.encode() and
                      about == subject, f"receipt header: to {to}, from {sender}, subject {about}")
        checks.expect(gb("银行汇票收据") in text, "the receipt is not a receipt")
        # The from-name of the tossed message (the remitter, as the user-side
        # software wrote it) up to its NUL: crashmail leaves other bytes after it.
        bank_row = notice_cell(text, "汇款银行")
        expected_row = gb(settled["remitter"]) + b" 6:%d/%d" % settled["remitter_bank"]
        checks.expect(bank_row == expected_row,
                      f"receipt bank row {bank_row!r}, expected {expected_row!r}")
        rows = [notice_row(text, label) for label in ("汇款金额", "扣除手续费", "实收金额")]
        net_sum = settled["amount"] * 99 // 100
        checks.expect(rows == [settled["amount"], settled["amount"] - net_sum, net_sum],
                      f"receipt amount, fee and net: {rows}")

    refunded, remitters = net.NO_ACCOUNT, network.node(net.MEMBERS[0])
    returns = bases[remitters.address][0]
    checks.expect(len(returns) == 1, f"notices at {net.MEMBERS[0]}: {len(returns)}, expected 1")
    if returns:
        to, sender, about, text = returns[0]
        checks.expect(to == gb(refunded["remitter"]) and sender == remitters.bank_name.encode() and
                      about == subject, f"return notice header: to {to}, from {sender}, subject {about}")
        checks.expect(gb("银行汇票退回") in text and gb("对方银行查无此收款人或没有开户") in text,
                      "the return notice does not give the payee without an account as its reason")
        # The bank that returned the draft names itself in the from-name,
        # which reaches the remitter's bank through two tossers.
        bank_row = notice_cell(text, "退款银行")
        checks.expect(bank_row == payees.bank_name.encode(),
                      f"return notice bank row {bank_row!r}, expected {payees.bank_name!r}")
        payee_row = notice_cell(text, "收 款 人")
        expected_row = gb(refunded["payee"]) + b" 6:%d/%d" % refunded["payee_bank"]
        checks.expect(payee_row == expected_row,
                      f"return notice payee row {payee_row!r}, expected {expected_row!r}")
        rows = [notice_row(text, label) for label in ("汇款金额", "扣除手续费", "实退金额")]
        refund = refunded["amount"] * 99 // 100
        checks.expect(rows == [refunded["amount"], refunded["amount"] - refund, refund],
                      f"return notice amount, fee and refund: {rows}")


def check_attached_file(checks, network):
    member = network.node(net.MEMBERS[0])
    taken_in = member.bank / net.ATTACHED_NAME
    checks.expect(taken_in.exists() and taken_in.read_bytes() == net.ATTACHED_TEXT,
                  f"the attached file is not in the bank directory {member.bank}")
    other = network.node(net.MEMBERS[1])
    checks.expect(not (other.bank / net.ATTACHED_NAME).exists(),
                  "the attached file reached the other member too")


STRANGER = (999, 1)


def write_forged_draft(network, directory, member):
    """A draft for 李四 at `member`, as the central bank would send it:
    origin 6:600/1, addressed to the member in the header and in the INTL
    line (what crashmail routes by), with a checksum that holds."""
    message = Path(network.tools.morva(
        "draft", directory, "--payee", "李四", "--payee-bank", net.address_text(member.address),
        "--remitter", "钱七", "--remitter-bank", net.address_text(net.CENTRAL),
        "--amount", 500, "--serial", 99, "--origin", net.address_text(net.CENTRAL)).strip())
    data = bytearray(message.read_bytes())
    struct.pack_into("<H", data, 166, member.address[1])  # destination node
    struct.pack_into("<H", data, 174, member.address[0])  # destination net
    central = f"\x01INTL {net.full_address(net.CENTRAL)} ".encode()
    data = data.replace(central, f"\x01INTL {net.full_address(member.address)} ".encode(), 1)
    message.write_bytes(bytes(data))


def forge_through_central(network, forger, member):
    """A member, with its link's password, sends another member a draft
    forged as the central bank's; it travels through the central bank's
    tosser as netmail between links does."""
    write_forged_draft(network, forger.netmail, member)
    forger.crashmail("SCAN")
    forger.poll()
    network.event(network.central)
    network.event(member)


def forge_draft(network, member, address, root):
    """A system without a password for any link sends the member a draft
    forged as the central bank's, as anyone who can reach its binkd could:
    the draft's checksum is computed like any other, and the message claims
    6:600/1 as its origin. The system presents `address` to the member's
    binkd and lives under `root`."""
    stranger = net.Node(root, address, "Stranger", network.tools)
    stranger.peers = [member]
    stranger.port = net.free_ports(1)[0]
    stranger.link_password = lambda peer: "-"  # binkd: no password for the session
    stranger.create()
    prefs = stranger.dir / "crashmail.prefs"
    prefs.write_text(prefs.read_text().replace(f'"{net.full_address(net.CENTRAL)}.0"',
                                               f'"{net.full_address(member.address)}.0"'))
    write_forged_draft(network, stranger.netmail, member)
    stranger.crashmail("SCAN")
    try:
        stranger.poll()
    except net.NetworkError:
        pass  # refused by the member's binkd; what arrived is checked below
    member.crashmail("TOSS")
    member.clear()


def check_forged_draft(checks, member, before, delivered):
    """The forged draft arrived in the non-secure inbound (`delivered`), or
    nowhere, and stays there: crashmail tosses only the secure inbound, so
    the bank never sees it."""
    arrived = sorted(p.name for p in member.nonsecure.iterdir())
    checks.expect(any(name.endswith(".pkt") for name in arrived) == delivered,
                  f"packets in {member.nonsecure}: {arrived}")
    secure = sorted(p.name for p in member.inbound.iterdir())
    checks.expect(not secure, f"a forged packet in the secure inbound: {secure}")
    left = sorted(p.name for p in member.netmail.iterdir())
    checks.expect(not left, f"the forged draft was tossed into the netmail area: {left}")
    checks.expect(read_ledger(member.ledger) == before,
                  "the forged draft moved money at " + net.full_address(member.address))


def main(build):
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    root = Path(tempfile.mkdtemp(prefix="ftn.", dir="/tmp"))
    network = net.Network(None if build == "--installed" else build, root)
    checks = Checks()
    try:
        network.create()
        net.issue_sample_traffic(network)
        before = {node.address: read_ledger(node.ledger) for node in network.nodes}
        network.start()
        rounds = network.run_until_quiet()
        print(f"{network.events} mail events, {rounds} rounds that moved mail")
        check_nothing_left(checks, network)
        check_money(checks, network, before)
        check_central_log(checks, network)
        check_notices(checks, network)
        check_attached_file(checks, network)
        member = network.node(net.MEMBERS[0])
        settled = read_ledger(member.ledger)
        # Presenting the central bank's address without its password gets no
        # session ("incorrect password" in the member's binkd log).
        impostor = root / "impostor"
        impostor.mkdir()
        forge_draft(network, member, net.CENTRAL, impostor)
        check_forged_draft(checks, member, settled, delivered=False)
        # Presenting an address the member has no link with gets a session
        # whose files go to the non-secure inbound.
        forge_draft(network, member, STRANGER, root)
        check_forged_draft(checks, member, settled, delivered=True)
        # A link forging the central bank's draft for another member: the
        # central bank's crashmail puts it into its BAD area instead of
        # routing it on.
        forge_through_central(network, network.node(net.MEMBERS[1]), member)
        checks.expect(read_ledger(member.ledger) == settled,
                      "a draft forged by a member through the central bank moved money")
        bad = sorted(p.name for p in network.central.bad.iterdir())
        checks.expect(bad, "the forged draft is not in the central bank's BAD area")
    except net.NetworkError as error:
        checks.failures.append(str(error))
    finally:
        network.stop()
    if checks.failures:
        print("FAILED:\n- " + "\n- ".join(checks.failures))
        print(f"the network is left in {root}")
        return 1
    shutil.rmtree(root)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: ftn_network.py BUILD_DIR|--installed")
    sys.exit(main(sys.argv[1]))
