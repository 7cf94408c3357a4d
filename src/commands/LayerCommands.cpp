// The layer, binding and image commands: vertices the user selected become a
// numbered layer set and leave it again, binder and selector widgets are wired
// to the selected forms, and images go through the image stages. They run on
// the main thread, inside the transform that named them.
#include <algorithm>
#include <cstddef>
#include <glm/vec4.hpp>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/PluginManager.h"
#include "form/Form.h"
#include "form/FormFields.h"
#include "formfile/Converter.h"
#include "tensor/ImageManipHelper.h"
#include "transform/Timeline.h"
#include "ui/CoreForms.h"
#include "ui/CoreUI.h"

namespace {

constexpr const char* kEdges = "transforms/converge_general/fused/ann_edges_mnist.vlt";
constexpr const char* kControls = "transforms/converge_general/fused/ann_training_controls.vlt";
constexpr const char* kGraph = "forms/components/Graphs/new_2D_compressing_graph.vlt";
constexpr glm::vec4 kBoundHighlight(0.0f, 1.0f, 0.0f, 0.6f);

// The folder passed on keeps its last slash: kEdges gives "transforms/converge_general/fused/". A
// path without a slash gives an empty folder, because npos + 1 wraps to 0.
std::shared_ptr<Form> Load(const char* path) {
  const std::string file(path);
  return vlt::Converter().LoadAndInit(file, file.substr(0, file.rfind('/') + 1), nullptr);
}

// Every "insite_scope" of the form, transforms included, matches only the layer group's forms.
void ScopeToGroup(Form& form, const Form& group_tag) {
  for (const std::shared_ptr<Form>& scope : form.GetAllSharedFormsByType("insite_scope", true)) {
    // The scope is emptied first, since a condition left over from the file would stand beside the
    // group's tag.
    scope->DeleteChildren();
    scope->AddForm(group_tag);
  }
}

float Coordinate(const std::shared_ptr<Form>& position, const char* axis) {
  // A missing position or axis reads as 0, so CompileLayers counts a layer vertex without a world
  // position as standing at x = 0.
  const Form* found = position ? position->GetPropertyPointer(axis) : nullptr;
  return found ? vlt::FirstValue(*found) : 0.0f;
}

void SetCoordinates(const std::shared_ptr<Form>& position, double x, double y, double z) {
  // CompileLayers passes whatever position it found, which may be null when a resource has none;
  // nothing is moved then.
  if (!position) return;
  vlt::SetFirstValue(*position->GetOrAddProperty("x"), static_cast<float>(x));
  vlt::SetFirstValue(*position->GetOrAddProperty("y"), static_cast<float>(y));
  vlt::SetFirstValue(*position->GetOrAddProperty("z"), static_cast<float>(z));
}

// What the binder commands read through their insite wrapper.
struct Binder {
  // Each field can be null on its own: a binder may be present without its binding or its output
  // button, so a command tests the ones it uses.
  std::shared_ptr<Form> wrapper, binder, binding, output_button;
};

Binder FindBinder(Form& command) {
  Binder found;
  found.wrapper = command.GetSharedProperty("insite_wrapper");
  found.binder = found.wrapper ? found.wrapper->GetSharedProperty("vbinder") : nullptr;
  // The partly filled result is returned as it is. VbindTensor needs no more than the binder,
  // while VbindIn and VbindOut test the two later fields, which also proves that wrapper is set.
  if (!found.binder) return found;
  found.binding = found.binder->GetSharedFormByType("vbind");
  found.output_button = found.binder->GetSharedFormByTag("vbind_output");
  return found;
}

// The selected forms of the wrapper: every child but the widget itself.
std::vector<std::shared_ptr<Form>> Selected(const std::shared_ptr<Form>& wrapper,
                                            const char* widget) {
  std::vector<std::shared_ptr<Form>> selected;
  for (const std::shared_ptr<Form>& child : wrapper->GetAllSubForms(false)) {
    if (child->type != widget) selected.push_back(child);
  }
  return selected;
}

// The rows of a fused selection (ascending), or the single row 0.
std::vector<float> SelectedRows(const Form& form) {
  // A missing flag list, or one with a single entry, counts as one unfused form and gives row 0
  // whatever the flag says. Flags 0, 1, 1 give rows 1 and 2; a longer list with no flag at exactly
  // 1 gives an empty result, which VbindIn has to allow for.
  const Form* selected = form.GetPropertyPointer("is_selected");
  if (!selected || selected->value.size() <= 1) return {0.0f};
  std::vector<float> rows;
  for (std::size_t i = 0; i < selected->value.size(); ++i) {
    if (selected->value[i] == 1.0f) rows.push_back(static_cast<float>(i));
  }
  return rows;
}

bool IsFused(const Form& form) {
  // This is the same size test as in SelectedRows. It tells a fused form with just row 0 chosen
  // from a plain form, as both give the rows {0}.
  const Form* selected = form.GetPropertyPointer("is_selected");
  return selected && selected->value.size() > 1;
}

// The selected form, or the form its bind interface points at.
std::shared_ptr<Form> BindTarget(const std::shared_ptr<Form>& selected) {
  // A form without a bind interface stands for itself. Once there is an interface, a missing
  // bind_data, a missing vpointer or an expired link gives null; there is no falling back to the
  // selected form.
  std::shared_ptr<Form> interface = selected->GetSharedProperty("bind_interface");
  if (!interface) return selected;
  std::shared_ptr<Form> data = interface->GetSharedProperty("bind_data");
  std::shared_ptr<Form> pointer = data ? data->GetSharedProperty("vpointer") : nullptr;
  return pointer ? pointer->link.lock() : nullptr;
}

Form PointerTo(const std::shared_ptr<Form>& target) {
  Form pointer("vpointer");
  // The link is weak (readers have to lock it), so a pointer does not keep its target alive and
  // may find it gone later.
  pointer.link = target;
  return pointer;
}

// One end of a binding: the rows that take part and the form they belong to.
Form BindingEnd(const char* type, const std::shared_ptr<Form>& selected) {
  Form end(type);
  Form indexes("indexes");
  // The rows come from the selected form itself even when BindTarget leads to another form, so the
  // indexes are those the user picked on the interface.
  indexes.value = SelectedRows(*selected);
  end.SetForm(std::move(indexes));
  end.AddFormMove(PointerTo(BindTarget(selected)));
  return end;
}

}  // namespace

