// The named-signal bus: delivery to every listener, one release after the last, order per
// listener, and emissions nobody hears.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "nq_sigslot.h"

namespace {

// Checks the named-signal bus through two probes: Release counts how often a datum is let go, and
// Record logs the data that a thread's dispatch calls hand over. A test registers contexts under a
// name, emits to it, then pulls deliveries with nq_sigslot_dispatch_one and compares both probes.
// Registration has to come before the emission, since the bus keeps nothing for later listeners.
std::atomic<int> g_released{0};
void Release(gpointer) { ++g_released; }

// Thread-local because Record runs inside the dispatch call, so each listener thread checks its
// own deliveries without a lock.
thread_local std::vector<long> t_seen;
void Record(gpointer data) { t_seen.push_back(reinterpret_cast<long>(data)); }

// Each test uses its own names: the bus is process-wide and never forgets a name.
std::string Name(const char *base) {
  return std::string(base) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

class Bus : public ::testing::Test {
 protected:
  void SetUp() override {
    nq_sigslot_init();
    // The tests compare absolute counts, so leftovers from an earlier test would break them.
    g_released = 0;
    t_seen.clear();
  }
};

TEST_F(Bus, EveryListenerGetsTheDatumAndItIsReleasedOnceAfterAll) {
  const std::string name = Name("two");
  std::atomic<int> registered{0}, handled{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> listeners;
  for (int i = 0; i < 2; ++i) {
    listeners.emplace_back([&] {
      NQThreadContext *context = nq_thread_context_new();
      nq_sigslot_listen(context, name.c_str(), Record);
      // Raised only after the listen call returns, so a count of 2 means both contexts will
      // receive the emission.
      ++registered;
      while (!go) std::this_thread::yield();
      // Each listener handles the one emission once.
      if (nq_sigslot_dispatch_one(context, 5'000'000) && t_seen == std::vector<long>{42})
        ++handled;
    });
  }
  while (registered < 2) std::this_thread::yield();
  nq_sigslot_emit(name.c_str(), reinterpret_cast<gpointer>(42L), Release);
  go = true;
  // The release happens in whichever dispatch finishes last, so both counters are final only after
  // the joins.
  for (auto &t : listeners) t.join();
  EXPECT_EQ(handled, 2);
  EXPECT_EQ(g_released, 1);
}

TEST_F(Bus, ReleaseWaitsForTheSlowestListener) {
  const std::string name = Name("slow");
  NQThreadContext *a = nq_thread_context_new();
  NQThreadContext *b = nq_thread_context_new();
  nq_sigslot_listen(a, name.c_str(), Record);
  nq_sigslot_listen(b, name.c_str(), Record);
  // The datum is a plain integer in a pointer's clothing; nothing dereferences it.
  nq_sigslot_emit(name.c_str(), reinterpret_cast<gpointer>(1L), Release);
  ASSERT_TRUE(nq_sigslot_dispatch_one(a, 1'000'000));
  EXPECT_EQ(g_released, 0);
  ASSERT_TRUE(nq_sigslot_dispatch_one(b, 1'000'000));
  EXPECT_EQ(g_released, 1);
}

TEST_F(Bus, OneListenerSeesEmissionsInOrder) {
  const std::string name = Name("order");
  NQThreadContext *context = nq_thread_context_new();
  nq_sigslot_listen(context, name.c_str(), Record);
  std::thread emitter([&] {
    for (long i = 1; i <= 200; ++i) nq_sigslot_emit(name.c_str(), reinterpret_cast<gpointer>(i), nullptr);
  });
  // Draining with a wait of 0 stops at the first empty queue, so every emission must be queued
  // beforehand.
  emitter.join();
  while (nq_sigslot_dispatch_one(context, 0)) {
  }
  ASSERT_EQ(t_seen.size(), 200u);
  for (long i = 0; i < 200; ++i) EXPECT_EQ(t_seen[i], i + 1);
}

TEST_F(Bus, EmissionsNobodyHearsAreReleasedAtOnceAndNotKept) {
  const std::string name = Name("early");
  nq_sigslot_emit(name.c_str(), reinterpret_cast<gpointer>(7L), Release);
  // No dispatch has run yet, so the release must have come from within the emit call.
  EXPECT_EQ(g_released, 1);
  nq_sigslot_emit(name.c_str(), nullptr, nullptr);  // no release routine: nothing to do
  NQThreadContext *late = nq_thread_context_new();
  nq_sigslot_listen(late, name.c_str(), Record);
  EXPECT_FALSE(nq_sigslot_dispatch_one(late, 10'000));
  EXPECT_TRUE(t_seen.empty());
}

TEST_F(Bus, ASecondRegistrationOfOneContextIsRefused) {
  const std::string name = Name("twice");
  NQThreadContext *context = nq_thread_context_new();
  nq_sigslot_listen(context, name.c_str(), Record);
  nq_sigslot_listen(context, name.c_str(), Record);
  nq_sigslot_emit(name.c_str(), reinterpret_cast<gpointer>(3L), Release);
  ASSERT_TRUE(nq_sigslot_dispatch_one(context, 1'000'000));
  // Had the second registration counted, the single emission would be delivered twice and this
  // call would succeed.
  EXPECT_FALSE(nq_sigslot_dispatch_one(context, 10'000));
  EXPECT_EQ(t_seen, std::vector<long>{3});
  EXPECT_EQ(g_released, 1);
}

// Listeners register while other threads already emit, as at start-up.
TEST_F(Bus, RegistrationsAndEmissionsFromManyThreads) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> emitters;
  for (int t = 0; t < 3; ++t) {
    emitters.emplace_back([&, t] {
      // The offset t starts the emitters on names 0, 1 and 2, and the modulo keeps them on the
      // eight names registered below.
      for (int i = 0; !stop; ++i)
        nq_sigslot_emit((Name("busy") + std::to_string((i + t) % 8)).c_str(), nullptr, Release);
    });
  }
  std::vector<NQThreadContext *> contexts;
  for (int i = 0; i < 8; ++i) {
    contexts.push_back(nq_thread_context_new());
    nq_sigslot_listen(contexts.back(), (Name("busy") + std::to_string(i)).c_str(), Record);
  }
  stop = true;
  // With the emitters finished no queue can grow, so each drain loop below ends.
  for (auto &t : emitters) t.join();
  for (NQThreadContext *c : contexts) {
    while (nq_sigslot_dispatch_one(c, 0)) {
    }
  }
  SUCCEED();  // the sanitizer build reports races, leaks and double releases
}

}  // namespace
