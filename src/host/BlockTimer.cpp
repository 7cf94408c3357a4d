/*
 * Builds the text that tells what a timer costs and emits the template's code for its three units.
 * TimerSpecs runs pairs of nested silent timers, reduces their readings to means and a confidence
 * margin, and sets the tick period beside them. The sampled timers count in nanoseconds whichever
 * Unit the call names.
 */
#include "host/BlockTimer.h"

#include <cmath>
#include <sstream>
#include <vector>

namespace vlt {

template <typename Unit>
std::string BlockTimer<Unit>::TimerResolutionRatioString() {
  using Period = Clock::period;
  return std::to_string(Period::num) + "/" + std::to_string(Period::den);
}

template <typename Unit>
std::string BlockTimer<Unit>::TimerSpecs() {
  constexpr int kSamples = 500;
  // A name too long for the small-string buffer, so the measured cost
  // includes the allocation every named timer of the program pays.
  const std::string kSampleName = "SampleTaskNameTooBigForAnyFormOfSSO";

  std::vector<double> samples;
  samples.reserve(kSamples);
  double lifetime_total = 0.0;
  for (int i = 0; i < kSamples; ++i) {
    BlockTimer<Nanoseconds> outer(kSampleName, false, false);
    {
      BlockTimer<Nanoseconds> inner(kSampleName, false, false);
      samples.push_back(inner.Elapsed());
    }
    // Read after the inner timer's block has closed, so it spans that timer's constructor, its
    // reading and its destructor, which takes the report mutex even when silent.
    lifetime_total += outer.Elapsed();
  }

  double sum = 0.0;
  for (double sample : samples) sum += sample;
  const double mean = sum / kSamples;
  double squares = 0.0;
  for (double sample : samples) squares += (sample - mean) * (sample - mean);
  // The standard error sqrt(squares / n) / sqrt(n) reduces to sqrt(squares) / n: squares of 62500
  // give 250 * 1.96 / 500 = 0.98 ns.
  const double spread = std::sqrt(squares) * 1.96 / kSamples;
  const double lifetime = lifetime_total / kSamples;
  const double period_ns =
      static_cast<double>(Clock::period::num) * 1e9 / static_cast<double>(Clock::period::den);

  std::ostringstream text;
  text << "[i] BlockTimer specs:\n"
       << "    -- Resolution (tick period):\n\t" << TimerResolutionRatioString()
       << " of a second (or " << period_ns << " nanoseconds)\n"
       << "    -- Measurement Overhead (on this machine):\n\t" << mean << " +/- " << spread
       << " nanoseconds"
       << " (95% confidence; " << kSamples << " samples)\n"
       << "    -- Lifetime Overhead (constructor + destructor) as measured by another "
          "BlockTimer:\n\t"
       << lifetime << " nanoseconds per timer\n"
       << "    ------------------\n"
       << "    * For more on how to interpret these specs, see the \n"
       << "      Performance Measurement page in the Engineering Wiki.\n";
  return text.str();
}

// The header declares these extern, so they must stand below the member definitions: an explicit
// instantiation emits only members already defined.
template class BlockTimer<Seconds>;
template class BlockTimer<Milliseconds>;
template class BlockTimer<Nanoseconds>;

}  // namespace vlt
