/*
 * Makes, copies, moves and destroys forms, draws their ids and splits path segments into a type
 * and a word. Each constructor fills its fields and then runs Own, which points those fields back
 * at the form; the ones that add children or resize rows do so only after that. The constructors
 * taking row flags share ApplyRowFlags to bring the ids and the other row field to the main
 * field's length. Ids come from one shared engine through per-thread batches.
 */
#include "form/Form.h"

#include <iostream>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

#include "form/Global.h"

namespace {

// Serialises draws from the shared engine: every id is one whole engine step.
std::mutex& IdMutex() {
  // Built on the first call, so the lock exists even for forms made during static initialisation.
  static std::mutex mutex;
  return mutex;
}

// Given three values and size_uuids, the ids go from {first} to {first, 0, 0}, and regen_ids then
// replaces all three. Without size_uuids only the single id is drawn again.
template <typename Other>
void ApplyRowFlags(Form& form, std::size_t n, bool regen_ids, bool size_uuids, bool size_other,
                   Other& other) {
  try {
    // Rows added to the ids are 0; the first id stays.
    if (size_uuids) form.uuid.resize(n);
    // Not reached when resizing the ids runs out of memory, so other then keeps its old length.
    if (size_other) other.resize(n);
  } catch (const std::bad_alloc& e) {
    std::cerr << "bad allocation: " << e.what() << std::endl;
  }
  if (regen_ids) form.uuid.Regenerate(form.uuid.size());
}

}  // namespace

// Every constructor leaves the form with one row unless it says otherwise: one
// value, one word (empty unless given) and one id, new unless it is the null id.
Form::Form() : value{0.0f}, word(1), uuid(1, 0ULL) {
  Own();
}

Form::Form(std::string type_name)
    : type(std::move(type_name)), value{0.0f}, word(1), uuid(1, GenID()) {
  Own();
}

Form::Form(std::string type_name, float v)
    : type(std::move(type_name)), value{v}, word(1), uuid(1, GenID()) {
  Own();
}

// A null pointer gives an empty word, as building a std::string from null is undefined.
Form::Form(std::string type_name, const char* w)
    : type(std::move(type_name)), value{0.0f}, word{std::string(w ? w : "")}, uuid(1, GenID()) {
  Own();
}

Form::Form(std::string type_name, std::string w)
    : type(std::move(type_name)), value{0.0f}, word{std::move(w)}, uuid(1, GenID()) {
  Own();
}

Form::Form(std::string type_name, float v, std::string w)
    : type(std::move(type_name)), value{v}, word{std::move(w)}, uuid(1, GenID()) {
  Own();
}

// The number is kept as decimal text: 42 gives the word "42" and the value 0.
Form::Form(std::string type_name, unsigned long long n)
    : type(std::move(type_name)), value{0.0f}, word{std::to_string(n)}, uuid(1, GenID()) {
  Own();
}

Form::Form(std::string type_name, bool renderable)
    : type(std::move(type_name)), value{0.0f}, word(1), uuid(1, GenID()) {
  Own();
  if (renderable) subforms.AddForm(Form(std::string("renderable")));
}

Form::Form(std::string type_name, std::vector<float> values, bool regen_ids, bool size_uuids,
           bool size_words)
    : type(std::move(type_name)), value(std::move(values)), word(1), uuid(1, GenID()) {
  Own();
  // The length is read from the field, because the argument has been moved from.
  ApplyRowFlags(*this, value.size(), regen_ids, size_uuids, size_words, word);
}

Form::Form(std::string type_name, float v, unsigned long count, bool regen_ids, bool size_uuids,
           bool size_words)
    : type(std::move(type_name)), word(1), uuid(1, GenID()) {
  Own();
  try {
    value.assign(count, v);
  } catch (const std::bad_alloc& e) {
    std::cerr << "bad allocation: " << e.what() << std::endl;
  } catch (const std::length_error& e) {
    // A count past what an array can hold fails the same way as memory running out.
    std::cerr << "bad allocation: " << e.what() << std::endl;
  }
  // Passes the rows value really holds, not count, so ids and words follow value when the
  // allocation failed.
  ApplyRowFlags(*this, value.size(), regen_ids, size_uuids, size_words, word);
}

Form::Form(std::string type_name, std::vector<std::string> words, bool regen_ids, bool size_uuids,
           bool size_values)
    : type(std::move(type_name)), value{0.0f}, word(std::move(words)), uuid(1, GenID()) {
  Own();
  ApplyRowFlags(*this, word.size(), regen_ids, size_uuids, size_values, value);
}

