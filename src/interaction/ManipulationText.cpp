// Text field editing: typed characters, the cursor keys, the text selection,
// copy and paste of text, and erasing. The buffer holds UTF-8; the cursor and
// the selection count code points, so a typed "é" is one character of two
// bytes and saved files stay valid UTF-8.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>

#include "form/Form.h"
#include "form/FormFields.h"
#include "interaction/Manipulation.h"
#include "interaction/ManipulationDetail.h"

using vlt::interaction::Below;
using vlt::interaction::ByteOffset;
using vlt::interaction::CodePointCount;
using vlt::interaction::EncodeUtf8;
using vlt::interaction::Number;
using vlt::interaction::ResortParent;

namespace {

constexpr int kRight = 262;
constexpr int kLeft = 263;
constexpr int kBackspace = 259;
constexpr int kDelete = 261;
// Counts the sign and the point as well as the digits.
constexpr std::size_t kLongestNumber = 12;

// The whole text reads -?[0-9]+([.][0-9]*)?
bool IsNumber(const std::string& text) {
  // An optional sign is stepped over first, so "-" alone has no digits and fails, "5." passes, and
  // ".5" fails for want of a leading digit.
  std::size_t i = text.empty() || text[0] != '-' ? 0 : 1;
  const std::size_t digits_from = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digits_from) return false;
  if (i == text.size()) return true;
  if (text[i] != '.') return false;
  for (++i; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// The number a buffer stands for: 0 unless the whole buffer is one.
float NumberOf(const std::string& text) {
  // from_chars would accept a numeric prefix and read "12ab" as 12, so the whole text is checked
  // beforehand.
  if (!IsNumber(text)) return 0.0f;
  double number = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), number);
  return static_cast<float>(number);
}

std::size_t Clamped(float cursor, std::size_t length) {
  // Written as a negated comparison so that NaN also gives 0; fractions are cut, so 2.7 becomes 2.
  if (!(cursor > 0.0f)) return 0;
  return std::min(static_cast<std::size_t>(cursor), length);
}

}  // namespace

// Grows the word list when the edited index lies past its end, so even a read through here can add
// empty words. The returned reference is lost once the list is resized again.
std::string& Manipulation::EditedWord(Form& form) {
  const auto index = static_cast<std::size_t>(std::max(0, edited_index_));
  if (index >= form.word.size()) form.word.resize(index + 1);
  return form.word[index];
}

// The form is built from cursor_, so callers update cursor_ first. Deleting the old one beforehand
// keeps a single cursor_position on the form.
void Manipulation::RebuildCursorForm(Form& form) {
  form.DeleteAllFormsByType("cursor_position", true);
  Form cursor("cursor_position", cursor_);
  cursor.AddForm(Form("display", 1.0f));
  form.AddForm(std::move(cursor));
}

// Copies the whole buffer over the edited field. A value index out of range is dropped, while a
// word index out of range adds the word.
void Manipulation::WriteBack(Form& form, const std::string& target) {
  if (target == "value") {
    const auto index = static_cast<std::size_t>(std::max(0, edited_index_));
    if (index < form.value.size()) form.value[index] = buffer_.empty() ? 0.0f : NumberOf(buffer_);
  } else if (target == "type") {
    // A form never gets an empty type from editing.
    form.type = buffer_.empty() ? "***" : buffer_;
  } else if (target == "word") {
    EditedWord(form) = buffer_;
  }
}

void Manipulation::ReceiveCharacter(unsigned code_point, const std::shared_ptr<Form>& edited,
                                    bool& number, bool& word, bool& type) {
  // Number wins over word, and word over type, when several flags are set.
  if (number) {
    NumberEditing(code_point, edited);
  } else if (word) {
    StringEditing(code_point, edited, "word");
  } else if (type) {
    StringEditing(code_point, edited, "type");
    if (edited) ResortParent(*edited);
  }
}

