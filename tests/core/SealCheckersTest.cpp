// Helper threads share the seal checks of a long list with the caller: the
// answer is the one a single thread would give, whichever item fails, and
// the seals that held are entered in the record.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/SealCheckers.h"
#include "core/SealRecord.h"
#include "core/Transaction.h"
#include "tests/core/ChainHarness.h"

namespace {

using harness::keyNumber;
using harness::transactionOf;

// A copy of the transaction whose signature is changed in one byte.
std::shared_ptr<dev::core::Transaction> forged(const dev::core::Transaction& tx) {
  TransactionProto proto = *tx.toProto(true);
  std::string signature = proto.signature();
  signature[10] = static_cast<char>(signature[10] ^ 1);
  proto.set_signature(signature);
  return std::make_shared<dev::core::Transaction>(proto);
}

TEST(SealCheckers, AListHoldsOnlyWhenEachSealDoesWhoeverChecksIt) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  const auto sender = keyNumber(9), verifier = keyNumber(1);
  for (const std::size_t helpers : {0u, 3u}) {
    // One set of helpers for every list in turn.
    dev::core::SealCheckers checkers(helpers);
    uint64_t made = 0;
    for (const std::size_t size : {std::size_t{8}, std::size_t{600}}) {
      for (const std::size_t broken : {kNone, std::size_t{0}, size / 2, size - 1}) {
        SCOPED_TRACE(::testing::Message() << helpers << " helpers, " << size << " items, broken "
                                          << (broken == kNone ? -1 : static_cast<long>(broken)));
        std::vector<std::shared_ptr<dev::core::Transaction>> owned;
        std::vector<const dev::core::BlockbodyMeta*> items;
        for (std::size_t i = 0; i < size; ++i) {
          auto tx = transactionOf(sender, ++made);
          owned.push_back(i == broken ? forged(*tx) : tx);
          items.push_back(owned.back().get());
        }
        dev::core::SealRecord record;
        EXPECT_EQ(checkers.allHold(items, record, verifier.get()), broken == kNone);
        if (broken == kNone) {
          EXPECT_EQ(record.size(), size) << "each seal entered once";
        }
      }
    }
  }
}

}  // namespace