// Every vertex of a layer is joined to every vertex of the next one by an edge
// whose rows pair their neurons. The edges join the scene beside the vertices'
// content, carry the group (so the set's delete button takes them away) and
// are in scope for the edge transforms that run next. A vertex without rows
// has no neurons to join.
void PluginManager::ConnectLayers(const std::vector<std::vector<std::shared_ptr<Form>>>& layers,
                                  const std::shared_ptr<Form>& group) const {
  const std::shared_ptr<Form> parent = universe ? universe : root;
  if (!parent) return;
  // Writing k + 1 < size() rather than k < size() - 1 matters for an empty list, where the
  // unsigned subtraction would wrap. Layers of 1, 2 and 1 vertices give 1*2 + 2*1 = 4 edges,
  // provided each vertex has rows.
  for (std::size_t k = 0; k + 1 < layers.size(); ++k) {
    for (const std::shared_ptr<Form>& from : layers[k]) {
      for (const std::shared_ptr<Form>& to : layers[k + 1]) {
        if (from->value.empty() || to->value.empty()) continue;
        // The try sits inside the innermost loop, so a pair that BuildEdgeFromVpointers rejects is
        // reported on the timeline and the remaining pairs are still joined.
        try {
          std::shared_ptr<Form> edge = CoreForms::BuildEdgeFromVpointers(from, to);
          edge->AddForm(group);
          parent->AddForm(edge);
        } catch (const std::invalid_argument& error) {
          core->timeline->Error(error.what());
        }
      }
    }
  }
}

