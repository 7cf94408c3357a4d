#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <limits>
#include <new>
#include <sstream>

#include "form/FormFields.h"
#include "form/FormWalk.h"

namespace {

// Every form of a subtree, breadth-first, children in container order.
template <typename Visit>
void EachBreadthFirst(Form* root, Visit&& visit) {
  std::vector<Form*> queue{root};
  for (std::size_t head = 0; head < queue.size(); ++head) {
    Form* form = queue[head];
    visit(*form);
    for (const auto& child : form->subforms.children) {
      if (child) queue.push_back(child.get());
    }
  }
}

// How far the array step of a resize got on one form: whether its ids are renewed afterwards,
// and the allocation failure that stopped it, if any.
struct RowGrowth {
  bool renew_ids = false;
  const char* failure = nullptr;
};

float FirstOrZero(const Form& form, bool fill_with_first) {
  return fill_with_first && !form.value.empty() ? form.value.Row(0) : 0.0f;
}

// The array step shared by both FusedResize members: optionally a cut to one row first, then
// words and values sized to n (ids, when renewed, are sized as they are drawn). Appended values
// are `fill` when given, else copies of the first value or 0. Allocation failures stop it where
// it is.
RowGrowth SizeRows(Form& form, std::size_t n, bool regen_ids, bool collapse, bool fill_with_first,
                   const float* fill) {
  RowGrowth growth;
  growth.renew_ids = regen_ids;
  try {
    if (collapse) {
      form.word.resize(1);
      form.value.resize(1, FirstOrZero(form, fill_with_first));
    }
    form.word.resize(n);
    form.value.resize(n, fill != nullptr ? *fill : FirstOrZero(form, fill_with_first));
  } catch (const std::bad_alloc& e) {
    growth.failure = e.what();
  }
  return growth;
}

// Reports a failed array step and draws the new ids: n rows from one draw of the engine, so
// forms drawn one after the other get the same ids whichever thread sized them. True when the
// form got all its rows.
bool FinishRows(Form& form, std::size_t n, const RowGrowth& growth) {
  if (growth.failure != nullptr) std::cerr << "bad allocation: " << growth.failure << std::endl;
  if (growth.renew_ids) form.uuid.Regenerate(n);
  return growth.failure == nullptr;
}

// Whole trees whose forms hold at least this many rows together size their arrays on the cores;
// below it waking the threads costs more than the fill, the more so on a busy machine, where a
// woken thread may wait milliseconds for a core.
constexpr std::size_t kParallelRows = std::size_t{1} << 22;
// The fill is bound by memory rather than by cores: a few threads get all there is to get.
constexpr int kResizeThreads = 8;

// A float read as an integer by truncation, or nothing when it names no usable count.
bool TruncatedCount(float number, long long& out) {
  if (!std::isfinite(number)) return false;
  const double truncated = std::trunc(static_cast<double>(number));
  if (truncated < 0.0 || truncated > static_cast<double>(std::numeric_limits<int>::max())) {
    return false;
  }
  out = static_cast<long long>(truncated);
  return true;
}

// Bounds [begin, end) of a row of width w, clipped to the values that exist.
std::pair<std::size_t, std::size_t> RowBounds(std::size_t count, int row, long long width) {
  if (row < 0 || width <= 0) return {0, 0};
  const long long begin = static_cast<long long>(row) * width;
  if (begin >= static_cast<long long>(count)) return {0, 0};
  const long long end = std::min<long long>(begin + width, static_cast<long long>(count));
  return {static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
}

std::string Repeat(const char* unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

std::string IndentPrefix(int depth) {
  return depth <= 0 ? "" : Repeat("| ", depth - 1) + "|-";
}
std::string RowPrefix(int depth) {
  return depth <= 0 ? "" : Repeat("| ", depth - 1) + "|->";
}
std::string Dashes(int depth) {
  return depth >= 80 ? "" : std::string(80 - depth, '-');
}

void WriteRow(std::ostream& out, const Form& form, std::size_t r, const std::string& prefix) {
  out << prefix << "INDEX: " << r << " | "
      << "UUID: ";
  if (r < form.uuid.size()) {
    out << form.uuid[r];
  } else {
    out << "[undef]";
  }
  out << " | "
      << "VALUE: ";
  if (r < form.value.size()) {
    out << std::fixed << std::setprecision(6) << form.value[r] << " | ";
  } else {
    out << "[undef] | ";
  }
  out << "WORD: ";
  if (r < form.word.size()) {
    out << form.word[r];
  } else {
    out << "[undef]";
  }
  out << "\n";
}

}  // namespace

bool Form::FusedResize(int n, bool regen_ids, bool collapse_first, bool whole_tree,
                       bool fill_with_first) {
  if (n < 0) return false;
  const auto rows = static_cast<std::size_t>(n);
  const bool collapse = collapse_first && n >= 2;
  if (!whole_tree) {
    return FinishRows(*this, rows,
                      SizeRows(*this, rows, regen_ids, collapse, fill_with_first, nullptr));
  }

  // Size the arrays of every form, pre-order: each form's arrays are its own, so wide trees
  // size them side by side.
  std::vector<Form*> forms;
  TreeRecurse(this, [&forms](Form* form) { forms.push_back(form); });
  std::vector<RowGrowth> growth(forms.size());
  const auto count = static_cast<std::ptrdiff_t>(forms.size());
  const bool parallel = count > 1 && rows * forms.size() >= kParallelRows;
  const int threads = static_cast<int>(std::min<std::ptrdiff_t>(count, kResizeThreads));
#pragma omp parallel for schedule(dynamic, 1) if (parallel) num_threads(threads)
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    growth[i] = SizeRows(*forms[i], rows, regen_ids, collapse, fill_with_first, nullptr);
  }

  // Then the ids, one form after the other, as the process-wide engine hands them out.
  bool complete = true;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    complete = FinishRows(*forms[i], rows, growth[i]) && complete;
  }
  return complete;
}

