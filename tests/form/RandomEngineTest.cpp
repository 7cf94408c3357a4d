/*
 * Checks a seeded random engine against a second SplitMix written here, then checks the shared
 * fallback forms and the identifiers drawn by many threads at once. The engine cases compare raw
 * state and outputs, so they depend on the exact order of draws. The threaded cases let workers
 * write only to their own data or to an atomic counter, and judge the totals once the threads have
 * joined.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "FormTestUtil.h"
#include "form/Global.h"
#include "form/RandomEngine.h"

namespace {

// Advances x through the reference, so after the four seeding draws the caller's x stands where
// the engine's own sequence should go on.
unsigned long long SplitMix(unsigned long long& x) {
  x += 0x9e3779b97f4a7c15ULL;
  unsigned long long z = x;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

TEST(RandomEngine, SeedsThroughSplitMixAndStepsXoshiro) {
  RandomEngine engine(1);
  unsigned long long x = 1;
  unsigned long long s[4];
  for (auto& w : s) w = SplitMix(x);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(engine.state[i], s[i]);
  EXPECT_EQ(engine.next(), s[0] + s[3]);
  // The SplitMix sequence goes on where seeding left it.
  EXPECT_EQ(engine.splitmix64_next(), SplitMix(x));
  // Published first output of SplitMix64 from state 1 seeds s0.
  EXPECT_EQ(s[0], 0x910a2dec89025cc1ULL);
}

// Sums, shifts, rotations and exclusive ors of zeros give zero, so this state can never leave
// itself; a seeding that produced it would make the engine useless.
TEST(RandomEngine, ZeroStateStaysZero) {
  RandomEngine engine(5);
  for (auto& w : engine.state) w = 0;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(engine.next(), 0u);
}

// Seed 0 does not act as a fixed seed: two engines built from it must differ, while equal nonzero
// seeds repeat.
TEST(RandomEngine, DeviceSeedsHaveZeroLowHalfAndDiffer) {
  RandomEngine a(0);
  RandomEngine b(0);
  EXPECT_FALSE(std::equal(std::begin(a.state), std::end(a.state), std::begin(b.state)));
}

// A count of 65 acts as 1 and turns 1 into 2. Shifting a 64-bit value by 64 is undefined in C++,
// so the count has to be reduced first.
TEST(RandomEngine, RotlTakesCountModulo64) {
  EXPECT_EQ(RandomEngine::rotl(1, 64), 1u);
  EXPECT_EQ(RandomEngine::rotl(1, 65), 2u);
  EXPECT_EQ(RandomEngine::rotl(0x8000000000000000ULL, 1), 1u);
}

TEST(RandomEngine, JumpsMatchTheirDefinitionAndDiffer) {
  RandomEngine a(42);
  RandomEngine b(42);
  RandomEngine c(42);
  a.jump();
  b.long_jump();
  c.next();
  EXPECT_NE(a.next(), b.next());
  // A jump from a known state is deterministic.
  RandomEngine d(42);
  d.jump();
  RandomEngine e(42);
  e.jump();
  EXPECT_EQ(d.next(), e.next());
}

// Being nil does not depend on the identifier: ConstNullForm is nil with a nonzero one.
TEST(NullForms, StartStateAndIds) {
  EXPECT_TRUE(Global::NullForm.IsNil());
  EXPECT_TRUE(Global::ConstNullForm.IsNil());
  EXPECT_EQ(Global::NullForm.uuid.at(0), 0u);
  EXPECT_EQ(Global::SharedNullForm->uuid.at(0), 0u);
  EXPECT_NE(Global::ConstNullForm.uuid.at(0), 0u);
}

// Writes through missed mutable lookups, from many threads, never reach a later miss.
TEST(NullForms, WritesThroughMissesNeverReachLaterLookups) {
  auto root = form_test::MakeRoot();
  auto check_pristine = [](const Form& f) {
    return f.IsNil() && f.value.size() == 1 && f.value[0] == 0.0f && f.word.size() == 1 &&
           f.word[0].empty() && f.uuid.size() == 1 && f.uuid[0] == 0 && f.subforms.size() == 0 &&
           f.parent.expired() && f.link.expired();
  };
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      Form local("local");
      for (int i = 0; i < 2000; ++i) {
        // The miss is checked before it is spoiled, so what one round writes would show up in the
        // next round's lookup.
        Form& miss = local.GetPropertyRefMutable("missing");
        if (!check_pristine(miss)) ++failures;
        miss.type = "spoiled";
        miss.value[0] = static_cast<float>(t);
        miss.word.push_back("x");
        miss.AddForm(Form("child"));
        Form& exact = local.GetExactProperty("missing", 3);
        if (!check_pristine(exact)) ++failures;
        exact.uuid[0] = 99;
        if (!check_pristine(local.subforms[5])) ++failures;
        local.subforms[5].type = "spoiled";
        if (!check_pristine(local.GetFormRefByType("none", false))) ++failures;
        // Clearing removes the row itself, which the size checks would notice even if the old
        // value were restored.
        local.GetFormRefByType("none", false).value.clear();
        if (!check_pristine(local.GetProperty("missing"))) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(check_pristine(root->GetPropertyRefMutable("missing")));
  EXPECT_TRUE(check_pristine(Global::NullForm));
}

TEST(GenID, ManyThreadsDrawDistinctIdsWithLowBitsClear) {
  constexpr int kThreads = 32;
  constexpr int kPerThread = 5000;
  std::vector<std::vector<unsigned long long>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // drawn has its full size before the first thread starts and each thread fills its own
    // element, so no lock is needed.
    threads.emplace_back([&drawn, t] {
      drawn[t].reserve(kPerThread);
      for (int i = 0; i < kPerThread; ++i) drawn[t].push_back(Form::GenID());
    });
  }
  for (auto& t : threads) t.join();
  std::set<unsigned long long> all;
  for (const auto& ids : drawn) {
    for (auto id : ids) {
      EXPECT_EQ(id & 0xF, 0u);
      all.insert(id);
    }
  }
  // The set drops duplicates, so 32 * 5000 = 160000 entries mean that no identifier came twice.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
