/*
 * Copies form trees and walks them. A shallow copy keeps the shape, types and links but no rows or
 * ids; a deep copy keeps the rows and gives the copied forms fresh first uuids, except where the
 * root is asked to keep its own. The shared-pointer variants work through an explicit stack and
 * can pass each copy to a hook, while the by-value ones recurse. CopyToIndex and CopyEdge build on
 * the same idea to copy only some of the rows, and the recursion helpers at the end visit one
 * tree, or two in step.
 */
#include <algorithm>
#include <iostream>

#include "form/FormWalk.h"

namespace {

// `path` holds the forms being copied around this one, outermost first.
Form ShallowCopyImpl(const Form& form, bool follow_link, std::vector<const Form*>& path) {
  const Form* source = &form;
  std::shared_ptr<Form> target;
  // The link is weak, so one whose target is gone locks to null and the form is copied as itself.
  if (follow_link) {
    target = form.link.lock();
    // A link into a form whose copy is being made around this one would copy it without end:
    // such a form is copied as itself.
    if (target && std::find(path.begin(), path.end(), target.get()) == path.end()) {
      source = target.get();
    }
  }
  Form result;
  result.type = source->type;
  result.value.clear();
  result.word.clear();
  result.uuid.clear();
  result.link = source->link;
  result.parent = source->parent;
  // Only forms around the current one are on the path, since each is popped after its children. If
  // A has a child B that links back to A, B is copied as itself, yet two siblings may both link to
  // the same form and each gets a full copy of it.
  path.push_back(source);
  for (const auto& child : source->subforms.children) {
    result.subforms.AddForm(ShallowCopyImpl(*child, follow_link, path));
  }
  path.pop_back();
  return result;
}

// A copy of one form that does not share the source's children (and never takes them only
// to drop them again).
Form ChildlessCopy(const Form& source) {
  Form copy;
  copy.type = source.type;
  copy.value = source.value;
  copy.word = source.word;
  copy.uuid = source.uuid;
  copy.parent = source.parent;
  copy.link = source.link;
  return copy;
}

// Only the first uuid is replaced and later rows keep theirs: {7, 8} becomes {new, 8}.
void FreshFirstId(Form& form) {
  if (form.uuid.empty()) {
    form.uuid.push_back(Form::GenID());
  } else {
    form.uuid[0] = Form::GenID();
  }
}

// Inserts under `parent` a copy of `from` without its children and with a fresh first uuid. The
// hook sees the copy before that, children included.
std::shared_ptr<Form> InsertChildlessCopy(const std::shared_ptr<Form>& parent, const Form& from,
                                          const std::function<void(Form&)>* hook) {
  // Without a hook nobody looks at the children, so the cheaper childless copy will do.
  if (!hook) {
    Form made = ChildlessCopy(from);
    FreshFirstId(made);
    return parent->subforms.AddForm(std::move(made));
  }
  Form made(from);
  (*hook)(made);
  // Runs after the hook, so a first uuid set by the hook is overwritten, and children the hook
  // adds are dropped by the clear that follows.
  FreshFirstId(made);
  made.subforms.clear();
  return parent->subforms.AddForm(std::move(made));
}

// Copies the subtree below `source` under `copy`: every copy gets a fresh first uuid, in
// pre-order. The copies are inserted without their shared children, so the parent pointers of
// the source tree are never re-pointed at the copy.
void DeepCopyChildren(const std::shared_ptr<Form>& copy, const Form& source,
                      const std::function<void(Form&)>* hook) {
  std::vector<std::pair<std::shared_ptr<Form>, const Form*>> stack;
  auto push_children = [&stack](const std::shared_ptr<Form>& parent, const Form& from) {
    const auto& children = from.subforms.children;
    // Pushed in reverse so that the first child is popped first. For children a and b, where a has
    // a child a1, the copies are made in the order a, a1, b, and siblings are added in source
    // order.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      if (*it) stack.emplace_back(parent, it->get());
    }
  };
  push_children(copy, source);
  while (!stack.empty()) {
    auto [parent, from] = std::move(stack.back());
    stack.pop_back();
    // The form returned by the insertion becomes the parent of the next level, because the local
    // copy has been moved from.
    std::shared_ptr<Form> inserted = InsertChildlessCopy(parent, *from, hook);
    inserted->subforms.reserve(from->subforms.size());
    push_children(inserted, *from);
  }
}

// Deep copies of `children` under `parent`, as CopyTraverse makes them.
void DeepCopyEach(const std::shared_ptr<Form>& parent, const SubformContainer& children,
                  const std::function<void(Form&)>* hook) {
  if (!parent) return;
  for (const auto& child : children.children) {
    if (child) DeepCopyChildren(InsertChildlessCopy(parent, *child, hook), *child, hook);
  }
}