void Manipulation::NumberEditing(unsigned code_point, const std::shared_ptr<Form>& form) {
  if (!form) return;
  const bool digit = code_point >= '0' && code_point <= '9';
  if (!digit && code_point != '-' && code_point != '.') return;
  // A full buffer refuses further keys before the key is looked at.
  if (buffer_.size() >= kLongestNumber) return;
  const std::size_t length = buffer_.size();
  std::size_t cursor = Clamped(cursor_, length);
  if (code_point == '-') {
    if (buffer_.empty()) return;
    if (!negative_) {
      // The sign goes to the front wherever the cursor stands, and the cursor shifts to stay
      // beside the same digit: "12" with cursor 1 becomes "-12" with cursor 2.
      buffer_.insert(buffer_.begin(), '-');
      negative_ = true;
      ++cursor;
    } else {
      // Removes the first character without looking at it, so negative_ must agree with the buffer
      // or a digit would be lost. TextEraseCharacter recomputes the flag for this reason.
      buffer_.erase(buffer_.begin());
      negative_ = false;
      cursor = cursor > 0 ? cursor - 1 : 0;
    }
  } else if (digit) {
    buffer_.insert(buffer_.begin() + static_cast<std::ptrdiff_t>(cursor),
                   static_cast<char>(code_point));
    ++cursor;
  } else if (buffer_.empty()) {
    // A point typed first gets a leading zero, which IsNumber requires, and the cursor moves past
    // both characters.
    buffer_ = "0.";
    cursor += 2;
    decimal_point_ = true;
  } else if (!decimal_point_) {
    buffer_ += '.';
    ++cursor;
    decimal_point_ = true;
  }
  cursor_ = static_cast<float>(cursor);
  RebuildCursorForm(*form);
  WriteBack(*form, "value");
}

void Manipulation::StringEditing(unsigned code_point, const std::shared_ptr<Form>& form,
                                 const std::string& target) {
  if (!form) return;
  const std::size_t cursor = Clamped(cursor_, CodePointCount(buffer_));
  // The cursor is turned into a byte position before inserting: in "aéb" cursor 2 is byte 3,
  // because "é" takes two bytes. One code point goes in, so the cursor advances by one whatever
  // its byte length.
  buffer_.insert(ByteOffset(buffer_, cursor), EncodeUtf8(code_point));
  cursor_ = static_cast<float>(cursor + 1);
  RebuildCursorForm(*form);
  WriteBack(*form, target);
}

void Manipulation::MoveCursor(const std::shared_ptr<Form>& form, int key, bool& number, bool& word,
                              bool& type) {
  if (!form) return;
  const std::shared_ptr<Form> shown = Below(*form, "cursor_position");
  if (!shown) return;
  // A reference into the cursor form, so moving it updates the shown cursor without a rebuild. It
  // and cursor_ are both tested and stepped together.
  float& at = Number(*shown);
  if (key == kLeft) {
    if (at != 0.0f && cursor_ != 0.0f && !number) {
      at -= 1.0f;
      cursor_ -= 1.0f;
    }
  } else if (key == kRight) {
    const auto fits = [&](std::size_t length) {
      // The comparison is strict so the cursor can stop just after the last character: in "abc" it
      // goes from 2 to 3 and no further.
      return at < static_cast<float>(length) && cursor_ < static_cast<float>(length);
    };
    if ((word && fits(CodePointCount(EditedWord(*form)))) ||
        (!word && type && fits(CodePointCount(form->type)))) {
      at += 1.0f;
      cursor_ += 1.0f;
    }
  }
}

