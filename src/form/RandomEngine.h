#pragma once

#include <random>

// xoshiro256+ seeded through SplitMix64. Behind every form id (through Form::GenID, which
// serialises access to the shared engine); other users keep engines of their own.
class RandomEngine {
 public:
  explicit RandomEngine(unsigned long long seed = 0);
  ~RandomEngine();

  RandomEngine(const RandomEngine&) = delete;
  RandomEngine& operator=(const RandomEngine&) = delete;

  // A seed of 0 takes 32 bits from the device, shifted into the high half.
  void seed(unsigned long long seed);
  unsigned long long next();
  // Advance as 2^128 and 2^192 calls of next() would.
  void jump();
  void long_jump();
  unsigned long long splitmix64_next();
  static unsigned long long rotl(unsigned long long x, int k);

  unsigned long long state[4] = {0, 0, 0, 0};

 private:
  void ApplyJump(const unsigned long long (&polynomial)[4]);

  std::random_device device;
  unsigned long long splitmix_state = 0;
};