// Turns the selected vertices into one layer set. A first pass collects the distinct x positions,
// a second numbers the vertices by them and marks them with the group, then the edges are built
// and their transforms run. The returned controls, with the graph inside, are left to the caller
// to place.
std::shared_ptr<Form> PluginManager::CompileLayers(Form& command, const std::shared_ptr<Form>&) {
  // The generated id makes the form's type the name of this one set, such as "nn_group_42". That
  // type serves as the tag the scopes match and as the word DeleteLayer later looks for, so the
  // three must stay equal.
  auto group = std::make_shared<Form>("nn_group_" + std::to_string(Form::GenID()));
  group->AddFormMove(Form("nn_group"));
  const Form group_tag("tag", group->type);

  std::shared_ptr<Form> edges = Load(kEdges);
  std::shared_ptr<Form> controls = Load(kControls);
  std::shared_ptr<Form> graph = Load(kGraph);
  // This comes before any change to the selected vertices, so a resource that fails to load leaves
  // them as they were.
  if (!edges || !controls || !graph) {
    core->timeline->Error("The layer resources could not be loaded");
    return nullptr;
  }
  ScopeToGroup(*edges, group_tag);
  for (const std::shared_ptr<Form>& edge : edges->GetAllSharedFormsByType("edge", true)) {
    edge->AddForm(group);
  }

  ScopeToGroup(*controls, group_tag);
  std::shared_ptr<Form> controls_position = controls->GetSharedProperty("position");
  // The delete button is tied to this set in two places: its insite matches the group's tag, and
  // its nn_group_to_delete word names the type that DeleteLayer removes.
  if (std::shared_ptr<Form> remover = controls->GetSharedFormByTag("delete_layer", true)) {
    if (std::shared_ptr<Form> insite = remover->GetSharedProperty("insite")) {
      insite->AddForm(group_tag);
    }
    if (std::shared_ptr<Form> target = remover->GetSharedFormByType("nn_group_to_delete", true)) {
      vlt::SetFirstWord(*target, group->type);
    }
  }
  controls->AddForm(group);

  std::shared_ptr<Form> graph_main = graph->GetSharedFormByTag("graph_main");
  std::shared_ptr<Form> graph_position =
      graph_main ? graph_main->GetSharedProperty("position") : nullptr;
  // The graph becomes a child of the controls, so it is placed along with them when they are
  // returned. Its position is taken from the graph_main form inside it, and may be null.
  controls->AddForm(graph);
  ScopeToGroup(*graph, group_tag);

  auto world = [](const std::shared_ptr<Form>& vertex) {
    return vertex->GetSharedFormByType("world_position");
  };
  const std::vector<std::shared_ptr<Form>> selected = command.GetAllSharedFormsByTag("is_selected");
  // The set sorts the x values and drops repeats, so a layer's number is its rank from the left:
  // vertices at x = 2, -1 and 2 give {-1, 2} and the numbers 1, 0 and 1. Values are compared
  // exactly, so even slightly different x positions form separate layers.
  std::set<float> layer_xs;
  for (const std::shared_ptr<Form>& vertex : selected) {
    if (vertex->type != "vertex") continue;
    if (vertex->HasProperty("layer")) layer_xs.insert(Coordinate(world(vertex), "x"));
    // A vertex with a table iterator hands its sequence to the trainer found in the controls. This
    // does not depend on its having a layer.
    if (!vertex->HasProperty("table_iterator_bind")) continue;
    std::cout << "found iterator" << std::endl;
    std::shared_ptr<Form> sequence = vertex->GetSharedFormByType("sequence");
    if (!sequence) continue;
    sequence->DeleteFormByType("active", true);
    std::shared_ptr<Form> trainer = controls->GetSharedFormByTag("train_with_interpolator");
    if (!trainer) continue;
    // The iterator's sequence runs after every ordered step of the trainer.
    std::vector<std::shared_ptr<Form>> orders = trainer->GetAllSharedFormsByType("order");
    if (!orders.empty()) {
      // Starting from the first order instead of zero keeps the maximum right when the orders are
      // all negative.
      float last = vlt::FirstValue(*orders.front());
      for (const std::shared_ptr<Form>& order : orders)
        last = std::max(last, vlt::FirstValue(*order));
      sequence->AddFormMove(Form("order", last));
    }
    trainer->AddForm(sequence);
  }
  // The numbering needs every x position, so it can start only after the first pass has ended. The
  // list has one slot for each distinct x.
  std::vector<std::vector<std::shared_ptr<Form>>> layers(layer_xs.size());
  for (const std::shared_ptr<Form>& vertex : selected) {
    if (vertex->type != "vertex") continue;
    if (std::shared_ptr<Form> layer = vertex->GetSharedProperty("layer")) {
      std::shared_ptr<Form> position = world(vertex);
      const float x = Coordinate(position, "x");
      // The lookup relies on the first pass having stored this same x, so the vertices must not
      // move between the two passes.
      const auto number = std::distance(layer_xs.begin(), layer_xs.find(x));
      vlt::SetFirstValue(*layer, static_cast<float>(number));
      layers[static_cast<std::size_t>(number)].push_back(vertex);
      // The leftmost layer places the widgets. For a vertex at x = 1, y = 0.5 the controls go to
      // (0.4, 0.8) and the graph to (0.4, -0.1), at the vertex's own z. With several vertices in
      // that layer, the last one visited decides.
      if (number == 0) {
        const double y = Coordinate(position, "y");
        const double z = Coordinate(position, "z");
        SetCoordinates(controls_position, double(x) - 0.6, y + 0.3, z);
        SetCoordinates(graph_position, double(x) - 0.6, y - 0.6, z);
      }
    }
    // Selected vertices without a layer get the group too, though they are given no number and no
    // edges.
    vertex->AddForm(group);
  }
  ConnectLayers(layers, group);
  // The edges resource is neither returned nor added to the scene here; it is loaded so that its
  // transforms can run once. They have to run after ConnectLayers, or the new edges would not be
  // there to match.
  edges->ExecuteTransforms(*core, nullptr);
  return controls;
}

