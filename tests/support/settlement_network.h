// The exactly-once scenario: the central bank 6:600/1 (Hudson board 1) and
// the members 6:7/1005 (a JAM base) and 6:120/34 (Hudson board 1), with
// drafts that reach every outcome in both roles, a stand-in mailer that
// records what leaves each bank, and the checks of the end state that must
// hold however often a run was killed, the power cut or the disk failed.
//
// The drafts (each remitter's account already debited, as the user-side
// software does before it sends a draft):
//   1  7/1005 -> 120/34  Zhang San <- Li Si   800  settled at a member (Hudson receipt)
//   2  7/1005 -> 120/34  Zhao Liu  <- Wang Wu 300  no account: kind R, refunded at 7/1005 (JAM)
//   3  7/1005 -> 9/9     Zhou Jiu  <- Sun Ba  100  bank not registered: kind N, refunded
//   4  7/1005 -> 120/34  Zhang San <- Ma Liu   60  altered before the central bank: kind C
//   5  7/1005 -> 600/1   Qian Qi   <- Li Si   200  for a user of the central bank
//   6  a second copy of draft 1                    duplicate at the central bank
//   7  120/34 -> 7/1005  Li Si     <- Chen Qi 400  settled at the JAM bank
//   8  120/34 -> 7/1005  Nobody    <- Chen Qi 500  no account: refunded at 120/34 (Hudson)
//   9  7/1005 -> 600/1   Nobody    <- He Jiu  150  no account at the central bank: refunded
//  10  7/1005 -> 120/34  Zhang San <- Gao Shi  90  altered after the central bank: the member
//                                                  returns it as kind C
//  11  a file attach from the central bank to 7/1005
//  12  7/1005 -> 120/34  Zhang San <- Wang Wu   50  settled at a member in the same run as
//                                                  draft 1: two credits to one account in a batch
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/bank_node.h"
#include "support/test_platform.h"

namespace veskoran::testing {

class SettlementNetwork {
 public:
  // `withPrograms`: copy the built program into each bank (black-box runs).
  explicit SettlementNetwork(bool withPrograms);

  TempDir root;
  BankNode central, memberA, memberB;
  std::vector<BankNode*> nodes{&central, &memberA, &memberB};

  // Moves every message (N.MSG, any case) addressed to another bank into
  // that bank's netmail directory, as a mailer does, and records it. Returns
  // how many moved.
  int carryMail();

  // One line for every property of the end state that does not hold; empty
  // when every draft had exactly one outcome.
  std::vector<std::string> checkExactlyOnce() const;

  // The path without the test's temporary root.
  std::string shortPath(const std::string& path) const;
  static std::string bankName(const BankNode& node);

  // The file the central bank attaches, and where it lies before and after.
  std::string attachedSource() const { return memberA.directory() + "/inbound/RATES.TXT"; }
  std::string attachedTarget() const { return memberA.bankDir() + "RATES.TXT"; }

 private:
  // What left a bank, by sender, addressee and the message's draft line (or
  // subject): each must leave once.
  std::map<std::string, int> carried_;
  int serial_ = 0;
};

// Runs the scenario: every bank once per round (central, 7/1005, 120/34),
// then the mailer, until no message moves (at most `rounds` rounds). `run`
// runs one bank and gives its exit code; `afterRun` (optional) is told of
// each run and returns false to stop the rounds at once. Returns the number
// of rounds run.
int clearNetwork(SettlementNetwork& network, const std::function<int(BankNode&)>& run,
                 const std::function<bool(BankNode&, int exitCode)>& afterRun = {},
                 int rounds = 10);

}  // namespace veskoran::testing
