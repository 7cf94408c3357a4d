/*
 * Changes the children of a form: adding, replacing, sorting and deleting. Additions go through
 * the subforms container, and replacement by type first deals with the children already there.
 * Most tree-wide deletions share one breadth-first walk and differ in the match, in whether they
 * stop at the first hit and in what they do with a removed form. The form a method is called on is
 * never itself removed.
 */
#include <algorithm>

#include "form/Form.h"
#include "form/FormIndex.h"
#include "form/Global.h"

std::shared_ptr<Form> Form::AddForm(Form form) {
  return subforms.AddForm(std::move(form));
}

std::shared_ptr<Form> Form::AddFormMove(Form&& form) {
  return subforms.AddForm(std::move(form));
}

std::shared_ptr<Form> Form::AddForm(std::shared_ptr<Form> form) {
  return subforms.AddForm(std::move(form));
}

std::shared_ptr<Form> Form::AddForm(std::shared_ptr<Form> form, const ParallelRun& run) {
  return subforms.AddForm(std::move(form), run);
}

void Form::AddForms(std::vector<Form> forms) {
  for (const auto& form : forms) subforms.AddForm(form);
}

void Form::AddFormsR(std::vector<Form>&& forms) {
  for (const auto& form : forms) subforms.AddForm(form);
}

void Form::AddForms(std::vector<std::shared_ptr<Form>> forms) {
  for (auto& form : forms) subforms.AddForm(form);
}

Form& Form::SetForm(Form form) {
  // Has to come before the addition, or the new child would be exposed to the deletion; it also
  // reads the type before form is moved from.
  DeletePropertyByType(form.type);
  subforms.AddForm(std::move(form));
  return *this;
}

std::shared_ptr<Form> Form::SetFormAndReturnIt(Form form) {
  DeletePropertyByType(form.type);
  return subforms.AddForm(std::move(form));
}

void Form::SetShared(std::shared_ptr<Form> form) {
  if (!form) return;
  for (int i = 0; i < subforms.size(); ++i) {
    auto& child = subforms.children[static_cast<std::size_t>(i)];
    // Children of this type are not removed but take over the contents in place, so pointers to
    // them held elsewhere see the new data. The identity test spares a form that is already a
    // child from being assigned to itself.
    if (child->type == form->type && child.get() != form.get()) *child = *form;
  }
  subforms.AddForm(form);
}

void Form::UpdateChildrenParents(std::shared_ptr<Form> new_parent) {
  for (auto& child : subforms.children) child->parent = new_parent;
}

void Form::Sort() {
  // Post-order without recursion: a container is sorted after every container below it.
  std::vector<std::pair<std::shared_ptr<Form>, bool>> stack;
  const auto snapshot = subforms.children;
  for (const auto& child : snapshot) {
    if (child && !child->subforms.children.empty()) stack.emplace_back(child, false);
  }
  while (!stack.empty()) {
    // A copy of the entry, not a reference: the pushes below may move the stack's storage, and the
    // pop would release the form.
    auto [form, expanded] = stack.back();
    if (expanded) {
      stack.pop_back();
      form->subforms.Sort();
      continue;
    }
    // Marked before its children are pushed on top, so that when the entry surfaces again
    // everything below it has been sorted.
    stack.back().second = true;
    const auto children = form->subforms.children;
    for (const auto& child : children) {
      if (child && !child->subforms.children.empty()) stack.emplace_back(child, false);
    }
  }
  if (!subforms.children.empty()) subforms.Sort();
}

void Form::DeleteChildren() {
  subforms.clear();
}

void Form::DeepDeleteChildren() {
  // Copied before the clear, which would otherwise lose the way to the lower levels.
  std::vector<std::shared_ptr<Form>> pending = subforms.children;
  subforms.clear();
  // Every form met loses its children, also a form that other trees share.
  while (!pending.empty()) {
    std::shared_ptr<Form> form = std::move(pending.back());
    pending.pop_back();
    if (!form) continue;
    const std::vector<std::shared_ptr<Form>>& children = form->subforms.children;
    pending.insert(pending.end(), children.begin(), children.end());
    // Emptied before its last pointer goes, so destroying a deep tree does not recurse. A form met
    // twice has no children left the second time.
    form->subforms.clear();
  }
}

