#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/fiber/all.hpp>
#include <gtest/gtest.h>

#include "utils/Channel.h"

namespace {

using dev::utils::Channel;
using dev::utils::ChannelWaits;
using Status = boost::fibers::channel_op_status;

std::string kindName(ChannelWaits waits) {
  return waits == ChannelWaits::ThreadsOnly ? "ThreadsOnly" : "Fibers";
}

// The cases between plain threads hold alike for both kinds of waiters.
class ChannelOfEachKind : public ::testing::TestWithParam<ChannelWaits> {};

INSTANTIATE_TEST_SUITE_P(Kinds, ChannelOfEachKind,
                         ::testing::Values(ChannelWaits::Fibers, ChannelWaits::ThreadsOnly),
                         [](const ::testing::TestParamInfo<ChannelWaits>& info) {
                           return kindName(info.param);
                         });

TEST_P(ChannelOfEachKind, PushReturnsOnlyAfterAConsumerTookTheValue) {
  Channel<std::string> channel(GetParam());
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    EXPECT_EQ(channel.push("block"), Status::success);
    pushed = true;
  });
  // However long the consumer waits, the push does not complete before it pops.
  while (channel.observe().pushes == 0) std::this_thread::yield();
  for (int i = 0; i < 50; ++i) std::this_thread::yield();
  EXPECT_FALSE(pushed.load());
  std::string value;
  EXPECT_EQ(channel.pop(value), Status::success);
  EXPECT_EQ(value, "block");
  producer.join();
  EXPECT_TRUE(pushed.load());
}

// The fault this channel exists for: a close while a push is pending must
// never leave the pushed value behind for a later pop.
TEST_P(ChannelOfEachKind, CloseWithAPendingPushWithdrawsTheValue) {
  // Each round closes while the push is pending or just about to start; in
  // both orders the push reports closed and no pop ever sees the value.
  for (int round = 0; round < 200; ++round) {
    Channel<std::shared_ptr<std::string>> channel(GetParam());
    std::atomic<bool> pushing{false};
    std::thread producer([&] {
      pushing = true;
      EXPECT_EQ(channel.push(std::make_shared<std::string>("late")), Status::closed);
    });
    while (!pushing.load()) std::this_thread::yield();
    for (int i = 0; i < round % 7; ++i) std::this_thread::yield();
    channel.close();
    producer.join();
    std::shared_ptr<std::string> out;
    EXPECT_EQ(channel.pop(out), Status::closed);
    EXPECT_EQ(out, nullptr);
  }
}

// A push told to give up returns closed while the channel stays open, both
// when it waits for the slot and when its value waits in it; the value is
// never taken and the channel goes on serving.
TEST_P(ChannelOfEachKind, AbandonedPushWithdrawsItsValueAndTheChannelGoesOn) {
  Channel<std::string> channel(GetParam());
  std::atomic<bool> giveUp{false};
  const auto abandon = [&giveUp] { return giveUp.load(); };
  std::thread first([&] { EXPECT_EQ(channel.push("first", abandon), Status::closed); });
  std::thread second([&] { EXPECT_EQ(channel.push("second", abandon), Status::closed); });
  while (channel.observe().pushes < 2) std::this_thread::yield();  // both wait now
  giveUp = true;
  first.join();
  second.join();
  std::thread third([&] { EXPECT_EQ(channel.push("third"), Status::success); });
  std::string value;
  EXPECT_EQ(channel.pop(value), Status::success);
  EXPECT_EQ(value, "third");
  third.join();
}