bool Form::FusedResize(int n, float fill, bool regen_ids, bool collapse_first) {
  if (n < 0) return false;
  const auto rows = static_cast<std::size_t>(n);
  return FinishRows(*this, rows,
                    SizeRows(*this, rows, regen_ids, collapse_first && n >= 2, false, &fill));
}

std::vector<float> Form::GetRow(int row) {
  const Form* shape = GetPropertyPointer("shape");
  long long width = 0;
  if (!shape || shape->value.empty() || !TruncatedCount(shape->value.back(), width)) return {};
  const auto [begin, end] = RowBounds(value.size(), row, width);
  return std::vector<float>(value.begin() + static_cast<std::ptrdiff_t>(begin),
                            value.begin() + static_cast<std::ptrdiff_t>(end));
}

std::span<const float> Form::GetRow(int row) const {
  const Form* shape = GetPropertyPointer("shape");
  if (!shape || shape->value.empty()) return {};
  long long width = 0;
  if (shape->value.size() == 3) {
    long long third = 0;
    if (!TruncatedCount(shape->value[2], third)) return {};
    if (!TruncatedCount(static_cast<float>(third) * shape->value[1], width)) return {};
  } else if (!TruncatedCount(shape->value.back(), width)) {
    return {};
  }
  const auto [begin, end] = RowBounds(value.size(), row, width);
  // Rows within the stored ones are read where they lie; others are stored first.
  const float* rows = end <= value.stored() ? value.StoredData() : value.data();
  return std::span<const float>(rows + begin, end - begin);
}

int Form::GetLastBit() {
  for (std::size_t i = value.size(); i > 0; --i) {
    if (value[i - 1] == 1.0f) return static_cast<int>(i - 1);
  }
  return -1;
}

void Form::ToggleRenderable(Form& mask) {
  Form* renderable = GetFormPointerByType("renderable");
  if (!renderable) return;
  const std::size_t rows = std::min(renderable->value.size(), mask.value.size());
  for (std::size_t r = 0; r < rows; ++r) {
    if (mask.value[r] == 0.0f) renderable->value[r] = 1.0f;
  }
}

namespace form_walk {

void ReserveRows(const Form& source, Form& target, std::size_t rows) {
  if (source.value.size() > 1) {
    target.value.reserve(rows);
    target.word.reserve(rows);
    target.uuid.reserve(rows);
  }
  const int count = std::min(source.subforms.size(), target.subforms.size());
  for (int i = 0; i < count; ++i) {
    const Form* source_child = source.subforms.GetConstPointerAt(i);
    Form* target_child = target.subforms.GetPointerAt(i);
    if (source_child && target_child) ReserveRows(*source_child, *target_child, rows);
  }
}

}  // namespace form_walk