// The first call selects the character before the cursor, whichever key was pressed: cursor 4
// gives begin 3 and end 4. Later calls move only `end`.
void Manipulation::TextSelect(const std::shared_ptr<Form>& form, int key) {
  if (!form) return;
  const std::shared_ptr<Form> selected = Below(*form, "text_selection");
  if (!selected) {
    // A selection begun at the start cannot reach before it.
    Form fresh("text_selection");
    fresh.AddForm(Form("begin", std::max(0.0f, cursor_ - 1.0f)));
    fresh.AddForm(Form("end", cursor_));
    form->AddForm(std::move(fresh));
    return;
  }
  const std::shared_ptr<Form> shown = Below(*form, "cursor_position");
  const std::shared_ptr<Form> end = selected->GetOrAddProperty("end");
  if (key == kLeft) {
    if (shown && vlt::FirstValue(*shown) != 0.0f && cursor_ != 0.0f) Number(*end) -= 1.0f;
  } else if (key == kRight && shown) {
    const auto length = static_cast<float>(CodePointCount(EditedWord(*form)));
    if (length >= vlt::FirstValue(*shown) && length >= cursor_) Number(*end) += 1.0f;
  }
}

void Manipulation::TextCopy(const std::shared_ptr<Form>& form) {
  if (!form) return;
  const std::shared_ptr<Form> selected = Below(*form, "text_selection");
  if (!selected) return;
  const std::string& text = EditedWord(*form);
  const std::size_t length = CodePointCount(text);
  const std::size_t begin =
      Clamped(vlt::FirstValue(selected->GetPropertyReference("begin")), length);
  // TextSelect moves `end` without comparing it with the text length, so both bounds are clamped
  // before they become byte offsets.
  std::size_t end = Clamped(vlt::FirstValue(selected->GetPropertyReference("end")), length);
  if (end < begin) end = length;
  const std::size_t from = ByteOffset(text, begin);
  // substr takes a byte count, hence the subtraction: in "aéb" the selection 1 to 2 covers bytes 1
  // to 3 and copies the two bytes of "é".
  text_clipboard_ = text.substr(from, ByteOffset(text, end) - from);
  std::cout << "copied selection " << text_clipboard_ << "... ";
}

void Manipulation::TextPaste(const std::shared_ptr<Form>& form) {
  if (!form) return;
  std::string& text = EditedWord(*form);
  const std::size_t length = CodePointCount(text);
  if (cursor_ > static_cast<float>(length)) cursor_ = static_cast<float>(length);
  text.insert(ByteOffset(text, Clamped(cursor_, length)), text_clipboard_);
  // The next typed character writes buffer_ over the word, so without this copy the pasted text
  // would vanish. The cursor stays in front of what was pasted.
  buffer_ = text;
}

void Manipulation::TextEraseCharacter(const std::shared_ptr<Form>& form, const std::string& target,
                                      int key) {
  if (!form || buffer_.empty()) return;
  const std::size_t length = CodePointCount(buffer_);
  std::size_t cursor = Clamped(cursor_, length);
  if (key == kBackspace && cursor > 0) {
    // Both ends are found by code point, so a multi-byte character goes as a whole: backspace at
    // cursor 2 in "aéb" erases bytes 1 and 2 and leaves "ab" with cursor 1.
    const std::size_t from = ByteOffset(buffer_, cursor - 1);
    buffer_.erase(from, ByteOffset(buffer_, cursor) - from);
    --cursor;
  } else if (key == kDelete && cursor < length) {
    // The cursor keeps its place, since the following text closes up to it.
    const std::size_t from = ByteOffset(buffer_, cursor);
    buffer_.erase(from, ByteOffset(buffer_, cursor + 1) - from);
  }
  // The number flags follow what is left: an erased point may be typed again,
  // an erased sign is no longer there to remove.
  decimal_point_ = buffer_.find('.') != std::string::npos;
  negative_ = !buffer_.empty() && buffer_.front() == '-';
  cursor_ = static_cast<float>(cursor);
  RebuildCursorForm(*form);
  WriteBack(*form, target);
  // Comes after WriteBack so that the parent is resorted with the new type in place.
  if (target == "type") ResortParent(*form);
}