std::shared_ptr<Form> DeepCopyRoot(const Form& source, bool fresh_root_id,
                                   const std::function<void(Form&)>* hook) {
  Form made(source);
  if (hook) (*hook)(made);
  if (fresh_root_id) FreshFirstId(made);
  made.subforms.clear();
  auto root = std::make_shared<Form>(std::move(made));
  // The root is not added to any parent, so its container is told its owner here, before the first
  // child goes in.
  root->subforms.owner = root;
  root->subforms.reserve(source.subforms.size());
  DeepCopyChildren(root, source, hook);
  return root;
}

}  // namespace

Form Form::ShallowCopy(bool follow_link) const {
  std::vector<const Form*> path;
  return ShallowCopyImpl(*this, follow_link, path);
}

void Form::ShallowCopyTraverse(Form& target, SubformContainer& children, bool follow_link) {
  for (const auto& child : children.children) {
    if (child) target.subforms.AddForm(child->ShallowCopy(follow_link));
  }
}

Form Form::DeepCopyForm(bool follow_link) const {
  // The link is followed for this form only: the children are copied with false, and an expired
  // link falls back to the form itself.
  std::shared_ptr<Form> target = follow_link ? link.lock() : nullptr;
  const Form& source = target ? *target : *this;
  Form result(source);
  FreshFirstId(result);
  result.subforms.clear();
  for (const auto& child : source.subforms.children) {
    if (child) result.subforms.AddForm(child->DeepCopyForm(false));
  }
  return result;
}

void Form::CopyTraverse(Form& target, SubformContainer& children, bool follow_link) {
  for (const auto& child : children.children) {
    if (child) target.subforms.AddForm(child->DeepCopyForm(follow_link));
  }
}

std::shared_ptr<Form> Form::DeepCopy() const {
  return DeepCopyRoot(*this, true, nullptr);
}

// Only the root keeps its first uuid; the forms below it still get fresh ones from
// DeepCopyChildren.
std::shared_ptr<Form> Form::DeepCopyNoGenID() const {
  return DeepCopyRoot(*this, false, nullptr);
}

// The hook runs once on the root's copy and once on the copy of each form below it.
std::shared_ptr<Form> Form::DeepCopy(const std::function<void(Form&)>& hook) const {
  return DeepCopyRoot(*this, true, &hook);
}

void Form::CopyTraverse(std::shared_ptr<Form> parent, SubformContainer& children) {
  DeepCopyEach(parent, children, nullptr);
}

void Form::CopyTraverse(std::shared_ptr<Form> parent, SubformContainer& children,
                        const std::function<void(Form&)>& hook) {
  DeepCopyEach(parent, children, &hook);
}

Form Form::CopyToIndex(int n) const {
  Form result(type);
  // Never more leading rows than every array holds.
  long long k = std::min<long long>(n, static_cast<long long>(value.size()) - 1);
  // The sizes are signed, so an empty value array gives -1 and copies nothing instead of wrapping
  // around. With n = 5 and four entries in each array, k is 3: the last value is not among the
  // leading rows.
  k = std::min<long long>(k, static_cast<long long>(word.size()));
  k = std::min<long long>(k, static_cast<long long>(uuid.size()));
  if (k > 0) {
    const auto lead = static_cast<std::ptrdiff_t>(k);
    // Inserted at the front, ahead of any rows the constructor gave the result.
    result.value.insert(result.value.begin(), value.begin(), value.begin() + lead);
    result.word.insert_rows(0, word.begin(), word.begin() + lead);
    result.uuid.insert_rows(0, uuid.begin(), uuid.begin() + lead);
  }
  // The children get n and not k, as each limits it by the length of its own arrays.
  for (const auto& child : subforms.children) {
    if (child) result.subforms.AddForm(child->CopyToIndex(n));
  }
  return result;
}

void Form::CopyToTraverse(Form& target, SubformContainer& children, int n) {
  for (const auto& child : children.children) {
    if (child) target.subforms.AddForm(child->CopyToIndex(n));
  }
}

void Form::CopyEssentialProps(std::shared_ptr<Form> source) {
  // Parent and children are left as they are; only the form's own fields and its link are taken
  // over.
  if (!source || source.get() == this) return;
  type = source->type;
  value = source->value;
  word = source->word;
  link = source->link;
  uuid = source->uuid;
}

Form Form::CopyAndReplaceType(Form replacement) const {
  Form copy(*this);
  // When the root itself has the wanted type, the replacement is the whole result and none of this
  // form's children are carried over.
  if (copy.type == replacement.type) return replacement;
  if (Form* found = copy.GetFormPointerByType(replacement.type)) {
    *found = replacement;
  } else {
    std::cerr << "Did not find a matching form!" << std::endl;
  }
  return copy;
}