Form Form::FusedReduce(Form& mask) {
  if (type == "edge") return CopyEdge();
  Form result = ShallowCopy(false);
  form_walk::ReserveRows(
      *this, result,
      static_cast<std::size_t>(std::count(mask.value.begin(), mask.value.end(), 1.0f)));
  for (std::size_t i = 0; i < mask.value.size(); ++i) {
    if (mask.value[i] == 1.0f) {
      FusedRecurseMultiIndex(this, static_cast<int>(i), &result, static_cast<int>(i));
    }
  }
  return result;
}

void Form::FusedRecurseMultiIndex(Form* source, int source_row, Form* target, int target_row) {
  if (!source || !target) return;
  const auto s = static_cast<std::size_t>(source_row);
  if (source_row >= 0 && s < source->value.size()) {
    std::string row_word = s < source->word.size() ? source->word[s] : std::string();
    if (target_row >= 0 && static_cast<std::size_t>(target_row) < target->value.size()) {
      target->value[static_cast<std::size_t>(target_row)] = source->value[s];
      form_walk::SetOrAppend(target->word, target_row, std::move(row_word));
      form_walk::SetOrAppend(target->uuid, target_row, GenID());
    } else {
      target->value.push_back(source->value[s]);
      target->word.push_back(std::move(row_word));
      target->uuid.push_back(GenID());
    }
  }
  // A child holding one row shared by all rows of its parent contributes that row once.
  if (target->value.empty()) {
    if (!source->value.empty()) target->value.push_back(source->value.front());
    target->word.push_back(vlt::FirstWord(*source));
    target->uuid.push_back(GenID());
  }
  const int count = source->subforms.size();
  for (int i = 0; i < count; ++i) {
    Form* target_child = target->subforms.GetPointerAt(i);
    Form* source_child = source->subforms.GetPointerAt(i);
    if (!target_child || !source_child) continue;
    FusedRecurseMultiIndex(source_child, source_row, target_child, target_row);
  }
}

void Form::FusedRecurse(Form* source, Form* target, int row) {
  FusedRecurseMultiIndex(source, row, target, row);
}

namespace {

template <typename Visit, typename... Indices>
void FusedVisit(Form* form, const Visit& visit, Indices... indices) {
  if (!form || form->IsNil()) return;
  visit(form, indices...);
  for (int i = 0; i < form->subforms.size(); ++i) {
    FusedVisit(form->subforms.GetPointerAt(i), visit, indices...);
  }
}

}  // namespace

void Form::FusedRecurse(Form* form, int a, std::function<void(Form*, int)> visit) {
  FusedVisit(form, visit, a);
}

void Form::FusedRecurse(Form* form, int a, int b, std::function<void(Form*, int, int)> visit) {
  FusedVisit(form, visit, a, b);
}

void Form::SliceFused(int row) {
  if (!uuid.empty()) uuid[0] = GenID();
  if (row < 0) return;
  const auto r = static_cast<std::size_t>(row);
  EachBreadthFirst(this, [r](Form& form) {
    if (r < form.value.size()) form.value.assign(1, float(form.value[r]));
    if (r < form.word.size()) {
      std::string kept = std::move(form.word[r]);
      form.word.assign(1, std::move(kept));
    }
    if (r < form.uuid.size()) form.uuid.assign(1, GenID());
  });
}