void Form::DeepDelete() {
  DeepDeleteChildren();
}

namespace {

// Breadth-first deletion walk: matches are removed from their container as they are met and
// never queued, so no removal frees a queued form.
template <typename Match, typename OnRemove>
void DeletionWalk(Form* start, bool gate_transforms, bool stop_at_first, Match&& match,
                  OnRemove&& on_remove) {
  // Indexed by head because pushing to the queue may move its storage. The start form is searched
  // but never tested for a match.
  std::vector<Form*> queue{start};
  for (std::size_t head = 0; head < queue.size(); ++head) {
    Form* form = queue[head];
    // Shields only what lies below a transform; a transform that matches is still removed by its
    // parent's pass.
    if (gate_transforms && form->type == "transform") continue;
    const auto& children = form->subforms.children;
    for (std::size_t i = 0; i < children.size();) {
      if (match(*children[i])) {
        // Keeps the form alive for on_remove after the container lets go of it. The index stays
        // put, as the next child moves into this place: with x, x, y and x wanted, both x go at
        // index 0.
        std::shared_ptr<Form> removed = children[i];
        form->subforms.EraseAt(i);
        on_remove(removed);
        if (stop_at_first) return;
      } else {
        queue.push_back(children[i].get());
        ++i;
      }
    }
  }
}

}  // namespace

void Form::DeleteFormByUuid(unsigned long long id) {
  DeletionWalk(
      this, false, true,
      [id](const Form& child) { return !child.uuid.empty() && child.uuid[0] == id; },
      [](const std::shared_ptr<Form>&) {});
}

Form Form::DeleteFormByType(const std::string& wanted, bool) {
  // Returned as it is when nothing matches; otherwise it becomes a copy of the shallowest match.
  Form result = Global::PristineNullForm();
  DeletionWalk(
      this, false, true, [&wanted](const Form& child) { return child.type == wanted; },
      [&result](const std::shared_ptr<Form>& removed) { result = *removed; });
  return result;
}

void Form::DeleteAllFormsByType(const std::string& wanted, bool include_transforms, bool) {
  // Spares the whole walk when the index reports that the type does not occur.
  if (TreeIndex::Lacks(*this, wanted)) return;
  DeletionWalk(
      this, !include_transforms, false,
      [&wanted](const Form& child) { return child.type == wanted; },
      [](const std::shared_ptr<Form>&) {});
}

std::vector<Form> Form::DeleteAndGetAllFormsByType(const std::string& wanted,
                                                   bool include_transforms, bool) {
  std::vector<Form> result;
  DeletionWalk(
      this, !include_transforms, false,
      [&wanted](const Form& child) { return child.type == wanted; },
      [&result](const std::shared_ptr<Form>& removed) { result.push_back(*removed); });
  return result;
}

std::vector<Form> Form::DeleteAllChildsByType(const std::string& wanted, bool include_transforms,
                                              bool) {
  std::vector<Form> result;
  // Looks at direct children only, so the transform gate applies to this form alone.
  if (type == "transform" && !include_transforms) return result;
  subforms.EraseIf([&](const Form& child) {
    if (child.type != wanted) return false;
    result.push_back(child);
    return true;
  });
  return result;
}

void Form::DeleteAllFormsByLambda(const std::function<bool(Form&)>& predicate,
                                  bool include_transforms) {
  // A rejected child is queued and its own children are tested later; a removed one takes its
  // subtree along untested.
  DeletionWalk(
      this, !include_transforms, false, [&predicate](Form& child) { return predicate(child); },
      [](const std::shared_ptr<Form>&) {});
}

void Form::PruneRenderable() {
  subforms.EraseIf([](const Form& child) { return child.HasProperty("renderable"); });
}
