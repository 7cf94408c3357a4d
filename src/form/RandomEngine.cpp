/*
 * Produces 64-bit pseudo-random numbers from four state words that next() adds, shifts and XORs in
 * place. seed() fills those words from a SplitMix64 counter, and the jumps rebuild them by running
 * next() itself. Nothing here locks, so threads that share an engine must take turns.
 */
#include "form/RandomEngine.h"

namespace {

constexpr unsigned long long kSplitMixIncrement = 0x9e3779b97f4a7c15ULL;

unsigned long long SplitMixStep(unsigned long long& x) {
  x += kSplitMixIncrement;
  unsigned long long z = x;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

RandomEngine::RandomEngine(unsigned long long seed_value) : device("/dev/urandom") {
  seed(seed_value);
}

RandomEngine::~RandomEngine() = default;

void RandomEngine::seed(unsigned long long seed_value) {
  unsigned long long x = seed_value;
  if (x == 0) x = static_cast<unsigned long long>(static_cast<unsigned int>(device())) << 32;
  // The mix is one-to-one and x differs at each step, so at most one word can come out zero. From
  // an all-zero state next() would return 0 for ever.
  for (auto& word : state) word = SplitMixStep(x);
  splitmix_state = x;
}

unsigned long long RandomEngine::rotl(unsigned long long x, int k) {
  const int shift = ((k % 64) + 64) % 64;
  // A k of -3 has become 61 here. Zero leaves early because shifting a 64-bit value by 64 is
  // undefined.
  if (shift == 0) return x;
  return (x << shift) | (x >> (64 - shift));
}

unsigned long long RandomEngine::next() {
  const unsigned long long result = state[0] + state[3];
  const unsigned long long t = state[1] << 17;
  state[2] ^= state[0];
  state[3] ^= state[1];
  state[1] ^= state[2];
  state[0] ^= state[3];
  state[2] ^= t;
  state[3] = rotl(state[3], 45);
  return result;
}

unsigned long long RandomEngine::splitmix64_next() {
  return SplitMixStep(splitmix_state);
}

void RandomEngine::ApplyJump(const unsigned long long (&polynomial)[4]) {
  unsigned long long accumulator[4] = {0, 0, 0, 0};
  for (unsigned long long word : polynomial) {
    for (int bit = 0; bit < 64; ++bit) {
      if (word & (1ULL << bit)) {
        for (int i = 0; i < 4; ++i) accumulator[i] ^= state[i];
      }
      // Runs for clear bits too: the polynomial's 256 bits stand for 256 successive states, and
      // the set ones are XORed together.
      next();
    }
  }
  for (int i = 0; i < 4; ++i) state[i] = accumulator[i];
}

void RandomEngine::jump() {
  static constexpr unsigned long long kJump[4] = {0x180ec6d33cfd0abaULL, 0xd5a61266f0c9392cULL,
                                                  0xa9582618e03fc9aaULL, 0x39abdc4529b1661cULL};
  ApplyJump(kJump);
}

void RandomEngine::long_jump() {
  static constexpr unsigned long long kLongJump[4] = {0x76e15d3efefdcbbfULL, 0xc5004e441c522fb3ULL,
                                                      0x77710069854ee241ULL, 0x39109bb02acbe635ULL};
  ApplyJump(kLongJump);
}