// Undoes CompileLayers for the group named by the delete button. Edges and training controls are
// removed from the scope as whole forms, while other matched forms stay and lose just the group.
std::shared_ptr<Form> PluginManager::DeleteLayer(Form& command,
                                                 const std::shared_ptr<Form>& scope) {
  std::shared_ptr<Form> target = command.GetSharedFormByType("nn_group_to_delete");
  // A missing target gives an empty name, which the next test rejects. The prefix "nn_group_" has
  // nine characters, so a name of exactly that length has no id: "nn_group_42" passes, "nn_group_"
  // does not.
  const std::string group = target ? vlt::FirstWord(*target) : std::string();
  // Only a layer group's own type is ever removed from a form.
  if (!group.starts_with("nn_group_") || group.size() == 9) return nullptr;
  for (std::size_t i = 0; i < command.subforms.children.size(); ++i) {
    // The local shared pointer keeps the child alive while it is being deleted from the scope.
    std::shared_ptr<Form> child = command.subforms.children[i];
    if (child->type == "edge" || child->HasProperty("ann_training_controls")) {
      // Deletion goes by uuid, so a child without one, or a command without a scope, is passed
      // over.
      if (scope && !child->uuid.empty()) scope->DeleteFormByUuid(vlt::FirstUuid(*child));
    } else {
      child->DeleteFormByType(group, true);
    }
  }
  return nullptr;
}

std::shared_ptr<Form> PluginManager::ManipulateImageData(Form& command,
                                                         const std::shared_ptr<Form>&) {
  return ImageManipHelper::ManipulateImageData(command);
}

std::shared_ptr<Form> PluginManager::ResizeImageStack(Form& command, const std::shared_ptr<Form>&) {
  return ImageManipHelper::ResizeImageStack(command);
}

// Records the selected form as the binding's origin and puts a marker vertex on the output button.
// VbindOut later adds the other end.
std::shared_ptr<Form> PluginManager::VbindIn(Form& command, const std::shared_ptr<Form>&) {
  const Binder found = FindBinder(command);
  if (!found.binding || !found.output_button) return nullptr;
  // The marker vertex below the output button shows the bound rows.
  auto marker = std::make_shared<Form>(
      CoreForms::BuildColoredVertex(0.0f, -0.305f, 0.0f, 1.0f, 1.0f, 0.0f, true));
  // The input has to be on the marker before the loop, because the binding's display points at it.
  marker->AddFormMove(Form("input", 0.0f));
  marker->AddFormMove(Form("layer", 0.0f));
  for (const std::shared_ptr<Form>& selected : Selected(found.wrapper, "vbinder")) {
    Form origin = BindingEnd("origin", selected);
    // This reference looks into origin, so the rows must be read before origin is moved into the
    // binding below.
    const std::vector<float>& rows = origin.GetPropertyReference("indexes").value;
    if (IsFused(*selected) && !rows.empty()) {
      // The marker gets one row for each bound row, stacked downwards: three rows stand at y = 0,
      // -0.06 and -0.12. A fused form with no chosen row skips this step.
      marker->FusedResize(static_cast<int>(rows.size()), true, false, true, true);
      if (Form* y = marker->GetFormPointerByType("y")) {
        for (std::size_t i = 0; i < y->value.size(); ++i)
          y->value[i] = static_cast<float>(static_cast<double>(i) * -0.06);
      }
    }
    Form display("display");
    display.AddFormMove(PointerTo(marker->GetSharedProperty("input")));
    found.binding->SetForm(std::move(display));
    found.binding->SetForm(std::move(origin));
    found.output_button->SetForm(*marker);
  }
  return nullptr;
}