// Each part sits under a holder child named for its role; both insite holders get a "nil" form.
Form::Form(Form effect, Form outsite, Form outsite_scope, float times, float order)
    : type("transform"), value{0.0f}, word(1), uuid(1, GenID()) {
  Own();
  Form insite("insite");
  insite.AddForm(Form("nil"));
  SetForm(std::move(insite));

  Form insite_scope("insite_scope");
  insite_scope.AddForm(Form("nil"));
  SetForm(std::move(insite_scope));

  Form effect_holder("effect");
  effect_holder.AddForm(std::move(effect));
  SetForm(std::move(effect_holder));

  Form outsite_holder("outsite");
  outsite_holder.AddForm(std::move(outsite));
  SetForm(std::move(outsite_holder));

  Form scope_holder("outsite_scope");
  scope_holder.AddForm(std::move(outsite_scope));
  SetForm(std::move(scope_holder));

  SetForm(Form("times", times));
  SetForm(Form("order", order));
}

// The copy keeps the same ids. index_link is left out, so it starts at its default instead of
// taking over other's place in an index.
Form::Form(const Form& other)
    : type(other.type),
      value(other.value),
      word(other.word),
      uuid(other.uuid),
      parent(other.parent),
      link(other.link),
      subforms(other.subforms) {
  Own();
}

// The child list is copied rather than moved, so other keeps it while losing its type, rows,
// parent and link.
Form::Form(Form&& other) noexcept
    : type(std::move(other.type)),
      value(std::move(other.value)),
      word(std::move(other.word)),
      uuid(std::move(other.uuid)),
      parent(std::move(other.parent)),
      link(std::move(other.link)),
      subforms(other.subforms) {
  Own();
  other.type = std::string();
  other.value.clear();
  other.word.clear();
  other.uuid.clear();
}

// Neither index_link nor the owner pointers are assigned here: both belong to this object, not to
// its contents.
Form& Form::operator=(const Form& other) {
  if (this == &other) return *this;
  type = other.type;
  value = other.value;
  word = other.word;
  uuid = other.uuid;
  parent = other.parent;
  link = other.link;
  subforms = other.subforms;
  return *this;
}

Form& Form::operator=(Form&& other) noexcept {
  // Without this check a self-move would reach the clears below and wipe the form's own rows.
  if (this == &other) return *this;
  type = std::move(other.type);
  value = std::move(other.value);
  word = std::move(other.word);
  uuid = std::move(other.uuid);
  parent = std::move(other.parent);
  link = std::move(other.link);
  subforms = other.subforms;
  other.type = std::string();
  other.value.clear();
  other.word.clear();
  other.uuid.clear();
  other.parent.reset();
  other.link.reset();
  return *this;
}

Form::~Form() {
  // Runs while every member is still alive, so the index can still read the form.
  TreeIndex::Destroyed(*this);
  // The children need not tell the index that they go: the form's membership is settled.
  subforms.children.holder_ = nullptr;
}

unsigned long long Form::GenID() {
  // Each thread takes its ids a batch at a time, each one a whole step of the
  // shared engine: one lock for every batch rather than for every id.
  constexpr int kBatch = 64;
  thread_local unsigned long long batch[kBatch];
  thread_local int left = 0;
  if (left == 0) {
    std::lock_guard<std::mutex> lock(IdMutex());
    // Filled from the back and taken from the back: the first draw lands in batch[63] and is
    // handed out first, so a thread uses its ids in draw order.
    for (int i = kBatch - 1; i >= 0; --i) batch[i] = Global::Random.next();
    left = kBatch;
  }
  return GetSanitizedUuid(batch[--left]);
}

// The pointers hold this form's address, so each newly constructed form must set its own.
void Form::Own() {
  type.owner_ = this;
  value.owner_ = this;
  word.owner_ = this;
  uuid.owner_ = this;
  subforms.children.holder_ = this;
}

// Clears the low four bits: 0x2F becomes 0x20. Applying it twice changes nothing more.
unsigned long long Form::GetSanitizedUuid(unsigned long long id) {
  return id & ~0xFULL;
}

bool Form::IsNil() const {
  return type == "nil";
}

// Splits at the first '=' only: "panel=main" gives panel and main, "a=b=c" gives a and "b=c".
// "panel=" and "panel" both leave the word empty.
NodeSearch::NodeSearch(const std::string& segment) {
  const auto at = segment.find('=');
  if (at == std::string::npos) {
    type = segment;
  } else {
    type = segment.substr(0, at);
    word = segment.substr(at + 1);
  }
}