namespace {

// Removes the entries at the given sorted, distinct indices; indices past the end are ignored.
template <typename Array>
void EraseRows(Array& array, const std::vector<int>& rows) {
  std::size_t write = 0;
  std::size_t next = 0;
  for (std::size_t read = 0; read < array.size(); ++read) {
    while (next < rows.size() && static_cast<std::size_t>(rows[next]) < read) ++next;
    if (next < rows.size() && static_cast<std::size_t>(rows[next]) == read) continue;
    if (write != read) array[write] = std::move(array[read]);
    ++write;
  }
  array.resize(write);
}

// The original indices that erasing at `positions` one after another removes
// from an array of `size` entries, sorted; a position at or past the array's
// length as it then stands removes nothing. A Fenwick tree over the entries
// still there finds each position's entry in logarithmic time, so a long list
// of positions costs no more than one pass over the array.
std::vector<int> OriginalRows(std::size_t size, const std::vector<int>& positions) {
  std::vector<int> removed;
  if (size == 0) return removed;
  std::vector<std::uint32_t> tree(size + 1, 0);
  for (std::size_t i = 1; i <= size; ++i) {
    tree[i] += 1;
    if (const std::size_t up = i + (i & (~i + 1)); up <= size) tree[up] += tree[i];
  }
  std::size_t top = 1;
  while (top * 2 <= size) top *= 2;
  std::size_t left = size;
  for (int position : positions) {
    const auto wanted = static_cast<std::size_t>(position);
    if (wanted >= left) continue;
    // The entry with `wanted` entries still there before it.
    std::size_t at = 0;
    std::size_t rest = wanted;
    for (std::size_t step = top; step > 0; step /= 2) {
      if (at + step <= size && tree[at + step] <= rest) {
        at += step;
        rest -= tree[at];
      }
    }
    removed.push_back(static_cast<int>(at));
    for (std::size_t i = at + 1; i <= size; i += i & (~i + 1)) tree[i] -= 1;
    --left;
  }
  std::sort(removed.begin(), removed.end());
  return removed;
}

}  // namespace

Form& Form::DeleteSliceFused(std::vector<int> rows) {
  // Each index is a position in the array as the erases before it left it:
  // rows 0, 1 of a, b, c remove a and then c.
  rows.erase(std::remove_if(rows.begin(), rows.end(), [](int r) { return r < 0; }), rows.end());
  if (rows.empty()) return *this;
  EachBreadthFirst(this, [&rows](Form& form) {
    EraseRows(form.uuid, OriginalRows(form.uuid.size(), rows));
    EraseRows(form.word, OriginalRows(form.word.size(), rows));
    EraseRows(form.value, OriginalRows(form.value.size(), rows));
  });
  return *this;
}

Form& Form::FusionAdd(Form& other) {
  std::vector<std::pair<Form*, Form*>> queue{{&other, this}};
  for (std::size_t head = 0; head < queue.size(); ++head) {
    auto [source, target] = queue[head];
    // Copies first: the source may be the target itself.
    const std::vector<unsigned long long> ids = source->uuid;
    const std::vector<std::string> words = source->word;
    const std::vector<float> values = source->value;
    target->uuid.append(ids.begin(), ids.end());
    target->word.append(words.begin(), words.end());
    target->value.insert(target->value.end(), values.begin(), values.end());
    for (int i = 0; i < source->subforms.size(); ++i) {
      Form* source_child = source->subforms.GetPointerAt(i);
      Form* target_child = target->subforms.GetPointerAt(i);
      if (source_child && target_child) queue.emplace_back(source_child, target_child);
    }
  }
  return *this;
}

bool Form::ChangeAllUUIDs() {
  EachBreadthFirst(this, [](Form& form) { form.uuid.assign(1, GenID()); });
  return true;
}

void Form::ClearFused() {
  EachBreadthFirst(this, [](Form& form) {
    form.value.clear();
    form.word.clear();
    form.uuid.clear();
  });
}

std::string Form::PrintFused(int depth) const {
  std::ostringstream out;
  out << IndentPrefix(depth) << "VECTORS: "
      << "\n";
  const std::string prefix = RowPrefix(depth);
  for (std::size_t r = 0; r < value.size() && r < 5; ++r) WriteRow(out, *this, r, prefix);
  if (value.size() > 5) out << prefix << " ....(" << value.size() << " total)\n";
  out << IndentPrefix(depth) << Dashes(depth) << "\n";
  return out.str();
}

void Form::PrintFusedToStream(std::ostream& stream, int depth) const {
  const std::ios_base::fmtflags flags = stream.flags();
  const std::streamsize precision = stream.precision();
  stream << IndentPrefix(depth) << "VECTORS: "
         << "\n";
  const std::string prefix = RowPrefix(depth);
  for (std::size_t r = 0; r < uuid.size(); ++r) WriteRow(stream, *this, r, prefix);
  if (uuid.size() > 5) stream << prefix << " ....(" << uuid.size() << " total)\n";
  stream << IndentPrefix(depth) << Dashes(depth) << "\n";
  stream.flags(flags);
  stream.precision(precision);
}
