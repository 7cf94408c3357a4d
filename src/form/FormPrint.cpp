/*
 * Renders a form and the tree below it as indented text, each form ahead of its children and these
 * one level deeper. The string and stream variants print the same header lines, but only the
 * stream variant also descends into the link target of a "vpointer". For that it hands a list of
 * the forms being written down the recursion.
 */
#include <algorithm>
#include <ostream>
#include <sstream>

#include "form/Form.h"

namespace {

std::string Indent(int depth) {
  std::string out;
  // Depth 3 gives "| | |-"; zero or a negative depth gives no indent.
  for (int k = depth; k >= 1; --k) out += (k == 1) ? "|-" : "| ";
  return out;
}

void ToStreamImpl(const Form& form, std::ostream& stream, int depth, bool flag,
                  std::vector<const Form*>& writing) {
  // The list holds only the path from the start to this form, as the entry is popped on the way
  // out. A target linked from two separate places is therefore written out at both.
  writing.push_back(&form);
  const std::string indent = Indent(depth);
  stream << indent << "TYPE: " << form.type << "\n";
  stream << indent << form.PrintMemLoc() << " | " << form.PrintParent() << "\n";
  form.PrintFusedToStream(stream, depth);
  if (form.type == "vpointer") {
    // A link back to a form that is being written already would never end.
    auto target = form.link.lock();
    if (target && std::find(writing.begin(), writing.end(), target.get()) == writing.end()) {
      ToStreamImpl(*target, stream, depth + 1, flag, writing);
    }
  }
  for (const auto& child : form.subforms.children) {
    if (child) ToStreamImpl(*child, stream, depth + 1, flag, writing);
  }
  writing.pop_back();
}

}  // namespace

std::string Form::toString(int depth, bool flag) const {
  const std::string indent = Indent(depth);
  std::string out = indent + "TYPE: " + type + "\n";
  out += indent + PrintMemLoc() + " | " + PrintParent() + "\n";
  out += PrintFused(depth);
  for (const auto& child : subforms.children) {
    if (child) out += child->toString(depth + 1, flag);
  }
  return out;
}

void Form::ToStream(std::ostream& stream, int depth, bool flag) const {
  std::vector<const Form*> writing;
  ToStreamImpl(*this, stream, depth, flag, writing);
}

std::string Form::toWords(int depth) const {
  // Only types are written, without line breaks: "a" with a child "b" gives "a: |-b: " at depth 0.
  std::string out = Indent(depth) + type + ": ";
  for (const auto& child : subforms.children) {
    if (child) out += child->toWords(depth + 1);
  }
  return out;
}

std::string Form::PrintMemLoc() const {
  std::ostringstream out;
  out << "ADDRESS: " << static_cast<const void*>(this);
  return out.str();
}

std::string Form::PrintParent() const {
  std::ostringstream out;
  out << "PARENT: " << static_cast<const void*>(parent.lock().get());
  return out.str();
}

std::string Form::GetName() const {
  return "TYPE: " + type;
}

std::string Form::GetShortName() const {
  return "TYPE: " + type;
}
