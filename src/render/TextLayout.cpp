#include "render/TextLayout.h"

#include <algorithm>
#include <cstdio>

namespace vlt::render {
namespace {

bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Where a word ends: a blank, a tab or a newline.
bool EndsWord(int c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// The characters still to be walked: those put back in front of the input
// (kept reversed in `front`, the next one last), then the rest of the input.
class Pending {
 public:
  Pending(std::string_view input, std::string& front) : input_(input), front_(front) {
    front_.clear();
  }

  std::size_t size() const { return front_.size() + input_.size() - read_; }
  // The k-th character ahead (0 is the next one), or -1 past the end.
  int Peek(std::size_t k) const {
    if (k < front_.size()) return static_cast<unsigned char>(front_[front_.size() - 1 - k]);
    k -= front_.size();
    return read_ + k < input_.size() ? static_cast<unsigned char>(input_[read_ + k]) : -1;
  }
  char Take() {
    if (!front_.empty()) {
      const char c = front_.back();
      front_.pop_back();
      return c;
    }
    return input_[read_++];
  }
  void PutBack(char c) { front_.push_back(c); }
  void PutBack(std::size_t count, char c) { front_.append(count, c); }
  // Puts `chars` back so that they are walked again in their order.
  void PutBack(std::string_view chars) { front_.append(chars.rbegin(), chars.rend()); }

 private:
  std::string_view input_;
  std::string& front_;
  std::size_t read_ = 0;
};

}  // namespace

std::size_t GetMaxLineLength(std::string_view text) {
  std::size_t longest = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  return longest;
}

unsigned ReflowText(std::string_view text, long chars_per_line, long spaces_per_tab, bool debug,
                    std::string& out, std::string& pending_buffer) {
  const long longest = static_cast<long>(std::min<std::size_t>(GetMaxLineLength(text), 1L << 30));
  const std::size_t L =
      static_cast<std::size_t>(std::max(1L, std::min(chars_per_line, longest + 1)));
  const std::size_t tab =
      static_cast<std::size_t>(std::clamp(spaces_per_tab, 1L, long{kMaxCellWidth}));
  const char newline_fill = debug ? '!' : ' ';
  const char tab_fill = debug ? '^' : ' ';
  const char line_fill = debug ? '~' : ' ';
  const char wrap_fill = debug ? '%' : ' ';

  out.clear();
  out.reserve(text.size() + text.size() / 8);
  Pending pending(text, pending_buffer);
  // The cell where a leading blank was just dropped: the character that
  // moved into it starts the line, whatever it is.
  std::size_t dropped_at = std::string::npos;
  while (pending.size() > 0) {
    const char c = pending.Take();
    const std::size_t i = out.size();
    if (c == '\t') {
      out += tab_fill;
      pending.PutBack(tab - 1, line_fill);
      continue;
    }
    if (c == '\n') {
      out += newline_fill;
      pending.PutBack(L - 1 - i % L, line_fill);
      continue;
    }
    if (i % L == 0 && i != 0) {
      // The first cell of a line holds no blank.
      if (c == ' ' && dropped_at != i) {
        dropped_at = i;
        continue;
      }
      out += c;
      continue;
    }
    // The last cell of a line, in the middle of a word (the end of the text
    // ends the word).
    const int next = pending.Peek(0);
    if ((i + 1) % L != 0 || IsSpace(static_cast<unsigned char>(c)) || next < 0 || IsSpace(next)) {
      out += c;
      continue;
    }
    // The word's start: the last blank before it, looked for no further back
    // than a line, since a word that starts earlier cannot fit in one.
    std::size_t start = std::string::npos;
    for (std::size_t j = i; j-- > 0 && i - j < L;) {
      if (out[j] == ' ') {
        start = j;
        break;
      }
    }
    // It fits when its end (a blank, tab or newline, or the end of the text)
    // comes before start + L.
    bool fits = false;
    if (start != std::string::npos) {
      for (std::size_t e = i + 1; e < start + L; ++e) {
        const int ahead = pending.Peek(e - i - 1);
        if (ahead < 0 || EndsWord(ahead)) {
          fits = true;
          break;
        }
      }
    }
    if (fits) {
      // The word moves to the next line: wrap cells take its place and it is
      // walked again from there.
      pending.PutBack(c);
      pending.PutBack(std::string_view(out).substr(start + 1));
      out.resize(start + 1);
      out.append(i - start, wrap_fill);
    } else {
      out += '-';
      pending.PutBack(c);
    }
  }
  return static_cast<unsigned>(L);
}

void AppendNumber(std::string& out, float value, int precision, bool fixed) {
  char digits[512];
  const int p = std::clamp(precision, 0, 150);
  const int written =
      std::snprintf(digits, sizeof digits, fixed ? "%.*f" : "%.*g", p, static_cast<double>(value));
  if (written > 0)
    out.append(digits, std::min<std::size_t>(static_cast<std::size_t>(written), sizeof digits - 1));
}

}  // namespace vlt::render