// The hand-over rules hold alike for a channel that never spins, one that
// spins briefly and one whose spin would outlast the test: a wait that
// polls must still end at once when the other side or close() settles it;
// each for both kinds of waiters.
using SpinAndKind = std::tuple<std::chrono::microseconds, ChannelWaits>;
class SpinningChannel : public ::testing::TestWithParam<SpinAndKind> {
 protected:
  ChannelWaits kind() const { return std::get<1>(GetParam()); }
  std::chrono::microseconds spinLimit() const { return std::get<0>(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(
    SpinLimits, SpinningChannel,
    ::testing::Combine(::testing::Values(std::chrono::microseconds(0),
                                         std::chrono::microseconds(50),
                                         std::chrono::microseconds(std::chrono::seconds(30))),
                       ::testing::Values(ChannelWaits::Fibers, ChannelWaits::ThreadsOnly)),
    [](const ::testing::TestParamInfo<SpinAndKind>& info) {
      return "spin" + std::to_string(std::get<0>(info.param).count()) + "us" +
             kindName(std::get<1>(info.param));
    });

// Back-to-back hand-overs, so that both sides of a spinning channel poll
// from now on.
void warmUp(Channel<int>& channel) {
  std::thread producer([&] {
    for (int i = 0; i < 16; ++i) EXPECT_EQ(channel.push(i), Status::success);
  });
  int value = 0;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(channel.pop(value), Status::success);
  producer.join();
}

TEST_P(SpinningChannel, CloseWakesWaitingConsumersAndLaterCallsReturnAtOnce) {
  Channel<int> channel(kind(), spinLimit());
  warmUp(channel);
  std::vector<std::thread> consumers;
  std::atomic<int> closedPops{0};
  for (int i = 0; i < 4; ++i) {
    consumers.emplace_back([&] {
      int value = 0;
      if (channel.pop(value) == Status::closed) ++closedPops;
    });
  }
  while (channel.observe().pops < 4) std::this_thread::yield();  // all now wait (or poll) in pop
  const auto closedAt = std::chrono::steady_clock::now();
  channel.close();
  for (auto& consumer : consumers) consumer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - closedAt, std::chrono::seconds(5));
  EXPECT_EQ(closedPops.load(), 4);
  EXPECT_EQ(channel.push(1), Status::closed);
  EXPECT_TRUE(channel.is_closed());
}

TEST_P(SpinningChannel, EveryValueOfManyProducersIsTakenExactlyOnce) {
  Channel<int> channel(kind(), spinLimit());
  constexpr int producers = 4;
  constexpr int perProducer = 500;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < perProducer; ++i)
        EXPECT_EQ(channel.push(p * perProducer + i), Status::success);
    });
  }
  std::multiset<int> seen;
  std::mutex seenMutex;
  std::vector<std::thread> consumers;
  for (int c = 0; c < 3; ++c) {
    consumers.emplace_back([&] {
      int value = 0;
      while (channel.pop(value) == Status::success) {
        std::lock_guard<std::mutex> lock(seenMutex);
        seen.insert(value);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Every push returned success, so every value was taken; now end the consumers.
  channel.close();
  for (auto& consumer : consumers) consumer.join();
  // No wait ran out its spin: each was settled by a hand-over or the close.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ASSERT_EQ(seen.size(), static_cast<size_t>(producers * perProducer));
  for (int v = 0; v < producers * perProducer; ++v) EXPECT_EQ(seen.count(v), 1u) << v;
}

// A push that polls returns as soon as its value is taken, and a bounded
// one that nobody serves still times out and withdraws its value.
TEST_P(SpinningChannel, PollingPushEndsWhenTakenOrWithdrawn) {
  Channel<int> channel(kind(), spinLimit());
  warmUp(channel);
  const auto start = std::chrono::steady_clock::now();
  std::thread producer([&] { EXPECT_EQ(channel.push(5), Status::success); });
  while (channel.observe().pushes == 0) std::this_thread::yield();  // it now waits (or polls)
  int value = 0;
  EXPECT_EQ(channel.pop(value), Status::success);
  producer.join();
  EXPECT_EQ(value, 5);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const auto pushedAt = std::chrono::steady_clock::now();
  EXPECT_EQ(channel.push_for(6, std::chrono::milliseconds(20)), Status::timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - pushedAt, std::chrono::seconds(5));
  EXPECT_EQ(channel.try_pop(value), Status::empty);
  channel.close();
}

// Once hand-overs slow down, a spinning channel's consumer sleeps instead of
// polling through every gap, and it polls again once they come fast. In a
// slow hand-over the push comes a spin limit after the pop began to wait
// (however loaded the machine, that wait is long); in a fast one it comes as
// soon as the pop waits, so most of those waits are short.
TEST_P(ChannelOfEachKind, SpinningStopsWhenTheTrafficSlowsDown) {
  constexpr std::chrono::microseconds spinLimit{2000};
  Channel<int> channel(GetParam(), spinLimit);
  std::atomic<bool> slow{false};
  std::thread producer([&] {
    for (int i = 0;; ++i) {
      while (channel.observe().pops == 0) {
        if (channel.is_closed()) return;
        std::this_thread::yield();
      }
      if (slow.load()) std::this_thread::sleep_for(spinLimit);  // the gap of slow traffic
      if (channel.push(i) == Status::closed) return;
    }
  });
  // Hands values over until the consumer's pops poll (or not), as asked.
  const auto popUntil = [&](bool polling) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int value = 0;
    while (channel.observe().popsPoll != polling && std::chrono::steady_clock::now() < deadline)
      EXPECT_EQ(channel.pop(value), Status::success);
    return channel.observe().popsPoll == polling;
  };
  EXPECT_TRUE(popUntil(true)) << "fast traffic";
  slow = true;
  EXPECT_TRUE(popUntil(false)) << "slow traffic";
  slow = false;
  EXPECT_TRUE(popUntil(true)) << "fast traffic again";
  channel.close();
  producer.join();
}

// Fibers of one thread waiting in the channel let each other run.
TEST(Channel, FibersOfOneThreadHandOverThroughIt) {
  Channel<int> channel;
  int sum = 0;
  boost::fibers::fiber consumer([&] {
    int value = 0;
    while (channel.pop(value) == Status::success) sum += value;
  });
  boost::fibers::fiber producer([&] {
    for (int i = 1; i <= 10; ++i) channel.push(i);
    channel.close();
  });
  producer.join();
  consumer.join();
  EXPECT_EQ(sum, 55);
}

// A wait in a channel of the fiber kind lets the other fibers of the
// waiting thread run; one in a thread-only channel never enters the fiber
// scheduler, so they do not run until the thread itself gives way.
TEST(Channel, OnlyTheFiberKindRunsOtherFibersOfTheThreadWhileWaiting) {
  for (const ChannelWaits kind : {ChannelWaits::Fibers, ChannelWaits::ThreadsOnly}) {
    SCOPED_TRACE(kindName(kind));
    bool fiberRan = false;
    boost::fibers::fiber other(boost::fibers::launch::post, [&] { fiberRan = true; });
    Channel<int> channel(kind);
    EXPECT_EQ(channel.push_for(1, std::chrono::milliseconds(10)), Status::timeout);
    EXPECT_EQ(fiberRan, kind == ChannelWaits::Fibers);
    other.join();
    EXPECT_TRUE(fiberRan);
  }
}

// A push that finds a consumer waiting hands the value over and returns
// without waiting for that consumer to run: one wake-up per hand-over. The
// value stays the consumer's even when the channel closes before it runs.
TEST(Channel, PushToAWaitingPopHandsOverWithoutWaiting) {
  Channel<int> channel;
  bool consumerRan = false;
  int received = 0;
  Status consumerStatus = Status::closed;
  boost::fibers::fiber consumer([&] {
    consumerStatus = channel.pop(received);
    consumerRan = true;
  });
  boost::this_fiber::yield();  // the consumer now waits in pop
  ASSERT_FALSE(consumerRan);
  EXPECT_EQ(channel.push(7), Status::success);
  EXPECT_FALSE(consumerRan);  // the push did not wait for the consumer
  channel.close();
  consumer.join();
  EXPECT_EQ(consumerStatus, Status::success);
  EXPECT_EQ(received, 7);
}

// A bounded push withdraws its value when nobody takes it in time; the
// channel then goes on as before, and a later push's value is the next one
// popped.
TEST_P(ChannelOfEachKind, BoundedPushTimesOutAndWithdrawsItsValue) {
  Channel<int> channel(GetParam());
  EXPECT_EQ(channel.push_for(1, std::chrono::milliseconds(20)), Status::timeout);
  int out = 0;
  EXPECT_EQ(channel.try_pop(out), Status::empty);
  std::thread producer(
      [&] { EXPECT_EQ(channel.push_for(2, std::chrono::seconds(30)), Status::success); });
  EXPECT_EQ(channel.pop(out), Status::success);
  EXPECT_EQ(out, 2);
  producer.join();
  channel.close();
  EXPECT_EQ(channel.push_for(3, std::chrono::seconds(30)), Status::closed);
}

// try_pop takes only what a push offers right now, oldest push first.
TEST(Channel, TryPopTakesWaitingPushesInArrivalOrder) {
  Channel<int> channel;
  std::vector<boost::fibers::fiber> producers;
  for (int i = 1; i <= 3; ++i) {
    producers.emplace_back([&channel, i] { EXPECT_EQ(channel.push(i), Status::success); });
    boost::this_fiber::yield();  // producer i now waits in its push
  }
  std::vector<int> taken;
  int out = 0;
  while (channel.try_pop(out) == Status::success) taken.push_back(out);
  EXPECT_EQ(taken, (std::vector<int>{1, 2, 3}));
  for (auto& producer : producers) producer.join();
  channel.close();
  EXPECT_EQ(channel.try_pop(out), Status::closed);
}

}  // namespace