std::shared_ptr<Form> PluginManager::VbindOut(Form& command, const std::shared_ptr<Form>&) {
  const Binder found = FindBinder(command);
  if (!found.binding || !found.output_button) return nullptr;
  for (const std::shared_ptr<Form>& selected : Selected(found.wrapper, "vbinder")) {
    // The destination is built the same way as VbindIn's origin, and is recorded even if there is
    // no marker vertex yet.
    found.binding->SetForm(BindingEnd("destination", selected));
    if (std::shared_ptr<Form> vertex = found.output_button->GetSharedFormByType("vertex")) {
      // CompileLayers numbers only vertices that have a layer, so without it the marker is no
      // longer counted as one.
      vertex->DeleteFormByType("layer", true);
    }
  }
  return nullptr;
}

std::shared_ptr<Form> PluginManager::VbindTensor(Form& command, const std::shared_ptr<Form>&) {
  const Binder found = FindBinder(command);
  std::shared_ptr<Form> pointer =
      found.binder ? found.binder->GetSharedFormByType("vpointer") : nullptr;
  if (!pointer) return nullptr;
  for (const std::shared_ptr<Form>& child : found.wrapper->GetAllSubForms(false)) {
    if (!child->HasProperty("is_selected")) continue;
    // The tensor's pointer links to the binder's own vpointer, not to what that one points at, so
    // a reader has two links to follow. Both properties are created if the child lacks them.
    child->GetOrAddProperty("tensor")->GetOrAddProperty("vpointer")->link = pointer;
    SetQuadHighlight(found.binder, 2, kBoundHighlight);
  }
  return nullptr;
}

std::shared_ptr<Form> PluginManager::VbindToSelected(Form& command, const std::shared_ptr<Form>&) {
  std::shared_ptr<Form> wrapper = command.GetSharedProperty("insite_wrapper");
  std::shared_ptr<Form> selector =
      wrapper ? wrapper->GetSharedProperty("vbind_to_selected") : nullptr;
  if (!selector) {
    std::cout << "Could not match insites for vbind_to_selected" << std::endl;
    return nullptr;
  }
  std::shared_ptr<Form> pointer = selector->GetSharedFormByType("vpointer");
  // A selector used for the first time gets its pointer here, even when nothing turns out to be
  // selected.
  if (!pointer) pointer = selector->AddFormMove(Form("vpointer"));
  for (const std::shared_ptr<Form>& child : wrapper->GetAllSubForms(false)) {
    if (!child->HasProperty("is_selected")) continue;
    // There is one pointer for the selector, so with several selected children the last one wins.
    // With none selected, an earlier link stays in place.
    pointer->link = child;
    std::cout << "vbind_to_selected vpointer points to " << child->type << std::endl;
    SetQuadHighlight(selector, 2, kBoundHighlight);
  }
  return nullptr;
}

std::shared_ptr<Form> PluginManager::RunVpointedSequence(Form& command,
                                                         const std::shared_ptr<Form>&) {
  // The selector is read straight from the command here, not through an insite_wrapper as in
  // VbindToSelected, which sets the link this command follows.
  std::shared_ptr<Form> selector = command.GetSharedProperty("vbind_to_selected");
  if (!selector) {
    std::cout << "Could not match insites for run_vpointed_sequence" << std::endl;
    return nullptr;
  }
  std::shared_ptr<Form> pointer = selector->GetSharedProperty("vpointer");
  // A missing pointer, a link that was never set and a target deleted since all end up as null
  // here and are reported alike.
  std::shared_ptr<Form> target = pointer ? pointer->link.lock() : nullptr;
  if (!target) {
    std::cout << "vpointer in run_vpointed_sequence insite is not pointing to a valid form: \n"
              << static_cast<const void*>(pointer.get()) << std::endl;
    return nullptr;
  }
  std::shared_ptr<Form> sequence = target->GetSharedFormByType("sequence");
  if (!sequence) {
    std::cout << "Cannot find sequence to execute in: \n"
              << static_cast<const void*>(target.get()) << std::endl;
    return nullptr;
  }
  // A copy is queued, so the target keeps its own sequence and can be run again.
  core->timeline->Add(Form(*sequence));
  return nullptr;
}