// Keeps the rows and columns of the selection matrix that hold at least one selected cell, and
// builds the result from every crossing of the two. For 2 rows and 3 columns with cells (0,2) and
// (1,0) selected, columns 0 and 2 stay, giving indexes 0, 2, 3 and 5; the unselected 0 and 5 get 1
// as their last renderable value.
Form Form::CopyEdge() const {
  Form& self = const_cast<Form&>(*this);
  const std::vector<Form*> vertices = self.GetAllFormPtrsByType("vertex", true, true);
  const Form* selection = self.GetFormPointerByType("is_selected");
  if (!selection || vertices.size() < 2) return *this;
  const std::size_t rows = vertices[0]->value.size();
  const std::size_t columns = vertices[1]->value.size();
  // A selection that does not cover the whole matrix cannot be read cell by cell.
  if (rows != 0 && columns > selection->value.size() / rows) return *this;
  // The division above has already ruled out a product too large to form, so multiplying here
  // cannot overflow.
  if (selection->value.size() < rows * columns) return *this;

  std::vector<bool> row_taken(rows, false);
  std::vector<bool> column_taken(columns, false);
  for (std::size_t i = 0; i < rows; ++i) {
    const float* cells = selection->value.data() + i * columns;
    for (std::size_t j = 0; j < columns; ++j) {
      if (cells[j] == 1.0f) {
        row_taken[i] = true;
        column_taken[j] = true;
      }
    }
  }
  std::vector<std::size_t> taken_columns;
  for (std::size_t j = 0; j < columns; ++j) {
    if (column_taken[j]) taken_columns.push_back(j);
  }

  std::size_t taken_rows = 0;
  for (std::size_t i = 0; i < rows; ++i) taken_rows += row_taken[i] ? 1 : 0;

  // Starts with the same tree shape but empty arrays, which the loop below fills cell by cell.
  Form result = ShallowCopy(false);
  form_walk::ReserveRows(*this, result, taken_rows * taken_columns.size());
  Form* renderable = result.GetFormPointerByType("renderable");
  for (std::size_t i = 0; i < rows; ++i) {
    if (!row_taken[i]) continue;
    for (std::size_t j : taken_columns) {
      const std::size_t cell = i * columns + j;
      const int index = static_cast<int>(cell);
      FusedRecurseMultiIndex(&self, index, &result, index);
      // Has to follow the call above, since back() must refer to the renderable's last value once
      // this cell has been handled.
      if (selection->value[cell] != 1.0f && renderable && !renderable->value.empty()) {
        renderable->value.back() = 1.0f;
      }
    }
  }
  return result;
}

unsigned long long Form::RegenID() {
  FreshFirstId(*this);
  return uuid[0];
}

void Form::RegenTreeIDs() {
  TreeRecurse(this, [](Form* form) { FreshFirstId(*form); });
}

namespace {

void TreeRecurseImpl(Form* form, const std::function<void(Form*)>& visitor) {
  if (!form) return;
  // The visitor runs before the children are counted, so children it adds to this form are visited
  // too.
  visitor(form);
  // The count is read again after each child: the visitor may add or remove children.
  for (int i = 0; i < form->subforms.size(); ++i) {
    TreeRecurseImpl(form->subforms.GetPointerAt(i), visitor);
  }
}

void TreeRecurseSharedImpl(const std::shared_ptr<Form>& form,
                           const std::function<void(std::shared_ptr<Form>)>& visitor) {
  if (!form) return;
  visitor(form);
  for (int i = 0; i < form->subforms.size(); ++i) {
    TreeRecurseSharedImpl(form->subforms.GetSharedPtrAt(i), visitor);
  }
}

void PairRecurseImpl(Form* first, Form* second, const std::function<void(Form*, Form*)>& visitor) {
  if (!first || !second) return;
  // A differing child count skips this pair and everything below it without calling the visitor,
  // while the siblings of the pair are still visited. Children are paired by position, and their
  // types are not compared.
  if (first->subforms.size() != second->subforms.size()) return;
  visitor(first, second);
  for (int i = 0; i < first->subforms.size(); ++i) {
    PairRecurseImpl(first->subforms.GetPointerAt(i), second->subforms.GetPointerAt(i), visitor);
  }
}

}  // namespace

void Form::TreeRecurse(Form* form, std::function<void(Form*)> visitor) {
  TreeRecurseImpl(form, visitor);
}

void Form::TreeRecurseShared(std::shared_ptr<Form> form,
                             std::function<void(std::shared_ptr<Form>)> visitor) {
  TreeRecurseSharedImpl(form, visitor);
}

void Form::PairRecurse(Form* first, Form* second, std::function<void(Form*, Form*)> visitor) {
  PairRecurseImpl(first, second, visitor);
}
